// page_config_public_contacts.h - the public-contacts page (dialog template
// 110): whether recipients are looked up in shared contact folders, which
// folders in which order, and whether they are reached as public folders
// or through web services.
//
// Opening connects to the server database, reads the folder list and the
// switch, and copies the settings block of the sheet's configuration (type
// 1 selects the web-services radio, 0 the public-folder radio). When any of
// that fails (the database: logged and shown as string 60010; the
// configuration: the pages' load warning), the page shows nothing and is
// read-only: its OK saves nothing and says so (string 60014), so what is
// stored is never replaced by what could not be read.
//
// Controls: the enable check box enables the list, the buttons and the
// radios; the web-services button (6) also needs that radio; Test (11)
// needs folders. Add (5) opens the folder tree (CPublicContactsListDlg) on
// the chosen kind and appends the folders checked there that are not
// listed yet (in any form: FolderPathMatches); the web-services button opens CPublicContactsEWS_DLG and on
// OK goes on to the folder tree; a radio click opens the dialog of its
// kind. Remove, Move up and Move down act on the selected folder. Test
// tries each folder in order with the lookup of the chosen kind and stops
// at the first failure (string 4170 with the folder), else shows 4171.
//
// OK: an enabled page tests its folders (the result does not stop the
// save), and without folders is saved as disabled; then the folder list,
// the switch and the settings block (with the chosen type) are saved as
// one unit of work (SavePublicContacts), and the telemetry values
// "quorvel.pubcont.*" are handed over. A failure is logged and shown as
// string 60011, nothing of the save is kept, and the sheet stays open with
// the user's changes.
#pragma once

#include "config_ui/dyn_list_box.h"
#include "platform/ui/property_sheet.h"
#include "service/db/public_contacts_settings.h"

#include <memory>
#include <string>
#include <vector>

class CDbConnection;
class CMtaConfig;
class IPubContacts;

class CPageConfigPublicContacts : public CPropertyPage {
public:
    static constexpr UINT IDD = 110;
    static constexpr int kAdd = 5;
    static constexpr int kEwsSettings = 6;
    static constexpr int kRemove = 8;
    static constexpr int kUp = 9;
    static constexpr int kDown = 10;
    static constexpr int kTest = 11;
    static constexpr int kEws = 1057;
    static constexpr int kEnabled = 1058;
    static constexpr int kMapi = 1059;
    static constexpr int kListLabel = 1103;
    static constexpr int kList = 1220;
    static constexpr UINT kReadFailed = 60010;
    static constexpr UINT kSaveFailed = 60011;
    static constexpr UINT kNothingSaved = 60014;
    static constexpr UINT kFolderFailed = 4170;
    static constexpr UINT kFoldersPassed = 4171;

    CPageConfigPublicContacts();
    ~CPageConfigPublicContacts() override;

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnApply() override;

    // The commands, by button.
    void OnAddFolders();
    void OnEwsSettings();
    void OnRemove();
    void OnMove(int step);
    void OnTransport();
    // TestFolders - button 11: true when every listed folder passed.
    bool TestFolders();
    void UpdateControls();

    // Folders - the listed folders, in order.
    std::vector<std::string> Folders() const;
    bool Connected() const { return db_ != nullptr; }
    // ReadOk - what is stored was read when the page opened (else the page
    // is read-only).
    bool ReadOk() const { return readOk_; }

    int m_enabled = 0;
    int m_transport = 0;  // radio index: 0 public folders, 1 web services
    PublicContactsSettingsBlock m_settings;
    CDynListBox m_list;

protected:
    // RunModal - runs one of the page's dialogs (tests drive them here).
    virtual INT_PTR RunModal(CDialog &dialog) { return dialog.DoModal(); }
    // LoadConfig - the sheet's configuration, loaded (null when it does not
    // load); tests that host the page elsewhere give their own.
    virtual CMtaConfig *LoadConfig();
    // WaitBetweenFolders - the pause before each folder test, while the
    // window keeps answering.
    virtual void WaitBetweenFolders();

private:
    // Connect - opens the database connection when there is none.
    void Connect();
    void SaveTelemetry() const;

    std::unique_ptr<CDbConnection> db_;
    bool readOk_ = false;
};
