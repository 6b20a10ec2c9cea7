// page_config_other.cpp - the Other page: registry switches and the service
// restart after a change of the debug mode.
#include "config_ui/page_config_other.h"

#include "config_ui/page_config_load.h"
#include "config_ui/restart_mgr.h"
#include "helpers/registry_c.h"
#include "platform/ui/data_exchange.h"

#include <string>
#include <vector>

namespace {

// Pairs a page member with its registry value name, so reading and writing walk one table.
struct Switch {
    int CPageConfigOther::*member;
    const char *value;
};

// The five switches under kAdvancedKey; the debug mode is handled separately under kConfigKey.
const Switch kAdvancedSwitches[] = {
    {&CPageConfigOther::m_allowAll, "unlimited_allow_all"},
    {&CPageConfigOther::m_checkAlso, "unlimited_checkalso"},
    {&CPageConfigOther::m_sameNumber, "allow_same_number_dial"},
    {&CPageConfigOther::m_noStoreSent, "no_store_sent"},
    {&CPageConfigOther::m_noStoreFailed, "no_store_failed"},
};

bool OpenKey(velthlps::registry_c &key, const char *path, int access)
{
    return key.open(path, access, static_cast<const char *>(nullptr));
}

// Only exactly 1 reads as on. A stored 2 reads as off and is written back as 0 at OK.
int ReadSwitch(velthlps::registry_c &key, const char *name)
{
    DWORD value = 0;
    return key.readdword(name, &value) && value == 1 ? 1 : 0;
}

}  // namespace

void CPageConfigOther::DoDataExchange(CDataExchange *dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, kAllowAll, m_allowAll);
    DDX_Check(dx, kCheckAlso, m_checkAlso);
    DDX_Check(dx, kSameNumber, m_sameNumber);
    DDX_Check(dx, kDebug, m_debug);
    DDX_Check(dx, kNoStoreSent, m_noStoreSent);
    DDX_Check(dx, kNoStoreFailed, m_noStoreFailed);
    DDX_Control(dx, kProgress, m_progress);
}

BOOL CPageConfigOther::OnInitDialog()
{
    velthlps::registry_c advanced;
    // When the key does not open, the five members keep 0.
    if (OpenKey(advanced, kAdvancedKey, velthlps::registry_c::accessRead))
        for (const Switch &s : kAdvancedSwitches)
            this->*s.member = ReadSwitch(advanced, s.value);
    velthlps::registry_c config;
    if (OpenKey(config, kConfigKey, velthlps::registry_c::accessRead))
        m_debug = ReadSwitch(config, "Debug");
    // The debug mode as loaded, kept so that OK can tell whether it changed.
    m_debugLoaded = m_debug;
    BOOL result = CPropertyPage::OnInitDialog();
    m_progress.SetStep(5);
    return result;
}

/*
 * OnApply - the switches written to this machine's registry, then the
 * restart when the debug mode changed. A write that fails is reported and
 * keeps the sheet open, without a restart.
 */
BOOL CPageConfigOther::OnApply()
{
    if (!UpdateData(TRUE))
        return FALSE;
    velthlps::registry_c advanced;
    // The && chain stops at the first failure. Once an open or write fails, nothing more is
    // written, and Debug is written only after all five switches succeeded.
    bool saved = OpenKey(advanced, kAdvancedKey, velthlps::registry_c::accessWrite);
    for (const Switch &s : kAdvancedSwitches)
        saved = saved && advanced.writedword(s.value, this->*s.member ? 1 : 0);
    velthlps::registry_c config;
    saved = saved && OpenKey(config, kConfigKey, velthlps::registry_c::accessWrite) &&
            config.writedword("Debug", m_debug ? 1 : 0);
    if (!saved) {
        WarnConfigNotSaved(this, "Other", kLocalServer);
        return FALSE;
    }
    // Compared as on and off, so only a real change of the debug mode asks for a restart.
    if ((m_debug != 0) != (m_debugLoaded != 0))
        RestartServices();
    return CPropertyPage::OnApply();
}

void CPageConfigOther::RestartServices()
{
    CRestartMgr restart;
    for (const char *name : kServices)
        restart.AddService(name);
    // When the service manager does not open, nothing is asked and the apply still succeeds.
    if (!restart.OpenSCM())
        return;
    std::vector<std::string> names;
    restart.GetDisplayNames(names);
    std::string question = "Changing 'Debug Mode' requires service restart for:\r\n\r\n";
    for (const std::string &name : names)
        question += name + "\r\n";
    question += "\rDo you want to restart ?";
    // Answering No leaves the new settings saved without a restart.
    if (MessageBox(question, "", MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return;
    m_progress.SetPos(0);
    m_progress.ShowWindow(SW_SHOW);
    // The timer runs from before the stop until after the start, when it is killed and the bar
    // hidden.
    m_timer = SetTimer(kTimerId, kTimerMs);
    CPropertySheet *sheet = GetParentSheet();
    // The sheet is disabled so it cannot be used while the services stop and start.
    if (sheet)
        sheet->EnableWindow(FALSE);
    restart.StopAll();
    restart.StartAll();
    if (sheet)
        sheet->EnableWindow(TRUE);
    KillTimer(m_timer);
    m_timer = 0;
    m_progress.ShowWindow(SW_HIDE);
}

void CPageConfigOther::OnTimer(UINT_PTR id)
{
    // Only this page's timer steps the bar; any other id goes to the base class.
    if (id == kTimerId)
        m_progress.StepIt();
    else
        CPropertyPage::OnTimer(id);
}
