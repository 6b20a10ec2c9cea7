// page_config_public_contacts.h - the public-contacts page: folders and web-services settings
// (dialog template 110). The sheet (sheet_config.h) embeds it; until the
// page edits settings of its own it shows its template's controls.
#pragma once

#include "platform/ui/property_sheet.h"

class CPageConfigPublicContacts : public CPropertyPage {
public:
    static constexpr UINT IDD = 110;
    CPageConfigPublicContacts() : CPropertyPage(IDD) {}
};
