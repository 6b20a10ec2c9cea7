// status_interface.cpp - row writes and saves on the process-wide status window.
#include "service/status_interface.h"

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

StatusState &S()
{
    static auto *s = new StatusState;  // used by threads until the process ends
    return *s;
}

std::string LoadText(UINT id)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::string text;
    if (S().strings)
        S().strings(id, text);
    return text;
}

// PublishValue - hand one status value to the SMS publisher, under the
// status lock.
void PublishValue(const char *name, const char *value)
{
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().publisher)
        S().publisher->SetValue(name, value);
}

// PublishLastSmsNumber - hand the last SMS number to the publisher and the
// details store. Both are taken under the status lock and called outside it.
void PublishLastSmsNumber(const char *number)
{
    ISmsPublisherHolder *publisher;
    ISmsDetailsStore *details;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        publisher = S().publisher;
        details = S().details;
    }
    if (publisher)
        publisher->SetValue("lastSMSNumber", number);
    if (details)
        details->SetLastSmsNumber(number);
}

}  // namespace

CStatusInterface::CStatusInterface()
{
    std::lock_guard<std::mutex> guard(S().lock);
    if (!S().log.isopen())
        S().log.open("mta", false, false);
}

void CStatusInterface::Log(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::lock_guard<std::mutex> guard(S().lock);
    S().log.writeformatted(format ? format : "", args);
    va_end(args);
}

void CStatusInterface::LogMessage(UINT msg, ...)
{
    std::string format = LoadText(msg);
    va_list args;
    va_start(args, msg);
    std::lock_guard<std::mutex> guard(S().lock);
    S().log.writeformatted(format.c_str(), args);
    va_end(args);
}

velthlps::textlog_c *CStatusInterface::GetStatusLog() { return S().log.getobject(); }

void SetStatusWindow(std::shared_ptr<CLintrelDlg> window)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().window = std::move(window);
}

std::shared_ptr<CLintrelDlg> GetStatusWindow()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().window;
}

void SetStatusSmsSinks(ISmsPublisherHolder *publisher, ISmsDetailsStore *details)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().publisher = publisher;
    S().details = details;
}

void SetStatusStrings(StringLoader loader)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().strings = std::move(loader);
}

void CStatusInterface::SetRowMessage(UINT rowId, UINT msg)
{
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().window)
        S().window->List().SetRowMessage(rowId, msg);
}

void CStatusInterface::SetRowText(UINT rowId, const char *text)
{
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().window)
        S().window->List().SetRowText(rowId, text);
}

void CStatusInterface::SetQueueCount(DWORD count, int which)
{
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().window)
        S().window->List().SetRowFormatted(which == 0 ? kRowIncomingJobs : kRowOutgoingJobs, 0, 1024,
                                           static_cast<unsigned>(count));
}

void CStatusInterface::SetLastSmsNumberText(const char *text)
{
    SetRowText(kRowLastSmsNumber, text);
    PublishLastSmsNumber(text ? text : "");
}

void CStatusInterface::SetLastSmsNumber(UINT msg)
{
    SetRowMessage(kRowLastSmsNumber, msg);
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
    std::lock_guard<std::mutex> guard(S().lock);
    return S().window ? S().window->List().SaveToFile(nullptr) : FALSE;
}

BOOL CStatusInterface::MarkStatusChanged()
{
    std::lock_guard<std::mutex> guard(S().lock);
    if (!S().window)
        return FALSE;
    S().window->List().MarkChanged();
    return TRUE;
}
