// mapi_error_dlg.cpp - the folder-session error text with its help link.
#include "config_ui/mapi_error_dlg.h"

#include "config_ui/page_checks.h"
#include "platform/ui/data_exchange.h"
#include "platform/ui/shell_open.h"

CMapiErrorDlg::CMapiErrorDlg(const std::string &error, CDialog *parent)
    : CDialog(IDD, parent),
      Opener([](const std::string &target) { return ShellOpen(target) != FALSE; }),
      error_(error)
{
    // The text control's link notification is routed to OnLink.
    On(kText, EN_LINK, [this] { OnLink(); });
}

void CMapiErrorDlg::DoDataExchange(CDataExchange *dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kText, m_text);
}

BOOL CMapiErrorDlg::OnInitDialog()
{
    BOOL result = CDialog::OnInitDialog();
    std::string text = FormatString(kMessageString, error_) + " ";
    std::string link = UiLoadString(kLinkString);
    // The link begins right after the message and its blank; for example a 10-character message
    // gives start 11, so the range covers only the link string and not the closing period.
    int start = static_cast<int>(text.size());
    m_text.SetWindowText(text + link + ".");
    m_text.AddLink(start, start + static_cast<int>(link.size()));
    m_text.SetBackgroundColor(GetSysColor(COLOR_BTNFACE));
    return result;
}

void CMapiErrorDlg::OnLink()
{
    // A cleared Opener makes a click do nothing; its result is not used.
    if (Opener)
        Opener(m_text.ClickedLink());
}
