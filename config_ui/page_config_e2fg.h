// page_config_e2fg.h - the e-mail-to-fax gateway page: how result e-mail
// leaves the server (dialog template 105). The sheet embeds it and, when the
// POP3 connector page is shown too, hands it that page (the test e-mail
// takes the POP3 account from it).
#pragma once

#include "platform/ui/property_sheet.h"

class CPageConfigPOP3Connector;

class CPageConfigE2FG : public CPropertyPage {
public:
    static constexpr UINT IDD = 105;
    CPageConfigE2FG() : CPropertyPage(IDD) {}
    // SetPop3Page - the POP3 connector page of the same sheet (null: none).
    void SetPop3Page(CPageConfigPOP3Connector *page) { pop3Page_ = page; }
    CPageConfigPOP3Connector *Pop3Page() const { return pop3Page_; }

private:
    CPageConfigPOP3Connector *pop3Page_ = nullptr;
};
