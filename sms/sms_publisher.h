// sms_publisher.h - the SMS side's values for monitoring clients.
//
// CSMSPublisher is the monitoring publisher "SMS" (platform/monitoring):
// "deviceName", "queuedSMS", "localSMSSent", "internationalSMSSent" and
// "lastSMSNumber", and one data set per GSM line (named by the line's id:
// "name", "internationalDialingEnabled", "status"). On every get request it
// first refreshes the counts from the sent-details store, so clients see
// the store as its last save left it (30-day purge included).
//
// CSmsPublisherHolder owns the publisher. Create (re)makes and registers
// it and publishes the initial values ("", "0", "0", "0", ""); the setters
// publish through the publisher of the moment and do nothing without one.
// The holder unregisters its publisher and detaches it from the store when
// it is destroyed (waiting for a request that is reading the store): it
// must be destroyed before the store.
//
// Threads: every operation may be called from any thread. The holder's
// lock guards only which publisher is current; a publisher that is
// replaced while another thread sets a value or answers a request is
// freed when the last of them lets go of it.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/monitoring/monitor.h"
#include "service/app_components.h"

#include <memory>
#include <mutex>
#include <string>

class CSMSPublisher : public Publisher {
public:
    // CSMSPublisher - "SMS", reading the counts of `store` (may be null).
    explicit CSMSPublisher(ISmsDetailsStore *store);
    HRESULT ProcessGetRequest(MonitorSnapshot *out) override;
    // DetachStore - read the store no more; waits for a request that is
    // reading it.
    void DetachStore();

private:
    std::mutex storeLock_;  // guards store_ and every read through it
    ISmsDetailsStore *store_;
};

class CSmsPublisherHolder : public ISmsPublisherHolder {
public:
    CSmsPublisherHolder(ISmsDetailsStore *store, IZQMonitor *monitor = GetZQMonitor());
    ~CSmsPublisherHolder() override;
    CSmsPublisherHolder(const CSmsPublisherHolder &) = delete;
    CSmsPublisherHolder &operator=(const CSmsPublisherHolder &) = delete;

    void Create() override;
    void SetValue(const char *name, const char *value) override;
    void InitValues();
    void SetLocalSmsSent(DWORD count);
    void SetInternationalSmsSent(DWORD count);
    void SetLastSmsNumber(const char *number);
    void PublishCounters(const char *lastNumber, DWORD localCount, DWORD internationalCount) override;
    // UpdateLineValues - one property of the data set of a GSM line.
    void UpdateLineValues(const char *lineId, const char *property, const char *value) override;
    // LoadResourceString - a string of the resource library; "" when missing.
    static std::string LoadResourceString(UINT id);

private:
    std::shared_ptr<CSMSPublisher> Current();

    std::mutex lock_;
    ISmsDetailsStore *store_;
    IZQMonitor *monitor_;
    std::shared_ptr<CSMSPublisher> publisher_;
};
