// page_config_archiving.h - the archiving page: archiving into a database
// store and into the archiver, with their file format (dialog template
// 108).
//
// The page works with the archive configuration library
// (archive_config_library.h): opening initialises it with this page as the
// owner of its dialogs, takes the two switches from the records it reports
// (the database store's and the archiver's "enabled"), shows the store's
// name and type ("<error>" for both when the library cannot report) and
// the format (IZQ_DLE_altfrmt, 2 when the alternate-format flag is off).
// Switching a store on that is not configured opens its configuration
// dialog, as do the buttons 1238 (database store) and 1248 (archiver).
//
// Apply keeps the user on the page and opens the configuration of a
// switched-on store that is not configured; a configuration that cannot
// be loaded or saved is shown and keeps the sheet open, before the library
// changes anything. Otherwise it saves the
// alternate-format flag and the format (the loaded one when none is
// selected), reports the switches to telemetry, records them in the
// library and closes it, then asks (string 303) whether to restart the
// archiving service: Yes restarts it under the progress dialog
// (archive_service_restart.h), No shows string 302. Cancel closes the
// library too. UI thread only.
#pragma once

#include "config_ui/archive_config_library.h"
#include "config_ui/archive_service_restart.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/standard_controls.h"

#include <functional>
#include <string>

class CPageConfigArchiving : public CPropertyPage {
public:
    static constexpr UINT IDD = 108;
    static constexpr int kFormat = 1246;
    static constexpr int kFormatLabel = 1247;
    static constexpr int kDatabase = 1241;
    static constexpr int kArchiver = 1099;
    static constexpr int kAlternate = 1245;
    static constexpr int kStoreName = 1240;
    static constexpr int kStoreType = 1239;
    static constexpr int kConfigureStore = 1238;
    static constexpr int kConfigureArchiver = 1248;
    static constexpr UINT kNotRestarted = 302;
    static constexpr UINT kAskRestart = 303;
    static constexpr const char *kProduct = "QuorvelArchive";
    static constexpr const char *kNoInformation = "<error>";

    CPageConfigArchiving() : CPropertyPage(IDD) {}
    ~CPageConfigArchiving() override;

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnApply() override;
    void OnReset() override;

    // StoreTypeText - the text of a store type code (strings 1200 to 1203).
    static std::string StoreTypeText(DWORD type);

    CComboBox m_format;
    int m_formatIndex = -1;
    int m_database = 0;
    int m_archiver = 0;
    int m_alternate = 0;
    std::string m_storeName;
    std::string m_storeType;
    ArchiveConfigHandle m_library = nullptr;
    BOOL m_libraryReady = FALSE;
    // m_restart - the restart Yes runs (tests give it their timing).
    std::function<ServiceRestartResult(CDialog *owner)> m_restart = [](CDialog *owner) {
        return RestartArchivingService(owner);
    };

private:
    void RefreshStoreTexts();
    void OnDatabase();
    void OnArchiver();
    void OnAlternate();
    void ConfigureStore();
    void ConfigureArchiver();
    void ReportTelemetry();
    void CloseLibrary();
    void EnableControls(std::initializer_list<int> ids, BOOL enable);

    const ArchiveConfigExports &lib_ = ArchiveConfigLibrary();
};
