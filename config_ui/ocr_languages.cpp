// ocr_languages.cpp - the language selection dialog: entries, filter and
// the mask on OK.
#include "config_ui/ocr_languages.h"

#include "platform/ui/data_exchange.h"

#include <algorithm>
#include <cctype>

namespace {

// Each byte goes through unsigned char so std::tolower gets no negative value.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

COcrLanguages::COcrLanguages(OcrLanguageMask &mask, CDialog *parent) : CDialog(IDD, parent), mask_(mask)
{
    // Each change of the filter text rebuilds the list.
    On(kFilter, EN_CHANGE, [this] { OnFilterChange(); });
}

void COcrLanguages::DoDataExchange(CDataExchange *dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kList, m_list);
}

BOOL COcrLanguages::OnInitDialog()
{
    BOOL result = CDialog::OnInitDialog();
    // mask_ refers to the caller's mask, so this bit stays set there even when the dialog is
    // cancelled.
    if (!AnyLanguageSet(mask_))
        SetLanguageMaskBit(mask_, 0, true);
    entries_.clear();
    for (int bit = 0; bit < kOcrLanguageCount; ++bit) {
        std::string name = UiLoadString(LanguageNameString(bit));
        // Entries are pushed in bit order, so entries_[bit] is the entry of that bit; KeepChecks
        // indexes by the item data on this basis.
        entries_.push_back(Entry{bit, name, Lower(name), true, LanguageMaskBit(mask_, bit)});
    }
    FillList();
    return result;
}

void COcrLanguages::KeepChecks()
{
    for (int i = 0; i < m_list.GetCount(); ++i) {
        // Only the lines on show are read, so a hidden entry keeps the check it had before the
        // filter hid it.
        size_t bit = static_cast<size_t>(m_list.GetItemData(i));
        if (bit < entries_.size())
            entries_[bit].checked = m_list.GetCheck(i) != 0;
    }
}

void COcrLanguages::FillList()
{
    m_list.ResetContent();
    for (const Entry &e : entries_) {
        if (!e.shown)
            continue;
        // The index AddString returns is used for the item data and check, so the bit follows the
        // line even in a sorted list.
        int index = m_list.AddString(e.name);
        m_list.SetItemData(index, static_cast<DWORD_PTR>(e.bit));
        m_list.SetCheck(index, e.checked ? 1 : 0);
    }
}

void COcrLanguages::OnFilterChange()
{
    KeepChecks();
    std::string filter = Lower(GetDlgItemText(kFilter));
    for (Entry &e : entries_)
        e.shown = filter.empty() || e.lowerName.find(filter) != std::string::npos;
    FillList();
}

void COcrLanguages::OnOK()
{
    KeepChecks();
    // Checked entries hidden by the filter count too.
    bool any = std::any_of(entries_.begin(), entries_.end(), [](const Entry &e) { return e.checked; });
    if (!any) {
        MessageBox(UiLoadString(kNoneChecked), "", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // Every language bit is written, so unchecked languages are cleared; bits 123-127 are never
    // touched because the entries stop at bit 122.
    for (const Entry &e : entries_)
        SetLanguageMaskBit(mask_, e.bit, e.checked);
    EndDialog(IDOK);
}
