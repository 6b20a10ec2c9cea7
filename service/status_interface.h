// status_interface.h - the one way every thread reports status.
//
// CStatusInterface has no state of its own: any number of them may exist,
// and all act on the process-wide status window (SetStatusWindow), under
// the process-wide status lock. Row operations change column 1 of a row of
// the status list; without a window they do nothing and nothing is kept for
// later. A few rows also feed the SMS publisher and the SMS sent-details
// store (SetStatusSmsSinks).
//
// Locks: the status lock is held only to look the window up and for one
// row write or save, which takes the list's own mutex inside it. No
// operation waits for another thread while holding either lock, so the
// window's thread may take the status lock (when it closes) while workers
// write rows, without deadlock.
#pragma once

#include "helpers/textlog_c.h"
#include "service/app_components.h"
#include "service/status_window.h"

#include <memory>

// Row ids of the status list.
enum : UINT {
    kRowIncomingJobs = 1000,
    kRowLastSmsNumber = 1001,
    kRowMtaStatus = 1002,
    kRowUploadStatus = 1003,
    kRowDownloadStatus = 1004,
    kRowJobName = 1005,
    kRowOutgoingJobs = 1006,
    kRowDeviceName = 58231,
    kRowSmsServiceState = 58233,
    kRowSmsLinesSummary = 58234,
    kRowSmsSendStatus = 58236,
    kRowSmsReceiveStatus = 58237,
    kRowQueuedSms = 58238,
};

class IStatusInterface {
public:
    virtual ~IStatusInterface() = default;
    virtual void SetQueueCount(DWORD count, int which) = 0;
    virtual void SetMtaStatus(UINT msg) = 0;
    virtual void SetMtaStatusText(const char *text) = 0;
    virtual void SetUploadStatus(UINT msg) = 0;
    virtual void SetUploadStatusText(const char *text) = 0;
    virtual void SetDownloadStatus(UINT msg) = 0;
    virtual void SetDownloadStatusText(const char *text) = 0;
    virtual void SetLastSmsNumber(UINT msg) = 0;
    virtual void SetLastSmsNumberText(const char *text) = 0;
    virtual void SetJobName(UINT msg) = 0;
    virtual void SetRow1005Text(const char *text) = 0;
    virtual void SetDeviceName(UINT msg) = 0;
    virtual void SetDeviceNameText(const char *text) = 0;
    virtual void SetSmsServiceState(UINT msg) = 0;
    virtual void SetSmsServiceStateText(const char *text) = 0;
    virtual void SetSmsLinesSummary(UINT msg) = 0;
    virtual void SetSmsLinesSummaryText(const char *text) = 0;
    virtual void SetQueuedSms(UINT msg) = 0;
    virtual void SetQueuedSmsText(const char *text) = 0;
    virtual void SetSmsSendStatus(UINT msg) = 0;
    virtual void SetSmsSendStatusText(const char *text) = 0;
    virtual void SetSmsReceiveStatus(UINT msg) = 0;
    virtual void SetSmsReceiveStatusText(const char *text) = 0;
    // Log - append one line to the status log (printf rules of the platform).
    virtual void Log(const char *format, ...) = 0;
    // LogMessage - the same with string resource `msg` as the format and
    // text as its one argument (null: none); an empty line when the resource
    // is missing. A resource that is not a format of exactly that argument
    // is written as it stands, followed by the text (resource_format.h).
    virtual void LogMessage(UINT msg, const char *text = nullptr) = 0;
    // GetStatusLog - the process-wide status log ("ltmta.txt").
    virtual velthlps::textlog_c *GetStatusLog() = 0;
    // SaveStatusFile - 1 when written or unchanged, 0 on failure or without a window.
    virtual BOOL SaveStatusFile() = 0;
    // MarkStatusChanged - 1, or 0 without a window.
    virtual BOOL MarkStatusChanged() = 0;
};

class CStatusInterface : public IStatusInterface {
public:
    // CStatusInterface - opens the status log when no object did yet.
    CStatusInterface();
    void SetQueueCount(DWORD count, int which) override;
    void SetMtaStatus(UINT msg) override { SetRowMessage(kRowMtaStatus, msg); }
    void SetMtaStatusText(const char *text) override { SetRowText(kRowMtaStatus, text); }
    void SetUploadStatus(UINT msg) override { SetRowMessage(kRowUploadStatus, msg); }
    void SetUploadStatusText(const char *text) override { SetRowText(kRowUploadStatus, text); }
    void SetDownloadStatus(UINT msg) override { SetRowMessage(kRowDownloadStatus, msg); }
    void SetDownloadStatusText(const char *text) override { SetRowText(kRowDownloadStatus, text); }
    void SetLastSmsNumber(UINT msg) override;
    void SetLastSmsNumberText(const char *text) override;
    void SetJobName(UINT msg) override { SetRowMessage(kRowJobName, msg); }
    void SetRow1005Text(const char *text) override { SetRowText(kRowJobName, text); }
    void SetDeviceName(UINT msg) override;
    void SetDeviceNameText(const char *text) override;
    void SetSmsServiceState(UINT msg) override { SetRowMessage(kRowSmsServiceState, msg); }
    void SetSmsServiceStateText(const char *text) override { SetRowText(kRowSmsServiceState, text); }
    void SetSmsLinesSummary(UINT msg) override { SetRowMessage(kRowSmsLinesSummary, msg); }
    void SetSmsLinesSummaryText(const char *text) override { SetRowText(kRowSmsLinesSummary, text); }
    void SetQueuedSms(UINT msg) override;
    void SetQueuedSmsText(const char *text) override;
    void SetSmsSendStatus(UINT msg) override { SetRowMessage(kRowSmsSendStatus, msg); }
    void SetSmsSendStatusText(const char *text) override { SetRowText(kRowSmsSendStatus, text); }
    void SetSmsReceiveStatus(UINT msg) override { SetRowMessage(kRowSmsReceiveStatus, msg); }
    void SetSmsReceiveStatusText(const char *text) override { SetRowText(kRowSmsReceiveStatus, text); }
    void Log(const char *format, ...) override;
    void LogMessage(UINT msg, const char *text = nullptr) override;
    velthlps::textlog_c *GetStatusLog() override;
    BOOL SaveStatusFile() override;
    BOOL MarkStatusChanged() override;

    // SetRowMessage / SetRowText - column 1 of the row with that id.
    void SetRowMessage(UINT rowId, UINT msg);
    void SetRowText(UINT rowId, const char *text);
};

// SetStatusWindow - the application's main window (null: none). The status
// interface keeps its own reference, so a window released by the
// application while a worker writes a row stays valid for that write.
void SetStatusWindow(std::shared_ptr<CLintrelDlg> window);
std::shared_ptr<CLintrelDlg> GetStatusWindow();

// SetStatusSmsSinks - where the last-SMS-number, device-name and queued-SMS
// rows are also published (either may be null).
void SetStatusSmsSinks(ISmsPublisherHolder *publisher, ISmsDetailsStore *details);

// SetStatusStrings - the string resources of the message forms.
void SetStatusStrings(StringLoader loader);
