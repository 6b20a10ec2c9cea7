// storage_flusher.h - flushes the files and folders of a job's storage on
// helper threads while the job goes on.
//
// Every body or attachment stored into a job is a new file (in the job's
// storage folder, or in a subfolder when its name is taken there), and the
// file and the folders holding its name must be on the disk before the job
// that names them is written. Waiting for each flush in turn makes a job
// with many parts wait for the disk once per part; instead the storage hands
// each finished file (its open descriptor) and its subfolder, when it has
// one, to the flusher, and the storage folder once per job; it fsyncs them on
// up to kThreads helper threads while the caller decodes the next part. Wait
// returns once every flush handed over is done, so the job is still written
// only after all of them succeeded: the same flushes, in the same order
// before the job, only no longer one after another.
//
// At most kMaxPending flushes wait at a time (each holds a descriptor):
// Flush blocks while that many are pending. When no helper thread can be
// started the flush is done at once by the caller. One object belongs to
// one job and is used by that job's thread; the destructor waits for what
// is pending and drops its result.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velt::jobfile {

class CStorageFlusher {
public:
    static constexpr size_t kThreads = 4;
    static constexpr size_t kMaxPending = 64;

    CStorageFlusher() = default;
    ~CStorageFlusher();
    CStorageFlusher(const CStorageFlusher &) = delete;
    CStorageFlusher &operator=(const CStorageFlusher &) = delete;

    // Flush - fsync the open file `fd`, which the flusher owns from now on
    // and closes, then the folder `folder` ("" for none; a folder that is
    // gone by then has nothing left to flush).
    void Flush(int fd, std::string folder);
    // FlushFolder - fsync the folder `folder` alone (one that is gone is a
    // failure: ENOENT).
    void FlushFolder(std::string folder) { Flush(-1, std::move(folder)); }
    // Wait - until every flush handed over is done: 0, or the errno of the
    // first one that failed (fsync or close). The result covers the flushes
    // since the last Wait.
    int Wait();

private:
    struct Item {
        int fd;              // -1: only the folder
        std::string folder;  // "": only the file
    };
    static int Run(const Item &item);
    void Work();
    void Done(int err);

    std::mutex lock_;
    std::condition_variable work_;     // an item was queued, or stopping_
    std::condition_variable done_;     // an item was done
    std::deque<Item> queue_;       // handed over, not yet taken by a thread
    size_t pending_ = 0;           // handed over, not yet done
    size_t idle_ = 0;              // helpers waiting for an item
    int firstError_ = 0;           // errno of the first failure since Wait
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velt::jobfile
