// report_leftovers.cpp - CReports::RemoveLeftOvers: what a process that
// ended half-way through making a report left behind (the name forms are
// the notifications library's, notifications.h), removed at start-up before
// any worker makes a report, each with a warning:
//   temp/<32 hex>.eml, .txt, .bdy      a report's mail file or job body
//   temp/<one of these>.tmp.<pid>.<n>  one of them being written
//   in/mta<32 hex>.sf_                 a report job never committed, with
//                                      its storage "mta<32 hex>.d"
//   in/mta<32 hex>.sf_.tmp.<pid>.<n>,  a report job being written
//   in/mta<32 hex>.sfm.tmp.<pid>.<n>
//   in/mta<32 hex>.d                   a report job's storage whose job is
//                                      gone (a discard cut between the job
//                                      file and its storage)
//   in/mrd<32 hex>.txt (or 8 hex)      the details file of an SMS summary
//                                      not made (the SMS side makes the
//                                      summary again from its job's record)
// temp is the MTA's own folder. The in folder is shared with the fax server,
// which writes its jobs and their storage folders there under names without
// the prefix, and may be in the middle of doing so: only entries of the
// prefixed forms that are regular files (storage: folders) of this
// process's user, never followed through a link, go. A storage folder
// without a job that is not of our form (the fax server's "<32 hex>.d"), a
// draft without the prefix ("<32 hex>.sf_", also the form report drafts had
// before they took the prefix), whole or being written, and an entry of our
// form that is not ours are left, with one log line each.
#include "gateway/reports.h"

#include "gateway/hex_names.h"
#include "platform/core/paths.h"
#include "platform/files/replace_file.h"
#include "platform/files/shared_folders.h"
#include "platform/jobfile/job_storage.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/notifications/notifications.h"
#include "service/config/mta_config.h"
#include "service/service_log.h"

#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using velt::platform::EntryIsOwn;

constexpr size_t kHexName = 32;

