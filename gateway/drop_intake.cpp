// drop_intake.cpp - CDownloadThread::ProcessEML: every "*.eml" of the
// sink-drop folder becomes a normalised mail file "<32 hex>.tmp.rsa".
//
// The ".eml" is only ever read. Its one message is written to a new
// "<32 hex>.tmp" (with the "x-receiver" fields of its leading block joined
// into one and any later one removed, TNEF turned into MIME), which is flushed, renamed to "<name>.tmp.rsa" with the folder
// flushed, and only then is the ".eml" deleted. A crash at any point leaves
// the ".eml" or the ".rsa" (or both: the mail is then converted twice, never
// lost). A ".eml" that cannot be opened stays for a later pass; one that
// cannot be parsed or normalised gets ".bad" appended, and so does an entry
// that is no mail file at all (OpenDropFile), before anything reads it.
#include "gateway/download_thread.h"

#include "gateway/tnef2mime.h"
#include "helpers/dirfilelist_c.h"
#include "helpers/stream_on_file_with_offset.h"
#include "mime/mime_entity.h"
#include "mime/utils.h"
#include "platform/com/comerror.h"
#include "platform/com/guid.h"
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/files/sync_io.h"
#include "service/service_log.h"
#include "service/utilities_interface.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *kReceiverField = "x-receiver";
constexpr int kMaxEmlPerPass = 100000;

// NewTmpPath - "<32 upper-case hex digits>.tmp" in the folder: the 16 bytes
// of a new GUID in memory order.
std::string NewTmpPath(const std::string &folder)
{
    GUID guid{};
    CoCreateGuid(&guid);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&guid);
    char name[40];
    for (int i = 0; i < 16; ++i)
        std::snprintf(name + 2 * i, 3, "%02X", bytes[i]);
    return folder + "/" + name + ".tmp";
}

// FlushFile - make the file's bytes durable (fsync through a descriptor of
// its own); false with the last error set.
bool FlushFile(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && fsync(fd) == 0;
    if (!ok)
        SetLastError(ERROR_DISK_FULL);
    if (fd >= 0)
        close(fd);
    return ok;
}

/*
 * JoinReceivers - the envelope recipients are the "x-receiver" fields of the
 * leading block, before the first other field: every drop writer puts its
 * lines there, in front of the message. An "x-receiver" field further down
 * is the message's own (its sender's choice of fax numbers) and is removed,
 * logged. Two or more leading fields are joined, their raw values by "," in
 * order, into one. True when the message changed.
 */
bool JoinReceivers(CMimeMessage *message)
{
    std::string joined;
    size_t leading = 0, later = 0;
    bool inBlock = true;
    for (size_t i = 0; i < message->HeaderCount(); ++i) {
        CHeaderField *field = message->HeaderAt(i);
        bool receiver = mimetext::IEquals(field->GetName(), kReceiverField);
        inBlock = inBlock && receiver;
        if (receiver && inBlock) {
            joined += (leading++ ? "," : "") + field->GetValueA();
        } else if (receiver) {
            ++later;
            ServiceLogWarning("ProcessEML: x-receiver field of the message itself removed[%s]",
                              field->GetValueA().c_str());
        }
    }
    if (later == 0 && leading < 2)
        return false;
    while (message->RemoveHeader(kReceiverField)) {
    }
    if (leading > 0)
        message->SetHeaderA(kReceiverField, joined);
    return true;
}

// ScopedMessage - a MIME message freed at the end of the scope.
struct ScopedMessage {
    CMimeMessage *message = nullptr;
    ~ScopedMessage() { Free(); }
    void Free()
    {
        if (message)
            DeleteMimeMessage(message);
        message = nullptr;
    }
};

// RemoveFile - delete a file this pass made; logged when it stays.
void RemoveFile(const std::string &path)
{
    if (!path.empty() && !DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        ServiceLogError("ProcessEML: failed to delete destination file[%ld]", static_cast<long>(GetLastError()));
}

}  // namespace

void CDownloadThread::ProcessEML()
{
    velthlps::dirfilelist_c list(SinkDropFolder().c_str(), "*.eml", kMaxEmlPerPass);
    for (bool more = list.first(); more; more = list.next()) {
        if (IsStopRequested())
            break;
        char path[4096];
        if (!list.getpathA(path, sizeof path))
            continue;
        if (NormaliseEml(path)) {
            ServiceLogInfo("ProcessEML: processing file[%s] successful", path);
        }
    }
}

/*
 * NormaliseEml - one ".eml" (rules at the top of the file). True when the
 * ".rsa" exists; false when the ".eml" was left for a later pass or renamed
 * ".bad".
 */
