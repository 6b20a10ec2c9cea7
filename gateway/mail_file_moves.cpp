// mail_file_moves.cpp - CUtilities: mail files to the ignored folder, to
// ".bad" and into the source archive.
#include "gateway/utilities.h"

#include "gateway/intake_folder.h"
#include "helpers/hlp_files.h"
#include "platform/core/lasterror.h"
#include "platform/core/localtime.h"
#include "platform/core/paths.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_file.h"
#include "service/service_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The number behind the source-archive names; one per copy in the process.
std::atomic<unsigned long> g_archiveCounter{0};

constexpr int kNameAttempts = 100;

std::string FileNameOf(const char *path) { return velthlps::hlp_files_c::getfilenameA(path); }

}  // namespace

/*
 * MoveToIgnored - the ignored folder lies in the MTA's private intake folder
 * and is its own folder: anything else found under its name (another
 * account's folder, a link, a file) is set aside and a fresh one made,
 * never used. The unique name is only a candidate, and the move never
 * replaces, so a taken name means trying the next one.
 */
BOOL CUtilities::MoveToIgnored(const char *path)
{
    if (!path || !*path)
        return FALSE;
    std::string drop = velt::platform::ProgramFolder() + "/SinkDrop";
    std::string folder = drop + "/" + kIntakeFolderName + "/" + kIgnoredFolderName;
    CreateDirectoryA(drop.c_str(), nullptr);
    if (!PrivateFolder(drop + "/" + kIntakeFolderName, "CDownloadThread::MoveToIgnored") ||
        !PrivateFolder(folder, "CDownloadThread::MoveToIgnored"))
        return FALSE;
    std::string target = folder + "/" + FileNameOf(path);
    std::vector<char> buffer(target.size() + 64);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::snprintf(buffer.data(), buffer.size(), "%s", target.c_str());
        if (!velthlps::hlp_files_c::makeuniquefilenameA(buffer.data(), static_cast<int>(buffer.size()), 1) &&
            attempt > 0)
            std::snprintf(buffer.data(), buffer.size(), "%s_%d", target.c_str(), attempt);   // a name without extension
        if (MoveFileExA(path, buffer.data(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
            return TRUE;
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    ServiceLogError("CDownloadThread::MoveToIgnored _ MoveFileEx(%s, %s) failed, err[%d]", path, buffer.data(),
                    static_cast<int>(GetLastError()));
    return FALSE;
}

BOOL CUtilities::RenameToBad(const char *path)
{
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string bad = std::string(path) + ".bad";
    if (MoveFileA(path, bad.c_str()))
        return TRUE;
    ServiceLogError("ProcessEML: failed to rename file to .bad[%ld]", static_cast<long>(GetLastError()));
    return FALSE;
}

void CUtilities::CopyToSourceArchive(const char *path)
{
    if (!path || !*path)
        return;
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char name[96];
    std::snprintf(name, sizeof name, "/%4hd%02hd%02hd-%02hd%02hd%02hd-%03hd-%lu.eml",
                  static_cast<short>(t.wYear), static_cast<short>(t.wMonth), static_cast<short>(t.wDay),
                  static_cast<short>(t.wHour), static_cast<short>(t.wMinute), static_cast<short>(t.wSecond),
                  static_cast<short>(t.wMilliseconds), g_archiveCounter.fetch_add(1));
    std::string target = velt::platform::ProgramFolder() + "/SourceArchive/SinkDrop" + name;
    std::string refusal;   // the source lies in the shared sink-drop folder: no link is followed
    if (!velt::platform::CopySharedFile(path, target, refusal))
        ServiceLogWarning("CopyToSourceArchive: failed to copy file[%s] to [%s], err[%d]", path, target.c_str(),
                          static_cast<int>(GetLastError()));
}
