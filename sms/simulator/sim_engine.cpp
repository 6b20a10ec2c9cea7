// sim_engine.cpp - the GSM simulator's service and its delivery thread.
#include "sms/simulator/sim_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace gsmsim {

namespace {

// Returned for bad arguments. kAlreadyRunning is what a second Init returns while the service
// runs.
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kAlreadyRunning = 1;
// Inbox poll period; while an inbox is set, it also caps every wait of the delivery loop.
constexpr auto kInboxPoll = std::chrono::milliseconds(100);

// Builds UTF-8 from UTF-16, joining a high surrogate with a following low surrogate into one code
// point. For example, D83D DE00 becomes 0x1F600 and then the bytes F0 9F 98 80. A null text gives
// "".
std::string Utf8(const char16_t *text)
{
    std::string out;
    for (; text && *text; ++text) {
        char32_t c = *text;
        // text[1] is read only when text[0] is nonzero, so at worst it reads the terminator, which
        // fails the range test.
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (*++text - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Utf16 - UTF-8 to UTF-16; a byte that starts no valid sequence becomes U+FFFD.
std::u16string Utf16(const std::string &s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
        // 11110xxx gives 4, and any other byte gives 0.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len != 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            ok = (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3F);
        }
        // A bad or truncated sequence gives one U+FFFD and moves on by a single byte, so decoding
        // resumes at the next byte. For example, "A\x80B" becomes "A", U+FFFD, "B".
        if (!ok || c > 0x10FFFF) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // Code points above the BMP become a surrogate pair; for example, 0x1F600 becomes D83D
        // DE00.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    return out;
}

}  // namespace

// Clearing callback_ makes the stop path's deliveries no-ops, because Deliver returns when the
// callback is null. The lock is released before join because the thread needs lock_ to finish.
Engine::~Engine()
{
    // A host that unloads without Unint: end the thread without callbacks.
    std::unique_lock<std::mutex> g(lock_);
    if (!thread_.joinable())
        return;
    callback_ = nullptr;
    stopping_ = true;
    g.unlock();
    wake_.notify_all();
    thread_.join();
}

std::string Engine::ConfigPath() const { return ProgramFolder() + "/zqsmscomms.xml"; }

// Init - read the configuration, hand it out and start the service.
uint32_t Engine::Init(void *context, GsmCallback callback, GsmConfig **config)
{
    std::unique_lock<std::mutex> g(lock_);
    if (running_)
        return kAlreadyRunning;
    // settings_ and config_ are replaced even on failure, so the caller receives the default
    // configuration through `config`.
    uint32_t result = ReadSettings(ConfigPath(), settings_);
    FillConfig(settings_, config_, lines_);
    config_.lineSummary = settings_.summary.c_str();
    if (config)
        *config = &config_;
    // A missing file and enabled="0" both give GSM_ERR_DISABLED, and malformed XML gives 107. In
    // none of these cases does a thread start.
    if (result != GSM_OK || !settings_.enabled)
        return result == GSM_OK ? GSM_ERR_DISABLED : result;

    context_ = context;
    callback_ = callback;
    running_ = true;
    stopping_ = false;
    // The events are queued before the thread exists; its first pass finds them under the same
    // lock.
    ScheduleLineInits();
    thread_ = std::thread(&Engine::DeliveryLoop, this);
    return GSM_OK;
}

// ScheduleLineInits - one init-complete report per line (multi-line) or
// one for the service, each after its line's delay.
void Engine::ScheduleLineInits()
{
    // In single-line mode only lines[0] reports, which relies on ReadSettings never leaving lines
    // empty.
    size_t count = settings_.multiLine ? settings_.lines.size() : 1;
    for (size_t i = 0; i < count; ++i) {
        const SimLine &line = settings_.lines[i];
        Event e{Clock::now() + std::chrono::milliseconds(line.initDelayMs), Kind::InitComplete};
        e.error = line.initError;
        // A multi-line report carries the line's id as a number, where a non-numeric id gives 0; a
        // single-line report carries -1.
        e.line = settings_.multiLine ? std::atoi(line.id.c_str()) : -1;
        Schedule(std::move(e));
    }
}

// Update - reread the configuration: 124 when the change needs a restart,
// 125 when it was applied in place.
uint32_t Engine::Update(void *context, GsmCallback callback, GsmConfig **config)
{
    std::lock_guard<std::mutex> g(lock_);
    SimSettings fresh;
    uint32_t read = ReadSettings(ConfigPath(), fresh);
    if (config)
        *config = &config_;
    // Malformed XML leaves the running settings and callback untouched.
    if (read == GSM_ERR_MALFORMED_XML)
        return read;
    // Also critical when stopped and the new file is enabled, because only Init starts the thread:
    // Init with enabled="0", then set "1" and Update, gives 124. On 124 nothing is changed here.
    if (IsCriticalChange(settings_, fresh) || (!running_ && fresh.enabled))
        return GSM_UPDATE_CRITICAL;
    if (running_) {
        context_ = context;
        callback_ = callback;
    }
    // The move also replaces the rules and folders. lineSummary must then point at the new summary
    // string, because the old one goes away with the old settings.
    settings_ = std::move(fresh);
    config_.lineSummary = settings_.summary.c_str();
    FillSettingsInPlace(settings_, config_);
    return GSM_UPDATE_IN_PLACE;
}

const SimRule *Engine::FindRule(const char *number) const
{
    // Rules added through GsmSimAddSendRule are tried before the configuration's rules, and the
    // first match wins.
    for (const std::vector<SimRule> *rules : {&addedRules_, &settings_.rules})
        for (const SimRule &r : *rules)
            if (WildcardMatch(r.pattern.c_str(), number))
                return &r;
    return nullptr;
}

// Send - one SMS: decided by the first matching rule.
uint32_t Engine::Send(SmsSendRecord *record)
{
    if (!record || record->version != GSM_SERVICES_API_VERSION)
        return kInvalidParameter;
    std::lock_guard<std::mutex> g(lock_);
    if (!running_ || stopping_) {  // a send accepted now would get no result
        record->result = GSM_ERR_NOT_INITIALISED;
        return GSM_ERR_NOT_INITIALISED;
    }
    char number[GSM_NUMBER_SIZE];
    // The record's number may lack a terminator, so it is copied into a local buffer and the last
    // byte is forced to zero.
    std::memcpy(number, record->number, sizeof number);
    number[sizeof number - 1] = '\0';
    const SimRule *rule = FindRule(number);
    // Without a matching rule, the send succeeds synchronously.
    SimRule now{"*", GSM_SIM_SYNC_SUCCESS, 0, 0};
    if (rule)
        now = *rule;

    uint32_t returned = 0;
    switch (now.result) {
    case GSM_SIM_SYNC_SUCCESS:
        record->result = 0;
        break;
    case GSM_SIM_SYNC_FAILURE:
        record->result = now.code;
        returned = now.code;
        break;
    // Async success, async failure and late failure all keep the record pointer until the callback
    // writes its result, so the caller must keep the record alive until GSM_EVENT_SEND_COMPLETE.
    default: {
        returned = GSM_ACCEPTED;
        Event e{Clock::now() + std::chrono::milliseconds(now.delayMs), Kind::SendResult};
        e.error = now.result == GSM_SIM_ASYNC_SUCCESS ? 0 : now.code;
        e.errorOnlyInCallback = now.result == GSM_SIM_LATE_FAILURE;
        e.record = record;
        e.line = record->line;
        Schedule(std::move(e));
        break;
    }
    }

    // Every send that passed the checks is logged, synchronous failures included. The text stops
    // at 1023 characters, at textLength, or at the first zero, whichever comes first.
    GsmSimSent s{};
    std::memcpy(s.number, number, sizeof s.number);
    size_t n = 0;
    for (; record->text && n < 1023 && n < record->textLength && record->text[n]; ++n)
        s.text[n] = record->text[n];
    s.text[n] = 0;
    s.line = record->line;
    s.demandLine = record->demandLine;
    s.testMode = record->testMode;
    s.returned = returned;
    sent_.push_back(s);
    WriteOutbox(*record, returned);
    return returned;
}

void Engine::WriteOutbox(const SmsSendRecord &record, uint32_t returned)
{
    if (settings_.outbox.empty())
        return;
    // The whole message is written to a per-process temporary file first, so a numbered ".sms"
    // name only ever appears with complete content.
    const std::string temp = settings_.outbox + "/." + std::to_string(getpid()) + ".sms.tmp";
    std::ofstream out(temp, std::ios::binary);
    out << record.number << "\n" << record.line << "\n" << returned << "\n" << Utf8(record.text) << "\n";
    out.close();
    /*
     * The next free number: the outbox outlives the loaded library (a
     * restarted program loads it again with its count at 0), and an SMS
     * once sent is never overwritten. link fails on an existing name.
     */
    while (out) {
        // For example, with 1.sms and 2.sms already present and the count at 0, the links to 1 and
        // 2 fail with EEXIST and the link to 3 succeeds, leaving the count at 3. Any other link
        // error stops the search.
        const std::string name = settings_.outbox + "/" + std::to_string(++outboxCount_) + ".sms";
        if (link(temp.c_str(), name.c_str()) == 0 || errno != EEXIST)
            break;
    }
    // Runs in every case; after a successful link the data stays under the numbered name.
    unlink(temp.c_str());
}

uint32_t Engine::Execute(uint32_t command, const char *text, uint32_t value)
{
    std::lock_guard<std::mutex> g(lock_);
    GsmSimCommand c{};
    c.command = command;
    // c is zeroed and at most 255 bytes are copied, so the text stays terminated.
    std::strncpy(c.text, text ? text : "", sizeof c.text - 1);
    c.value = value;
    executed_.push_back(c);
    return GSM_OK;
}

// Unint - fail what is pending, end the delivery thread and wait for it.
uint32_t Engine::Unint()
{
    std::unique_lock<std::mutex> g(lock_);
    if (!running_)
        return GSM_ERR_NOT_INITIALISED;
    // From here on, Send and InjectReceived refuse, and the delivery loop takes its stop path.
    stopping_ = true;
    // The lock is released before join because the thread takes lock_ for each remaining delivery.
    g.unlock();
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    g.lock();
    // running_ is cleared only after the join, so a concurrent Init still gets kAlreadyRunning
    // until the thread is gone.
    running_ = false;
    stopping_ = false;
    callback_ = nullptr;
    context_ = nullptr;
    idle_.notify_all();
    return GSM_OK;
}

void Engine::Schedule(Event event)
{
    // Callers hold lock_. upper_bound puts the event after those with an equal due time, so events
    // due at the same moment keep their scheduling order.
    auto at = std::upper_bound(events_.begin(), events_.end(), event.due,
                               [](Clock::time_point due, const Event &e) { return due < e.due; });
    events_.insert(at, std::move(event));
    wake_.notify_all();
}

// Pending events, config rules and line counters are left as they are.
void Engine::Reset()
{
    std::lock_guard<std::mutex> g(lock_);
    addedRules_.clear();
    sent_.clear();
    executed_.clear();
}

uint32_t Engine::AddRule(const char *pattern, uint32_t result, uint32_t code, uint32_t delayMs)
{
    // Only the five GSM_SIM_* values, 0 to 4, are accepted.
    if (!pattern || result > GSM_SIM_LATE_FAILURE)
        return kInvalidParameter;
    std::lock_guard<std::mutex> g(lock_);
    addedRules_.push_back(SimRule{pattern, result, code, delayMs});
    return GSM_OK;
}

uint32_t Engine::InjectReceived(const char *sender, const char16_t *text, uint32_t subtype)
{
    if (!sender || !text)
        return kInvalidParameter;
    std::lock_guard<std::mutex> g(lock_);
    if (!running_ || stopping_)
        return GSM_ERR_NOT_INITIALISED;
    Event e{Clock::now(), Kind::Received};
    e.sender = sender;
    e.text = text;
    e.subtype = subtype;
    Schedule(std::move(e));
    return GSM_OK;
}

uint32_t Engine::SentCount() { return CountOf(sent_); }

uint32_t Engine::GetSent(uint32_t index, GsmSimSent *out) { return CopyAt(sent_, index, out); }

uint32_t Engine::ExecutedCount() { return CountOf(executed_); }

uint32_t Engine::GetExecuted(uint32_t index, GsmSimCommand *out) { return CopyAt(executed_, index, out); }

template <class T>
uint32_t Engine::CountOf(const std::vector<T> &list)
{
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<uint32_t>(list.size());
}

template <class T>
uint32_t Engine::CopyAt(const std::vector<T> &list, uint32_t index, T *out)
{
    std::lock_guard<std::mutex> g(lock_);
    if (!out || index >= list.size())
        return kInvalidParameter;
    *out = list[index];
    return GSM_OK;
}

uint32_t Engine::WaitIdle(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> g(lock_);
    // Returns 1 at once if already idle. The delivery loop signals idle_ each time it is about to
    // wait and after stopping.
    return idle_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                          [this] { return events_.empty() && !inCallback_; })
               ? 1
               : 0;
}

// PollInbox - turn each "*.sms" file of the inbox into a received SMS.
void Engine::PollInbox()
{
    // Runs on the delivery thread with lock_ held, so file reads and deletions happen under the
    // lock.
    if (settings_.inbox.empty())
        return;
    DIR *dir = opendir(settings_.inbox.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent *d = readdir(dir)) {
        std::string name = d->d_name;
        // The size check skips a file named just ".sms".
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sms") == 0)
            names.push_back(name);
    }
    closedir(dir);
    // Sorting makes the delivery order lexical, so "10.sms" comes before "9.sms".
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string path = settings_.inbox + "/" + name;
        std::ifstream in(path, std::ios::binary);
        std::string sender;
        // The first line is the sender; everything after it, newlines included, becomes the text.
        std::getline(in, sender);
        std::stringstream rest;
        rest << in.rdbuf();
        in.close();
        // Strips the carriage return of CRLF files.
        if (!sender.empty() && sender.back() == '\r')
            sender.pop_back();
        Event e{Clock::now(), Kind::Received};
        e.sender = sender;
        e.text = Utf16(rest.str());
        Schedule(std::move(e));
        unlink(path.c_str());
    }
}

