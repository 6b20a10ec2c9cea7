// page_config_ocr_inbound.cpp - the inbound OCR page.
#include "config_ui/page_config_ocr_inbound.h"

#include "config_ui/page_config_load.h"
#include "platform/ui/data_exchange.h"
#include "service/config/mta_config.h"

namespace {

// The label of the scanned-pages count, enabled and disabled with it.
constexpr int kPagesLabel = 1091;

}  // namespace

CPageConfigOCRInbound::CPageConfigOCRInbound() : CPropertyPage(IDD)
{
    On(kOption1, BN_CLICKED, [this] { EnableScannedPages(); });
    On(kOption2, BN_CLICKED, [this] { EnableScannedPages(); });
}

void CPageConfigOCRInbound::DoDataExchange(CDataExchange *dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, kOption1, m_option1);
    DDX_Check(dx, kOption2, m_option2);
    DDX_Text(dx, kScannedPages, m_scannedPages);
    DDX_Control(dx, kSpin, m_spin);
}

BOOL CPageConfigOCRInbound::OnInitDialog()
{
    BOOL result = CPropertyPage::OnInitDialog();
    // The spin range matches the 1..200 that ClampPages enforces at OK.
    m_spin.SetRange32(1, 200);
    CMtaConfig *config = LoadPageConfigOrCancel(this);
    if (!config)
        return result;
    m_scannedPages = config->m_ocrScannedPages.load();
    m_option1 = config->m_ocrInboundOption1.load() ? 1 : 0;
    m_option2 = config->m_ocrInboundOption2.load() ? 1 : 0;
    UpdateData(FALSE);
    // EnableScannedPages reads the check states from the controls, so it must follow
    // UpdateData(FALSE).
    EnableScannedPages();
    return result;
}

void CPageConfigOCRInbound::EnableScannedPages()
{
    // The count is enabled while either box is checked.
    BOOL on = IsDlgButtonChecked(kOption1) || IsDlgButtonChecked(kOption2);
    for (int id : {kPagesLabel, kScannedPages, kSpin})
        if (CControl *control = GetDlgItem(id))
            control->EnableWindow(on);
}

// OnApply - the settings saved; a failed load or save keeps the sheet open.
BOOL CPageConfigOCRInbound::OnApply()
{
    if (!UpdateData(TRUE))
        return FALSE;
    // The count is clamped before the load: a typed 0 becomes 1 and 500 becomes 200.
    m_scannedPages = ClampPages(m_scannedPages);
    // Null means the failure was already logged and shown, and the sheet stays open.
    CMtaConfig *config = LoadPageConfigForSave(this, "inbound OCR");
    if (!config)
        return FALSE;
    config->m_ocrInboundOption1 = m_option1 ? 1 : 0;
    config->m_ocrInboundOption2 = m_option2 ? 1 : 0;
    config->m_ocrScannedPages = m_scannedPages;
    if (!SavePageConfigOrWarn(this, config, "inbound OCR"))
        return FALSE;
    return CPropertyPage::OnApply();
}
