// sim_engine.h - the GSM simulator's service: configuration, sends, the
// delivery thread and the record of what was asked of it.
//
// One Engine per loaded library. Every operation takes the engine's lock;
// callbacks are made only on the delivery thread, outside the lock, one at a
// time, in the order of their due times (ties in the order scheduled).
#pragma once

#include "sms/simulator/gsm_simulator_control.h"
#include "sms/simulator/sim_config.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gsmsim {

class Engine {
public:
    ~Engine();

    uint32_t Init(void *context, GsmCallback callback, GsmConfig **config);
    uint32_t Update(void *context, GsmCallback callback, GsmConfig **config);
    uint32_t Send(SmsSendRecord *record);
    uint32_t Execute(uint32_t command, const char *text, uint32_t value);
    uint32_t Unint();

    void Reset();
    uint32_t AddRule(const char *pattern, uint32_t result, uint32_t code, uint32_t delayMs);
    uint32_t InjectReceived(const char *sender, const char16_t *text, uint32_t subtype);
    uint32_t SentCount();
    uint32_t GetSent(uint32_t index, GsmSimSent *out);
    uint32_t ExecutedCount();
    uint32_t GetExecuted(uint32_t index, GsmSimCommand *out);
    uint32_t WaitIdle(uint32_t timeoutMs);

private:
    using Clock = std::chrono::steady_clock;
    enum class Kind { InitComplete, SendResult, Received };
    struct Event {
        Event(Clock::time_point when, Kind what) : due(when), kind(what) {}
        Clock::time_point due;
        Kind kind;
        uint32_t error = 0;
        int32_t line = -1;
        SmsSendRecord *record = nullptr;  // SendResult
        bool errorOnlyInCallback = false; // SendResult: the record's result stays 0
        std::string sender;               // Received
        std::u16string text;              // Received
        uint32_t subtype = 0;
    };

    std::string ConfigPath() const;
    void Schedule(Event event);
    void ScheduleLineInits();
    const SimRule *FindRule(const char *number) const;
    void WriteOutbox(const SmsSendRecord &record, uint32_t returned);
    void PollInbox();
    void DeliveryLoop();
    void Deliver(Event &event, GsmCallback callback, void *context);
    void DeliverUnlocked(Event &event, std::unique_lock<std::mutex> &lock);
    void CountLineReport(uint32_t error);
    // CountOf / CopyAt - the record of what was sent or executed, read
    // under the lock.
    template <class T>
    uint32_t CountOf(const std::vector<T> &list);
    template <class T>
    uint32_t CopyAt(const std::vector<T> &list, uint32_t index, T *out);

    std::mutex lock_;
    std::condition_variable wake_;     // the delivery thread: new event or stop
    std::condition_variable idle_;     // WaitIdle: queue empty and no callback
    bool running_ = false;             // between a successful Init and Unint
    bool stopping_ = false;
    bool inCallback_ = false;
    void *context_ = nullptr;
    GsmCallback callback_ = nullptr;
    SimSettings settings_;
    GsmConfig config_{};
    std::vector<GsmLine> lines_;
    std::deque<Event> events_;         // ordered by due time
    std::vector<SimRule> addedRules_;  // tried before the configuration's
    std::vector<GsmSimSent> sent_;
    std::vector<GsmSimCommand> executed_;
    uint32_t outboxCount_ = 0;
    std::thread thread_;
};

}  // namespace gsmsim
