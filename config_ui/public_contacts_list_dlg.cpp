// public_contacts_list_dlg.cpp - the folder tree: filling it from the
// lookup, the check marks and the chosen paths.
#include "config_ui/public_contacts_list_dlg.h"

#include "config_ui/mapi_error_dlg.h"
#include "gateway/pub_contacts.h"
#include "platform/ui/data_exchange.h"
#include "platform/unicode/utf8.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Item data: the index into paths_ plus one; the high bit once the
// item's sub-folders were read.
constexpr DWORD_PTR kChildrenRead = DWORD_PTR(1) << (sizeof(DWORD_PTR) * 8 - 1);

}  // namespace

namespace {

// WithoutLeadingSeparators - a path without the separators it starts with.
std::string WithoutLeadingSeparators(const std::string &path)
{
    // Strips every leading backslash, so \\Company and Company both become Company; a path made
    // only of separators gives the empty string.
    size_t first = path.find_first_not_of('\\');
    return first == std::string::npos ? std::string() : path.substr(first);
}

}  // namespace

bool FolderPathMatches(const std::string &chosenPath, const std::string &folderPath)
{
    std::string chosen = WithoutLeadingSeparators(chosenPath), path = WithoutLeadingSeparators(folderPath);
    // An empty folder path (the root, or separators only) never matches, not even an empty chosen
    // path.
    if (path.empty())
        return false;
    if (chosen == path)
        return true;
    // Example: chosen \X\Company\Contacts against folder \\Company\Contacts strips to
    // X\Company\Contacts (18 chars) and Company\Contacts (16); the tail matches and chosen[1] is a
    // backslash, so it matches. Against folder pany\Contacts the tail also matches, but the char
    // before is 'm', so it does not.
    return chosen.size() > path.size() && chosen.compare(chosen.size() - path.size(), path.size(), path) == 0 &&
           chosen[chosen.size() - path.size() - 1] == '\\';
}

CPublicContactsListDlg::CPublicContactsListDlg(const PublicContactsSettingsBlock &settings, CDialog *parent)
    : CDialog(IDD, parent), settings_(settings), lookup_(MakePubContacts(settings, 0))
{
    On(kTree, NM_CLICK, [this] { OnClick(); });
    On(kTree, TVN_KEYDOWN, [this] { OnKey(); });
    On(kTree, TVN_ITEMEXPANDING, [this] { OnExpanding(); });
}

CPublicContactsListDlg::~CPublicContactsListDlg() = default;

void CPublicContactsListDlg::DoDataExchange(CDataExchange *dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kTree, m_tree);
}

BOOL CPublicContactsListDlg::OnInitDialog()
{
    BOOL result = CDialog::OnInitDialog();
    // Type 0 needs the folder session before the lookup can read; other types go straight to
    // filling the tree.
    if (settings_.type == 0) {
        char text[64];
        HRESULT hr = StartFolderSession();
        if (FAILED(hr)) {
            std::snprintf(text, sizeof text, "ERROR: MAPIInitialize, hr=%#x", static_cast<unsigned>(hr));
            ShowSessionError(text);
            // A session that cannot start ends the dialog before any folder is read.
            EndDialog(IDCANCEL);
            return result;
        }
        // The prompt is tried only when the default logon fails, and hr then holds the prompt's
        // failure, which is what the box shows; either way the tree is still filled.
        if (FAILED(LogOnFolderSession(kLogonDefault)) && FAILED(hr = LogOnFolderSession(kLogonWithUi))) {
            std::snprintf(text, sizeof text, "ERROR: MAPILogonEx, hr=%#x\n", static_cast<unsigned>(hr));
            MessageBox(text, "", MB_OK | MB_ICONEXCLAMATION);
        }
    }
    AddChildren(TVI_ROOT);
    return result;
}

void CPublicContactsListDlg::ShowSessionError(const std::string &text)
{
    CMapiErrorDlg error(text, this);
    error.DoModal();
}

