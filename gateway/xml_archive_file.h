// xml_archive_file.h - one archive cache file being written.
//
// XmlArchiveCacheFolder makes sure the folder "archive/dbcache" beside the
// program exists (making the missing folders). XmlArchiveFile writes one
// record under "<uuid>.temp" in it, UTF-8 with a byte-order mark, and
// Commit flushes it to disk, closes it and renames it to "<uuid>.xml"
// without replacing anything there. A file that is abandoned (a failed
// write, or the writer destroyed before Commit) is deleted, so no half
// record is left under either name; one whose rename fails stays as
// ".temp". Every failure is logged to the archive log.
#pragma once

#include "helpers/text_writer.h"
#include "platform/core/wintypes.h"

#include <memory>
#include <string>

// XmlArchiveCacheFolder - the folder's path with a trailing "/"; false
// (logged) when it cannot be made.
bool XmlArchiveCacheFolder(std::string &folder);

class XmlArchiveFile {
public:
    XmlArchiveFile() = default;
    ~XmlArchiveFile();
    XmlArchiveFile(const XmlArchiveFile &) = delete;
    XmlArchiveFile &operator=(const XmlArchiveFile &) = delete;

    // Create - "<folder><id>.temp", created anew; false (logged) on failure.
    bool Create(const std::string &folder, const std::u16string &id);
    // Line - the text and CR LF; Raw - the text alone. False once any
    // write has failed (the first failure is logged).
    bool Line(const std::u16string &text);
    bool Raw(const std::u16string &text);
    // Commit - flush, close, rename to ".xml"; false (logged) on failure.
    bool Commit();
    // Abandon - close and delete the temporary file.
    void Abandon();

private:
    bool Write(const std::u16string &text, bool endLine);

    HANDLE handle_ = nullptr;
    std::unique_ptr<CTextWriter> writer_;
    std::string tempPath_;
    bool failed_ = false;
};