// DeliveryLoop - the one thread that calls back: due events in order; at
// stop, the sends still pending fail through the callback, the rest are
// dropped.
void Engine::DeliveryLoop()
{
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        // On stop, pending send results fail with GSM_ERR_SERVICE_ENDED through the callback, and
        // init reports and received SMS are dropped.
        if (stopping_) {
            while (!events_.empty()) {
                Event e = std::move(events_.front());
                events_.pop_front();
                if (e.kind != Kind::SendResult)
                    continue;
                e.error = GSM_ERR_SERVICE_ENDED;
                DeliverUnlocked(e, g);
            }
            idle_.notify_all();
            return;
        }
        PollInbox();
        if (events_.empty() || events_.front().due > Clock::now()) {
            idle_.notify_all();
            // For example, with the next event 500 ms away, an inbox set means waiting 100 ms, and
            // no inbox means waiting the full 500 ms. With nothing queued and no inbox, only
            // Schedule or a stop wakes the loop.
            auto until = events_.empty() ? Clock::now() + kInboxPoll : events_.front().due;
            if (!settings_.inbox.empty())
                until = std::min(until, Clock::now() + kInboxPoll);
            if (events_.empty() && settings_.inbox.empty())
                wake_.wait(g);
            else
                wake_.wait_until(g, until);
            continue;
        }
        Event e = std::move(events_.front());
        events_.pop_front();
        // The counters are updated before the callback, so the callback already sees this line
        // counted.
        if (e.kind == Kind::InitComplete)
            CountLineReport(e.error);
        DeliverUnlocked(e, g);
    }
}

