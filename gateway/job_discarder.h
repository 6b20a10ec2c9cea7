// job_discarder.h - CJobDiscarder, which discards sent jobs: each job at
// once, on the thread that hands it in (the upload thread's hand-off
// thread, discard_hand_off.h), and their storages in batches on a thread of
// its own, so that the folder flushes and the removal of the storages
// overlap the sending of the next messages.
//
// A sent job is taken apart by Add itself, in two cheap steps without a
// flush: its storage ("<job>.d", job_storage.h) is moved into a new folder
// of the MTA's own, "mtasent.<job>.d" (sent_storages.h), a name form only
// this MTA makes, and then the job file is moved in beside it (or removed,
// when the storage could not be set aside): a rename costs far less than
// the unlink that frees a file, which waits on the file system's journal
// while the discarding thread flushes. A kill of the process after that
// never sends the job again (a rename or an unlink survives the end of the
// process without a flush); a kill between the two leaves the job beside
// its set-aside storage, which the start-up sweep (RemoveSentLeftOvers)
// knows for a sent job: it removes the job and then its storage, never
// sending it again and never without its files; a kill after both leaves
// only the set-aside folder, which that sweep removes. No storage is left
// under the fax server's own name form, where it could not be told from
// one being filled.
//
// The discarding thread takes the removed jobs as one batch once the batch
// bound of them is waiting, or whatever is waiting when Wait (or the
// destructor) asks for it: a flush makes every change of the folder wait
// for the file system's journal, the next job's set-aside included, so the
// flushes come as seldom as the bound allows. Each folder that held a job
// of the batch is flushed once, and only then are the set-aside folders of
// the batch removed, so no crash, not even a power loss, brings back a job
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

    // Add - the sent job at `job`: its storage set aside and its file
    // moved in beside it now (through the file layer), the set-aside folder handed to
    // the next batch; waits only while a batch bound of jobs is waiting. A
    // storage that cannot be set aside (logged) goes under its own name, as
    // a plain left-over should a kill come before the batch. False (logged)
    // when the file cannot be removed: the storage is put back and the job
    // stays whole, and is sent again; should the storage not go back
    // either, the job stays beside it, for RemoveSentLeftOvers to finish
    // (never sent again). A job already gone is not discarded (its storage
    // is left alone): true.
    bool Add(const std::string &job);
    // Wait - until every job handed in is done. False when a batch since the
    // last Wait failed (logged): a job file that could not be removed, or a
    // folder that could not be flushed (its storages stay, as left-overs).
    bool Wait();

    // Removed - a removed job file and the trees to remove with it.
    struct Removed {
        std::string job;
        std::vector<std::string> trees;
    };

private:
    void Run();

    const size_t bound_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Removed> waiting_;  // removed job files, storages not yet gone
    bool busy_ = false;      // the thread is discarding a batch
    bool failed_ = false;    // since the last Wait
    bool stopping_ = false;
    bool draining_ = false;  // Wait asks for every job waiting, a batch short of the bound too
    std::thread thread_;
};
