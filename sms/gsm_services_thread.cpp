// gsm_services_thread.cpp - the SMS thread's life: construction, start,
// the configuration watch, the period, the end, the library's callback
// and the receive thread. Job and result handling live in their own files.
#include "sms/gsm_services_thread.h"

#include "platform/com/comerror.h"
#include "platform/core/paths.h"
#include "platform/files/shared_folders.h"
#include "platform/telemetry/callhome.h"
#include "platform/unicode/utf8.h"
#include "service/app_components.h"
#include "service/config/mta_config.h"
#include "service/resources.h"
#include "service/service_log.h"
#include "service/status_interface.h"
#include "service/utilities_interface.h"
#include "sms/sms_numbers.h"
#include "sms/sms_send_job.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Status message ids of the SMS rows.
constexpr UINT kMsgIdle = 2050;
constexpr UINT kMsgReceiving = 2051;
constexpr UINT kMsgStopping = 2056;
constexpr UINT kMsgReady = 58300;
constexpr UINT kMsgFailed = 58301;
constexpr UINT kMsgInitialising = 58302;
constexpr UINT kMsgDisabled = 58303;
constexpr UINT kMsgClosed = 58304;
constexpr UINT kMsgReloading = 58305;

std::string StripColons(std::string text)
{
    std::erase(text, ':');
    return text;
}

}  // namespace

CGSMServicesThread::CGSMServicesThread(SmsThreadParts parts) : parts_(std::move(parts))
{
    log_ = parts_.logger.get();
    lib_ = parts_.library.get();
    if (log_)
        log_->Open("MTA_SMSThread.log", "SMS_THREAD", 1);
    if (parts_.users)
        parts_.users->AddRef();
    else if (log_)
        log_->LogErrorA("CGSMServicesThread::CGSMServicesThread: failed to intialize UserManagement library."
                        "(CreateInstance failed)");
    if (!parts_.tables && parts_.session)
        parts_.tables = parts_.session->GetTables();
    if (parts_.tables)
        parts_.tables->AddRef();
    if (parts_.programFolder.empty())
        parts_.programFolder = velt::platform::ProgramFolder();
    routes_.SetPath(ProgramPath("data/smsautoroute.fst"));
    receivedStore_.SetFolder(ProgramPath("data/smsreceived"));
    routes_.SetLog([this](const std::string &what) {
        if (log_)
            log_->LogWarningA("CGSMServicesThread - auto-route store: %s", what.c_str());
    });
}

CGSMServicesThread::~CGSMServicesThread()
{
    // The worker uses the members below: end it before they go.
    Close();
    if (parts_.users)
        parts_.users->Release();
    if (parts_.tables)
        parts_.tables->Release();
    if (log_)
        log_->Close();
}

std::string CGSMServicesThread::ProgramPath(const char *name) { return parts_.programFolder + "/" + name; }