// DeliverUnlocked - one callback, with the engine's lock let go meanwhile.
void Engine::DeliverUnlocked(Event &e, std::unique_lock<std::mutex> &g)
{
    // The callback and context are copied under the lock, because Update may replace them while
    // the callback runs.
    GsmCallback callback = callback_;
    void *context = context_;
    // Set while the lock is released, so WaitIdle does not report idle while an event that has
    // already left the queue is still being delivered.
    inCallback_ = true;
    g.unlock();
    Deliver(e, callback, context);
    g.lock();
    inCallback_ = false;
}

// CountLineReport - one line less initialising, one more ready or failed.
void Engine::CountLineReport(uint32_t error)
{
    // The initialising count never goes below zero. For example, with 2 lines where the first
    // fails, initialising goes from 2 to 1 and failed from 0 to 1.
    uint32_t pending = GsmConfigLoadCounter(&config_.linesInitialising);
    if (pending > 0)
        GsmConfigStoreCounter(&config_.linesInitialising, pending - 1);
    uint32_t *count = error == 0 ? &config_.linesReady : &config_.linesFailed;
    GsmConfigStoreCounter(count, GsmConfigLoadCounter(count) + 1);
}

// Deliver - one callback, made without the lock.
void Engine::Deliver(Event &e, GsmCallback callback, void *context)
{
    // Without a callback, the event is lost, and a send's record result is not written either.
    if (!callback)
        return;
    switch (e.kind) {
    case Kind::InitComplete:
        callback(e.error, e.line, GSM_EVENT_INIT_COMPLETE, context, nullptr, 0);
        break;
    case Kind::SendResult:
        // For a late failure the record shows 0, and the error code is seen only in the callback's
        // first argument.
        e.record->result = e.errorOnlyInCallback ? 0 : e.error;
        callback(e.error, e.line, GSM_EVENT_SEND_COMPLETE, context, e.record, GSM_SUBTYPE_SEND_RESULT);
        break;
    case Kind::Received: {
        // These pointers point into the event's strings and are valid only for the duration of the
        // callback.
        GsmReceivedSms sms{};
        sms.senderNumber = e.sender.c_str();
        sms.secondText = "";
        sms.messageText = e.text.c_str();
        sms.routedUsers = u"";
        sms.routedUsersDisplay = u"";
        callback(0, -1, GSM_EVENT_RECEIVED, context, &sms, e.subtype);
        break;
    }
    }
}

}  // namespace gsmsim
