// monitor.h - the monitoring library: publishers of named values that
// monitoring clients read.
//
// A Publisher holds named text values and named data sets (each a
// ZQMonitorObject: a name and named text properties). Components derive
// from it, register an instance with the process's monitor (GetZQMonitor)
// and set values as they change; a client's get request (IZQMonitor::Get)
// asks the publisher by name, which may refresh its values in
// ProcessGetRequest before the base answers with a copy of them.
//
// Threads: every operation of both classes may be called from any thread.
// The monitor holds its publishers by shared pointer and keeps the one it
// asks alive for the whole request, so a publisher unregistered and
// dropped by its owner during a request is freed when the request ends.
// A publisher's values are guarded by its own lock, which is never held
// while other code runs.
#pragma once

#include "platform/core/wintypes.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// ZQMonitorObject - one data set: a name and named properties.
class ZQMonitorObject {
public:
    explicit ZQMonitorObject(std::u16string name) : name_(std::move(name)) {}
    const std::u16string &Name() const { return name_; }
    void SetProperty(const std::u16string &name, const std::u16string &value) { properties_[name] = value; }
    const std::map<std::u16string, std::u16string> &Properties() const { return properties_; }

private:
    std::u16string name_;
    std::map<std::u16string, std::u16string> properties_;
};

// MonitorSnapshot - what a get request answers.
struct MonitorSnapshot {
    std::map<std::u16string, std::u16string> values;
    std::map<std::u16string, std::map<std::u16string, std::u16string>> data;
};

class Publisher {
public:
    explicit Publisher(const char16_t *name);
    virtual ~Publisher();
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    virtual const char16_t *get_Name();
    // AddMonitorValue - set (or add) a value.
    virtual void AddMonitorValue(const char16_t *name, const char16_t *value);
    // AddMonitorData - merge the object's properties into its data set.
    virtual void AddMonitorData(const ZQMonitorObject &object);
    virtual void ClearMonitorValue(const char16_t *name);
    virtual void ClearMonitorData(const char16_t *name);
    virtual void ClearMonitorAllValue();
    virtual void ClearMonitorAllData();
    // ProcessGetRequest - a copy of the values and the data sets not marked
    // as deleted; S_OK.
    virtual HRESULT ProcessGetRequest(MonitorSnapshot *out);
    // ProcessPostRequest - clients may not change values here: E_NOTIMPL.
    virtual HRESULT ProcessPostRequest(const char16_t *name, const char16_t *value);
    // MarkMonitorDataAsDeleted - the data set is left out of answers until
    // it is added again.
    virtual void MarkMonitorDataAsDeleted(const char16_t *name);

private:
    std::mutex lock_;
    std::u16string name_;
    std::map<std::u16string, std::u16string> values_;
    std::map<std::u16string, std::map<std::u16string, std::u16string>> data_;
    std::set<std::u16string> deleted_;
};

class IZQMonitor {
public:
    virtual ~IZQMonitor() = default;
    // RegisterPublisher - false for null or when the name is taken.
    virtual bool RegisterPublisher(std::shared_ptr<Publisher> publisher) = 0;
    // UnregisterPublisher - false when no publisher has the name.
    virtual bool UnregisterPublisher(const char16_t *name) = 0;
    // Get - a client's get request to the publisher of that name;
    // E_INVALIDARG when there is none.
    virtual HRESULT Get(const char16_t *publisherName, MonitorSnapshot *out) = 0;
    virtual std::vector<std::u16string> PublisherNames() = 0;
};

// GetZQMonitor - the process's monitor; never null.
IZQMonitor *GetZQMonitor();
