// sent_record.h - CSentRecord, a job run's record of the jobs whose
// messages the server accepted, kept in the queue folder (a folder of the
// MTA's own).
//
// Taking a sent job apart (discard_hand_off.h, job_discarder.h) costs a few
// changes of its folder and a thread's wake-up; doing it once per message,
// before the next message could be accepted, slowed the sending. Instead
// the sending thread adds one line to this record (one write to a file it
// holds open) before it sends anything else, and the jobs are taken apart
// later, several at a time. A write survives the end of the process without
// a flush, so after a kill the next run finds every accepted job in the
// record (Recorded) and discards it, unsent: a kill sends at most the
// message in flight again. A power loss may lose the record's last lines;
// such a job is sent again, whole (a job's files go only after the folder
// that held it was flushed).
//
// A record belongs to one folder of jobs (the in or the undeliverable
// folder) and names its jobs relative to it. A line is "<inode> <change
// time in ns> <name>\n", the name a plain job name of that folder (no
// separator, no control character, valid UTF-8, not "." or "..", at most
// kMaxJobName bytes, ending in ".sfm"): the fax server chooses job names,
// and a name that could pass for a second line or a path elsewhere never
// names a file. A job is taken for the recorded one only when the entry of
// that name in the folder (looked at from the folder's descriptor, never
// through a link) is still the same file, unchanged, so a new job that took
// the name (and the freed inode) of a discarded one meanwhile is never
// mistaken for it. A line that cannot be read whole (the record was cut)
// names no job; a line naming no plain job name (a record of an earlier
// version named jobs by path: such a path in the record's folder is still
// read) is counted, and ignored. The record is read whole, a block at a
// time; a line longer than any the record writes is ignored.
//
// A recorded job stays recorded until it is taken apart: when a run ends
// (End), and when a run starts after one was cut short (Settle), the record
// is rewritten with the lines whose jobs are still in place, or removed
// when there are none; a new run adds its lines after them. So a job whose
// discard failed (its folder refused the change) is neither sent again
// nor forgotten, whatever kills come between, until a discard succeeds.
//
// Threads: one thread starts, notes, ends and settles a record.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CSentRecord {
public:
    CSentRecord() = default;
    ~CSentRecord();
    CSentRecord(const CSentRecord &) = delete;
    CSentRecord &operator=(const CSentRecord &) = delete;

    // kMaxLineBytes - the longest line a record holds (two numbers, a name).
    static constexpr size_t kMaxLineBytes = 320;

    // Start - the record at `path` of the jobs of `folder`, opened to add
    // lines after those it holds (the jobs an earlier run left recorded,
    // Settle). False, errno set, when it cannot be opened: Note then
    // refuses every job.
    bool Start(const std::string &path, const std::string &folder);
    // Note - the job at `job` (the record's folder, "/", a plain job name),
    // a file still in place, added to the record in one write. False, errno
    // set, when it cannot be (no record, a path not of that form (EINVAL),
    // the job cannot be looked at, the write failed): the caller must then
    // take the job apart before it sends anything else. After a failed
    // write the record takes no more lines (a part of a line may be in it).
    bool Note(const std::string &job);
    // End - close the record and settle it (Settle): it goes when every job
    // it names is taken apart, else it keeps those. Harmless without a
    // record. False, errno set, when it could not be settled (it stays as
    // it is: no job it names is forgotten).
    bool End();

    // Reading - what a record names: the jobs still in place as the same
    // files (paths: folder, "/", name), in the record's order, each once;
    // the lines that name no plain job name of the folder (ignored).
    struct Reading {
        std::vector<std::string> jobs;
        size_t refused = 0;
    };
    // Recorded - the reading of the record at `path`, of the jobs of
    // `folder`, into `reading` (empty when there is no record or no
    // folder). False, errno set, when the record or the folder cannot be
    // read now (no descriptors, an I/O error): what it names is not known.
    static bool Recorded(const std::string &path, const std::string &folder, Reading &reading);
    // Settle - the record at `path` rewritten (a new file flushed, renamed
    // over it) to hold only the lines whose jobs are still in place, in the
    // form above; removed when it names none. True when done (also without
    // a record); false, errno set, when it could not be (the record stays
    // as it was, and when it could not be read `reading` is not all it
    // names). `reading`, when given, receives what it named.
    static bool Settle(const std::string &path, const std::string &folder, Reading *reading = nullptr);

    // IsRecordableName - whether `name` is a plain job name a record may
    // hold (see above).
    static bool IsRecordableName(const std::string &name);

private:
    int fd_ = -1;
    std::string path_;
    std::string folder_;
};