bool EndsWith(const std::string &s, const std::string &end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// WithoutWriteSuffix - `name` without a ".tmp.<pid>.<n>" ending (that of a
// file being written, replace_file.h); `name` itself when it has none.
std::string WithoutWriteSuffix(const std::string &name)
{
    const std::string target = velt::platform::TargetOfTemporary(name);
    return target.empty() ? name : target;
}

// IsHexStem - "<32 hex>" then `ext` (".eml" ...), from `from` on.
bool IsHexStem(const std::string &name, size_t from, const std::string &ext)
{
    return name.size() == from + kHexName + ext.size() && IsHexRun(name, from, kHexName) &&
           name.compare(from + kHexName, std::string::npos, ext) == 0;
}

// IsReportTempName - a file of a report in temp, whole or being written.
bool IsReportTempName(const std::string &name)
{
    std::string file = WithoutWriteSuffix(name);
    return IsHexStem(file, 0, ".eml") || IsHexStem(file, 0, ".txt") || IsHexStem(file, 0, ".bdy");
}

// IsSummaryDetailsName - "mrd<32 hex>.txt" (8 hex digits from earlier
// versions), the SMS side's details file.
bool IsSummaryDetailsName(const std::string &name)
{
    const size_t prefix = sizeof kSummaryDetailsPrefix - 1;
    const size_t digits = GeneratedHexRun(name, prefix, ".txt");
    return digits != 0 && name.size() == prefix + digits + 4 && name.compare(0, prefix, kSummaryDetailsPrefix) == 0;
}

const size_t kPrefix = sizeof kReportJobPrefix - 1;

// IsOwnJobName - "mta<32 hex>" then `ext`.
bool IsOwnJobName(const std::string &name, const std::string &ext)
{
    return name.compare(0, kPrefix, kReportJobPrefix) == 0 && IsHexStem(name, kPrefix, ext);
}

void RemoveFile(const std::string &path)
{
    if (velt::platform::EntryUnlink(path) == 0)
        ServiceLogWarning("Reports: removed the half-written file[%s] of a report", path.c_str());
}

void Leave(const std::string &path, const char *why)
{
    ServiceLogWarning("Reports: left [%s]: %s", path.c_str(), why);
}

// SweepTemp - the report files in the MTA's own temporary folder.
void SweepTemp(const std::string &temp)
{
    std::set<std::string> names;
    velt::platform::EntryNames(temp, names);   // each file is judged alone: what was listed goes
    for (const std::string &name : names) {
        std::string path = temp + "/" + name;
        if (IsReportTempName(name) && EntryIsOwn(path, S_IFREG))
            RemoveFile(path);
    }
}

// SweepStorage - a storage folder in `in` whose job is gone.
void SweepStorage(const std::string &in, const std::string &name, const std::set<std::string> &names)
{
    const std::string stem = name.substr(0, name.size() - 2);
    if (names.count(stem + ".sf_") || names.count(stem + ".sfm"))
        return;   // a job's storage
    const std::string path = in + "/" + name;
    std::string foreign;
    if (IsOwnJobName(name, ".d")) {
        // Judged entry by entry on their own descriptors: a tree holding
        // anything this MTA did not make there is left whole.
        if (!EntryIsOwn(path, S_IFDIR))
            Leave(path, "named like a report job's storage of this MTA, but no folder of its own");
        else if (velt::jobfile::RemoveOwnStorage(path, foreign))
            ServiceLogWarning("Reports: removed the storage folder[%s] of a report job that is gone", path.c_str());
        else if (errno == EPERM)
            Leave(path, ("named like a report job's storage of this MTA, but it holds [" + foreign +
                         "], which this MTA did not make there").c_str());
        else
            ServiceLogWarning("Reports: failed to remove the storage folder[%s] of a report job that is gone, err[%d]",
                              path.c_str(), errno);
    } else if (IsHexStem(name, 0, ".d")) {
        Leave(path, "a storage folder without a job, not made by this MTA");
    }
}

// SweepIn - the report job drafts and storages in the shared in folder.
void SweepIn(const std::string &in)
{
    // A storage is judged by the names beside it: a listing cut short could
    // hide its job, so nothing is swept without the whole listing.
    std::set<std::string> names;
    if (!velt::platform::EntryNames(in, names))
        return;
    for (const std::string &name : names) {
        const std::string path = in + "/" + name;
        const std::string file = WithoutWriteSuffix(name);
        if (IsHexStem(file, 0, ".sf_")) {
            Leave(path, "a job draft not made by this MTA");
        } else if (file != name) {
            if (IsOwnJobName(file, ".sf_") || IsOwnJobName(file, ".sfm")) {
                if (EntryIsOwn(path, S_IFREG))
                    RemoveFile(path);
                else
                    Leave(path, "named like a report job of this MTA being written, but no file of its own");
            }
        } else if (IsOwnJobName(name, ".sf_")) {
            if (!EntryIsOwn(path, S_IFREG))
                Leave(path, "named like a report job draft of this MTA, but no file of its own");
            else if (DiscardFaxFrmtFile(path.c_str()))   // the draft and its storage
                ServiceLogWarning("Reports: removed the unfinished report job[%s]", path.c_str());
        } else if (EndsWith(name, ".d")) {
            SweepStorage(in, name, names);
        } else if (IsSummaryDetailsName(name)) {
            if (EntryIsOwn(path, S_IFREG))
                RemoveFile(path);
            else
                Leave(path, "named like an SMS summary's details file of this MTA, but no file of its own");
        }
    }
}

}  // namespace

void CReports::RemoveLeftOvers()
{
    SweepTemp(velt::platform::ProgramFolder() + "/temp");
    std::string in;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        in = m_inDir;
    }
    if (in.empty())
        if (CMtaConfig *config = Config())
            in = config->GetInDir();
    if (!in.empty())
        SweepIn(in);
}
