// discard_hand_off.cpp - CDiscardHandOff (contracts in discard_hand_off.h).
#include "gateway/discard_hand_off.h"

#include "helpers/error_text.h"
#include "service/service_log.h"

#include <cerrno>
#include <exception>

CDiscardHandOff::~CDiscardHandOff()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

/*
 * Push - `item` queued for the thread (started at the first one), which is
 * woken when asked (`wake`), or once kMarkedBatch jobs wait with
 * `wakeBatch`; false when there is no thread and the caller does the item
 * itself.
 */
bool CDiscardHandOff::Push(Item item, bool wake, bool wakeBatch)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread(&CDiscardHandOff::Run, this);
            } catch (const std::exception &) {
                return false;   // no thread: done by the caller, as before the hand-off
            }
        }
        jobsWaiting_ += item.file ? 0 : 1;
        waiting_.push_back(std::move(item));
        wake = wake || (wakeBatch && jobsWaiting_ >= kMarkedBatch);
    }
    if (wake)
        changed_.notify_all();
    return true;
}

void CDiscardHandOff::Hand(const std::string &job)
{
    if (!Push({job, false}, true, false))
        Do({job, false});
}

void CDiscardHandOff::HandMarked(const std::string &job)
{
    if (!Push({job, false}, false, true))
        Do({job, false});
}

void CDiscardHandOff::HandFile(const std::string &path)
{
    if (!Push({path, true}, false, false))
        Do({path, true});
}

void CDiscardHandOff::WaitTaken()
{
    std::unique_lock<std::mutex> hold(lock_);
    if (!waiting_.empty())
        changed_.notify_all();   // what was handed in without a wake
    changed_.wait(hold, [this] { return waiting_.empty() && !busy_; });
}

void CDiscardHandOff::Do(const Item &item)
{
    if (!item.file) {
        discarder_.Add(item.path);
        return;
    }
    if (!removeFile_(item.path))
        ServiceLogWarning("UploadThread: the sent file [%s] cannot be deleted: %s", item.path.c_str(),
                          velthlps::ErrnoTextWithNumber(errno).c_str());
}

/*
 * Run - the hand-off thread: each item in the order handed in, until the
 * object goes; the items left then are still done.
 */
void CDiscardHandOff::Run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty())
            return;
        Item item = std::move(waiting_.front());
        waiting_.pop_front();
        jobsWaiting_ -= item.file ? 0 : 1;
        busy_ = true;
        hold.unlock();
        try {
            Do(item);
        } catch (...) {
            ServiceLogError("UploadThread: the sent %s [%s] could not be %s", item.file ? "file" : "job",
                            item.path.c_str(), item.file ? "deleted" : "taken apart; it will be sent again");
        }
        hold.lock();
        busy_ = false;
        changed_.notify_all();
    }
}
