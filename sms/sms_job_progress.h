// sms_job_progress.h - SmsJobProgress, the durable record of which numbers
// of an SMS job are done with: their outcome logged, archived and reported
// (or their report written down to be made later).
//
// A job file stays in out/sms until the last of its SMS has been handled.
// Were the service killed meanwhile, the next run would take the job again;
// this record, "<job>.progress" beside the job, tells that run which of the
// job's numbers (by their place in the job's number list) are done, so only
// the others are sent: the number in hand at the kill, and the numbers whose
// result had not come yet (their result died with the service; sent again,
// their senders still hear what became of them). The record is replaced
// whole and flushed (the replace-file step of the file layer), so a kill
// leaves the old record or the new one.
//
// A result whose report has to wait for room (a full disk) is written down
// too, with its result code, and marked once its report is made: a run that
// takes the job again makes the reports still owed, and only those.
//
// A record is only read when it is a regular file of one name owned by the
// service's own user; anything else found under its name is not trusted
// (the whole job is sent) and never removed.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>

class SmsJobProgress {
public:
    enum class Loaded { kNone, kRead, kNotOurs };

    explicit SmsJobProgress(std::string jobPath);

    // PathFor - the record of the job at `jobPath`.
    static std::string PathFor(const std::string &jobPath) { return jobPath + ".progress"; }

    // Load - the record an earlier run left: kRead (its numbers known from
    // now on), kNone (no record, or none readable), kNotOurs (an entry the
    // service did not write: ignored).
    Loaded Load();
    bool Done(size_t index) const;
    size_t DoneCount() const;
    // MarkDone - the number at `index` is done with (its outcome logged and
    // reported): the record is rewritten and flushed; false (errno set)
    // when it could not be (a crash would then send that number again).
    bool MarkDone(size_t index);
    // MarkOutcome - the number at `index` ended with `code` (0 sent) and its
    // report waits (the number is done); MarkReported - that report is made. Both rewrite the
    // record as MarkDone does.
    bool MarkOutcome(size_t index, int code);
    bool MarkReported(size_t index);
    // Owed - the numbers whose report an earlier run owes: index and code.
    std::map<size_t, int> Owed() const;
    // RemoveFor - the record of a job that is gone (removed or set aside),
    // removed when it is ours.
    static void RemoveFor(const std::string &jobPath);

private:
    std::string path_;
    mutable std::mutex lock_;
    bool WriteLocked();  // lock_ held

    std::set<size_t> handed_;   // numbers done with ("h" lines: the form records keep)
    std::map<size_t, int> owed_;  // outcomes whose report waits
};
