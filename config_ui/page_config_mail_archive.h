// page_config_mail_archive.h - the mail-archive page: which items are also sent to a mail-archive address
// (dialog template 104). The sheet (sheet_config.h) embeds it; until the
// page edits settings of its own it shows its template's controls.
#pragma once

#include "platform/ui/property_sheet.h"

class CPageConfigMailArchive : public CPropertyPage {
public:
    static constexpr UINT IDD = 104;
    CPageConfigMailArchive() : CPropertyPage(IDD) {}
};
