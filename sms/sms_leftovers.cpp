// sms_leftovers.cpp - CGSMServicesThread::RemoveLeftOvers: what a service
// that ended half-way through an SMS job left in out/sms, removed at start
// before any job is taken, each with one line in the thread's log:
//   mta<hex>.sfm.progress               the progress record of a job that
//                                       is gone (a kill between the job's
//                                       removal and the record's)
//   mta<hex>.sfm.progress.tmp.<pid>.<n> a progress record being written (the
//                                       replace-file step's temporary)
//   mta<hex>.d                          a job's storage whose job is gone (a
//                                       kill between the job's removal and
//                                       its storage's)
// out is shared with the fax server and other accounts: only entries of
// these name forms that are of this process's user and of the kind the
// service makes there (regular files; storage: folders), looked at
// themselves and never through a link, go; a storage only when every entry
// in it is of this user and a storage's kind, judged on each entry's own
// descriptor as the sweep goes down (RemoveOwnStorage). Anything else
// under such a name is left whole, with one line.
//
// A storage folder is of a job while out/sms holds any entry of its stem
// (the job, or the job set aside as ".bad" or ".sent"), or while the job
// (draft or committed) is still in out: a job is moved storage first and
// job file after it, so out is looked at before out/sms is looked at again,
// and a job on its way in is always seen in one place or the other.
#include "gateway/hex_names.h"
#include "platform/files/replace_file.h"
#include "platform/files/shared_folders.h"
#include "platform/jobfile/job_storage.h"
#include "sms/gsm_services_thread.h"
#include "sms/sms_job_progress.h"

#include <cerrno>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char kOwnPrefix[] = "mta";  // the names the service gives its jobs
constexpr size_t kPrefix = sizeof kOwnPrefix - 1;
constexpr const char kJob[] = ".sfm";
constexpr const char kProgress[] = ".sfm.progress";
constexpr const char kStorage[] = ".d";
constexpr const char kDraft[] = ".sf_";

// The thread log's lines (the path, then errno where there is one).
constexpr const char *kRemovedLoneRecord =
    "CGSMServicesThread::StartWork - the progress record of job [%s], which is gone, removed";
constexpr const char *kRemovedHalfWritten =
    "CGSMServicesThread::StartWork - the half-written progress record [%s] removed";
constexpr const char *kRemovedStorage =
    "CGSMServicesThread::StartWork - the storage folder [%s] of an SMS job that is gone removed";
constexpr const char *kStorageNotRemoved =
    "CGSMServicesThread::StartWork - the storage folder [%s] of an SMS job that is gone could not be removed "
    "(erc: %d)";
constexpr const char *kLeftTree = "CGSMServicesThread::StartWork - left [%s]: named like an SMS job's storage "
                                  "folder of this service, but it holds [%s], which the service did not make there";
constexpr const char *kLeft = "CGSMServicesThread::StartWork - left [%s]: named like an SMS job's %s of this "
                              "service, but not one of its own";

// OwnStem - the job stem "mta<hex>" that `name` starts with, followed by
// `rest`; empty when `name` has another form.
std::string OwnStem(const std::string &name, const std::string &rest)
{
    if (name.size() <= kPrefix + rest.size() || name.compare(0, kPrefix, kOwnPrefix) != 0 ||
        name.compare(name.size() - rest.size(), rest.size(), rest) != 0)
        return "";
    const size_t hex = name.size() - rest.size() - kPrefix;
    return hex >= 8 && IsHexRun(name, kPrefix, hex) ? name.substr(0, kPrefix + hex) : "";
}

bool Exists(const std::string &path)
{
    struct stat st {};
    return velt::platform::EntryStat(path, &st) == 0 || errno != ENOENT;
}

// HasEntryOfStem - `names` holds an entry "<stem>.<something>" other than
// `except`.
bool HasEntryOfStem(const std::set<std::string> &names, const std::string &stem, const std::string &except)
{
    for (auto it = names.lower_bound(stem + "."); it != names.end() && it->compare(0, stem.size() + 1, stem + ".") == 0;
         ++it)
        if (*it != except)
            return true;
    return false;
}

enum class LeftOver { kNone, kLoneRecord, kHalfWritten, kStorage };

// LeftOverKind - which of the name forms above `name` has; `stem` is told
// its job's stem ("mta<hex>").
LeftOver LeftOverKind(const std::string &name, std::string &stem)
{
    if (!(stem = OwnStem(name, kProgress)).empty())
        return LeftOver::kLoneRecord;
    const std::string target = velt::platform::TargetOfTemporary(name);
    if (!target.empty() && !(stem = OwnStem(target, kProgress)).empty())
        return LeftOver::kHalfWritten;
    if (!(stem = OwnStem(name, kStorage)).empty())
        return LeftOver::kStorage;
    return LeftOver::kNone;
}

// JobOfStorage - the storage `name` (of job stem `stem`) in `sms` belongs to
// a job still there, or on its way in from `out` (see above).
bool JobOfStorage(const std::string &sms, const std::string &out, const std::set<std::string> &names,
                  const std::string &stem, const std::string &name)
{
    return HasEntryOfStem(names, stem, name) || Exists(out + "/" + stem + kDraft) ||
           Exists(out + "/" + stem + kJob) || Exists(sms + "/" + stem + kJob);
}

}  // namespace

void CGSMServicesThread::RemoveLeftOvers()
{
    const std::string sms = ProgramPath("out/sms"), out = ProgramPath("out");
    // A storage is judged by the names beside it: a listing cut short could
    // hide its job, so nothing is swept without the whole listing.
    std::set<std::string> names;
    if (!velt::platform::EntryNames(sms, names))
        return;
    for (const std::string &name : names) {
        const std::string path = sms + "/" + name;
        std::string stem;
        switch (LeftOverKind(name, stem)) {
        case LeftOver::kLoneRecord: {
            const std::string job = sms + "/" + stem + kJob;
            if (!Exists(job) && SmsJobProgress::RemoveFor(job))
                log_->LogInfoA(kRemovedLoneRecord, job.c_str());
            break;
        }
        case LeftOver::kHalfWritten:
            // No record is being written before the thread starts.
            if (!velt::platform::EntryIsOwn(path, S_IFREG))
                log_->LogWarningA(kLeft, path.c_str(), "half-written progress record");
            else if (velt::platform::EntryUnlink(path) == 0)
                log_->LogInfoA(kRemovedHalfWritten, path.c_str());
            break;
        case LeftOver::kStorage: {
            if (JobOfStorage(sms, out, names, stem, name))
                break;
            // Judged on each entry's own descriptor as it goes down: a tree
            // holding anything this service did not make there is left whole.
            std::string foreign;
            if (velt::jobfile::RemoveOwnStorage(path, foreign))
                log_->LogInfoA(kRemovedStorage, path.c_str());
            else if (errno == EPERM)
                log_->LogWarningA(kLeftTree, path.c_str(), foreign.c_str());
            else
                log_->LogWarningA(kStorageNotRemoved, path.c_str(), errno);
            break;
        }
        case LeftOver::kNone:
            break;
        }
    }
}
