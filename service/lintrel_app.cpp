// lintrel_app.cpp - the application object: its members, the process-wide
// accessors (running application, configuration, database session, public
// contacts), the command table and the archive store type. Start-up, the
// service body, the workers, the database session, the shutdown and the
// configuration parts each have their own lintrel_app_*.cpp.
#include "service/lintrel_app.h"

#include "platform/com/classtable.h"
#include "platform/com/comerror.h"
#include "service/db/archive_connection.h"
#include "service/db/generic_record.h"
#include "service/service_log.h"

namespace {

std::mutex g_appLock;
ILintrelApp *g_app = nullptr;

std::mutex g_pubContactsLock;
std::shared_ptr<IPubContacts> g_pubContacts;

std::unique_ptr<IUtilities> MakeUtilities(AppComponentFactory &factory)
{
    std::unique_ptr<IUtilities> made = factory.makeUtilities ? factory.makeUtilities() : nullptr;
    return made ? std::move(made) : DefaultAppComponents().makeUtilities();
}

}  // namespace

ILintrelApp::ILintrelApp()
{
    std::lock_guard<std::mutex> guard(g_appLock);
    g_app = this;
}

ILintrelApp::~ILintrelApp()
{
    std::lock_guard<std::mutex> guard(g_appLock);
    if (g_app == this)
        g_app = nullptr;
}

ILintrelApp *GetRunningApp()
{
    std::lock_guard<std::mutex> guard(g_appLock);
    return g_app;
}

IMtaConfig *GetMtaConfig()
{
    ILintrelApp *app = GetRunningApp();
    return app ? app->GetConfig() : nullptr;
}

std::shared_ptr<CDbSession> GetSharedDbSession()
{
    auto *app = dynamic_cast<CLintrelApp *>(GetRunningApp());
    return app ? app->CurrentDbSession() : nullptr;
}

void CreatePubContacts(const PublicContactsSettingsBlock &settings)
{
    std::shared_ptr<IPubContacts> made;
    if (AppComponents().makePubContacts && (settings.type == 0 || settings.type == 1))
        made = AppComponents().makePubContacts(settings);
    std::shared_ptr<IPubContacts> previous;
    {
        std::lock_guard<std::mutex> guard(g_pubContactsLock);
        previous = std::move(g_pubContacts);
        g_pubContacts = std::move(made);
    }
    // `previous` is deleted here unless another thread still uses it.
}

std::shared_ptr<IPubContacts> GetPubContacts()
{
    std::lock_guard<std::mutex> guard(g_pubContactsLock);
    return g_pubContacts;
}

void DeletePubContacts()
{
    std::shared_ptr<IPubContacts> previous;
    std::lock_guard<std::mutex> guard(g_pubContactsLock);
    previous = std::move(g_pubContacts);
}

/*
 * CLintrelApp::CLintrelApp - the members, then COM on this thread, the
 * service log and the utilities' loggers. No thread runs yet.
 */
CLintrelApp::CLintrelApp(AppComponentFactory &factory)
    : factory_(factory),
      m_pReports(factory.makeReports ? factory.makeReports(&m_status) : nullptr),
      m_utilities(MakeUtilities(factory)),
      m_config(&serviceLog_),
      m_mainThread(&m_config, m_utilities.get(), &m_status)
{
    AppThreadContext context{&m_config, m_pReports.get(), m_utilities.get(), &m_status};
    AppComponentFactory defaults = DefaultAppComponents();
    auto make = [&](auto &entry, auto &fallback) {
        auto made = entry ? entry(context) : nullptr;
        return made ? std::move(made) : fallback(context);
    };
    m_downloadThread = make(factory.makeDownloadThread, defaults.makeDownloadThread);
    m_uploadThread = make(factory.makeUploadThread, defaults.makeUploadThread);
    m_smsDetails = factory.makeSmsDetails ? factory.makeSmsDetails() : nullptr;
    if (!m_smsDetails)
        m_smsDetails = defaults.makeSmsDetails();
    m_smsPublisher = factory.makeSmsPublisher ? factory.makeSmsPublisher(m_smsDetails.get()) : nullptr;
    if (!m_smsPublisher)
        m_smsPublisher = defaults.makeSmsPublisher(m_smsDetails.get());
    AppThreadContext smsContext = context;
    smsContext.smsPublisher = m_smsPublisher.get();
    smsContext.smsDetails = m_smsDetails.get();
    m_smsThread = factory.makeSmsThread ? factory.makeSmsThread(smsContext) : nullptr;
    if (!m_smsThread)
        m_smsThread = defaults.makeSmsThread(smsContext);

    m_config.SetPublicContactsHooks({[] { return GetPubContacts() != nullptr; },
                                     [](const PublicContactsSettingsBlock &s) { CreatePubContacts(s); },
                                     [] { DeletePubContacts(); }});
    CoInitialize(nullptr);
    OpenServiceLog();
    serviceLog_.AttachHandle(ServiceLogHandle());
    m_utilities->InitLoggers();
}

CLintrelApp::~CLintrelApp()
{
    // The workers end before anything they use goes: no worker starts any
    // more, the supervisor ends first, then the workers it started.
    {
        std::lock_guard<std::mutex> guard(workersLock_);
        shuttingDown_ = true;
    }
    m_mainThread.JoinRestart();
    m_mainThread.Close();
    m_downloadThread->Close();
    m_uploadThread->Close();
    m_smsThread->Close();
    if (CurrentDbSession())
        ReleaseDbSession();
    SetStatusSmsSinks(nullptr, nullptr);
    // The publisher reads the store on monitoring requests: it goes first.
    m_smsPublisher.reset();
    m_smsDetails.reset();
    m_pReports.reset();
    CoUninitialize();
}

BOOL CLintrelApp::OnCommand(UINT id)
{
    switch (id) {
    case 32771:
        m_downloadThread->WakeUp();
        return TRUE;
    case 32772:
        m_uploadThread->WakeUp();
        return TRUE;
    case 32773:
        OnFileExit();
        return TRUE;
    default:
        return FALSE;
    }
}

/*
 * CLintrelApp::GetArchiveDataStoreType - the store type of the first
 * enabled archive connection with a known type.
 */
const char *CLintrelApp::GetArchiveDataStoreType()
{
    try {
        ComPtr<IVeltDb> db;
        ThrowIfFailed(m_config.GetDatabase(db.Receive()));
        ComPtr<IVeltDbTables> tables;
        if (!db || FAILED(db.As(&tables)) || !tables)
            return "UKN";
        ComPtr<IVeltDbRowEnum> rows;
        ThrowIfFailed(tables->OpenTable(ComBstr(u"").Get(), ComBstr(kArchiveConnectionsTable).Get(), rows.Receive()));
        while (rows) {
            ComPtr<IVeltDbRow> row = velt::records::NextRow(rows.Get());
            if (!row)
                break;
            ArchiveConnection c = ArchiveConnection::FromRow(row.Get());
            if (c.enabled == 0)
                continue;
            switch (c.dataStoreType) {
            case 0: return "JET";
            case 1: return "Firebird";
            case 2: return "SQL";
            default: break;
            }
        }
    } catch (const ComError &e) {
        ServiceLogError("getArchivingDbType: failed to read archive db type, 0x%X, %s",
                        static_cast<unsigned>(e.Error()), e.DescriptionA().c_str());
    }
    return "UKN";
}