int64_t CGSMServicesThread::Now()
{
    if (parts_.clock)
        return parts_.clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string CGSMServicesThread::ResourceText(UINT id)
{
    std::string text;
    LoadServiceString(id, text);
    return text;
}

DWORD CGSMServicesThread::ServerFlags() { return parts_.config ? DWORD(parts_.config->m_flags.load()) : 0; }

GsmSettings CGSMServicesThread::Settings()
{
    std::lock_guard<std::mutex> g(configLock_);
    return settings_;
}

void CGSMServicesThread::CopySettings(const GsmConfig *c)
{
    GsmSettings s;
    if (c) {
        s.valid = true;
        s.cutAtFirstBlankLine = c->cutAtFirstBlankLine != 0;
        s.appendSignature = c->appendSignature != 0;
        s.serviceReady = c->serviceReady != 0;
        s.autoRouteEnabled = c->autoRouteEnabled != 0;
        s.lineRoutingMode = c->lineRoutingMode;
        s.charsPerPart = c->charsPerPart;
        s.routeLifetimeMinutes = c->routeLifetimeMinutes;
        s.neverNonAscii = c->neverNonAscii != 0;
        s.multiLine = c->multiLine != 0;
        s.signaturePosition.assign(c->signaturePosition, strnlen(c->signaturePosition, sizeof c->signaturePosition));
        s.signatureField.assign(c->signatureField, strnlen(c->signatureField, sizeof c->signatureField));
        s.serviceName.assign(c->serviceName, strnlen(c->serviceName, sizeof c->serviceName));
    }
    std::lock_guard<std::mutex> g(configLock_);
    settings_ = std::move(s);
    callbackConfig_ = c;
    // A line that reported while the library's configuration was being
    // replaced (no configuration for the callback) is counted here.
    if (c && c->multiLine && GsmConfigLoadCounter(&c->linesInitialising) == 0)
        linesReady_ = true;
}

bool CGSMServicesThread::NumbersMatch(const char *a, const char *b)
{
    const bool normalize = !parts_.config || parts_.config->m_autoRouteNormalizeNumbers.load() != 0;
    return SmsNumbersMatch(a ? a : "", b ? b : "", normalize);
}

BOOL CGSMServicesThread::StartWork()
{
    ServiceLogInfo("SmsThread: started.");
    if (!log_ || !lib_ || !parts_.status)
        return FALSE;
    // Without user management no received SMS can be routed (every route
    // would be marked to expire) and no report addressed: the thread does
    // not start.
    if (!parts_.users) {
        log_->LogErrorA("CGSMServicesThread::StartWork - no UserManagement library, SMS thread not started.");
        return FALSE;
    }
    IStatusInterface *status = parts_.status;
    ClearSmsRows();
    if (parts_.publisher) {
        parts_.publisher->Create();
        std::string last;
        DWORD local = 0, international = 0;
        if (parts_.details)
            parts_.details->GetDetails(last, local, international);
        parts_.publisher->PublishCounters(last.c_str(), local, international);
    }
    if (initialised_) {
        log_->LogInfoA("CGSMServicesThread::StartWork - SMS Thread already initialized.");
        return TRUE;
    }
    log_->LogInfoA("____ SMS Thread Initializing ____");
    RemoveLeftOvers();
    log_->LogInfoA("CGSMServicesThread::StartWork - init SmsInLogger / SmsOutLogger...");
    const char16_t *header = u"Date,Time,Sender,Recipient,Status,Message,Details";
    smsIn_ = CreateZQLogger(u"smsin", header);
    if (!smsIn_)
        log_->LogErrorA("CGSMServicesThread::StartWork - failed to create SmsInLogger.");
    else if (smsIn_->Init() != 0)
        log_->LogWarningA("CGSMServicesThread::StartWork - failed to init SmsInLogger.");
    smsOut_ = CreateZQLogger(u"smsout", header);
    if (!smsOut_)
        log_->LogErrorA("CGSMServicesThread::StartWork - failed to create SmsOutLogger.");
    else if (smsOut_->Init() != 0)
        log_->LogWarningA("CGSMServicesThread::StartWork - failed to init SmsOutLogger.");
    log_->LogInfoA("CGSMServicesThread::StartWork - init SmsInLogger / SmsOutLogger...OK");

    status->SetSmsServiceState(kMsgInitialising);
    status->SetQueuedSmsText("0");
    status->SetSmsSendStatus(kMsgIdle);
    status->SetSmsReceiveStatus(kMsgIdle);

    // A failed start releases what it made and leaves the failure shown.
    auto fail = [&] {
        initialised_ = true;
        EndWork();
        initialised_ = false;
        status->SetSmsServiceState(kMsgFailed);
        return FALSE;
    };
    // Without the server database the thread cannot work: it says so and
    // stays idle, the rest of the service goes on.
    if (!parts_.tables && parts_.openOwnSession) {
        try {
            parts_.session = std::make_unique<CDbSession>();
            parts_.tables = parts_.session->GetTables();
            if (parts_.tables)
                parts_.tables->AddRef();
        } catch (const ComError &e) {
            log_->LogErrorA("CGSMServicesThread::StartWork - cannot open the server database [0x%X].",
                            static_cast<unsigned>(e.Error()));
        }
    }
    if (!parts_.tables) {
        log_->LogErrorA("CGSMServicesThread::StartWork - no server database session.");
        return fail();
    }
    if (!parts_.config || !parts_.config->Load(nullptr)) {
        log_->LogErrorA("CGSMServicesThread::DoSMSWork - failed to get MTA settings.");
        return fail();
    }
    if (!lib_->Load(parts_.libraryPath.empty() ? nullptr : parts_.libraryPath.c_str())) {
        log_->LogErrorA("CGSMServicesThread::StartWork - failed, %s (erc: %d)", lib_->GetStatusText().c_str(),
                        int(lib_->GetErrorCode()));
        return fail();
    }
    // What received SMS of an earlier run still owe is made before any SMS
    // is received: none is then made twice.
    ResumeReceivedReports();
    {
        std::lock_guard<std::mutex> g(queueLock_);
        shutdown_ = false;
    }
    stopping_ = false;
    try {
        receiver_ = std::thread([this] { ReceiveLoop(); });
    } catch (const std::exception &) {
        log_->LogErrorA("CGSMServicesThread::StartWork - failed to create recv thread.");
        return fail();
    }

    gsmConfig_ = nullptr;
    const uint32_t result = lib_->InitGSMSrvInterface(this, &CGSMServicesThread::MTAGSMCallback, &gsmConfig_);
    if (!gsmConfig_ || gsmConfig_->version != GSM_SERVICES_API_VERSION) {
        gsmConfig_ = nullptr;
        log_->LogErrorA("CGSMServicesThread::StartWork - Invalid Configurations.");
        return fail();
    }
    CopySettings(gsmConfig_);
    const std::string name = Settings().serviceName;
    log_->LogInfoA("CGSMServicesThread::StartWork - selected GSM service: '%s'", name.c_str());
    switch (result) {
    case GSM_ERR_DISABLED: {
        callhome::CallItemsHolder values;
        values.Set("quorvel.GSMEnabled", "0");
        values.Reset("quorvel.GSMService", 1);
        callhome::TheCallHome().SetValues(values);
        log_->LogWarningA("CGSMServicesThread::StartWork - SMS Engine Disabled.");
        status->SetSmsServiceState(kMsgDisabled);
        engineDisabled_ = true;
        break;
    }
    case GSM_OK: {
        callhome::CallItemsHolder values;
        values.Set("quorvel.GSMEnabled", "1");
        values.Set("quorvel.GSMService", name.c_str());
        callhome::TheCallHome().SetValues(values);
        engineDisabled_ = false;
        if (gsmConfig_->multiLine) {
            log_->LogInfoA("CGSMServicesThread::StartWork - selected service supports multiple lines.");
            UpdateMonitorLineStates();
        } else {
            status->SetSmsServiceState(kMsgReady);
        }
        status->SetDeviceNameText(name.c_str());
        break;
    }
    case GSM_ERR_MALFORMED_XML:
        log_->LogErrorA("CGSMServicesThread::StartWork - failed to initilize GSMSrvInterface, Invalid XML format "
                        "(zqerc: %d)",
                        int(result));
        gsmConfig_ = nullptr;
        return fail();
    default:
        // The thread stays up so that a later change of the configuration
        // can bring the service back, but the start is not reported as a
        // success.
        log_->LogErrorA("CGSMServicesThread::StartWork - failed to initilize GSMSrvInterface. (zqerc: %d)",
                        int(result));
        status->SetSmsServiceState(kMsgFailed);
        initialised_ = true;
        return TRUE;
    }
    initialised_ = true;
    log_->LogInfoA("CGSMServicesThread::StartWork - Initialization successfull.");
    return TRUE;
}

void CGSMServicesThread::DoWork()
{
    if (!initialised_)
        return;
    // Reports kept for want of room are made first, whatever the library's
    // state: their SMS went out already.
    RetryKeptReports();
    auto usable = [this] {
        if (!gsmConfig_) {
            log_->LogErrorA("CGSMServicesThread::DoWork - Error: global SMS configuration is invalid.");
            return false;
        }
        return !(gsmConfig_->multiLine && !linesReady_);
    };
    if (!usable())
        return;
    ReloadGSMConfiguration();
    if (!initialised_ || !usable())
        return;
    if (!lib_->IsInitialized() || engineDisabled_)
        return;
    DoSMSWork();  // nothing when no job matches
}

void CGSMServicesThread::ReloadGSMConfiguration()
{
    if (!gsmConfig_)
        return;
    const std::string path = ProgramPath("zqsmscomms.xml");
    struct stat st{};
    const int fd = velt::platform::EntryOpen(path, O_RDONLY);
    const bool seen = fd >= 0 && fstat(fd, &st) == 0;
    if (fd >= 0)
        close(fd);
    if (!seen) {
        log_->LogWarningA("CGSMServicesThread::ReloadGSMConfiguration - 'GetFileAttributesExW' Failed, (erc: %d) ,  "
                          "Reloading XML Configuration(s)... ",
                          errno);
    } else {
        const int64_t ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        // A file put back with an older time is a change as well.
        if (haveConfigTime_ && ns == configTimeNs_)
            return;
        haveConfigTime_ = true;
        configTimeNs_ = ns;
        log_->LogInfoA("CGSMServicesThread::ReloadGSMConfiguration - Reloading XML Configuration(s) ...");
    }
    parts_.status->SetSmsServiceState(kMsgReloading);
    {
        // Update may replace or free the configuration the callback reads:
        // from here until CopySettings the callback reads none.
        std::lock_guard<std::mutex> g(configLock_);
        callbackConfig_ = nullptr;
    }
    uint32_t value = 0;
    const uint32_t result = lib_->Update(&value, this, &CGSMServicesThread::MTAGSMCallback, &gsmConfig_);
    if (result == GSM_UPDATE_CRITICAL) {
        log_->LogInfoA("CGSMServicesThread::ReloadGSMConfiguration - Critical Configuration Change Detected, "
                       "Restarting MTA Thread.");
        EndWork();
        StartWork();
        return;
    }
    if (gsmConfig_ && gsmConfig_->version != GSM_SERVICES_API_VERSION)
        gsmConfig_ = nullptr;
    CopySettings(gsmConfig_);
    const bool ready = gsmConfig_ && gsmConfig_->serviceReady;
    if (result == GSM_UPDATE_IN_PLACE) {
        log_->LogInfoA("CGSMServicesThread::ReloadGSMConfiguration - Successfully Updated Configurations.");
        if (gsmConfig_ && gsmConfig_->multiLine)
            UpdateMonitorLineStates();
        else
            parts_.status->SetSmsServiceState(ready ? kMsgReady : kMsgDisabled);
        return;
    }
    parts_.status->SetSmsServiceState(!gsmConfig_ ? kMsgFailed : ready ? kMsgReady : kMsgDisabled);
    log_->LogErrorA("CGSMServicesThread::ReloadGSMConfiguration - failed to update SMS Engine (zqerc %d)",
                    int(result));
}

void CGSMServicesThread::EndWork()
{
    if (!initialised_) {
        ServiceLogInfo("SmsThread: stopped.");
        return;
    }
    parts_.status->SetSmsServiceState(kMsgClosed);
    gsmConfig_ = nullptr;
    CopySettings(nullptr);
    linesReady_ = false;
    log_->LogInfoA("CGSMServicesThread::EndWork - Closing SMS Thread.");
    // From here a result the library gives up as it ends is no outcome of
    // its SMS (see ResultEndedWithTheService).
    stopping_ = true;
    // The library makes no callback once Unint has returned; the receive
    // thread then handles what was queued, and only then does the module go
    // (a queued send record may still be read by result handling).
    if (lib_->IsLoaded() && lib_->IsInitialized())
        lib_->Unint();
    if (receiver_.joinable()) {
        {
            std::lock_guard<std::mutex> g(queueLock_);
            shutdown_ = true;
        }
        queueSignal_.notify_all();
        receiver_.join();
    }
    KeepJobsOfKeptReports();
    if (lib_->IsLoaded())
        lib_->Unload();
    for (IZQLogger **logger : {&smsIn_, &smsOut_})
        if (*logger) {
            (*logger)->Close();
            DestroyZQLogger(*logger);
            *logger = nullptr;
        }
    initialised_ = false;
    log_->LogInfoA("CGSMServicesThread::EndWork - OK");
    ServiceLogInfo("SmsThread: stopped.");
    ClearSmsRows();
}

void CGSMServicesThread::ClearSmsRows()
{
    IStatusInterface *status = parts_.status;
    status->SetDeviceNameText("");
    status->SetSmsServiceStateText("");
    status->SetSmsLinesSummaryText("");
    status->SetQueuedSmsText("");
    status->SetSmsReceiveStatusText("");
    status->SetSmsSendStatusText("");
}

void CGSMServicesThread::UpdateMonitorLineStates()
{
    // Runs on the SMS thread and on the library's threads (a line came up):
    // the configuration is the one published for every thread, read under
    // its lock so that an Update cannot take it away meanwhile.
    std::lock_guard<std::mutex> g(configLock_);
    const GsmConfig *c = callbackConfig_;
    if (!parts_.status || !c) {
        log_->LogInfoA("UpdateMonitorLineStates - Invalid State");
        return;
    }
    const uint32_t initialising = GsmConfigLoadCounter(&c->linesInitialising);
    if (initialising == 0) {
        parts_.status->SetSmsServiceState(c->serviceReady ? kMsgReady : kMsgDisabled);
        linesReady_ = true;
    }
    char summary[1024];
    std::snprintf(summary, sizeof summary, "%s %u, %s %u, %s (%u) %s", StripColons(ResourceText(58306)).c_str(),
                  initialising, StripColons(ResourceText(kMsgReady)).c_str(),
                  GsmConfigLoadCounter(&c->linesReady), ResourceText(kMsgFailed).c_str(),
                  GsmConfigLoadCounter(&c->linesFailed), c->lineSummary ? c->lineSummary : "");
    parts_.status->SetSmsLinesSummaryText(summary);
    if (!parts_.publisher || !c->lines)
        return;
    // Each line's name, international dialling and status, under its id.
    for (uint32_t i = 0; i < c->lineCount; ++i) {
        const GsmLine &line = c->lines[i];
        auto value = [&line](const char *name) -> std::string {
            const uint32_t count = std::min<uint32_t>(line.propertyCount, GSM_MAX_LINE_PROPERTIES);
            for (uint32_t p = 0; p < count; ++p)
                if (strncmp(line.properties[p].name, name, GSM_PROPERTY_NAME_SIZE) == 0)
                    return std::string(line.properties[p].value,
                                       strnlen(line.properties[p].value, GSM_PROPERTY_VALUE_SIZE));
            return "";
        };
        const std::string id = value("id");
        for (const char *property : {"name", "internationalDialingEnabled", "status"})
            parts_.publisher->UpdateLineValues(id.c_str(), property, value(property).c_str());
    }
}

// --- the callback (library threads) ---

void CGSMServicesThread::MTAGSMCallback(uint32_t errorCode, int32_t lineId, uint32_t eventType, void *context,
                                        void *data, uint32_t subtype)
{
    auto *self = static_cast<CGSMServicesThread *>(context);
    if (!self)
        return;
    if (eventType == GSM_EVENT_INIT_COMPLETE) {
        self->InitCompleteCallback(errorCode, lineId);
    } else if (eventType == GSM_EVENT_RECEIVED && errorCode == 0 && (subtype == 0 || subtype == 2)) {
        if (!data)
            self->log_->LogInfoA("MTAGSMCallback::RecvEvent - Invalid Callback.");
        else
            self->GSMReceiveComplete(static_cast<const GsmReceivedSms *>(data), subtype);
    } else if (eventType == GSM_EVENT_SEND_COMPLETE && subtype == GSM_SUBTYPE_SEND_RESULT) {
        if (!data)
            self->log_->LogInfoA("MTAGSMCallback::SendEvent - Invalid Callback.");
        else
            self->GSMSendComplete(errorCode, static_cast<SmsSendRecord *>(data));
    }
}

void CGSMServicesThread::InitCompleteCallback(uint32_t errorCode, int32_t lineId)
{
    const GsmSettings s = Settings();
    if (!s.multiLine) {
        if (errorCode == 0)
            log_->LogInfoA("CGSMServicesThread::InitCompleteCallback - successfully initialized service. ");
        else
            log_->LogErrorA("CGSMServicesThread::InitCompleteCallback - failed to initialize service ... (erc: %d)",
                            int(errorCode));
        return;
    }
    if (errorCode == 0)
        log_->LogInfoA("CGSMServicesThread::InitCompleteCallback - line with ID %d successfully initialized. ",
                       lineId);
    else
        log_->LogErrorA("CGSMServicesThread::InitCompleteCallback - failed to initialize line with ID %d ... "
                        "(zqerc: %d)",
                        lineId, int(errorCode));
    // The rows follow the lines: counts, states and, once every line has
    // reported, the service state and the lines-ready flag.
    UpdateMonitorLineStates();
}

void CGSMServicesThread::GSMReceiveComplete(const GsmReceivedSms *data, uint32_t subtype)
{
    GsmEvent *event = nullptr;
    try {
        auto *record = new SmsReceivedRecord;
        if (!CopyReceivedSms(data, subtype, *record)) {
            delete record;
            log_->LogErrorA("CGSMServicesThread::GSMReceiveComplete - Invalid Parameter(s)");
            return;
        }
        event = new GsmEvent{GsmEvent::kReceived, nullptr, record};
    } catch (const std::bad_alloc &) {
        log_->LogErrorA("CGSMServicesThread::GSMReceiveComplete - Allocation Error.");
        return;
    }
    Enqueue(event);
    log_->LogInfoA("CGSMServicesThread::GSMReceiveComplete - SMS Received callback.");
}

void CGSMServicesThread::GSMSendComplete(uint32_t errorCode, SmsSendRecord *record)
{
    // A library may report a late failure only through the callback's
    // error code: the record then still says 0, and the SMS would be
    // handled as sent.
    if (errorCode != 0 && record->result == 0)
        record->result = errorCode;
    // The event travels inside the send job, so queueing a result never
    // needs memory and no result is lost.
    SmsSendJob *job = SmsSendJob::FromRecord(record);
    // Only a result given while the thread ends the library is one given up
    // as it ends; one queued before keeps its meaning.
    job->endedWithService = stopping_ && record->result == GSM_ERR_SERVICE_ENDED;
    job->event = GsmEvent{GsmEvent::kSendResult, record, nullptr};
    Enqueue(&job->event);
    log_->LogInfoA("CGSMServicesThread::GSMSendComplete- SMS sent callback.");
}

void CGSMServicesThread::Enqueue(GsmEvent *event)
{
    {
        std::lock_guard<std::mutex> g(queueLock_);
        event->next = nullptr;
        (tail_ ? tail_->next : head_) = event;
        tail_ = event;
    }
    queueSignal_.notify_one();
}

// --- the receive thread ---

void CGSMServicesThread::ReceiveLoop()
{
    for (;;) {
        GsmEvent *event = nullptr;
        {
            std::unique_lock<std::mutex> g(queueLock_);
            if (!head_) {
                g.unlock();
                parts_.status->SetSmsReceiveStatus(kMsgIdle);
                g.lock();
                queueSignal_.wait(g, [this] { return head_ || shutdown_; });
                if (!head_) {
                    g.unlock();
                    log_->LogInfoA("CGSMServicesThread::SMSDownloadThread - Shutdown Signal Detected, Exiting ...");
                    parts_.status->SetSmsReceiveStatus(kMsgStopping);
                    return;
                }
            }
            event = head_;
            head_ = event->next;
            if (!head_)
                tail_ = nullptr;
        }
        parts_.status->SetSmsReceiveStatus(kMsgReceiving);
        HandleEvent(event);
    }
}

void CGSMServicesThread::HandleEvent(GsmEvent *event)
{
    SmsSendJob *job = event->kind == GsmEvent::kSendResult ? SmsSendJob::FromRecord(event->sent) : nullptr;
    try {
        // A result the library gave up as it ended is left to the next run.
        if (!job)
            ProcessRecvSMS(event->received);
        else if (!ResultEndedWithTheService(&job->record))
            ProcessSentSMS(job->text.c_str(), &job->record);
    } catch (const std::exception &e) {
        log_->LogErrorA("CGSMServicesThread::SMSDownloadThread - event failed: %s", e.what());
    }
    if (job) {
        SmsSendJob::Finish(job);  // the event lives inside the job
        return;
    }
    delete event->received;
    delete event;
}

void CGSMServicesThread::LowerQueued()
{
    long now = queued_.load();
    while (now > 0 && !queued_.compare_exchange_weak(now, now - 1)) {
    }
    ShowQueued();
}

void CGSMServicesThread::ShowQueued()
{
    char text[32];
    std::snprintf(text, sizeof text, "%ld", queued_.load());
    parts_.status->SetQueuedSmsText(text);
}
