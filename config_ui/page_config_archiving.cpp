// page_config_archiving.cpp - the archiving page.
#include "config_ui/page_config_archiving.h"

#include "config_ui/archive_formats.h"
#include "config_ui/page_config_load.h"
#include "platform/core/paths.h"
#include "platform/telemetry/callhome.h"
#include "platform/ui/data_exchange.h"
#include "service/config/mta_config.h"
#include "service/lintrel_app_base.h"

#include <cstring>

namespace {

constexpr const char *kTelemetryDbEnabled = "quorvel.archiving.dbEnabled";
constexpr const char *kTelemetryArchiverEnabled = "quorvel.archiving.dbVeltArchiverEnabled";
constexpr const char *kTelemetryDbType = "quorvel.archiving.dbType";

}  // namespace

CPageConfigArchiving::~CPageConfigArchiving()
{
    CloseLibrary();
}

// Maps a store type code to its display string: 0 gives string 1201, 1 gives 1203, 2 gives 1202,
// and any other code falls back to 1200.
std::string CPageConfigArchiving::StoreTypeText(DWORD type)
{
    switch (type) {
    case 0: return UiLoadString(1201);
    case 1: return UiLoadString(1203);
    case 2: return UiLoadString(1202);
    default: return UiLoadString(1200);
    }
}

void CPageConfigArchiving::DoDataExchange(CDataExchange *dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, kFormat, m_format);
    // The combo box index is exchanged by hand. Saving reads the current selection into
    // m_formatIndex, and loading pushes it back, so the initial -1 leaves the box with no
    // selection.
    if (dx->m_bSaveAndValidate)
        m_formatIndex = m_format.GetCurSel();
    else
        m_format.SetCurSel(m_formatIndex);
    DDX_Check(dx, kDatabase, m_database);
    DDX_Check(dx, kArchiver, m_archiver);
    DDX_Check(dx, kAlternate, m_alternate);
    DDX_Text(dx, kStoreName, m_storeName);
    DDX_Text(dx, kStoreType, m_storeType);
}

BOOL CPageConfigArchiving::OnInitDialog()
{
    BOOL result = CPropertyPage::OnInitDialog();
    FillArchiveFormats(m_format, false);
    // The click handlers are bound before the configuration is loaded, so they are in place even
    // when loading fails below.
    On(kDatabase, BN_CLICKED, [this] { OnDatabase(); });
    On(kArchiver, BN_CLICKED, [this] { OnArchiver(); });
    On(kAlternate, BN_CLICKED, [this] { OnAlternate(); });
    On(kConfigureStore, BN_CLICKED, [this] { ConfigureStore(); });
    On(kConfigureArchiver, BN_CLICKED, [this] { ConfigureArchiver(); });

    CMtaConfig *config = LoadPageConfigOrCancel(this);
    // LoadPageConfigOrCancel has already shown the warning and pressed Cancel, so the page is left
    // as it is.
    if (!config)
        return result;
    m_database = config->m_archiveEnabled.load() ? 1 : 0;
    m_archiver = config->m_archiverEnabled.load() ? 1 : 0;
    m_alternate = config->m_doAlternateFormat.load() ? 1 : 0;
    // With the alternate-format flag off, the stored alternate format is ignored and
    // kArchiveFormatDefault is selected instead.
    SelectArchiveFormat(m_format, m_alternate ? config->m_archiveAltFormat.load() : kArchiveFormatDefault);
    m_formatIndex = m_format.GetCurSel();

    m_libraryReady = lib_.init(&m_library, velt::platform::ProgramFolder().c_str(), 0, this, 1, kProduct);
    // The two switches read from the configuration are replaced here by the enabled flags the
    // library reports for the store and the archiver connections.
    m_database = lib_.storeConnection().enabled ? 1 : 0;
    m_archiver = lib_.archiverConnection().enabled ? 1 : 0;

    // Controls are filled before RefreshStoreTexts, because it starts with UpdateData(TRUE) and
    // would otherwise read back empty controls.
    UpdateData(FALSE);
    RefreshStoreTexts();
    // Running both handlers sets the initial enable state. Either one may open a configuration
    // dialog right away when its switch is on but nothing is configured.
    OnDatabase();
    OnArchiver();
    return result;
}

void CPageConfigArchiving::RefreshStoreTexts()
{
    // Reading the controls first keeps the user's current check boxes from being overwritten by
    // the UpdateData(FALSE) at the end.
    UpdateData(TRUE);
    m_storeName.clear();
    m_storeType.clear();
    if (m_libraryReady) {
        ArchiveStoreInfo info{};
        if (lib_.getInfo(m_library, &info)) {
            m_storeType = StoreTypeText(info.type);
            // The name is measured with strnlen within the array's size, so a name that fills the
            // buffer without a terminator still copies only the buffer.
            m_storeName = std::string(info.name, strnlen(info.name, sizeof info.name));
        } else {
            // When the library is ready but getInfo fails, both texts show kNoInformation. When
            // the library is not ready, both stay empty.
            m_storeType = m_storeName = kNoInformation;
        }
    }
    UpdateData(FALSE);
}

