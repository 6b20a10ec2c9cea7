// page_config_public_contacts.cpp - the public-contacts page: folder list,
// transport, folder test and the save of rows and settings.
#include "config_ui/page_config_public_contacts.h"

#include "config_ui/page_checks.h"
#include "config_ui/page_config_load.h"
#include "config_ui/public_contacts_ews_dlg.h"
#include "config_ui/public_contacts_list_dlg.h"
#include "config_ui/public_contacts_store.h"
#include "gateway/pub_contacts.h"
#include "platform/com/comerror.h"
#include "platform/telemetry/callhome.h"
#include "platform/ui/data_exchange.h"
#include "platform/ui/ui_loop.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"
#include "service/db/db_connection.h"
#include "service/service_log.h"

#include <algorithm>
#include <cstdint>

namespace {

// Implements the public-contacts page. At open it reads the folder list and the enable switch from
// the database, and the settings block from the sheet's configuration. This is all or nothing, and
// the outcome is recorded in readOk_. The buttons edit the list box in place. The transport radios
// and Add go through the folder-tree and web-services dialogs, both of which write m_settings.
// TestFolders runs each listed folder through a lookup built from a copy of m_settings. OnApply
// saves the folders, the switch and the settings together over the one connection Connect opens,
// then hands over the telemetry values.
constexpr DWORD kTestPauseMs = 50;
// These controls follow the enable check box. When the stored data could not be read,
// UpdateControls disables all of them, together with the check box and the web-services button.
constexpr int kEnabledControls[] = {CPageConfigPublicContacts::kList, CPageConfigPublicContacts::kAdd,
                                    CPageConfigPublicContacts::kRemove, CPageConfigPublicContacts::kUp,
                                    CPageConfigPublicContacts::kDown, CPageConfigPublicContacts::kTest,
                                    CPageConfigPublicContacts::kMapi, CPageConfigPublicContacts::kEws,
                                    CPageConfigPublicContacts::kListLabel};

// RunReported - runs `work`; a failure thrown as text is logged as
// "<where> _ <text>", a database failure as "<where> _ An error occured while
// <what> (Error: %08lx)", and either is shown as string `shown`. True when
// the work succeeded.
template <class Work>
bool RunReported(CDialog *page, const char *where, const char *what, UINT shown, Work work)
{
    try {
        work();
        return true;
    } catch (const DbError &e) {
        ServiceLogError("%s _ %s", where, e.what());
    } catch (const ComError &e) {
        // The code is shown as eight hex digits. Casting through uint32_t keeps a negative HRESULT
        // from sign-extending into unsigned long.
        ServiceLogError("%s _ An error occured while %s (Error: %08lx)", where, what,
                        static_cast<unsigned long>(static_cast<uint32_t>(e.Error())));
    }
    // Reached only after one of the two catches. Any other exception type is not caught here and
    // passes to the caller.
    page->MessageBox(UiLoadString(shown), "", MB_OK | MB_ICONEXCLAMATION);
    return false;
}

}  // namespace

CPageConfigPublicContacts::CPageConfigPublicContacts() : CPropertyPage(IDD)
{
    // Up and Down share OnMove with a step of -1 or +1, and the two transport radios share
    // OnTransport.
    On(kAdd, BN_CLICKED, [this] { OnAddFolders(); });
    On(kEwsSettings, BN_CLICKED, [this] { OnEwsSettings(); });
    On(kRemove, BN_CLICKED, [this] { OnRemove(); });
    On(kUp, BN_CLICKED, [this] { OnMove(-1); });
    On(kDown, BN_CLICKED, [this] { OnMove(1); });
    On(kTest, BN_CLICKED, [this] { TestFolders(); });
    On(kEnabled, BN_CLICKED, [this] {
        // The check state is pulled into m_enabled first, so UpdateControls works from the new
        // value.
        UpdateData(TRUE);
        UpdateControls();
    });
    On(kEws, BN_CLICKED, [this] { OnTransport(); });
    On(kMapi, BN_CLICKED, [this] { OnTransport(); });
}

CPageConfigPublicContacts::~CPageConfigPublicContacts() = default;

void CPageConfigPublicContacts::DoDataExchange(CDataExchange *dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, kList, m_list);
    DDX_Check(dx, kEnabled, m_enabled);
    DDX_Radio(dx, kMapi, m_transport);
}

void CPageConfigPublicContacts::Connect()
{
    // The one connection is kept for the page's life, so the save reuses the connection opened
    // when the page was read.
    if (!db_)
        db_ = std::make_unique<CDbConnection>();
}

/*
 * OnInitDialog - what is stored, read in full or not at all: a page that
 * could not read the folders, the switch or the settings block shows
 * nothing and stays read-only, so its OK never writes over them.
 */
