// sms_job_progress.h - SmsJobProgress, the durable record of how far an
// SMS job got: which numbers are handed to the library, which are done with
// (their outcome logged, archived and reported, or counted into the job's
// summary), and which reports still wait for room.
//
// A job file stays in out/sms until the last of its SMS has been handled.
// Were the service killed meanwhile, the next run would take the job again;
// this record, "<job>.progress" beside the job, tells that run how far the
// job got, by each number's place in the job's number list:
//   - a number done with is neither sent nor reported again; its result
//     code is kept, so that the summary of a job that reports in one can be
//     made again from the record;
//   - a number handed to the library whose result died with the service is
//     not sent again (it may well have reached the phone): it is reported
//     with the outcome "result unknown";
//   - only the others are sent: the number in hand at the kill among them,
//     so a kill sends at most that one SMS twice.
// The record is replaced whole and flushed (the replace-file step of the
// file layer), so a kill leaves the old record or the new one.
//
// A result whose report is to be made is written down first, with its
// result code ("o"), and marked once its report is made ("r"): a run that
// takes the job again makes the reports still owed, and only those. A kill
// between a report and its "r" mark makes that one report again.
//
// A job that reports in one summary marks the summary made ("m" line) as
// soon as it is: a kill between the summary and the job's removal then
// makes no second summary when the job is taken again.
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
    // Outcomes - the numbers done with and their result codes.
    std::map<size_t, int> Outcomes() const;
    // Unanswered - handed to the library by an earlier run, no result since.
    bool Unanswered(size_t index) const;
    // MarkHanded - the number at `index` is about to be handed to the
    // library; its result comes later. The record is rewritten and flushed
    // before the number goes out; false (errno set) when it could not be:
    // the number must not be sent then (a kill would send it again). Nothing
    // is written when the number is done with already.
    [[nodiscard]] bool MarkHanded(size_t index);
    // HandedCount - numbers named handed over and awaiting their result.
    size_t HandedCount() const;
    // Unwritten - the last rewrite of the record failed: what it holds in
    // memory is more than the file says. Adopt - take over what `other`
    // holds in memory (a job taken again in the same run, whose record could
    // not be written).
    bool Unwritten() const;
    void Adopt(const SmsJobProgress &other);
    // MarkDone - the number at `index` is done with, its result `code` (0
    // sent) logged and reported: rewritten as MarkHanded does.
    [[nodiscard]] bool MarkDone(size_t index, int code);
    // MarkOutcome - the number at `index` ended with `code` and its report
    // is owed (the number is done): written before the report is made, so
    // that a kill leaves the report to the next run. MarkReported - that
    // report is made. Both rewrite the record as MarkHanded does. Owes -
    // the record as written (read, or last rewritten) owes that report.
    [[nodiscard]] bool MarkOutcome(size_t index, int code);
    [[nodiscard]] bool MarkReported(size_t index);
    bool Owes(size_t index, int code) const;
    // Owed - the numbers whose report an earlier run owes: index and code.
    std::map<size_t, int> Owed() const;
    // MarkSummaryMade - the job's summary is made (rewritten as MarkHanded
    // does); SummaryMade - it was, by this run or an earlier one.
    [[nodiscard]] bool MarkSummaryMade();
    bool SummaryMade() const;
    // RemoveFor - the record of a job that is gone (removed or set aside),
    // removed when it is ours; true when it was.
    static bool RemoveFor(const std::string &jobPath);

private:
    std::string path_;
    mutable std::mutex lock_;
    bool WriteLocked();  // lock_ held

    std::map<size_t, int> done_;   // numbers done with, by result code ("h" lines)
    std::set<size_t> handed_;      // handed to the library, result awaited ("s" lines)
    std::map<size_t, int> owed_;   // outcomes whose report waits ("o" lines)
    bool summaryMade_ = false;     // the job's summary is made ("m" line)
    bool unwritten_ = false;       // the last rewrite failed
};
