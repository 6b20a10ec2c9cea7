// page_config_cover_pages.cpp - the cover-pages page.
#include "config_ui/page_config_cover_pages.h"

#include "config_ui/page_config_load.h"
#include "platform/ui/data_exchange.h"
#include "service/config/mta_config.h"

// Entries 0 and 1 form the short list and entries 2 to 7 the long list. Codes repeat across the
// table, so the selection below is made by code within the list actually shown.
const CPageConfigCoverPages::Conversion CPageConfigCoverPages::kConversions[8] = {
    {"HTML -> Plain Text", 0},
    {"Plain Text -> HTML", 1},
    {"HTML -> Rich Text -> Plain Text", 4},
    {"HTML -> Plain Text -> Rich Text", 0},
    {"Rich Text -> HTML -> Plain Text", 5},
    {"Rich Text -> Plain Text -> HTML", 2},
    {"Plain Text -> HTML -> Rich Text", 1},
    {"Plain Text -> Rich Text -> HTML", 3},
};

void CPageConfigCoverPages::DoDataExchange(CDataExchange *dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, kConversion, m_conversion);
}

BOOL CPageConfigCoverPages::OnInitDialog()
{
    BOOL result = CPropertyPage::OnInitDialog();
    CMtaConfig *config = LoadPageConfigOrCancel(this);
    if (!config)
        return result;
    bool longList = config->m_enableRtfCoverPages.load() != 0;
    // The range is half-open: the long list covers indexes 2 to 7 and the short list indexes 0 and
    // 1.
    size_t first = longList ? 2 : 0, last = longList ? 8 : 2;
    for (size_t i = first; i < last; ++i) {
        int index = m_conversion.AddString(kConversions[i].text);
        m_conversion.SetItemData(index, static_cast<DWORD_PTR>(kConversions[i].code));
    }
    LONG stored = config->m_preferredFormat.load();
    // The first item whose code matches is selected. For example, with the long list and stored
    // code 1, the codes shown are 4, 0, 5, 2, 1, 3, so combo index 4 is selected. If no code
    // matches, nothing is selected.
    for (int i = 0; i < m_conversion.GetCount(); ++i)
        if (static_cast<LONG>(m_conversion.GetItemData(i)) == stored) {
            m_conversion.SetCurSel(i);
            break;
        }
    return result;
}

// OnApply - the chosen conversion saved; a failed load or save keeps the
// sheet open.
BOOL CPageConfigCoverPages::OnApply()
{
    if (!UpdateData(TRUE))
        return FALSE;
    CMtaConfig *config = LoadPageConfigForSave(this, "cover-pages");
    if (!config)
        return FALSE;
    int sel = m_conversion.GetCurSel();
    // With no selection, code 0 is saved.
    config->m_preferredFormat = sel >= 0 ? static_cast<LONG>(m_conversion.GetItemData(sel)) : 0;
    if (!SavePageConfigOrWarn(this, config, "cover-pages"))
        return FALSE;
    return CPropertyPage::OnApply();
}