std::string CPublicContactsListDlg::PathOf(HTREEITEM item) const
{
    // The flag bit is masked off before the rest is used as a one-based index; 0 or an
    // out-of-range value gives the empty path.
    size_t index = static_cast<size_t>(m_tree.GetItemData(item) & ~kChildrenRead);
    return index >= 1 && index <= paths_.size() ? paths_[index - 1] : std::string();
}

HTREEITEM CPublicContactsListDlg::FindItem(const std::string &path) const
{
    // Depth-first search over every inserted item: each popped handle starts a run of siblings,
    // and each sibling's first child is pushed (a null child ends its run at once).
    std::vector<HTREEITEM> pending{m_tree.GetRootItem()};
    while (!pending.empty()) {
        HTREEITEM item = pending.back();
        pending.pop_back();
        for (; item; item = m_tree.GetNextSiblingItem(item)) {
            if (PathOf(item) == path)
                return item;
            pending.push_back(m_tree.GetChildItem(item));
        }
    }
    return 0;
}

void CPublicContactsListDlg::AddChildren(HTREEITEM item)
{
    if (!lookup_)
        return;
    // The root has no item data; other items get the flag before the read, so a failed or empty
    // read is not tried again on a later expand.
    if (item != TVI_ROOT) {
        DWORD_PTR data = m_tree.GetItemData(item);
        if (data & kChildrenRead)
            return;
        m_tree.SetItemData(item, data | kChildrenRead);
    }
    // The root's children get two separators before the name (\\Company), and their children one
    // more level (\\Company\Contacts).
    std::string parent = item == TVI_ROOT ? std::string(kRoot) : PathOf(item);
    std::vector<std::u16string> names;
    std::u16string query = velt::charset::Utf8ToUtf16(parent);
    // On a negative result the item keeps no children; names go to UTF-16 for the query and back
    // to UTF-8 for the labels.
    if (lookup_->GetSubFolders(query.c_str(), names) < 0)
        return;
    for (const std::u16string &wide : names) {
        std::string name = velt::charset::Utf16ToUtf8(wide);
        std::string path = parent + "\\" + name;
        HTREEITEM child = m_tree.InsertItem(name, item);
        paths_.push_back(path);
        // paths_ only grows, so the item data is the one-based index of the path just pushed, with
        // the flag bit clear.
        m_tree.SetItemData(child, paths_.size());
        // A folder is checked when any chosen path names it, so the page's earlier choice shows as
        // each level is loaded.
        bool chosen = std::any_of(m_chosen.begin(), m_chosen.end(),
                                  [&](const std::string &c) { return FolderPathMatches(c, path); });
        m_tree.SetStateImage(child, chosen ? kChecked : kUnchecked);
    }
}

void CPublicContactsListDlg::Toggle(HTREEITEM item)
{
    m_tree.SelectItem(item);
    // Any state image other than checked becomes checked.
    m_tree.SetStateImage(item, m_tree.GetStateImage(item) == kChecked ? kUnchecked : kChecked);
}

void CPublicContactsListDlg::OnClick()
{
    // Only a click on the state image toggles.
    if (m_tree.ClickedStateImage())
        Toggle(m_tree.ClickedItem());
}

void CPublicContactsListDlg::OnKey()
{
    if (m_tree.LastKey() == VK_SPACE && m_tree.GetSelectedItem())
        Toggle(m_tree.GetSelectedItem());
}

void CPublicContactsListDlg::OnExpanding()
{
    AddChildren(m_tree.ExpandingItem());
}

void CPublicContactsListDlg::OnOK()
{
    // Only items loaded into the tree are collected, so a chosen path whose folder was never
    // loaded is not kept.
    m_chosen.clear();
    // Depth first from the root, so a folder comes before its sub-folders.
    std::function<void(HTREEITEM)> walk = [&](HTREEITEM item) {
        for (; item; item = m_tree.GetNextSiblingItem(item)) {
            if (m_tree.GetStateImage(item) == kChecked)
                m_chosen.push_back(PathOf(item));
            walk(m_tree.GetChildItem(item));
        }
    };
    walk(m_tree.GetRootItem());
    CDialog::OnOK();
}
