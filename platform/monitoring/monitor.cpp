// monitor.cpp - publishers and the process's in-process monitor.
#include "platform/monitoring/monitor.h"

// A null name becomes empty text, so get_Name never returns null; its pointer stays valid for the
// publisher's life because name_ is not changed afterwards.
Publisher::Publisher(const char16_t *name) : name_(name ? name : u"") {}
Publisher::~Publisher() = default;

const char16_t *Publisher::get_Name() { return name_.c_str(); }

void Publisher::AddMonitorValue(const char16_t *name, const char16_t *value)
{
    // A null name is ignored, while a null value is stored as empty text.
    if (!name)
        return;
    std::lock_guard<std::mutex> g(lock_);
    values_[name] = value ? value : u"";
}

void Publisher::AddMonitorData(const ZQMonitorObject &object)
{
    std::lock_guard<std::mutex> g(lock_);
    // operator[] creates an empty set the first time a name is seen; properties of the object
    // overwrite same-named ones and leave the others.
    auto &set = data_[object.Name()];
    for (const auto &[name, value] : object.Properties())
        set[name] = value;
    // Adding a set again lifts any deleted mark, so it is answered again.
    deleted_.erase(object.Name());
}

void Publisher::ClearMonitorValue(const char16_t *name)
{
    std::lock_guard<std::mutex> g(lock_);
    if (name)
        values_.erase(name);
}

void Publisher::ClearMonitorData(const char16_t *name)
{
    std::lock_guard<std::mutex> g(lock_);
    // The deleted mark, if any, is kept, and it stays until the set is added again or
    // ClearMonitorAllData runs.
    if (name)
        data_.erase(name);
}

void Publisher::ClearMonitorAllValue()
{
    std::lock_guard<std::mutex> g(lock_);
    values_.clear();
}

void Publisher::ClearMonitorAllData()
{
    std::lock_guard<std::mutex> g(lock_);
    data_.clear();
    deleted_.clear();
}

HRESULT Publisher::ProcessGetRequest(MonitorSnapshot *out)
{
    if (!out)
        return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    // The copy is made under the lock so an answer never mixes states; out->data is cleared first
    // because the caller may pass a snapshot holding an earlier answer.
    out->values = values_;
    out->data.clear();
    for (const auto &[name, set] : data_)
        if (!deleted_.count(name))
            out->data[name] = set;
    return S_OK;
}

HRESULT Publisher::ProcessPostRequest(const char16_t *, const char16_t *) { return E_NOTIMPL; }

void Publisher::MarkMonitorDataAsDeleted(const char16_t *name)
{
    std::lock_guard<std::mutex> g(lock_);
    if (name)
        deleted_.insert(name);
}

namespace {

class CZQMonitor : public IZQMonitor {
public:
    bool RegisterPublisher(std::shared_ptr<Publisher> publisher) override
    {
        if (!publisher)
            return false;
        std::lock_guard<std::mutex> g(lock_);
        // The key is the name the publisher reports when registered; emplace does not replace an
        // existing entry, so .second is false when the name is taken.
        return publishers_.emplace(publisher->get_Name(), std::move(publisher)).second;
    }

    bool UnregisterPublisher(const char16_t *name) override
    {
        std::lock_guard<std::mutex> g(lock_);
        // A null name returns false without a lookup.
        return name && publishers_.erase(name) > 0;
    }

    HRESULT Get(const char16_t *publisherName, MonitorSnapshot *out) override
    {
        std::shared_ptr<Publisher> publisher;
        {
            std::lock_guard<std::mutex> g(lock_);
            // A null name is treated like an unknown one and yields E_INVALIDARG.
            auto it = publisherName ? publishers_.find(publisherName) : publishers_.end();
            if (it == publishers_.end())
                return E_INVALIDARG;
            publisher = it->second;  // alive until this request ends
        }
        // The publisher is asked after the monitor's lock is released, so a slow or overriding
        // ProcessGetRequest does not hold up registrations or other requests.
        return publisher->ProcessGetRequest(out);
    }

    std::vector<std::u16string> PublisherNames() override
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::u16string> names;
        // The map is ordered, so names come back sorted.
        for (const auto &entry : publishers_)
            names.push_back(entry.first);
        return names;
    }

private:
    std::mutex lock_;
    std::map<std::u16string, std::shared_ptr<Publisher>> publishers_;
};

}  // namespace

// A function-local static is initialised once even when first calls race, so every caller gets the
// same monitor.
IZQMonitor *GetZQMonitor()
{
    static CZQMonitor *monitor = new CZQMonitor;  // lives as long as the process
    return monitor;
}
