// discard_hand_off.h - CDiscardHandOff, which takes sent jobs apart
// (CJobDiscarder::Add: storage set aside, job file off its name) and hands
// the sent queued files on for deletion, on a thread of its own, so the
// sending thread does not wait on the file system once per message.
//
// Taking a job apart costs a few changes of the in folder; on a busy disk
// each waits for the file system's journal while other files are flushed,
// which used to halve the pace of the sending. The sender hands the job in
// as soon as the server accepted its message and goes on with the next
// message's envelope and data; it waits (WaitTaken) only before the last
// block of that next message's data, the one ending with the final ".",
// which the server needs before it can accept it
// (SmtpComponent::SetDataEndWait). So at any moment at most one accepted
// message has a job not yet taken apart, and a kill sends at most that one
// again, as when the sending thread did the work itself.
//
// Waking a thread costs the waker a system call (some tens of
// microseconds on a virtual machine), so the sender wakes this one once per
// message: the sent queued file (HandFile) comes first and wakes nobody,
// and the job that follows it (Hand) wakes the thread for both. Items are
// done in the order handed in.
//
// Threads: one thread hands jobs and files in and waits; the hand-off
// thread runs only while a run has work for it. A job whose Add failed
// (logged by the discarder) counts for the discarder's next Wait; a file
// that could not be deleted is logged.
#pragma once

#include "gateway/job_discarder.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CDiscardHandOff {
public:
    // CDiscardHandOff - jobs go to `discarder`, sent files to `removeFile`
    // (false, errno set, when the file could not be deleted); both outlive
    // this object.
    CDiscardHandOff(CJobDiscarder &discarder, std::function<bool(const std::string &)> removeFile)
        : discarder_(discarder), removeFile_(std::move(removeFile))
    {
    }
    // ~CDiscardHandOff - every job and file handed in is done first.
    ~CDiscardHandOff();
    CDiscardHandOff(const CDiscardHandOff &) = delete;
    CDiscardHandOff &operator=(const CDiscardHandOff &) = delete;

    // Hand - the sent job at `job`, to be taken apart next; returns at
    // once. Without a thread (none can be started) it is taken apart here.
    void Hand(const std::string &job);
    // HandFile - the sent queued file at `path`, for removeFile after what
    // was handed in before; returns at once and wakes no thread (the next
    // Hand or WaitTaken does). Without a thread it goes here.
    void HandFile(const std::string &path);
    // WaitTaken - until every job and file handed in is done.
    void WaitTaken();

private:
    struct Item {
        std::string path;
        bool file;  // a sent queued file, not a job
    };
    bool Push(Item item, bool wake);
    void Do(const Item &item);
    void Run();

    CJobDiscarder &discarder_;
    const std::function<bool(const std::string &)> removeFile_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Item> waiting_;  // handed in, not yet done
    bool busy_ = false;         // the thread is doing one
    bool stopping_ = false;
    std::thread thread_;
};
