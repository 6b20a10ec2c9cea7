// page_config_ocr_outbound.cpp - the outbound OCR page.
#include "config_ui/page_config_ocr_outbound.h"

#include "config_ui/page_config_load.h"
#include "platform/ui/data_exchange.h"
#include "platform/ui/folder_dialog.h"
#include "service/config/mta_config.h"

#include <filesystem>
#include <system_error>

namespace {

constexpr int kLimitLabel = 1091;
// Shown when the configuration holds both a page limit and flags of 0.
constexpr int kDefaultPageLimit = 5;

// An empty path is never a folder; the error_code overload makes an unreadable path give false
// instead of throwing.
bool IsFolder(const std::string &path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace

CPageConfigOCROutbound::CPageConfigOCROutbound() : CPropertyPage(IDD)
{
    On(kEnable, BN_CLICKED, [this] { EnableControls(); });
    // The browse button opens the folder chooser.
    On(kBrowse, BN_CLICKED, [this] { OnBrowse(); });
}

void CPageConfigOCROutbound::DoDataExchange(CDataExchange *dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, kEnable, m_enable);
    DDX_Text(dx, kPageLimit, m_pageLimit);
    DDX_Text(dx, kPath, m_path);
    DDX_Control(dx, kSpin, m_spin);
}

BOOL CPageConfigOCROutbound::OnInitDialog()
{
    BOOL result = CPropertyPage::OnInitDialog();
    m_spin.SetRange32(1, 200);
    CMtaConfig *config = LoadPageConfigOrCancel(this);
    if (!config)
        return result;
    m_pageLimit = config->m_ocrOutboundMaxPages.load();
    m_enable = config->m_ocrOutboundFlags.load() ? 1 : 0;
    m_path = config->GetOcrOutboundPath();
    // The default is shown only when both values are 0; a limit of 0 with the flags set is shown
    // as 0.
    if (m_pageLimit == 0 && config->m_ocrOutboundFlags.load() == 0)
        m_pageLimit = kDefaultPageLimit;
    UpdateData(FALSE);
    EnableControls();
    return result;
}

void CPageConfigOCROutbound::EnableControls()
{
    BOOL on = IsDlgButtonChecked(kEnable);
    // The page limit, its spin control, the folder, the browse button and both labels follow the
    // enable box.
    for (int id : {kPathLabel, kLimitLabel, kPageLimit, kPath, kBrowse, kSpin})
        if (CControl *control = GetDlgItem(id))
            control->EnableWindow(on);
}

void CPageConfigOCROutbound::OnBrowse()
{
    // The chooser starts at the text now in the folder field, not at m_path.
    std::optional<std::string> chosen =
        UiBrowseForFolder(this, UiLoadString(kBrowseTitle), GetDlgItemText(kPath));
    // Only a chosen folder that exists replaces the field; otherwise the field keeps what it had.
    if (chosen && IsFolder(*chosen))
        SetDlgItemText(kPath, *chosen);
}

BOOL CPageConfigOCROutbound::OnKillActive()
{
    if (!CPropertyPage::OnKillActive())
        return FALSE;
    // The enable box and folder are checked as last read into m_enable and m_path.
    if (m_enable && !IsFolder(m_path)) {
        MessageBox(UiLoadString(kNoFolder), "", MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    return TRUE;
}

// OnApply - the settings saved; a failed save keeps the sheet open.
BOOL CPageConfigOCROutbound::OnApply()
{
    if (!UpdateData(TRUE))
        return FALSE;
    // Clamped before the load: for example, 0 becomes 1 and 250 becomes 200.
    m_pageLimit = ClampPages(m_pageLimit);
    // A configuration that does not load keeps the sheet open with the
    // user's settings.
    CMtaConfig *config = LoadPageConfig(this);
    if (!config) {
        // false names the sheet's server in the log, and kNotLoadedReason gives the reason.
        LogConfigNotSaved(this, "outbound OCR", false, kNotLoadedReason);
        MessageBox("Error", "", MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    config->m_ocrOutboundMaxPages = m_pageLimit;
    config->m_ocrOutboundFlags = m_enable ? 1 : 0;
    config->SetOcrOutboundPath(m_path.c_str());
    // A failed save has already been warned of, and the sheet stays open.
    if (!SavePageConfigOrWarn(this, config, "outbound OCR"))
        return FALSE;
    return CPropertyPage::OnApply();
}
