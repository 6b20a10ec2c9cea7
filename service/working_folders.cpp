// working_folders.cpp - the folders the MTA works in.
#include "service/working_folders.h"

#include "helpers/error_text.h"
#include "platform/core/lasterror.h"
#include "platform/files/shared_folders.h"
#include "platform/files/untaken_names.h"
#include "service/service_log.h"
#include "service/shared_group.h"

#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// A shared folder when no group is configured for it.
constexpr mode_t kUngroupedFolderMode = 0755;

// Same - do the two paths name the same place (ignoring "//", "/." and a
// trailing slash)?
bool Same(const std::string &a, const std::string &b)
{
    return fs::path(a).lexically_normal() == fs::path(b).lexically_normal() ||
           fs::path(a + "/").lexically_normal() == fs::path(b + "/").lexically_normal();
}

// Make - "" when the folder exists afterwards, made with `mode` (exactly);
// one from before is given `mode` when `setExisting` (and it is ours).
// Else why not.
std::string Make(const char *what, const std::string &path, bool create, mode_t mode, bool setExisting)
{
    std::error_code ec;
    if (fs::is_directory(path, ec)) {   // private folder: the configured folder itself (a link to it is the administrator's)
        if (!setExisting || velt::platform::SetOwnMode(path, mode, true))
            return "";
        return std::string("the ") + what + " '" + path + "' cannot be given its mode: " +
               velthlps::ErrnoTextWithNumber(errno);
    }
    if (!create)
        return std::string("the ") + what + " '" + path + "' set in the configuration does not exist";
    if (velt::platform::MakeFolders(path, mode))
        return "";
    DWORD error = errno ? Win32ErrorFromErrno(errno) : ERROR_PATH_NOT_FOUND;
    return std::string("the ") + what + " '" + path + "' cannot be created: " + velthlps::ErrorTextWithNumber(error);
}

// TellUntakenName - the one line for an entry of a shared folder that no
// listing takes for its name (untaken_names.h); the name comes escaped.
void TellUntakenName(const std::string &escapedPath)
{
    ServiceLogError("[%s] has a name with a control character or bytes that are no UTF-8: not taken, left in "
                    "place",
                    escapedPath.c_str());
}

}  // namespace

std::string MakeWorkingFolders(const std::string &programFolder, const std::string &inDir, const std::string &outDir,
                               const SharedGroups &groups)
{
    /*
     * temp is the MTA's alone, also one from before. The shared folders are
     * given their groups' modes below; without groups a new one is the
     * MTA's, which other accounts may list but not write, and one from
     * before keeps the mode its administrator gave it.
     */
    const struct {
        const char *what;
        std::string path;
        bool create;
        mode_t mode;
        bool setExisting;
    } folders[] = {
        {"temporary folder", programFolder + "/temp", true, velt::platform::kKeptFolderMode, true},
        {"drop folder", programFolder + "/SinkDrop", true, kUngroupedFolderMode, false},
        {"incoming folder", inDir, Same(inDir, programFolder + "/in"), kUngroupedFolderMode, false},
        {"outgoing folder", outDir, Same(outDir, programFolder + "/out"), kUngroupedFolderMode, false},
    };
    for (const auto &f : folders) {
        std::string why = Make(f.what, f.path, f.create, f.mode, f.setExisting);
        if (!why.empty())
            return why;
    }
    std::string why = ShareFoldersWithGroups(programFolder + "/SinkDrop", inDir, outDir, groups);
    if (!why.empty())
        return why;

    /*
     * From here on everything below the shared folders is reached from
     * descriptors held on them, never by a path another account can bend,
     * and no listing of them hands out a name that is no plain text.
     */
    velt::platform::SetUntakenNameTeller(TellUntakenName);
    for (const auto &folder : {programFolder + "/SinkDrop", inDir, outDir})
        if (!velt::platform::RegisterSharedFolder(folder))
            return "the shared folder '" + folder + "' cannot be held open: " +
                   velthlps::ErrnoTextWithNumber(errno);
    // The fax server takes the jobs of `out` and removes their storage.
    velt::platform::MarkHandedOver(outDir);
    return "";
}
