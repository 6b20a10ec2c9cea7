// page_config_mail_archive.cpp - the mail-archive page.
#include "config_ui/page_config_mail_archive.h"

#include "config_ui/archive_formats.h"
#include "config_ui/page_config_load.h"
#include "platform/ui/data_exchange.h"
#include "service/config/mta_config.h"

// Each check box exchanges 0 or 1, and the combo box is attached as a control rather than a value,
// so the selected format is read from m_format itself.
void CPageConfigMailArchive::DoDataExchange(CDataExchange *dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, kFormat, m_format);
    DDX_Check(dx, kReceived, m_received);
    DDX_Check(dx, kSent, m_sent);
    DDX_Check(dx, kSms, m_sms);
    DDX_Check(dx, kOtherFormat, m_otherFormat);
    DDX_Text(dx, kAddress, m_address);
}

BOOL CPageConfigMailArchive::OnInitDialog()
{
    BOOL result = CPropertyPage::OnInitDialog();
    FillArchiveFormats(m_format, true);
    // The first entry is selected before the load, so a page whose load fails still shows a
    // selection.
    m_format.SetCurSel(0);
    // A click on any of the four boxes re-evaluates which controls are enabled.
    for (int id : {kReceived, kSent, kSms, kOtherFormat})
        On(id, BN_CLICKED, [this] { UpdateEnabledStates(); });

    // When the load fails, the warning has been shown and the sheet cancelled; the page returns
    // with its controls unfilled.
    CMtaConfig *config = LoadPageConfigOrCancel(this);
    if (!config)
        return result;
    m_received = config->m_mailArchiveOption1.load() ? 1 : 0;
    m_sent = config->m_mailArchiveOption2.load() ? 1 : 0;
    m_sms = config->m_mailArchiveOption3.load() ? 1 : 0;
    m_otherFormat = config->m_mailArchiveOption4.load() ? 1 : 0;
    m_address = config->GetMailArchiveAddress();
    // The stored format is selected only when the send-in-another-format box is on; otherwise
    // kArchiveFormatDefault is shown.
    SelectArchiveFormat(m_format, m_otherFormat ? config->m_mailArchiveAltFormat.load() : kArchiveFormatDefault);
    // The members are written to the controls before UpdateEnabledStates, because that reads them
    // back with UpdateData(TRUE); in the other order it would read unfilled controls.
    UpdateData(FALSE);
    UpdateEnabledStates();
    return result;
}

/*
 * UpdateEnabledStates - the address and the format matter only when some
 * item goes to the archive; the format only when sent in another format.
 */
void CPageConfigMailArchive::UpdateEnabledStates()
{
    UpdateData(TRUE);
    BOOL any = AnyItemArchived() ? TRUE : FALSE;
    for (int id : {kAddressLabel, kAddressNote, kAddress, kOtherFormat})
        if (CControl *c = GetDlgItem(id))
            c->EnableWindow(any);
    CControl *other = GetDlgItem(kOtherFormat);
    // The format needs the send-in-another-format box checked and also enabled. For example, with
    // Received and the box both on, everything is enabled; clearing Received disables the box and
    // the format, though m_otherFormat stays 1.
    BOOL format = m_otherFormat && other && other->IsWindowEnabled() ? TRUE : FALSE;
    for (int id : {kFormatLabel, kFormat})
        if (CControl *c = GetDlgItem(id))
            c->EnableWindow(format);
}

BOOL CPageConfigMailArchive::OnKillActive()
{
    if (!UpdateData(TRUE))
        return FALSE;
    // With no item archived, the address is not checked at all.
    if (!AnyItemArchived())
        return CPropertyPage::OnKillActive();
    if (IsValidArchiveAddress(m_address))
        return TRUE;
    MessageBox(UiLoadString(kInvalidAddress), "", MB_OK | MB_ICONEXCLAMATION);
    if (auto *edit = GetDlgItemAs<CEdit>(kAddress)) {
        GotoDlgCtrl(edit);
        edit->SetSel(0, -1);
    }
    return FALSE;
}

// OnApply - the settings saved; a failed load or save keeps the sheet open.
BOOL CPageConfigMailArchive::OnApply()
{
    if (!UpdateData(TRUE))
        return FALSE;
    // The configuration is loaded again at OK rather than kept from opening. Null means the
    // failure was already logged and shown, and the apply is refused.
    CMtaConfig *config = LoadPageConfigForSave(this, "mail-archive");
    if (!config)
        return FALSE;
    config->m_mailArchiveOption1 = m_received ? 1 : 0;
    config->m_mailArchiveOption2 = m_sent ? 1 : 0;
    config->m_mailArchiveOption3 = m_sms ? 1 : 0;
    config->m_mailArchiveOption4 = m_otherFormat ? 1 : 0;
    // When nothing is selected, the format just loaded is kept.
    config->m_mailArchiveAltFormat = SelectedArchiveFormat(m_format, config->m_mailArchiveAltFormat.load());
    config->SetMailArchiveAddress(m_address.c_str());
    if (!SavePageConfigOrWarn(this, config, "mail-archive"))
        return FALSE;
    return CPropertyPage::OnApply();
}
