// admin_message.cpp - CReports::createadminmessage: a text file for the
// administrator in out/administration, with an optional copy of a file.
//
// The message is written as "mta<32 hex>.bd_" and renamed to
// "mta<32 hex>.bdy" only when whole, so the reader of "*.bdy" never sees half
// a message; at any failure every file made here is removed again. The
// folder lies in the shared outgoing folder: a name found taken by another
// account's entry means another name, never a failed message. The reader takes the
// second line as the attachment's name, so a line given here loses its
// control characters: it can never become two.
#include "gateway/reports.h"

#include "gateway/address_checks.h"
#include "helpers/hlp_files.h"
#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/files/fileapi.h"
#include "service/service_log.h"

#include <functional>
#include <string>

namespace {

// kNameTries - new names tried for one file whose name is taken.
constexpr int kNameTries = 16;

// WriteNewFile - create `path` (never over an existing file), write the
// bytes and flush them; false (file removed) on any failure.
bool WriteNewFile(const char *path, const std::string &bytes)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok)
        DeleteFileA(path);
    return ok;
}

// NewName - a free "<prefix><32 hex>.<ext>" in the folder.
bool NewName(const std::string &folder, const char *ext, const char *prefix, char *name, char *path)
{
    return velthlps::hlp_files_c::generatefilenameA(folder.c_str(), ext, name, 260, path, 1024, prefix);
}

// PlaceUnderNewName - `place` (a create, copy or move that never replaces)
// done under a new name; a name taken in between means another name.
bool PlaceUnderNewName(const std::string &folder, const char *ext, const char *prefix, char *name, char *path,
                       const std::function<bool(const char *path)> &place)
{
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        if (!NewName(folder, ext, prefix, name, path))
            return false;
        if (place(path))
            return true;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

}  // namespace

int CReports::createadminmessage(const char *firstLine, const char *attachmentPath, DWORD number,
                                 const char *lastLine)
{
    std::string folder = velt::platform::ProgramFolder() + "/out";
    CreateDirectoryA(folder.c_str(), nullptr);
    folder += "/administration";
    CreateDirectoryA(folder.c_str(), nullptr);

    /*
     * The attachment's copy, under a new name with its own extension.
     */
    char attachmentName[260] = "<none>";
    char attachmentCopy[1024] = "";
    if (attachmentPath && *attachmentPath) {
        const char *ext = velthlps::hlp_files_c::getextensionA(attachmentPath);
        if (ext == attachmentPath)
            ext = "dat";   // a file name without extension
        auto copy = [&](const char *target) { return CopyFileA(attachmentPath, target, TRUE) != FALSE; };
        if (!PlaceUnderNewName(folder, ext, "att", attachmentName, attachmentCopy, copy)) {
            StatusLog("Failed to create administration message.");
            ServiceLogError("cprntctrlapp::createadminmessage _ copyfile failed.");
            return 0;
        }
    }

    /*
     * The message, written whole under its temporary extension.
     */
    std::string text;
    if (firstLine)
        text += WithoutControlChars(firstLine) + "\r\n";   // one line each: the reader counts them
    text += std::string(attachmentName) + "\r\n";
    text += std::to_string(static_cast<unsigned long>(number)) + "\r\n";
    if (lastLine)
        text += WithoutControlChars(lastLine) + "\r\n";
    char name[260], draft[1024];
    auto write = [&](const char *target) { return WriteNewFile(target, text); };
    if (!PlaceUnderNewName(folder, "bd_", "mta", name, draft, write)) {
        StatusLog("Failed to create administration message.");
        ServiceLogError("CLintrelApp::createadminmessage _ textfile_c::create failed.");
        if (*attachmentCopy)
            DeleteFileA(attachmentCopy);
        return 0;
    }

    /*
     * Published by the rename (never over another message).
     */
    char finalName[260], finalPath[1024];
    auto publish = [&](const char *target) { return MoveFileA(draft, target) != FALSE; };
    if (!PlaceUnderNewName(folder, "bdy", "mta", finalName, finalPath, publish)) {
        StatusLog("Failed to create administration message.");
        ServiceLogError("CLintrelApp::createadminmessage _ movefile failed.");
        DeleteFileA(draft);
        if (*attachmentCopy)
            DeleteFileA(attachmentCopy);
        return 0;
    }
    return 1;
}
