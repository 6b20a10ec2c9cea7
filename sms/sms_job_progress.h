// sms_job_progress.h - SmsJobProgress, the durable record of which numbers
// of an SMS job were handed to the GSM library.
//
// A job file stays in out/sms until the last of its SMS has been handled.
// Were the service killed meanwhile, the next run would take the job again;
// this record, "<job>.progress" beside the job, tells that run which of the
// job's numbers (by their place in the job's number list) went out already,
// so only the others are sent. Each number is written down as soon as the
// library has it, and the record is replaced whole and flushed (the
// replace-file step of the file layer), so a kill leaves the old record or
// the new one: at most the number in hand at the kill is sent twice.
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
    bool Handed(size_t index) const;
    size_t HandedCount() const;
    // MarkHanded - the number at `index` was handed to the library: the
    // record is rewritten and flushed; false (errno set) when it could not
    // be (a crash would then send that number again).
    bool MarkHanded(size_t index);
    // MarkOutcome - the number at `index` ended with `code` (0 sent) and its
    // report waits; MarkReported - that report is made. Both rewrite the
    // record as MarkHanded does.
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

    std::set<size_t> handed_;
    std::map<size_t, int> owed_;  // outcomes whose report waits
};