bool CDownloadThread::NormaliseEml(const std::string &emlPath)
{
    /*
     * Open. A file in use (the producer still writing under this name) or
     * gone is left alone: a later pass sees it again. An entry that is no
     * mail file was set aside by the open, unread.
     */
    CStreamOnFileWithOffset source;
    bool setAside = false;
    HANDLE file = OpenDropFile(emlPath, FILE_SHARE_READ, setAside);
    if (file == INVALID_HANDLE_VALUE) {
        if (!setAside)
            ServiceLogError("ProcessEML: failed to open stream over file[0x%X]",
                            static_cast<unsigned>(HresultFromLastError()));
        return false;
    }
    HRESULT hr = source.AttachHandle(file);
    ServiceLogInfo("ProcessEML: loading file[%s]...", emlPath.c_str());
    if (m_sourceArchive)
        m_utilities->CopyToSourceArchive(emlPath.c_str());

    std::string merged, destination;
    CStreamOnFileWithOffset mergedStream, target;
    auto fail = [&](const char *format, unsigned long code) {
        ServiceLogError(format, code);
        source.CloseFile();
        mergedStream.CloseFile();
        target.CloseFile();
        RemoveFile(destination);
        RemoveFile(merged);
        m_utilities->RenameToBad(emlPath.c_str());
        return false;
    };

    /*
     * Parse and test.
     */
    ScopedMessage parsed;
    hr = CreateMimeMessage(&parsed.message, m_mimeLibrary);
    if (FAILED(hr))
        return fail("ProcessEML: failed to create instance of MIME message[0x%lx]", static_cast<unsigned long>(hr));
    hr = parsed.message->LoadFromStream(&source);
    if (FAILED(hr))
        return fail("ProcessEML: failed to load message[0x%lX]", static_cast<unsigned long>(hr));
    ServiceLogInfo("ProcessEML: loading file...ok");
    BOOL isTnef = FALSE;
    hr = IsTnefMessage(parsed.message, &isTnef);
    if (FAILED(hr))
        return fail("ProcessEML: failed to determine if the message is TNEF[0x%lX]", static_cast<unsigned long>(hr));
    ServiceLogInfo(isTnef ? "ProcessEML: message is TNEF" : "ProcessEML: message is not TNEF");

    /*
     * Join the leading "x-receiver" fields (JoinReceivers). The joined
     * message goes to a file of its own, never back into the ".eml":
     * rewriting the only copy in place would lose the mail in a crash or on
     * a full disk.
     */
    IStream *input = &source;
    if (JoinReceivers(parsed.message)) {
        merged = NewTmpPath(SinkDropFolder());
        hr = mergedStream.OpenFileA(merged.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0);
        if (SUCCEEDED(hr))
            hr = parsed.message->SaveToStream(&mergedStream, FALSE);
        if (FAILED(hr)) {
            merged.clear();   // CREATE_NEW failed: not ours to remove
            return fail("ProcessEML: failed to save message after coalescing x-headers[0x%lX]",
                        static_cast<unsigned long>(hr));
        }
        input = &mergedStream;
    }
    parsed.Free();

    /*
     * Write the destination.
     */
    destination = NewTmpPath(SinkDropFolder());
    ServiceLogInfo("ProcessEML: destination file[%s]", destination.c_str());
    hr = target.OpenFileA(destination.c_str(), GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0);
    if (FAILED(hr)) {
        destination.clear();
        ServiceLogError("ProcessEML: failed to create destination file, err[%ld]", static_cast<long>(hr));
        source.CloseFile();
        mergedStream.CloseFile();
        RemoveFile(merged);
        return false;   // a local failure, not the mail's: tried again on a later pass
    }
    LARGE_INTEGER zero{};
    hr = input->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return fail("ProcessEML: failed to rewind the input file to the beginning[0x%lX]",
                    static_cast<unsigned long>(hr));
    if (isTnef) {
        hr = m_tnef->Convert(input, &target);
        if (FAILED(hr))
            return fail("ProcessEML: TNEF2MIME conversion failed[0x%lX]", static_cast<unsigned long>(hr));
    } else {
        STATSTG stat{};
        hr = input->Stat(&stat, STATFLAG_NONAME);
        if (FAILED(hr))
            return fail("ProcessEML: failed to determine source stream size[0x%lx]", static_cast<unsigned long>(hr));
        ULARGE_INTEGER written{};
        hr = input->CopyTo(&target, stat.cbSize, nullptr, &written);
        if (SUCCEEDED(hr) && written.QuadPart != stat.cbSize.QuadPart)
            hr = STG_E_MEDIUMFULL;
        if (FAILED(hr))
            return fail("ProcessEML: failed to copy source stream to destination[0x%lX]",
                        static_cast<unsigned long>(hr));
    }
    target.CloseFile();
    mergedStream.CloseFile();
    RemoveFile(merged);
    merged.clear();

    /*
     * Publish: flush the file, rename it with the folder flushed, and only
     * then let the ".eml" go. A disk that cannot flush is a local failure:
     * the ".eml" stays as it is for a later pass.
     */
    ServiceLogInfo("ProcessEML: renaming the destination file to .rsa");
    std::string ready = destination + ".rsa";
    if (!FlushFile(destination) || !MoveFileExA(destination.c_str(), ready.c_str(), MOVEFILE_WRITE_THROUGH)) {
        ServiceLogError("ProcessEML: failed to rename to .rsa[%ld]", static_cast<long>(GetLastError()));
        source.CloseFile();
        RemoveFile(destination);
        if (GetFileAttributesA(ready.c_str()) != INVALID_FILE_ATTRIBUTES)
            RemoveFile(ready);   // renamed but its name not flushed: the ".eml" is the copy that counts
        return false;
    }
    source.CloseFile();
    if (!DeleteFileA(emlPath.c_str()))
        ServiceLogError("ProcessEML: failed to delete source file after processing[%ld]",
                        static_cast<long>(GetLastError()));
    return true;
}
