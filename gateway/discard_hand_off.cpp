// discard_hand_off.cpp - CDiscardHandOff (contracts in discard_hand_off.h).
#include "gateway/discard_hand_off.h"

#include "service/service_log.h"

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

void CDiscardHandOff::Hand(const std::string &job)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread(&CDiscardHandOff::Run, this);
            } catch (const std::exception &) {
                // No thread: taken apart here, as before the hand-off.
            }
        }
        if (thread_.joinable()) {
            waiting_.push_back(job);
            changed_.notify_all();
            return;
        }
    }
    discarder_.Add(job);
}

void CDiscardHandOff::WaitTaken()
{
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return waiting_.empty() && !busy_; });
}

/*
 * Run - the hand-off thread: each job in the order handed in, until the
 * object goes; the jobs left then are still taken apart.
 */
void CDiscardHandOff::Run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty())
            return;
        std::string job = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        hold.unlock();
        try {
            discarder_.Add(job);
        } catch (...) {
            ServiceLogError("UploadThread: the sent job [%s] could not be taken apart; it will be sent again",
                            job.c_str());
        }
        hold.lock();
        busy_ = false;
        changed_.notify_all();
    }
}
