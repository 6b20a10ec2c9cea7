// xml_archive_file.cpp - writing an archive cache file under a temporary
// name and moving it to its final name.
#include "gateway/xml_archive_file.h"

#include "gateway/xml_archive_log.h"
#include "helpers/layer_calls.h"
#include "helpers/logging_handler.h"
#include "platform/core/lasterror.h"
#include "platform/files/text_convert.h"

namespace {

// The code page number for UTF-8, passed to the text writer.
constexpr UINT kUtf8 = 65001;

// Null when no archive logger is registered; unlike XmlArchiveLog, this makes none.
DWORD *LogHandle()
{
    CXmlArchiverLog *log = GetXmlArchiverLogger();
    return log ? log->Handle() : nullptr;
}

// MakeFolder - one folder; true when it exists afterwards.
bool MakeFolder(const std::string &path)
{
    std::u16string wide = velt::platform::Utf16FromUtf8(path);
    ISystemIO *io = velthlps::CurrentSystemIO();
    DWORD attributes = io->GetFileAttributesW(wide.c_str());
    // A folder that already exists counts as made; a file of the same name does not.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    // The create result is ignored and the attributes are read again, so a folder made meanwhile
    // by another writer also counts.
    io->CreateDirectoryW(wide.c_str(), nullptr);
    attributes = io->GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool XmlArchiveCacheFolder(std::string &folder)
{
    // An empty besidemodule result fails, though folder is still set for the log line.
    std::string archive = velthlps::layer::besidemodule("archive", nullptr);
    folder = archive + "/dbcache/";
    // The parent is made before dbcache, since MakeFolder makes one level at a time.
    if (!archive.empty() && MakeFolder(archive) && MakeFolder(archive + "/dbcache"))
        return true;
    LogErrorA(LogHandle(), "XmlArchive: cannot make the archive cache folder %s, err[%ld]", folder.c_str(),
              static_cast<long>(GetLastError()));
    return false;
}

// Only an open file is abandoned; after Commit the handle is null and the file is kept.
XmlArchiveFile::~XmlArchiveFile()
{
    if (handle_)
        Abandon();
}

bool XmlArchiveFile::Create(const std::string &folder, const std::u16string &id)
{
    // The id forms the temporary name: folder "x/dbcache/" and id "U" give "x/dbcache/U.temp".
    tempPath_ = folder + velt::platform::Utf8FromUtf16(id) + ".temp";
    std::u16string wide = velt::platform::Utf16FromUtf8(tempPath_);
    // CREATE_ALWAYS truncates a leftover temporary file of the same name; FILE_SHARE_READ lets
    // readers open it while it is written.
    HANDLE h = velthlps::layer::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE || !h) {
        LogErrorA(LogHandle(), "ArchiveFax:: failed to create destination file, err[%ld]",
                  static_cast<long>(GetLastError()));
        return false;
    }
    handle_ = h;
    writer_ = std::make_unique<CTextWriter>(handle_);
    if (writer_->Init(kUtf8, FALSE) != S_OK) {
        LogErrorA(LogHandle(), "ArchiveFax::Failed to create text writer");
        Abandon();
        return false;
    }
    return true;
}

bool XmlArchiveFile::Write(const std::u16string &text, bool endLine)
{
    // Once failed, the file stays failed, and only the first failure is logged.
    if (failed_ || !writer_)
        return false;
    HRESULT hr = endLine ? writer_->WriteLine(text.c_str(), static_cast<int>(text.size()))
                         : writer_->Write(text.c_str(), static_cast<int>(text.size()));
    if (hr != S_OK) {
        failed_ = true;
        LogErrorA(LogHandle(), "XmlArchive: failed to write %s [0x%X]", tempPath_.c_str(), static_cast<unsigned>(hr));
    }
    return !failed_;
}

bool XmlArchiveFile::Line(const std::u16string &text) { return Write(text, true); }
bool XmlArchiveFile::Raw(const std::u16string &text) { return Write(text, false); }

bool XmlArchiveFile::Commit()
{
    if (!handle_ || failed_) {
        Abandon();
        return false;
    }
    ISystemIO *io = velthlps::CurrentSystemIO();
    bool flushed = io->FlushFileBuffers(handle_);
    // The flush error is kept before CloseHandle can change the last error.
    DWORD flushError = GetLastError();
    // The writer is released before the handle it writes through is closed.
    writer_.reset();
    io->CloseHandle(handle_);
    handle_ = nullptr;
    if (!flushed) {
        LogErrorA(LogHandle(), "XmlArchive: failed to write %s, err[%ld]", tempPath_.c_str(),
                  static_cast<long>(flushError));
        io->DeleteFileW(velt::platform::Utf16FromUtf8(tempPath_).c_str());
        return false;
    }
    // Drops "temp" from the ".temp" ending and keeps the dot, so "x/dbcache/U.temp" becomes
    // "x/dbcache/U.xml".
    std::string finalPath = tempPath_.substr(0, tempPath_.size() - 4) + "xml";
    // Flags 0 do not replace an existing ".xml"; on failure the ".temp" file stays, because
    // handle_ is already null and nothing deletes it.
    if (!io->MoveFileExW(velt::platform::Utf16FromUtf8(tempPath_).c_str(),
                         velt::platform::Utf16FromUtf8(finalPath).c_str(), 0)) {
        LogErrorA(LogHandle(), "Couldn't move file 0x%X]", static_cast<unsigned>(GetLastError()));
        return false;
    }
    return true;
}

void XmlArchiveFile::Abandon()
{
    // The writer is released first, because it writes through the handle.
    writer_.reset();
    if (handle_) {
        velthlps::CurrentSystemIO()->CloseHandle(handle_);
        handle_ = nullptr;
        // Deletion happens only while a handle is open, so a second Abandon, or one after Commit,
        // deletes nothing.
        velthlps::CurrentSystemIO()->DeleteFileW(velt::platform::Utf16FromUtf8(tempPath_).c_str());
    }
}