BOOL CPageConfigPublicContacts::OnInitDialog()
{
    BOOL result = CPropertyPage::OnInitDialog();
    m_list.Reset();
    m_list.AddEntry(nullptr);
    std::vector<std::string> folders;
    int enabled = 0;
    // The connection is opened here, inside the error handling, so a
    // database that cannot be reached leaves a page that says so.
    bool read = RunReported(this, "CPageConfigPublicContacts::OnInitDialog",
                            "reading public contacts from the database", kReadFailed, [&] {
                                Connect();
                                folders = ReadPublicContactFolders(db_->GetRulesDb());
                                enabled = ReadPublicContactsEnabled(db_->GetSettings()) ? 1 : 0;
                            });
    // The configuration is loaded only when the database read succeeded. A failed read has already
    // been shown by RunReported, so the load warning appears only when the configuration alone
    // fails.
    CMtaConfig *config = read ? LoadConfig() : nullptr;
    if (read && !config)
        WarnConfigNotLoaded(this);
    // The folders and switch read from the database are copied into the page only when both steps
    // succeeded, so a partial read leaves the page empty.
    readOk_ = config != nullptr;
    if (readOk_) {
        for (const std::string &folder : folders)
            m_list.AddEntry(folder.c_str());
        m_enabled = enabled;
        m_settings = config->GetPublicContactsSettings();
        // Any settings type other than 1 selects the public-folder radio, index 0.
        m_transport = m_settings.type == 1 ? 1 : 0;
    }
    // No folder starts selected, so Remove and the move buttons do nothing until the user picks
    // one.
    m_list.SetCurSel(-1);
    UpdateData(FALSE);
    UpdateControls();
    return result;
}

CMtaConfig *CPageConfigPublicContacts::LoadConfig() { return LoadPageConfig(this); }

std::vector<std::string> CPageConfigPublicContacts::Folders() const
{
    std::vector<std::string> folders;
    // Entries are read from index 0 to EntryCount()-1, so the order is the list's display order,
    // which OnMove changes.
    for (int i = 0; i < m_list.EntryCount(); ++i)
        folders.push_back(m_list.Entry(i));
    return folders;
}

void CPageConfigPublicContacts::UpdateControls()
{
    if (!readOk_) {
        for (int id : kEnabledControls)
            if (CControl *c = GetDlgItem(id))
                c->EnableWindow(FALSE);
        // In the read-only state the enable box and the web-services button go off too.
        for (int id : {kEnabled, kEwsSettings})
            if (CControl *c = GetDlgItem(id))
                c->EnableWindow(FALSE);
        return;
    }
    bool enabled = m_enabled != 0;
    for (int id : kEnabledControls)
        if (CControl *c = GetDlgItem(id))
            c->EnableWindow(enabled);
    // The web-services button needs both the enable box and the web-services radio, that is,
    // m_transport 1.
    if (CControl *c = GetDlgItem(kEwsSettings))
        c->EnableWindow(enabled && m_transport == 1);
    // Test is turned off on an empty list even when the loop above has just enabled it.
    if (m_list.EntryCount() == 0)
        if (CControl *c = GetDlgItem(kTest))
            c->EnableWindow(FALSE);
}

void CPageConfigPublicContacts::OnTransport()
{
    UpdateData(TRUE);
    // A radio click opens the dialog of the chosen kind. Public folders open the folder tree; web
    // services open the settings dialog, which continues to the tree on OK.
    if (m_transport != 1)
        OnAddFolders();
    else
        OnEwsSettings();
    // Runs after the dialogs return, so the web-services button ends up following the radio alone,
    // over what UpdateControls set.
    if (CControl *c = GetDlgItem(kEwsSettings))
        c->EnableWindow(m_transport == 1);
}

void CPageConfigPublicContacts::OnAddFolders()
{
    UpdateData(TRUE);
    // The settings type is set from the radio before the tree dialog is built with m_settings.
    m_settings.type = m_transport == 1 ? 1 : 0;
    CPublicContactsListDlg dialog(m_settings, this);
    // The tree starts with the listed folders checked.
    dialog.m_chosen = Folders();
    if (RunModal(dialog) == IDOK) {
        std::vector<std::string> listed = Folders();
        // A listed folder matches the tree's path of it in whatever form it
        // was stored, as the tree's check marks do.
        for (const std::string &folder : dialog.m_chosen) {
            if (std::any_of(listed.begin(), listed.end(),
                            [&](const std::string &l) { return FolderPathMatches(l, folder); }))
                continue;
            m_list.AddEntry(folder.c_str());
            // listed grows with each appended folder, so a folder that matches one already
            // appended is added only once.
            listed.push_back(folder);
        }
    }
    UpdateControls();
}

void CPageConfigPublicContacts::OnEwsSettings()
{
    // The dialog holds m_settings by reference and writes it only when its OK succeeds.
    CPublicContactsEWS_DLG dialog(m_settings, this);
    if (RunModal(dialog) == IDOK)
        OnAddFolders();
}

void CPageConfigPublicContacts::OnRemove()
{
    int selected = m_list.GetCurSel();
    // A negative selection means nothing is selected; only a real selection is deleted.
    if (selected >= 0 && selected < m_list.EntryCount())
        m_list.DeleteSelected(TRUE);
    UpdateControls();
}

