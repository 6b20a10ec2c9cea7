// job_discarder.h - CJobDiscarder, which discards sent jobs: each job file
// at once, on the sending thread, and their storages in batches on a thread
// of its own, so that the folder flushes and the removal of the storages
// overlap the sending of the next messages.
//
// A sent job's file is removed by Add itself, before the next message goes
// out: a kill of the process after that never sends the job again (an
// unlink survives the end of the process without a flush). Whenever the
// discarding thread is free it takes every removed job waiting, up to the
// batch bound, as one batch: each folder that held one is flushed once, and
// only then are the storages ("<job>.d", job_storage.h) of the batch
// removed, so no crash, not even a power loss, brings back a job without
// its files. A storage whose job is gone is a left-over a crash may leave
// between the two steps; no reader takes it for a job (jobs are listed as
// "*.sfm"). So the batches follow the pace of the sending, and the one left
// when the last message is sent is small. Add waits while a batch bound of
// jobs is waiting already: with the batch in progress, at most twice the
// bound of removed jobs are not yet flushed, so a power loss sends at most
// that many again; a kill sends none of them again. Wait returns once every
// job handed in is done; the destructor waits too. One thread hands jobs in
// and waits; the discarding thread runs only while there is work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CJobDiscarder {
public:
    // CJobDiscarder - batches of at most batchBound jobs (at least 1).
    explicit CJobDiscarder(size_t batchBound);
    ~CJobDiscarder();
    CJobDiscarder(const CJobDiscarder &) = delete;
    CJobDiscarder &operator=(const CJobDiscarder &) = delete;

    // Add - the sent job at `job`: its file removed now (through the file
    // layer), its storage handed to the next batch; waits only while a
    // batch bound of jobs is waiting. False (logged) when the file cannot
    // be removed: the job stays whole, and is sent again. A job already
    // gone is not discarded (its storage is left alone): true.
    bool Add(const std::string &job);
    // Wait - until every job handed in is done. False when a batch since the
    // last Wait failed (logged): a job file that could not be removed, or a
    // folder that could not be flushed (its storages stay, as left-overs).
    bool Wait();

private:
    void Run();

    const size_t bound_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> waiting_;  // removed job files, storages not yet gone
    bool busy_ = false;      // the thread is discarding a batch
    bool failed_ = false;    // since the last Wait
    bool stopping_ = false;
    std::thread thread_;
};
