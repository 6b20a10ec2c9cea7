// status_interface.cpp - row writes and saves on the process-wide status window.
#include "service/status_interface.h"

#include "service/resource_format.h"

#include <cstdarg>
#include <mutex>

namespace {

// The process-wide status state, under the status lock.
struct StatusState {
    std::mutex lock;  // the status lock
    std::shared_ptr<CLintrelDlg> window;
    ISmsPublisherHolder *publisher = nullptr;
    ISmsDetailsStore *details = nullptr;
    StringLoader strings;
    velthlps::textlog_c log;  // the status log, open from the first object until exit
};

// SharedStatusState - the state every status object of the process shares.
StatusState &SharedStatusState()
{
    // Made with new and never deleted, so no destructor runs at exit. The lock, window and log
    // stay usable by any thread that still reports while the process ends.
    static auto *s = new StatusState;  // used by threads until the process ends
    return *s;
}

// LoadText fetches string resource `id` through the loader given to SetStatusStrings. It returns
// an empty string when no loader is set, and takes the status lock itself.
std::string LoadText(UINT id)
{
    std::lock_guard<std::mutex> guard(SharedStatusState().lock);
    std::string text;
    if (SharedStatusState().strings)
        SharedStatusState().strings(id, text);
    return text;
}

// PublishValue - hand one status value to the SMS publisher, under the
// status lock.
void PublishValue(const char *name, const char *value)
{
    std::lock_guard<std::mutex> guard(SharedStatusState().lock);
    if (SharedStatusState().publisher)
        SharedStatusState().publisher->SetValue(name, value);
}

// PublishLastSmsNumber - hand the last SMS number to the publisher and the
// details store. Both are taken under the status lock and called outside it.
void PublishLastSmsNumber(const char *number)
{
    // The sinks are copied under the lock and called after it is released, so a slow sink does not
    // hold up other threads' row writes.
    ISmsPublisherHolder *publisher;
    ISmsDetailsStore *details;
    {
        std::lock_guard<std::mutex> guard(SharedStatusState().lock);
        publisher = SharedStatusState().publisher;
        details = SharedStatusState().details;
    }
    if (publisher)
        publisher->SetValue("lastSMSNumber", number);
    if (details)
        details->SetLastSmsNumber(number);
}

}  // namespace

CStatusInterface::CStatusInterface()
{
    // The check and the open share one lock, so when several objects are made at once the log is
    // opened only once.
    std::lock_guard<std::mutex> guard(SharedStatusState().lock);
    if (!SharedStatusState().log.isopen())
        SharedStatusState().log.open("mta", false, false);
}

void CStatusInterface::Log(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The lock is held for the write, so lines from different threads are written one at a time.
    std::lock_guard<std::mutex> guard(SharedStatusState().lock);
    SharedStatusState().log.writeformatted(format ? format : "", args);
    va_end(args);
}

void CStatusInterface::LogMessage(UINT msg, const char *text)
{
    // The line is formatted before the lock is taken. LoadText takes the same std::mutex, which is
    // not recursive, so calling it under the guard would deadlock this thread.
    std::string line = FormatWithText(LoadText(msg), text);
    std::lock_guard<std::mutex> guard(SharedStatusState().lock);
    SharedStatusState().log.writeformatted("%s", line.c_str());
}

// Taken without the status lock, so writes through the returned object bypass the lock that Log
// and LogMessage hold.
velthlps::textlog_c *CStatusInterface::GetStatusLog() { return SharedStatusState().log.getobject(); }

void SetStatusWindow(std::shared_ptr<CLintrelDlg> window)
{
    std::lock_guard<std::mutex> guard(SharedStatusState().lock);
    // Row writes use the window under this lock, so a swap or release here waits until any write
    // in progress has finished.
    SharedStatusState().window = std::move(window);
}

std::shared_ptr<CLintrelDlg> GetStatusWindow()
{
    std::lock_guard<std::mutex> guard(SharedStatusState().lock);
    // Returns a copy of the pointer, so the caller's reference keeps the window alive after the
    // lock is released.
    return SharedStatusState().window;
}

void SetStatusSmsSinks(ISmsPublisherHolder *publisher, ISmsDetailsStore *details)
{
    std::lock_guard<std::mutex> guard(SharedStatusState().lock);
    // Plain pointers, not owned: nothing here deletes them.
    SharedStatusState().publisher = publisher;
    SharedStatusState().details = details;
}

void SetStatusStrings(StringLoader loader)
{
    std::lock_guard<std::mutex> guard(SharedStatusState().lock);
    SharedStatusState().strings = std::move(loader);
}

void CStatusInterface::SetRowMessage(UINT rowId, UINT msg)
{
    std::lock_guard<std::mutex> guard(SharedStatusState().lock);
    if (SharedStatusState().window)
        SharedStatusState().window->List().SetRowMessage(rowId, msg);
}

void CStatusInterface::SetRowText(UINT rowId, const char *text)
{
    std::lock_guard<std::mutex> guard(SharedStatusState().lock);
    if (SharedStatusState().window)
        SharedStatusState().window->List().SetRowText(rowId, text);
}

void CStatusInterface::SetQueueCount(DWORD count, int which)
{
    std::lock_guard<std::mutex> guard(SharedStatusState().lock);
    // A `which` of 0 picks the incoming-jobs row and any other value picks the outgoing one, so
    // SetQueueCount(5, 1) writes to row 1006.
    if (SharedStatusState().window)
        SharedStatusState().window->List().SetRowFormatted(which == 0 ? kRowIncomingJobs : kRowOutgoingJobs, 0, 1024,
                                           static_cast<unsigned>(count));
}

void CStatusInterface::SetLastSmsNumberText(const char *text)
{
    // The row write and the publish each take the lock on their own, so another thread's write may
    // land between them. A null text is published as an empty string.
    SetRowText(kRowLastSmsNumber, text);
    PublishLastSmsNumber(text ? text : "");
}

void CStatusInterface::SetLastSmsNumber(UINT msg)
{
    SetRowMessage(kRowLastSmsNumber, msg);
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // while both sinks are called.
    PublishLastSmsNumber(LoadText(msg).c_str());
}

void CStatusInterface::SetDeviceNameText(const char *text)
{
    SetRowText(kRowDeviceName, text);
    PublishValue("deviceName", text ? text : "");
}

void CStatusInterface::SetDeviceName(UINT msg)
{
    SetRowMessage(kRowDeviceName, msg);
    PublishValue("deviceName", LoadText(msg).c_str());
}

void CStatusInterface::SetQueuedSmsText(const char *text)
{
    SetRowText(kRowQueuedSms, text);
    PublishValue("queuedSMS", text ? text : "");
}

void CStatusInterface::SetQueuedSms(UINT msg)
{
    SetRowMessage(kRowQueuedSms, msg);
    PublishValue("queuedSMS", LoadText(msg).c_str());
}

BOOL CStatusInterface::SaveStatusFile()
{
    std::lock_guard<std::mutex> guard(SharedStatusState().lock);
    // FALSE without a window; otherwise whatever SaveToFile reports.
    return SharedStatusState().window ? SharedStatusState().window->List().SaveToFile(nullptr) : FALSE;
}

BOOL CStatusInterface::MarkStatusChanged()
{
    std::lock_guard<std::mutex> guard(SharedStatusState().lock);
    if (!SharedStatusState().window)
        return FALSE;
    SharedStatusState().window->List().MarkChanged();
    return TRUE;
}
