// null_reports.h - CNullReports, the report generator that makes nothing:
// every operation fails (0). The application's stand-in until the gateway
// installs its own, and a base for test doubles that override what they
// record.
#pragma once

#include "service/reports_interface.h"

class CNullReports : public IReports {
public:
    [[nodiscard]] int CreateReport(int, const char16_t *, const char16_t *, const char16_t *, NotificationData *, const char *,
                     int) override
    {
        return 0;
    }
    [[nodiscard]] int CreateSmsReport(int, const char16_t *, const char16_t *, const char16_t *, const char16_t *,
                        const char16_t *, const char16_t *, const char *, int) override
    {
        return 0;
    }
    [[nodiscard]] int ContinueSmsSummaryReport(const char *, const char16_t *, const char16_t *, const char *, BOOL, int) override
    {
        return 0;
    }
    [[nodiscard]] int CreateSmsSummaryReport(const char16_t *, const char16_t *, const char16_t *, const char16_t *, int, int,
                               const char *) override
    {
        return 0;
    }
    [[nodiscard]] int CreateGenericReport(int, const char16_t *, const char16_t *, const char16_t *, const char16_t *,
                            const char16_t *) override
    {
        return 0;
    }
    [[nodiscard]] int createadminmessage(const char *, const char *, DWORD, const char *) override { return 0; }
    void SetInDir(const char *) override {}
    int LoadReportSettings(NotificationData *) override { return 0; }
};
