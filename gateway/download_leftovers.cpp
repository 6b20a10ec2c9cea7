// download_leftovers.cpp - CDownloadThread::RemoveLeftOvers: what a process
// that ended half-way through the download passes left behind, removed at
// the thread's start. Only files under this thread's own names that are
// regular files of its own user go, each with a warning:
//   SinkDrop/incoming/mta<32 hex>.tmp  a mail being normalised (its claimed
//                                    source is still there)
//   SinkDrop/incoming/<mail>.ans     an answer mark whose mail is gone
//   SinkDrop/incoming/<mail>.ans.tmp.<pid>.<n>  an answer mark being
//                                    replaced
//   SinkDrop/mta<32 hex>.tmp         the same, as earlier versions
//                                    normalised in the sink-drop folder;
//                                    "<32 hex>.tmp", an older form, likewise
//   SinkDrop/rsp<32 hex>.rsp.<6>     a POP3 message being fetched (still on
//                                    the server; 8 hex digits from earlier
//                                    versions)
// The sink-drop folder is shared with the drop writers, which may use any
// name while they write: a file of another user under one of these forms
// is theirs, and stays.
//   temp/rsa<8 hex>.<ext>            a body or attachment being saved
//   temp/rsa<8 hex><n>.<ext>         a body being rewritten in UTF-8 or
//                                    framed as HTML (body_files.h)
//   (<hex>: 32 digits; 8 in the names of earlier versions)
//   <out>/mta<32 hex>.sf_, mta<8 hex>.sf_  job drafts (with their storage
//                                    "<name>.d") that no commit record
//                                    names: their mail is converted again
//   <out>/<draft>.tmp.<pid>.<n>      one of these drafts being written
// Committed jobs, records, mail files and every other name stay. The
// outgoing folder is shared: other programs write jobs there with the job
// library too, and their drafts ("<32 hex>.sf_", "<32 hex>.sf_.tmp.<pid>.<n>",
// the form this MTA's drafts had before they took its own prefix) may be
// in the middle of being written. So only a draft of this MTA's own name form
// that is a regular file of its own user goes; every other draft name is
// left, with a log line. Its storage goes with it only when every entry of
// it is of this MTA's making and of a storage's kind, judged on the
// entries' own descriptors (a tree renamed to that name by the fax server
// is left whole, and the draft with it, with a log line).
#include "gateway/download_thread.h"
#include "helpers/error_text.h"

#include "gateway/hex_names.h"
#include "gateway/mail_commit.h"
#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/files/fileapi.h"
#include "platform/files/replace_file.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/jobfile/job_storage.h"
#include "service/config/mta_config.h"
#include "service/service_log.h"

#include "platform/files/shared_folders.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsDigits(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// IsTempFileName - "rsa<32 hex>.<ext>" (tempfiles_c with the prefix "rsa";
// 8 hex digits from earlier versions), or "rsa<hex><digits>.<ext>" (a new
// file beside such a body).
bool IsTempFileName(const std::string &name)
{
    size_t digits = GeneratedHexRun(name, 3, "");
    size_t dot = name.find('.', 3 + digits);
    if (name.compare(0, 3, "rsa") != 0 || digits == 0 || dot == std::string::npos || dot + 1 >= name.size())
        return false;
    return dot == 3 + digits || IsDigits(name.substr(3 + digits, dot - 3 - digits));
}

// IsFetchTempName - "rsp<32 hex>.rsp.<6>" (8 hex digits from earlier
// versions): the POP3 connector's file being fetched.
bool IsFetchTempName(const std::string &name)
{
    size_t digits = GeneratedHexRun(name, 3, ".rsp.");
    return name.compare(0, 3, "rsp") == 0 && digits != 0 && name.size() == 3 + digits + 5 + 6;
}

void Remove(const std::string &path)
{
    if (DeleteFileA(path.c_str()))
        ServiceLogWarning("DownloadThread::StartWork: removed the half-written file[%s]", path.c_str());
}

// Leave - a draft name of the outgoing folder that is not this MTA's to
// remove.
void Leave(const std::string &path, const char *why)
{
    ServiceLogWarning("DownloadThread::StartWork: left the job draft[%s]: %s", path.c_str(), why);
}

// ForeignPart - what of a storage a sweep met that is not of this MTA's
// making, for a log line: `foreign` as RemoveOwnStorage names it.
std::string ForeignPart(const std::string &storage, const std::string &foreign)
{
    if (foreign == storage.substr(storage.find_last_of('/') + 1))
        return "is not of this MTA's making";
    return "holds [" + foreign + "], which this MTA did not make there";
}

/*
 * RemoveDraft - a draft of our own, and its storage when that is wholly of
 * our making: the outgoing folder's group may rename anything there, so
 * "<draft>.d" may be another tree (the fax server's, or out/sms renamed).
 * The storage is judged on its entries' descriptors as it is removed; one
 * that is not ours leaves the draft and the tree, with one line.
 */