void CPageConfigPublicContacts::OnMove(int step)
{
    int selected = m_list.GetCurSel();
    int target = selected + step;
    // Example: with three folders and the last one (index 2) selected, Down gives target 3, which
    // is out of range, so nothing moves; Up gives 1.
    if (selected < 0 || selected >= m_list.EntryCount() || target < 0 || target >= m_list.EntryCount())
        return;
    // The text is copied before its entry is deleted, reinserted at the target, and the selection
    // follows it.
    std::string text = m_list.Entry(selected);
    m_list.DeleteString(selected);
    m_list.InsertString(target, text);
    m_list.SetCurSel(target);
}

void CPageConfigPublicContacts::WaitBetweenFolders() { UiWaitWithMessages(0, nullptr, kTestPauseMs); }

bool CPageConfigPublicContacts::TestFolders()
{
    UpdateData(TRUE);
    std::vector<std::string> folders = Folders();
    // Returns false with no message when the page is disabled or has no folders.
    if (!m_enabled || folders.empty())
        return false;
    PublicContactsSettingsBlock settings = m_settings;
    // The test uses a copy with the radio's kind, so m_settings is not changed by it.
    settings.type = m_transport == 1 ? 1 : 0;
    std::shared_ptr<IPubContacts> lookup = MakePubContacts(settings, 0);
    for (size_t i = 0; i < folders.size(); ++i) {
        // Each folder is selected and the pause lets the window repaint, so the user sees which
        // folder is being tried.
        m_list.SetCurSel(static_cast<int>(i));
        WaitBetweenFolders();
        std::u16string folder = velt::charset::Utf8ToUtf16(folders[i]);
        // A null lookup or any nonzero Test result stops at that folder. Folders are converted
        // from UTF-8 to UTF-16 for the lookup.
        if (!lookup || lookup->Test(folder.c_str()) != 0) {
            MessageBox(FormatString(kFolderFailed, folders[i]), "", MB_OK | MB_ICONEXCLAMATION);
            return false;
        }
    }
    // The selection is cleared only when every folder passed; a failure leaves the failing folder
    // selected.
    m_list.SetCurSel(-1);
    MessageBox(UiLoadString(kFoldersPassed), "", MB_OK | MB_ICONINFORMATION);
    return true;
}

void CPageConfigPublicContacts::SaveTelemetry() const
{
    callhome::CallItemsHolder values;
    values.Set("quorvel.pubcont.Enabled", m_enabled ? 1 : 0);
    // Disabled resets both type and mode. MAPI resets only mode. EWS records mode 0 as
    // autodiscovery and anything else as manual.
    if (!m_enabled) {
        values.Reset("quorvel.pubcont.Type", 1);
        values.Reset("quorvel.pubcont.Mode", 1);
    } else if (m_transport != 1) {
        values.Set("quorvel.pubcont.Type", "MAPI");
        values.Reset("quorvel.pubcont.Mode", 1);
    } else {
        values.Set("quorvel.pubcont.Type", "EWS");
        values.Set("quorvel.pubcont.Mode", m_settings.mode == 0 ? "EWS_AutoDis" : "EWS_Manual");
    }
    callhome::TheCallHome().SetValues(values);
}

/*
 * OnApply - the save. A page that could not read what is stored saves
 * nothing and says so; a save that fails keeps the sheet open with the
 * user's changes.
 */
BOOL CPageConfigPublicContacts::OnApply()
{
    // Nothing is written. Unlike a failed save, this path returns the base class's OnApply result
    // rather than FALSE.
    if (!readOk_) {
        ServiceLogError("CPageConfigPublicContacts::OnOK _ nothing saved: the stored public contacts could not be "
                        "read when the page opened");
        MessageBox(UiLoadString(kNothingSaved), "", MB_OK | MB_ICONEXCLAMATION);
        return CPropertyPage::OnApply();
    }
    // A data-exchange failure keeps the sheet open before anything is tested or saved.
    if (!UpdateData(TRUE))
        return FALSE;
    std::vector<std::string> folders = Folders();
    // The test result is not checked, so a failing folder is reported but the save still goes
    // ahead. An enabled page with no folders is saved as disabled.
    if (m_enabled && !folders.empty())
        TestFolders();
    else if (m_enabled)
        m_enabled = 0;
    bool saved = RunReported(this, "CPageConfigPublicContacts::OnOK", "saving public contacts from the database",
                             kSaveFailed, [&] {
                    Connect();
                    m_settings.type = m_transport == 1 ? 1 : 0;
                    ComPtr<IVeltDbTransactions> transactions;
                    // A failed QueryInterface is thrown as ComError, so RunReported logs its code
                    // and shows the save failure.
                    HRESULT hr = db_->GetDatabase()->QueryInterface(IID_IVeltDbTransactions, transactions.ReceiveVoid());
                    if (FAILED(hr))
                        throw ComError(hr);
                    // Folders, switch and settings go to SavePublicContacts in one call with the
                    // transactions object. Telemetry is handed over only when that call returns
                    // without throwing.
                    SavePublicContacts(db_->GetRulesDb(), db_->GetSettings(), transactions.Get(),
                                       PublicContactsSave{folders, m_enabled != 0, m_settings});
                    SaveTelemetry();
                });
    // FALSE keeps the sheet open with the user's edits still in the controls.
    return saved ? CPropertyPage::OnApply() : FALSE;
}
