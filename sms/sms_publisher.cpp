// sms_publisher.cpp - the "SMS" monitoring publisher and its holder.
#include "sms/sms_publisher.h"

#include "platform/files/text_convert.h"
#include "service/resources.h"

namespace {

const char16_t kPublisherName[] = u"SMS";
const char kDeviceName[] = "deviceName";
const char kQueuedSms[] = "queuedSMS";
const char kLocalSent[] = "localSMSSent";
const char kInternationalSent[] = "internationalSMSSent";
const char kLastNumber[] = "lastSMSNumber";

using velt::platform::Utf16FromUtf8;

// Both the name and the value are converted from UTF-8 to UTF-16 before they go to the publisher.
void Publish(Publisher &p, const char *name, const std::string &value)
{
    p.AddMonitorValue(Utf16FromUtf8(name).c_str(), Utf16FromUtf8(value).c_str());
}

// PublishCounts - the last number and the sizes of the two lists.
void PublishCounts(Publisher &p, const std::string &last, DWORD local, DWORD international)
{
    Publish(p, kLastNumber, last);
    Publish(p, kLocalSent, std::to_string(local));
    Publish(p, kInternationalSent, std::to_string(international));
}

}  // namespace

CSMSPublisher::CSMSPublisher(ISmsDetailsStore *store) : Publisher(kPublisherName), store_(store) {}

// The counts are read under storeLock_, so DetachStore blocks until a read under way is finished.
// The counts are published only when a store is attached. The base class then builds the snapshot
// from whatever values are set, including the initial ones if no store was read.
HRESULT CSMSPublisher::ProcessGetRequest(MonitorSnapshot *out)
{
    std::string last;
    DWORD local = 0, international = 0;
    bool read = false;
    {
        std::lock_guard<std::mutex> g(storeLock_);
        if (store_) {
            store_->GetDetails(last, local, international);
            read = true;
        }
    }
    // Publishing happens after storeLock_ is released, so a slow publish never holds up
    // DetachStore.
    if (read)
        PublishCounts(*this, last, local, international);
    return Publisher::ProcessGetRequest(out);
}

void CSMSPublisher::DetachStore()
{
    std::lock_guard<std::mutex> g(storeLock_);
    store_ = nullptr;
}

CSmsPublisherHolder::CSmsPublisherHolder(ISmsDetailsStore *store, IZQMonitor *monitor)
    : store_(store), monitor_(monitor)
{
}

CSmsPublisherHolder::~CSmsPublisherHolder()
{
    std::lock_guard<std::mutex> g(lock_);
    if (!publisher_)
        return;
    if (monitor_)
        monitor_->UnregisterPublisher(publisher_->get_Name());
    // A request already under way keeps the publisher alive, but not the
    // store: cut it off from the store before the store can go.
    publisher_->DetachStore();
    publisher_.reset();
}

// Create - drop the publisher of the moment (unregistered first), make a
// new one with the initial values and register it.
void CSmsPublisherHolder::Create()
{
    // The new publisher is built and filled before lock_ is taken, so lock_ is held only while the
    // publishers are swapped.
    auto made = std::make_shared<CSMSPublisher>(store_);
    Publish(*made, kDeviceName, "");
    Publish(*made, kQueuedSms, "0");
    Publish(*made, kLocalSent, "0");
    Publish(*made, kInternationalSent, "0");
    Publish(*made, kLastNumber, "");
    std::lock_guard<std::mutex> g(lock_);
    // The old publisher is unregistered by its name, which the new one shares, before the new one
    // is registered.
    if (publisher_ && monitor_)
        monitor_->UnregisterPublisher(publisher_->get_Name());
    if (publisher_)
        publisher_->DetachStore();
    publisher_ = made;
    if (monitor_)
        monitor_->RegisterPublisher(made);
}

// A copy of the pointer is returned under lock_, so callers publish outside the lock. A publisher
// replaced in the meantime stays alive until that copy is released.
std::shared_ptr<CSMSPublisher> CSmsPublisherHolder::Current()
{
    std::lock_guard<std::mutex> g(lock_);
    return publisher_;
}

void CSmsPublisherHolder::SetValue(const char *name, const char *value)
{
    // A null name does nothing. A null value is published as "".
    if (std::shared_ptr<CSMSPublisher> p = Current(); p && name)
        Publish(*p, name, value ? value : "");
}

void CSmsPublisherHolder::InitValues()
{
    SetValue(kDeviceName, "");
    SetValue(kQueuedSms, "0");
    SetValue(kLocalSent, "0");
    SetValue(kInternationalSent, "0");
    SetValue(kLastNumber, "");
}

void CSmsPublisherHolder::SetLocalSmsSent(DWORD count) { SetValue(kLocalSent, std::to_string(count).c_str()); }

void CSmsPublisherHolder::SetInternationalSmsSent(DWORD count)
{
    SetValue(kInternationalSent, std::to_string(count).c_str());
}

void CSmsPublisherHolder::SetLastSmsNumber(const char *number) { SetValue(kLastNumber, number); }

void CSmsPublisherHolder::PublishCounters(const char *lastNumber, DWORD localCount, DWORD internationalCount)
{
    if (std::shared_ptr<CSMSPublisher> p = Current())
        PublishCounts(*p, lastNumber ? lastNumber : "", localCount, internationalCount);
}

void CSmsPublisherHolder::UpdateLineValues(const char *lineId, const char *property, const char *value)
{
    std::shared_ptr<CSMSPublisher> p = Current();
    if (!p || !lineId || !property)
        return;
    // Each call adds a data set named by the line id that holds only this one property.
    ZQMonitorObject object(Utf16FromUtf8(lineId));
    object.SetProperty(Utf16FromUtf8(property), Utf16FromUtf8(value ? value : ""));
    p->AddMonitorData(object);
}

std::string CSmsPublisherHolder::LoadResourceString(UINT id)
{
    std::string text;
    // The text is cleared on failure, so a partly loaded string is never returned.
    if (!LoadServiceString(id, text))
        text.clear();
    return text;
}
