// lintrel_app_startup.cpp - the start-up decision (configuration interface or
// service) and the end of the process (see lintrel_app.h).
#include "service/lintrel_app.h"

#include "helpers/command_line_options.h"
#include "mime/utils.h"
#include "platform/core/paths.h"
#include "platform/metabase/admin_base.h"
#include "platform/serverdb/veltdb.h"
#include "service/resources.h"
#include "service/service_log.h"
#include "service/telemetry.h"

namespace {

constexpr UINT kAppNameString = 0xE000;

}  // namespace

/*
 * CLintrelApp::InitInstance - resources, name, configuration, MIME library,
 * then the configuration interface or the service.
 */
BOOL CLintrelApp::InitInstance()
{
    if (!m_utilities->LoadResources()) {
        // Nothing can be shown or logged in the system's words without it.
        SayFailed("cannot start: the resource file %s is missing in %s (copy it beside the program).",
                  kServiceResourceFile, velt::platform::ProgramFolder().c_str());
        m_failed = true;
        return FALSE;
    }
    SetStatusStrings(ServiceStringLoader());
    SetTelemetryStrings(ServiceStringLoader());
    LoadServiceString(kAppNameString, appName_);

    velt::serverdb::RegisterServer();
    RegisterMetabase();  // the SMTP service's domain store of the advanced page
    HRESULT hr = m_config.Init();
    if (FAILED(hr)) {
        ServiceLogError("InitInstance: failed to initialize mta config[0x%X]", static_cast<unsigned>(hr));
        SayFailed("cannot start: the configuration cannot be read [0x%X].", static_cast<unsigned>(hr));
        m_failed = true;
        return FALSE;
    }

    std::string temp = velt::platform::ProgramFolder() + "/temp";
    hr = InitMimeLibA(temp.c_str(), &mime_);
    if (FAILED(hr)) {
        mime_ = nullptr;
        ServiceLogError("InitInstance: failed to initialize Velt MIME, 0x%X", static_cast<unsigned>(hr));
    }

    std::string part;
    if (OptionValue("setup", part) && !part.empty())
        return RunConfigurationInterface(part);

    SetDisplayName(kDisplayName);
    SetServiceName(kServiceName);
    RegisterTelemetry(m_pReports.get());
    SetStatusSmsSinks(m_smsPublisher.get(), m_smsDetails.get());
    m_smsPublisher->Create();
    m_smsDetails->Load();
    std::string lastNumber;
    DWORD local = 0, international = 0;
    m_smsDetails->GetDetails(lastNumber, local, international);
    m_smsPublisher->PublishCounters(lastNumber.c_str(), local, international);
    return CWinServiceApp::InitInstance();
}

int CLintrelApp::ExitInstance()
{
    if (mime_) {
        UninitMimeLib(mime_);
        mime_ = nullptr;
    }
    callhome::TheCallHome().Uninit();
    m_config.Uninit();
    DWORD code = m_serviceSpecificExitCode.load();
    if (code == 0)
        return Failed() ? 1 : 0;
    return (code & 0xFF) ? static_cast<int>(code & 0xFF) : 1;
}
