// sms_details_store.h - SmsDetailsStore: the last SMS number and the SMS
// jobs sent in the last 30 days, kept across restarts in
// "smsrestoredetails.xml" in the program's folder.
//
// Load reads the file once at start-up; a missing, unreadable or malformed
// file leaves the store empty (and the next save rewrites it). Every change
// (SetLastSmsNumber, AddSentSms) purges records 30 whole days old or older
// and saves the whole file at once; a save that fails is logged and loses
// that save only, the store in memory keeps the change.
//
// File: <veltsms><lastsmsnumber>N</lastsmsnumber>
//       <localsmslists><smsdetails date= time= email=>text</smsdetails>...
//       </localsmslists><internationalsmslists>...</internationalsmslists>
//       </veltsms>
//
// Threads: every operation takes the store's one lock for its whole
// duration, file writing included; the store calls nothing else (no status,
// no publisher) while it holds it.
#pragma once

#include "platform/core/wintypes.h"
#include "service/app_components.h"

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// SmsDetailsEntry - one SMS job: local date "%Y-%m-%d", time "%H:%M:%S",
// its numbers separated by ";", its sender's e-mail.
struct SmsDetailsEntry {
    std::string date, time, text, email;
    bool operator==(const SmsDetailsEntry &) const = default;
};

// SmsDetails - a copy of the store's values (GetDetails).
struct SmsDetails {
    std::string lastSmsNumber;
    std::vector<SmsDetailsEntry> local, international;  // oldest first
};

class SmsDetailsStore : public ISmsDetailsStore {
public:
    // Clock - seconds since 1970; the store's "now" (injected by tests).
    using Clock = std::function<time_t()>;

    // SmsDetailsStore - the file beside the program, or `path` when given.
    explicit SmsDetailsStore(std::string path = std::string(), Clock clock = Clock());

    void Load() override;
    // Save - purge, then write the whole file; false when it was not written.
    bool Save();
    void SetLastSmsNumber(const char *number) override;
    void AddSentSms(const char *email, const char *text, bool local) override;
    // PurgeExpired - drop the records 30 whole days old or older, and those
    // whose date and time cannot be read (each logged).
    void PurgeExpired();
    void GetDetails(SmsDetails &out);
    void GetDetails(std::string &lastNumber, DWORD &localCount, DWORD &internationalCount) override;

    static constexpr const char *kFileName = "smsrestoredetails.xml";

private:
    bool SaveLocked();
    void PurgeLocked();

    std::mutex lock_;
    std::string path_;
    Clock clock_;
    SmsDetails details_;
};