void CPageConfigArchiving::EnableControls(std::initializer_list<int> ids, BOOL enable)
{
    // Ids with no matching control are skipped.
    for (int id : ids)
        if (CControl *c = GetDlgItem(id))
            c->EnableWindow(enable);
}

void CPageConfigArchiving::OnDatabase()
{
    UpdateData(TRUE);
    EnableControls({1242, 1243, kStoreType, 1244, kStoreName, kAlternate, kFormatLabel, kFormat, kConfigureStore},
                   m_database ? TRUE : FALSE);
    // The group above may have just enabled the format controls. OnAlternate puts them back in
    // line with the alternate box and the other switch.
    OnAlternate();
    if (!m_libraryReady)
        EnableControls({kConfigureStore}, FALSE);
    if (m_database && m_storeName.empty() && m_libraryReady)
        ConfigureStore();
}

void CPageConfigArchiving::OnArchiver()
{
    UpdateData(TRUE);
    // These controls are shared with the database group, so turning the archiver off disables
    // them. OnAlternate then re-enables them if the database switch is still on.
    EnableControls({kAlternate, kFormatLabel, kFormat, kConfigureArchiver}, m_archiver ? TRUE : FALSE);
    OnAlternate();
    if (m_archiver && m_libraryReady && lib_.archiverConnection().userName.empty())
        ConfigureArchiver();
}

void CPageConfigArchiving::OnAlternate()
{
    UpdateData(TRUE);
    // With both switches off, the alternate and format controls keep whatever disabled state the
    // callers left.
    if (!m_database && !m_archiver)
        return;
    EnableControls({kAlternate}, TRUE);
    EnableControls({kFormatLabel, kFormat}, m_alternate ? TRUE : FALSE);
}

void CPageConfigArchiving::ConfigureStore()
{
    if (!m_libraryReady)
        return;
    DWORD changed = 0;
    lib_.configureStore(m_library, &changed);
    // Store texts are refreshed only when the library reports exactly 1 in changed.
    if (changed == 1)
        RefreshStoreTexts();
}

void CPageConfigArchiving::ConfigureArchiver()
{
    if (!m_libraryReady)
        return;
    DWORD changed = 0;
    lib_.configureArchiver(m_library, &changed);
}

BOOL CPageConfigArchiving::OnApply()
{
    if (!UpdateData(TRUE))
        return FALSE;
    // A store switched on must be configured first: its dialog, and the
    // user stays on the page.
    if (m_database && m_storeName.empty()) {
        ConfigureStore();
        return FALSE;
    }
    if (m_archiver && lib_.archiverConnection().userName.empty()) {
        ConfigureArchiver();
        return FALSE;
    }
    // A failed load or save keeps the sheet open before the library changes.
    CMtaConfig *config = LoadPageConfigForSave(this, "archiving");
    if (!config)
        return FALSE;
    config->m_doAlternateFormat = m_alternate ? 1 : 0;
    // The loaded format is passed as the fallback for when nothing is selected in the combo box.
    config->m_archiveAltFormat = SelectedArchiveFormat(m_format, config->m_archiveAltFormat.load());
    if (!SavePageConfigOrWarn(this, config, "archiving"))
        return FALSE;
    ReportTelemetry();
    if (m_libraryReady) {
        // The library receives the archiver switch first and the database switch second.
        lib_.setEnabled(m_library, m_archiver ? 1 : 0, m_database ? 1 : 0);
        // Closing here nulls the handle, so the later CloseLibrary from the destructor does
        // nothing.
        CloseLibrary();
    }
    // The restart runs through m_restart with the sheet as owner. Its result is not used.
    if (MessageBox(UiLoadString(kAskRestart), "", MB_YESNO | MB_ICONEXCLAMATION) == IDYES)
        m_restart(GetParentSheet());
    else
        MessageBox(UiLoadString(kNotRestarted), "", MB_OK | MB_ICONEXCLAMATION);
    return CPropertyPage::OnApply();
}

void CPageConfigArchiving::ReportTelemetry()
{
    callhome::CallItemsHolder values;
    values.Set(kTelemetryDbEnabled, m_database ? 1 : 0);
    values.Set(kTelemetryArchiverEnabled, m_archiver ? 1 : 0);
    // With the database off, the type key is reset. With it on, the type is set only when the
    // library is ready and a running app is found; otherwise the key is left untouched.
    if (!m_database)
        values.Reset(kTelemetryDbType, 1);
    else if (ILintrelApp *app = m_libraryReady ? GetRunningApp() : nullptr)
        values.Set(kTelemetryDbType, app->GetArchiveDataStoreType());
    callhome::TheCallHome().SetValues(values);
}

void CPageConfigArchiving::OnReset()
{
    // Cancel leaves the settings as they are, but the library's handle
    // must not outlive the page.
    CloseLibrary();
    CPropertyPage::OnReset();
}

void CPageConfigArchiving::CloseLibrary()
{
    // Can be called any number of times: once the handle is null, later calls only clear the flags
    // again.
    if (m_library)
        lib_.close(m_library);
    m_library = nullptr;
    m_libraryReady = FALSE;
}
