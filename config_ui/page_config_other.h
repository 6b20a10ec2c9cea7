// page_config_other.h - the Other page: switches of the fax server and the
// debug mode (dialog template 135).
//
// Five switches live under "SOFTWARE\Veltcomm\zqserver_advanced", the debug
// mode ("Debug") under "SOFTWARE\Veltcomm\Quorvel\Config"; a value loads as
// on only when it is 1. OK writes all six as 0 or 1 (keys that cannot be
// opened are skipped). When the debug mode changed, the user is asked to
// restart the server's services (kServices, through CRestartMgr); on Yes the
// sheet is disabled while they are stopped and started again, and the
// progress bar (1111) steps on a 500 ms timer meanwhile.
#pragma once

#include "platform/ui/property_sheet.h"
#include "platform/ui/standard_controls.h"

class CPageConfigOther : public CPropertyPage {
public:
    static constexpr UINT IDD = 135;
    static constexpr int kAllowAll = 1078;
    static constexpr int kCheckAlso = 1058;
    static constexpr int kSameNumber = 1079;
    static constexpr int kDebug = 1083;
    static constexpr int kNoStoreSent = 1084;
    static constexpr int kNoStoreFailed = 1085;
    static constexpr int kProgress = 1111;
    static constexpr UINT_PTR kTimerId = 1;
    static constexpr UINT kTimerMs = 500;
    static constexpr const char *kAdvancedKey = "SOFTWARE\\Veltcomm\\zqserver_advanced";
    static constexpr const char *kConfigKey = "SOFTWARE\\Veltcomm\\Quorvel\\Config";
    static constexpr const char *kServices[3] = {"zqserver", "zqatt", "zqmta"};

    CPageConfigOther() : CPropertyPage(IDD) {}

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnApply() override;
    void OnTimer(UINT_PTR id) override;

    int m_allowAll = 0;
    int m_checkAlso = 0;
    int m_sameNumber = 0;
    int m_debug = 0;
    int m_noStoreSent = 0;
    int m_noStoreFailed = 0;
    int m_debugLoaded = 0;
    CProgressCtrl m_progress;
    UINT_PTR m_timer = 0;

private:
    void RestartServices();
};
