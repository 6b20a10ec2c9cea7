// sent_storages.cpp - the set-aside names and the sweep of what a cut
// discard left (contracts in sent_storages.h).
#include "gateway/sent_storages.h"

#include "helpers/error_text.h"
#include "platform/core/random_hex.h"
#include "platform/files/entry_names.h"
#include "platform/files/shared_folders.h"
#include "platform/files/sync_io.h"
#include "service/service_log.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const size_t kPrefix = sizeof kSentStoragePrefix - 1;

bool EndsWith(const std::string &s, const char *end)
{
    size_t n = std::strlen(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

// Names - the entries of `folder`; false (errno set) when it cannot be
// listed.
bool Names(const std::string &folder, std::set<std::string> &names)
{
    DIR *dir = velt::platform::EntryListing(folder);
    if (!dir)
        return false;
    while (const dirent *e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    ::closedir(dir);
    return true;
}

// OwnFolder - a folder of this process's user, looked at itself.
bool OwnFolder(const std::string &path)
{
    struct stat st {};
    return velt::platform::EntryStat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// CannotBeRemovedWhole - whether a RemoveTree that failed with `err` met
// what the tree holds (too deep, another file system, a folder it may not
// empty) rather than a fault of the machine.
bool CannotBeRemovedWhole(int err) { return err == ELOOP || err == EXDEV || err == EACCES || err == EPERM; }

void RemoveSetAside(const std::string &path, std::set<std::string> &told)
{
    if (RemoveSentTree(path, told))
        ServiceLogWarning("UploadThread: removed [%s], the storage of a sent job a cut discard left", path.c_str());
}

}  // namespace

/*
 * RemoveSentTree - the rename moves the folder whatever it holds: the
 * remains of the tree (what the removal reached is gone) leave the names the
 * sweeps look at, so none tries them again.
 */
bool RemoveSentTree(const std::string &path, std::set<std::string> &told)
{
    if (velt::platform::RemoveTree(path)) {
        told.erase(path);
        return true;
    }
    const int err = errno;
    if (!CannotBeRemovedWhole(err)) {
        ServiceLogError("UploadThread: the storage [%s] of a sent job cannot be removed: %s", path.c_str(),
                        velthlps::ErrnoTextWithNumber(err).c_str());
        errno = err;
        return false;
    }
    // The fax server knows its job's name, so it can take "<storage>.bad"
    // first: another free name is taken then, never none.
    std::string aside = path + ".bad";
    if (velt::platform::EntrySetAside(path, aside)) {
        told.erase(path);
        ServiceLogError("UploadThread: the storage [%s] of a sent job cannot be removed whole: %s; what is left "
                        "of it is kept as [%s], for removal by hand",
                        path.c_str(), velthlps::ErrnoTextWithNumber(err).c_str(), aside.c_str());
    } else if (told.insert(path).second) {
        ServiceLogError("UploadThread: the storage [%s] of a sent job cannot be removed whole: %s, nor set aside "
                        "as [%s]: %s; left in place",
                        path.c_str(), velthlps::ErrnoTextWithNumber(err).c_str(), aside.c_str(),
                        velthlps::ErrnoTextWithNumber(errno).c_str());
    }
    errno = err;
    return false;
}

std::string BatchSetAsideOf(const std::string &folder)
{
    const std::string digits = velt::platform::RandomHexDigits();
    if (digits.empty())
        return {};
    return folder + "/" + kSentStoragePrefix + kBatchStem + digits + ".d";
}

/*
 * RemoveSentLeftOvers - the jobs a set-aside folder marks are those with an
 * entry inside it ("<job>.d", "<job>.sfm") and, for a per-job folder, the
 * job of its own name; a batch folder's name ("batch.<x>") is no job's.
 */
std::set<std::string> RemoveSentLeftOvers(const std::string &folder, std::set<std::string> &told)
{
    std::set<std::string> names, stuck;
    if (!Names(folder, names))
        return stuck;   // nothing of it is read either

    // The set-aside folders: those marking jobs still there (the job files
    // go first), and lone ones.
    struct Finished {
        std::string setAside, storage;   // storage: a per-job folder's storage under its own name
    };
    std::vector<Finished> finished;
    std::vector<std::string> lone;
    for (const std::string &name : names) {
        if (name.compare(0, kPrefix, kSentStoragePrefix) != 0 || !EndsWith(name, ".d") || name.size() <= kPrefix + 2)
            continue;
        const std::string path = folder + "/" + name;
        const std::string own = name.substr(0, name.size() - 2);
        if (names.count(own + ".sfm") || names.count(own + ".sf_"))
            continue;   // the storage of a job of that very name
        if (!OwnFolder(path)) {
            if (told.insert(path).second)
                ServiceLogWarning("UploadThread: left [%s]: named like the storage of a sent job, but no folder "
                                  "of this MTA's own",
                                  velt::platform::EscapedName(path).c_str());   // another account's name
            continue;
        }
        const std::string stem = name.substr(kPrefix, name.size() - kPrefix - 2);
        const bool batch = stem.compare(0, sizeof kBatchStem - 1, kBatchStem) == 0;
        std::set<std::string> inside, marked;
        if (!batch)
            marked.insert(stem);   // a per-job folder: its own name marks its job
        if (!Names(path, inside)) {
            const int err = errno;
            if (told.insert(path).second)
                ServiceLogError("UploadThread: left [%s], the storage of sent jobs: it cannot be listed: %s",
                                path.c_str(), velthlps::ErrnoTextWithNumber(err).c_str());
            continue;
        }
        for (const std::string &entry : inside)
            for (const char *end : {".d", ".sfm"})
                if (EndsWith(entry, end))
                    marked.insert(entry.substr(0, entry.size() - std::strlen(end)));
        bool any = false, kept = false;
        for (const std::string &job : marked) {
            if (!names.count(job + ".sfm"))
                continue;
            any = true;
            const std::string jobPath = folder + "/" + job + ".sfm";
            if (velt::platform::EntryUnlink(jobPath) != 0 && errno != ENOENT) {
                int err = errno;
                if (told.insert(jobPath).second)
                    ServiceLogError("UploadThread: the sent job [%s] cannot be removed: %s; it is not sent again",
                                    jobPath.c_str(), velthlps::ErrnoTextWithNumber(err).c_str());
                stuck.insert(job + ".sfm");
                kept = true;
                continue;
            }
            told.erase(jobPath);
            ServiceLogWarning("UploadThread: removed the sent job [%s] a cut discard left; it is not sent again",
                              jobPath.c_str());
        }
        if (!any)
            lone.push_back(path);
        else if (!kept)
            finished.push_back({path, batch ? std::string() : folder + "/" + stem + ".d"});
    }

    for (const std::string &path : lone)
        RemoveSetAside(path, told);
    if (finished.empty())
        return stuck;
    // The removed jobs are durable before their files go: a power loss never
    // brings one back without them.
    if (!velt::platform::SyncFolder(folder)) {
        ServiceLogError("UploadThread: the folder [%s] of sent jobs cannot be flushed: %s; their storages are kept",
                        folder.c_str(), velthlps::ErrnoTextWithNumber(errno).c_str());
        return stuck;
    }
    for (const Finished &done : finished) {
        RemoveSetAside(done.setAside, told);
        // A per-job discard cut before the storage was moved: it is that
        // sent job's.
        struct stat st {};
        if (!done.storage.empty() && names.count(done.storage.substr(folder.size() + 1)) &&
            velt::platform::EntryStat(done.storage, &st) == 0)
            RemoveSetAside(done.storage, told);
    }
    return stuck;
}
