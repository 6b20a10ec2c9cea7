// page_config_load.h - how the configuration pages reach the MTA
// configuration of their sheet's server.
//
// LoadPageConfig loads the configuration object of the page's sheet
// (CSheetConfig::Config) for the sheet's server (remote name, or this
// machine) and returns it, or null when there is no sheet, no object or the
// load failed; with `localServer` it loads this machine's configuration
// whatever server the sheet edits. WarnConfigNotLoaded shows the warning for a failed load:
// string 301 for this machine, string 300 formatted with the server's name
// for a remote one. CancelSheet presses the sheet's Cancel button.
// SavePageConfig saves the object for the same server (1 or 0);
// WarnConfigNotSaved logs a failed save (naming the settings and the
// server, this machine with `localServer`) and shows the one warning of
// every page for it (kConfigNotSavedString); SavePageConfigOrWarn saves and
// warns when that fails. LoadPageConfigForSave loads for a page's OK: a
// load that fails there is logged the same way and shown as
// kConfigNotLoadedForSaveString, never taken as nothing to save. A page
// whose load or save failed at OK refuses its apply, so the sheet stays
// open with the user's changes. All calls on the UI thread.
#pragma once

#include "platform/ui/property_sheet.h"

class CMtaConfig;

constexpr bool kLocalServer = true;
// The warning every page shows when its settings could not be saved.
constexpr UINT kConfigNotSavedString = 315;
// The warning every page shows when the configuration it saves into could
// not be loaded at OK.
constexpr UINT kConfigNotLoadedForSaveString = 316;
CMtaConfig *LoadPageConfig(CPropertyPage *page, bool localServer = false);
BOOL SavePageConfig(CPropertyPage *page, CMtaConfig *config);
void WarnConfigNotLoaded(CPropertyPage *page);
void WarnConfigNotSaved(CPropertyPage *page, const char *settings, bool localServer = false);
// LogConfigNotSaved - the log line of WarnConfigNotSaved, with `why`
// appended (kNotLoadedReason, or "").
constexpr const char *kNotLoadedReason = ": the configuration could not be loaded";
void LogConfigNotSaved(CPropertyPage *page, const char *settings, bool localServer, const char *why);
BOOL SavePageConfigOrWarn(CPropertyPage *page, CMtaConfig *config, const char *settings);
void CancelSheet(CPropertyPage *page);
// LoadPageConfigForSave - LoadPageConfig at a page's OK; when the load
// fails, it is logged (naming `settings` and the server) and shown, and
// null returned: the page then refuses its apply.
CMtaConfig *LoadPageConfigForSave(CPropertyPage *page, const char *settings, bool localServer = false);
// LoadPageConfigOrCancel - LoadPageConfig for a page that opens; when the
// load fails, the warning is shown, the sheet cancelled and null returned.
CMtaConfig *LoadPageConfigOrCancel(CPropertyPage *page);

// ClampPages - a page count limited to 1..200.
inline int ClampPages(int pages)
{
    return pages < 1 ? 1 : (pages > 200 ? 200 : pages);
}
