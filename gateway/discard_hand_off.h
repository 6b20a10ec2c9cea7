// discard_hand_off.h - CDiscardHandOff, which takes sent jobs apart
// (CJobDiscarder::Add: storage set aside, job file off its name) and hands
// the sent queued files on for deletion, on a thread of its own, so the
// sending thread does not wait on the file system once per message.
//
// Taking a job apart costs a few changes of the in folder; on a busy disk
// each waits for the file system's journal while other files are flushed,
// which used to halve the pace of the sending. Waking a thread costs the
// waker a system call (some tens of microseconds on a virtual machine). So
// a job whose record already keeps a kill from sending it again
// (sent_record.h) is handed in with HandMarked, which wakes the thread only
// once kMarkedBatch such jobs wait; the sent queued files (HandFile) wake
// nobody; WaitTaken wakes the thread for whatever waits. A job without
// that record is handed in with Hand, which wakes the thread at once, and
// the sender then waits (WaitTaken) before it sends anything else. Items
// are done in the order handed in.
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

    // kMarkedBatch - how many jobs handed in with HandMarked wake the thread.
    static constexpr size_t kMarkedBatch = 16;

    // Hand - the sent job at `job`, to be taken apart next; returns at
    // once. Without a thread (none can be started) it is taken apart here.
    void Hand(const std::string &job);
    // HandMarked - as Hand, for a job the sent record names: the thread is
    // woken only once kMarkedBatch jobs wait (or by WaitTaken).
    void HandMarked(const std::string &job);
    // HandFile - the sent queued file at `path`, for removeFile after what
    // was handed in before; returns at once and wakes no thread (the next
    // wake of Hand, HandMarked or WaitTaken serves it). Without a thread it
    // goes here.
    void HandFile(const std::string &path);
    // WaitTaken - until every job and file handed in is done.
    void WaitTaken();

private:
    struct Item {
        std::string path;
        bool file;  // a sent queued file, not a job
    };
    bool Push(Item item, bool wake, bool wakeBatch);
    void Do(const Item &item);
    void Run();

    CJobDiscarder &discarder_;
    const std::function<bool(const std::string &)> removeFile_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Item> waiting_;  // handed in, not yet done
    size_t jobsWaiting_ = 0;    // the jobs among them
    bool busy_ = false;         // the thread is doing one
    bool stopping_ = false;
    std::thread thread_;
};
