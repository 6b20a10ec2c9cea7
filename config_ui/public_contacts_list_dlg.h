// public_contacts_list_dlg.h - the folder tree of the public-contacts page
// (dialog template 155): the shared contact folders of the chosen kind,
// each with a check mark, for choosing which folders are searched.
//
// The dialog makes its own lookup for the settings' type (0 public folders,
// 1 web services; gateway/pub_contacts.h). For the public-folder kind it
// first starts the folder session and logs on (always possible here: the
// folders are local): a session that cannot be started shows CMapiErrorDlg
// ("ERROR: MAPIInitialize, hr=...") and ends the dialog; a logon that fails
// with the default profile (kLogonDefault) is tried again with the logon
// prompt (kLogonWithUi), and a second failure is shown in a message box
// ("ERROR: MAPILogonEx, hr=..."). The tree is filled from the root "\" through the lookup's
// GetSubFolders; every folder's path is "<parent path>\<name>", from the
// root's "\" (so "\\Company", "\\Company\Contacts": the one form the page
// stores); an item's sub-folders are read when it is first opened. An item is checked when a chosen path matches it
// (FolderPathMatches). A click on the check mark, or Space on the current
// item, toggles it. OK collects the path of every checked item, walking the
// tree from the root, into m_chosen.
//
// m_chosen: the page's folders before the run, the checked folders after
// OK. All calls on the UI thread.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/standard_controls.h"
#include "service/db/public_contacts_settings.h"

#include <memory>
#include <string>
#include <vector>

class IPubContacts;

// FolderPathMatches - a chosen folder path names the tree folder at
// `folderPath`: without the separators they start with, the two are equal,
// or the chosen path ends with "\" followed by the folder's (a longer
// root). So a stored path matches whatever number of separators it starts
// with. A chosen path that only begins with the folder's does not match.
bool FolderPathMatches(const std::string &chosenPath, const std::string &folderPath);

class CPublicContactsListDlg : public CDialog {
public:
    static constexpr UINT IDD = 155;
    static constexpr int kTree = 1000;
    // State images of the tree: not checked, checked.
    static constexpr int kUnchecked = 1;
    static constexpr int kChecked = 3;
    static constexpr const char *kRoot = "\\";

    CPublicContactsListDlg(const PublicContactsSettingsBlock &settings, CDialog *parent);
    ~CPublicContactsListDlg() override;

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override;

    // PathOf - the folder path of a tree item.
    std::string PathOf(HTREEITEM item) const;
    // FindItem - the shown item with that path (0 when none).
    HTREEITEM FindItem(const std::string &path) const;

    std::vector<std::string> m_chosen;
    CTreeCtrl m_tree;

    static constexpr DWORD kLogonDefault = 0x60;
    static constexpr DWORD kLogonWithUi = 0x61;

protected:
    // StartFolderSession / LogOnFolderSession - start the public-folder
    // session, and log on to it with the flags: 0, or the failure's code.
    // The folders are local, so both always succeed here.
    virtual HRESULT StartFolderSession() { return S_OK; }
    virtual HRESULT LogOnFolderSession(DWORD flags)
    {
        (void)flags;
        return S_OK;
    }
    // ShowSessionError - the error dialog, modal.
    virtual void ShowSessionError(const std::string &text);

private:
    // AddChildren - the sub-folders of `item` (TVI_ROOT: the root), once.
    void AddChildren(HTREEITEM item);
    void Toggle(HTREEITEM item);
    void OnClick();
    void OnKey();
    void OnExpanding();

    PublicContactsSettingsBlock settings_;
    std::shared_ptr<IPubContacts> lookup_;
    std::vector<std::string> paths_;  // by item data - 1
};
