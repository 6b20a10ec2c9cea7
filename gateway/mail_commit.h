// mail_commit.h - the commit of one mail's jobs as a step that neither a
// crash nor a failing disk can split.
//
// A mail file of the sink-drop folder (".rsa", ".rsp") becomes at most two
// jobs. Committing them (".sf_" -> ".sfm") and deleting the mail are
// separate steps; cut between them, a restart would convert the mail again
// and make two jobs of it. So the jobs to commit are first listed in a
// record beside the mail, "<mail name>.cmt" (one draft path a line, then
// "end"), written and flushed with its folder before the first commit. From
// then on the mail is never converted again: the record is finished
// instead, now or by a later pass: every listed draft that is still a draft
// is committed, then the mail goes (its folder flushed), then the record.
// A record without its "end" line was cut while being written, before any
// commit: its drafts are discarded and the record removed, and the mail is
// converted again.
//
// Functions of the download thread; paths are UTF-8 and absolute. Failures
// set the last error.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/files/shared_file.h"

#include <functional>
#include <string>
#include <vector>

namespace mailcommit {

// RecordPath - the record of the mail at `mailPath`.
std::string RecordPath(const std::string &mailPath);
// MailOfRecord - the mail a record belongs to.
std::string MailOfRecord(const std::string &recordPath);
// CommittedPath - a draft's committed name (".sf_" -> ".sfm").
std::string CommittedPath(const std::string &draft);

// WriteRecord - list `drafts` for the mail, durably (nothing is left when
// it fails). Whatever another account put under the record's name is
// replaced (a link or FIFO there is removed itself, never followed or
// opened), except an entry that cannot be (a folder): the result is then
// false with ERROR_INVALID_DATA, a refusal and no passing fault, and the
// entry is left for the download thread to set aside.
bool WriteRecord(const std::string &mailPath, const std::vector<std::string> &drafts);

// Commit - move one draft to its committed name (a seam for tests).
using Commit = std::function<BOOL(const char *draft, const char *committed)>;

// CommitDraft - commit `draft` with `commit` to its committed name, or,
// when that name is taken (the outgoing folder is shared: another account
// may put an entry there as soon as it sees the draft), to a new name
// "mta<32 hex>.sfm" beside it, which carries the job's storage along. A
// taken name is never a failure of the commit. `committed` receives the
// name the job got; false, with the last error of the move, when it stays
// a draft.
bool CommitDraft(const std::string &draft, const Commit &commit, std::string &committed);

enum class Finish { Done, Failed, Cut, Left };
// FinishRecord - finish the record at `recordPath` as said above: Done (the
// mail and the record are gone), Failed (the record could not be read, or a
// commit or a removal failed: the record stays for a later pass; the last
// error tells a fault of the machine from a file in use, locked or refused,
// passing_faults.h), Cut (an unfinished record was removed with
// its drafts: the mail, still there, is converted again). The sink-drop
// folder is shared with another account, so a record is trusted only as far
// as it could be ours: a regular file of one link that this process's user
// owns (only the MTA writes records; a file another account made is none
// of ours, whatever it holds, and it is judged before the file is opened),
// beside a ".rsa" or ".rsp" name, whose lines
// name drafts of this conversion's form (IsDraftName) directly in
// `outFolder`. Anything else is renamed ".bad" with a log line, untouched
// otherwise (Cut: a mail beside it is converted as any other); when it
// cannot be renamed it is left in place, logged once (through `setAside`,
// which remembers it; a list of this call's own when null): Left, no
// passing fault. A listed draft that is no longer a job file of one name (a
// link, FIFO or folder put in its place) is not committed: it is left, with
// a log line, and the rest of the record is finished.
Finish FinishRecord(const std::string &recordPath, const std::string &outFolder, const Commit &commit,
                    velt::platform::CSetAsideList *setAside = nullptr);

// kOwnDraftPrefix - what begins the name of every job draft this MTA makes
// in the outgoing folder, so its drafts are told from those of the other
// programs that write jobs there (which name theirs "<32 hex>.sf_").
inline constexpr char kOwnDraftPrefix[] = "mta";

// IsDraftName - a job name as the conversion makes them: "mta<32 hex>.sf_"
// (the fax and the SMS job), "mta<8 hex>.sf_" (the SMS job as earlier
// versions named it), or "<32 hex>.sf_" (the fax job as earlier versions
// named it); the last two are still named by their records.
bool IsDraftName(const std::string &name);
// IsOwnDraftName - one of the first two forms: a draft only this MTA makes.
bool IsOwnDraftName(const std::string &name);

// RemoveMail - the mail, then its record (a missing one is no failure);
// false when the mail stays.
bool RemoveMail(const std::string &mailPath);

// DraftsOfRecords - the drafts that the records in `folder` still name.
std::vector<std::string> DraftsOfRecords(const std::string &folder);

}  // namespace mailcommit
