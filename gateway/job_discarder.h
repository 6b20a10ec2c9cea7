// job_discarder.h - CJobDiscarder, which discards sent jobs: each job at
// once, on the thread that hands it in (the upload thread's hand-off
// thread, discard_hand_off.h), and their storages in batches on a thread of
// its own, so that the folder flushes and the removal of the storages
// overlap the sending of the next messages.
//
// A sent job is taken apart by Add itself, in two renames without a flush:
// its storage ("<job>.d", job_storage.h) is moved into the set-aside folder
// of the batch being filled, a folder of the MTA's own
// "mtasent.batch.<32 random hex>.d" beside the job (sent_storages.h) made by the
// batch's first job, and then the job file is moved in beside it (or
// removed, when the storage could not be set aside): a rename costs far
// less than the unlink that frees a file, or than making a folder, which
// wait on the file system's journal while the discarding thread flushes. A
// kill of the process after that never sends the job again (a rename or an
// unlink survives the end of the process without a flush); a kill between
// the two leaves the job beside a set-aside folder holding its storage,
// which the start-up sweep (RemoveSentLeftOvers) knows for a sent job: it
// removes the job and then that folder, never sending the job again and
// never without its files; a kill after both leaves only the set-aside
// folder, which that sweep removes. No storage is left under the fax
// server's own name form, where it could not be told from one being
// filled.
//
// The discarding thread takes the removed jobs as one batch once the batch
// bound of them is waiting, or whatever is waiting when Wait (or the
// destructor) asks for it: a flush makes every change of the folder wait
// for the file system's journal, the next job's set-aside included, so the
// flushes come as seldom as the bound allows. Each folder that held a job
// of the batch is flushed once, and only then are the batch's set-aside
// folders removed, so no crash, not even a power loss, brings back a job
// without its files (a job a power loss brings back beside its set-aside
// storage is finished by the sweep). No reader takes a set-aside storage
// for a job (jobs are listed as "*.sfm"). Add waits while a batch bound of
// jobs is waiting already: with the batch in progress, at most twice the
// bound of removed jobs are not yet flushed, so a power loss sends at most
// that many again; a kill sends none of them again. Wait returns once
// every job handed in is done; the destructor waits too. One thread hands
// jobs in, one waits, never both at once; the discarding thread runs only
// while there is work.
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

    // Add - the sent job at `job`: its storage and then its file moved into
    // the set-aside folder of the batch being filled now (through the file
    // layer); waits only while a batch bound of jobs is waiting. A storage
    // that cannot be set aside (logged) goes under its own name, as a plain
    // left-over should a kill come before the batch. False (logged) when the
    // file cannot be removed: the storage is put back and the job stays
    // whole, and is sent again; should the storage not go back either, the
    // job stays beside the set-aside folder, which then leaves the batch for
    // RemoveSentLeftOvers to finish (never sent again). A job already gone
    // is not discarded (its storage is left alone): true.
    bool Add(const std::string &job);
    // Wait - until every job handed in is done. False when a batch since the
    // last Wait failed (logged): a job file that could not be removed, or a
    // folder that could not be flushed (its storages stay, as left-overs).
    bool Wait();
    // Hurry - from now until the next Wait, a batch is whatever waits once
    // the discarding thread is free, as Wait asks: the run is near its end,
    // and so the batch left for Wait is small. Any thread.
    void Hurry();

    // Removed - a removed job file and the storage under its own name to
    // remove with it, when it could not be set aside.
    struct Removed {
        std::string job;
        std::vector<std::string> trees;
    };
    // Batch - removed jobs and the set-aside folders their files are in.
    struct Batch {
        std::vector<Removed> jobs;
        std::vector<std::string> asides;
    };

private:
    void Run();
    std::string AsideFor(const std::string &job);
    Batch TakeBatch();
    bool Pending() const { return !waiting_.empty() || !asides_.empty(); }

    const size_t bound_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Removed> waiting_;     // removed job files, storages not yet gone
    std::vector<std::string> asides_;  // the set-aside folders of the batch being filled, one per folder
    bool busy_ = false;      // the thread is discarding a batch
    bool failed_ = false;    // since the last Wait
    bool stopping_ = false;
    bool draining_ = false;  // Wait or Hurry asks for every job waiting, a batch short of the bound too
    std::thread thread_;
};
