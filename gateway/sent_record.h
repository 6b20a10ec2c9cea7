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
// A line is "<inode> <change time in ns> <path>\n": a job is taken for the
// recorded one only when the file at its path is still the same file,
// unchanged, so a new job that took the name (and the freed inode) of a
// discarded one meanwhile is never mistaken for it. A line that cannot be
// read whole (the record was cut) names no job.
//
// Threads: one thread starts, notes and ends a record.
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

    // kMaxRecordBytes - the most of a left record Recorded reads.
    static constexpr size_t kMaxRecordBytes = 64u << 20;

    // Start - a new, empty record at `path`, replacing one there. False,
    // errno set, when it cannot be made: Note then refuses every job.
    bool Start(const std::string &path);
    // Note - the job at `job`, a file still in place, added to the record in
    // one write. False, errno set, when it cannot be (no record, the job
    // cannot be looked at, the write failed): the caller must then take the
    // job apart before it sends anything else. After a failed write the
    // record takes no more lines (a part of a line may be in it).
    bool Note(const std::string &job);
    // End - close the record and remove it; for when every job it names is
    // discarded. Harmless without a record.
    void End();

    // Recorded - the jobs that the record at `path` (left by a run that was
    // cut short) names and that are still in place as the same files, in
    // the record's order, each once. Empty when there is no record.
    static std::vector<std::string> Recorded(const std::string &path);

private:
    int fd_ = -1;
    std::string path_;
};
