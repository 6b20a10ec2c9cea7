// job_discarder.h - CJobDiscarder, which discards batches of sent jobs on a
// thread of its own, so that removing their files (one folder flush per
// batch, then the storages) overlaps the sending of the next messages.
//
// Each batch is discarded as DiscardFaxFrmtFiles does (a crash leaves every
// job whole or gone, never a job without its files). Wait returns once
// every batch handed in is done; the destructor waits too. One thread hands
// batches in and waits; the discarding thread runs only while there is work.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CJobDiscarder {
public:
    CJobDiscarder() = default;
    ~CJobDiscarder();
    CJobDiscarder(const CJobDiscarder &) = delete;
    CJobDiscarder &operator=(const CJobDiscarder &) = delete;

    // Discard - hand in a batch of job paths; returns at once.
    void Discard(std::vector<std::string> jobs);
    // Wait - until every batch handed in is done. False when a job of any
    // batch since the last Wait could not be discarded (logged; it stays and
    // is sent again).
    bool Wait();

private:
    void Run();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<std::string>> batches_;
    bool busy_ = false;      // the thread is discarding a batch
    bool failed_ = false;    // since the last Wait
    bool stopping_ = false;
    std::thread thread_;
};
