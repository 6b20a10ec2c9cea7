// discard_hand_off.h - CDiscardHandOff, which takes sent jobs apart
// (CJobDiscarder::Add: storage set aside, job file off its name) on a
// thread of its own, so the sending thread does not wait on the file
// system once per message.
//
// Taking a job apart costs a few changes of the in folder; on a busy disk
// each waits for the file system's journal while other files are flushed,
// which used to halve the pace of the sending. The sender hands the job in
// as soon as the server accepted its message and goes on with the next
// message's envelope and data; it waits (WaitTaken) only before the final
// "." of that next message, which the server needs before it can accept
// it (SmtpComponent::SetDataEndWait). So at any moment at most one
// accepted message has a job not yet taken apart, and a kill sends at most
// that one again, as when the sending thread did the work itself.
//
// Threads: one thread hands jobs in and waits; the hand-off thread runs
// only while a run has work for it. A job whose Add failed (logged by the
// discarder) counts for the discarder's next Wait.
#pragma once

#include "gateway/job_discarder.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class CDiscardHandOff {
public:
    // CDiscardHandOff - jobs go to `discarder`, which outlives this object.
    explicit CDiscardHandOff(CJobDiscarder &discarder) : discarder_(discarder) {}
    // ~CDiscardHandOff - every job handed in is taken apart first.
    ~CDiscardHandOff();
    CDiscardHandOff(const CDiscardHandOff &) = delete;
    CDiscardHandOff &operator=(const CDiscardHandOff &) = delete;

    // Hand - the sent job at `job`, to be taken apart next; returns at
    // once. Without a thread (none can be started) it is taken apart here.
    void Hand(const std::string &job);
    // WaitTaken - until every job handed in is taken apart.
    void WaitTaken();

private:
    void Run();

    CJobDiscarder &discarder_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> waiting_;  // handed in, not yet taken
    bool busy_ = false;                // the thread is taking one apart
    bool stopping_ = false;
    std::thread thread_;
};
