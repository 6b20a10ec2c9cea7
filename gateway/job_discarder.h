// job_discarder.h - CJobDiscarder, which discards sent jobs on a thread of
// its own, so that removing their files (one folder flush per batch, then
// the storages) overlaps the sending of the next messages.
//
// Jobs are handed in one by one. Whenever the discarding thread is free it
// takes every job waiting, up to the batch bound, as one batch, discarded
// as DiscardFaxFrmtFiles does (a crash leaves every job whole or gone, never
// a job without its files). So the batches follow the pace of the sending,
// and the one left when the last message is sent is small. Add waits while
// a batch bound of jobs is waiting already: with the batch in progress, at
// most twice the bound of sent jobs are not yet discarded, so a crash sends
// at most that many again. Wait returns once every job handed in is done;
// the destructor waits too. One thread hands jobs in and waits; the
// discarding thread runs only while there is work.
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

    // Add - hand in the path of one sent job; waits only while a batch bound
    // of jobs is waiting.
    void Add(std::string job);
    // Wait - until every job handed in is done. False when a job since the
    // last Wait could not be discarded (logged; it stays and is sent again).
    bool Wait();

private:
    void Run();

    const size_t bound_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> waiting_;  // handed in, not yet taken
    bool busy_ = false;      // the thread is discarding a batch
    bool failed_ = false;    // since the last Wait
    bool stopping_ = false;
    std::thread thread_;
};
