// upload_file_stock.h - CUploadFileStock, a few new, nameless files kept
// ready in the queue folder by a thread of their own, so that the upload
// thread can give each queued mail file a name instead of creating it; the
// same thread deletes the files that were sent.
//
// Creating a file can be slow where many files were deleted a short while
// ago (the file system looks past every recently freed inode); the stock
// moves that wait off the thread that builds and sends. The files are made
// unnamed (O_TMPFILE): nothing shows in the folder until Place names one,
// and a file never named disappears when the stock is stopped or the
// process ends. Where the file system cannot make such files, or they
// cannot be named, the stock stays empty and the caller creates its files
// itself.
//
// Remove hands a file to the stock's thread, which deletes it (the name and
// the pages, off the caller's thread) when it next wakes: at the next Place,
// which wakes it to make a file anyway, or once kRemoveBatch files wait, so
// that the caller does not pay a thread's wake-up per file and at most that
// many sent files linger. Settle returns once every file handed to Remove
// is gone, and so does Stop.
//
// One thread calls Start and Stop, while no Place or Remove runs; Place and
// Remove may come from two other threads (the upload run's builder, and the
// hand-off thread, which hands on the sent files: discard_hand_off.h). The
// stock's own thread only makes and deletes files.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CUploadFileStock {
public:
    // CUploadFileStock - keeps up to `depth` files ready.
    explicit CUploadFileStock(size_t depth);
    ~CUploadFileStock();
    CUploadFileStock(const CUploadFileStock &) = delete;
    CUploadFileStock &operator=(const CUploadFileStock &) = delete;

    // Start - begin making files in folder (a stock already running is
    // stopped first).
    void Start(const std::string &folder);
    // Place - name one ready file path (which must not exist): true when
    // path is now a new empty file; false when no file was ready or the name
    // could not be given (nothing was made then).
    bool Place(const std::string &path);
    // kRemoveBatch - how many removed files wake the thread on their own.
    static constexpr size_t kRemoveBatch = 8;

    // Remove - delete path soon (at once when the stock is not running);
    // false, with errno set, when path does not exist or cannot be deleted.
    bool Remove(const std::string &path);
    // Settle - wait until every file handed to Remove is gone.
    void Settle();
    // Stop - delete the files removed, end the thread and drop the files not
    // placed.
    void Stop();

private:
    void Run(std::string folder);

    const size_t depth_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int> ready_;              // descriptors of unnamed files
    std::vector<std::string> removed_;    // files to delete
    bool deleting_ = false;               // the thread deletes a batch taken from removed_
    bool stopping_ = false;
    bool making_ = true;  // until the file system or /proc fails us
    std::thread thread_;
};
