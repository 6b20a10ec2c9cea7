// mapi_error_dlg.h - the dialog that shows why the public-folder session
// could not be started (dialog template 159).
//
// Its read-only text is string 58225 formatted with the error, a blank,
// string 58224 (an address, shown as a link) and a period, on the dialog's
// face colour. A click on the link opens the address with the desktop's
// opener (Opener, replaceable for tests). OK closes the dialog.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/standard_controls.h"

#include <functional>
#include <string>

class CMapiErrorDlg : public CDialog {
public:
    static constexpr UINT IDD = 159;
    static constexpr int kText = 1000;
    static constexpr UINT kMessageString = 58225;
    static constexpr UINT kLinkString = 58224;

    CMapiErrorDlg(const std::string &error, CDialog *parent);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;

    CRichEditCtrl m_text;
    // Opener - opens the link's address (the desktop's opener by default).
    std::function<bool(const std::string &)> Opener;

private:
    void OnLink();
    std::string error_;
};