void RemoveDraft(const std::string &path)
{
    const std::string storage = velt::jobfile::StorageFolderOf(path);
    std::string foreign;
    if (!velt::jobfile::RemoveOwnStorage(storage, foreign)) {
        const int err = errno;
        if (err == EPERM)
            Leave(path, ("its storage [" + storage + "] " + ForeignPart(storage, foreign)).c_str());
        else
            ServiceLogWarning("DownloadThread::StartWork: the storage[%s] of the unfinished job[%s] cannot be "
                              "removed now: %s",
                              storage.c_str(), path.c_str(), velthlps::ErrnoTextWithNumber(err).c_str());
        return;
    }
    if (velt::platform::EntryUnlink(path) == 0 || errno == ENOENT)
        ServiceLogWarning("DownloadThread::StartWork: removed the unfinished job[%s]", path.c_str());
}

}  // namespace

void CDownloadThread::RemoveLeftOvers()
{
    auto Names = [](const std::string &folder, const char *pattern) {
        std::vector<std::string> names = ListFiles(folder, pattern);
        for (std::string &name : names)
            name.erase(0, name.find_last_of('/') + 1);
        return names;
    };
    const std::string drop = SinkDropFolder();
    const std::string intake = IntakeFolder();
    const size_t prefix = sizeof kOwnTmpPrefix - 1;
    for (const std::string &folder : {drop, intake}) {
        for (const std::string &name : Names(folder, "*.tmp")) {
            bool own = name.size() == prefix + 36 && name.compare(0, prefix, kOwnTmpPrefix) == 0 &&
                       IsHexRun(name, prefix, 32);
            bool earlier = folder == drop && name.size() == 36 && IsHexRun(name, 0, 32);
            if ((own || earlier) && velt::platform::EntryIsOwn(folder + "/" + name, S_IFREG))
                Remove(folder + "/" + name);
        }
    }
    // Answer marks whose mail is gone (a process ended between the mail's
    // end and its mark's removal), and marks being replaced.
    for (const std::string &name : Names(intake, "*.ans.tmp.*"))
        if (!velt::platform::TargetOfTemporary(name).empty() && velt::platform::EntryIsOwn(intake + "/" + name, S_IFREG))
            Remove(intake + "/" + name);
    for (const std::string &name : Names(intake, "*.ans")) {
        std::string mark = intake + "/" + name;
        struct stat st {};
        if (velt::platform::EntryStat(mark.substr(0, mark.size() - 4), &st) != 0 && errno == ENOENT &&
            velt::platform::EntryIsOwn(mark, S_IFREG))
            Remove(mark);
    }
    for (const std::string &name : Names(drop, "rsp*.rsp.*"))
        if (IsFetchTempName(name) && velt::platform::EntryIsOwn(drop + "/" + name, S_IFREG))
            Remove(drop + "/" + name);

    const std::string temp = velt::platform::ProgramFolder() + "/temp";
    for (const std::string &name : Names(temp, "rsa*.*"))
        if (IsTempFileName(name) && velt::platform::EntryIsOwn(temp + "/" + name, S_IFREG))
            Remove(temp + "/" + name);

    const std::string out = m_config->GetOutDir();
    std::vector<std::string> named;
    if (!mailcommit::DraftsOfRecords(drop, named) || !mailcommit::DraftsOfRecords(intake, named)) {
        // A draft that an unread record names would be committed by it: no
        // draft is judged left over until every record can be read.
        ServiceLogError("DownloadThread::StartWork: the commit records in [%s] cannot all be read now (%s): the "
                        "drafts in [%s] are left until the next start",
                        drop.c_str(), velthlps::ErrorTextWithNumber(GetLastError()).c_str(), out.c_str());
        return;
    }
    for (const std::string &name : Names(out, "*.sf_*")) {
        std::string path = out + "/" + name;
        bool draft = name.size() > 4 && name.compare(name.size() - 4, 4, ".sf_") == 0;
        bool written = name.find(".sf_.tmp.") != std::string::npos;
        if (!draft && !written)
            continue;   // another name ("x.sf_old" ...)
        if (std::find(named.begin(), named.end(), path) != named.end())
            continue;   // a commit record finishes it
        bool ours = mailcommit::IsOwnDraftName(written ? velt::platform::TargetOfTemporary(name) : name);
        if (!ours) {
            Leave(path, "not made by this MTA");
        } else if (!velt::platform::EntryIsOwn(path, S_IFREG)) {
            Leave(path, "named like a draft of this MTA, but no file of its own");
        } else if (written) {
            Remove(path);
        } else {
            RemoveDraft(path);
        }
    }
}
