// telemetry.h - what the service reports to the telemetry library.
//
// RegisterTelemetry declares the service's counters and registers the two
// callbacks: TelemetryCollect, which describes the installation (operating
// system, language, OCR languages) whenever the library asks, and
// TelemetryNotify, which turns a notification of the library into an
// administrator message through the report generator. AddTelemetryData
// reports, once at the main thread's start, how the service is configured.
#pragma once

#include "platform/telemetry/callhome.h"
#include "platform/telemetry/osfacts.h"
#include "service/app_components.h"
#include "service/status_list.h"

#include <string>

// The counters, in the order they are declared (the eight of the service,
// then the XML API submissions the SMS thread counts).
extern const char *const kTelemetryCounters[9];

// RegisterTelemetry - declare the counters and register the callbacks with
// the report generator as their user data. The result of InitMaster.
HRESULT RegisterTelemetry(IReports *reports);

// TelemetryCollect - the collect callback (registry and system only).
void TelemetryCollect(callhome::CallItemsHolder &holder, void *user);

// TelemetryNotify - the notification callback; `user` is the IReports.
// Its texts are the string resources 60000 to 60005 (SetTelemetryStrings).
void TelemetryNotify(const callhome::CallNotification &notification, void *user);
void SetTelemetryStrings(StringLoader loader);

// The configuration facts that AddTelemetryData reports.
struct TelemetryConfigFacts {
    int archiveEnabled = 0;
    int archiverEnabled = 0;
    std::string archiveStoreType;  // "JET", "Firebird", "SQL" or "UKN"
    int installMode = 0;
    int publicContactsEnabled = 0;
    int publicContactsType = 0;    // 0 MAPI, 1 EWS
    int ewsDiscovery = 0;          // 0 automatic, 1 manual
    int userMode = 0;
};

// AddTelemetryData - hand the configuration facts over (SetValues) and, in
// install mode 1, the directory's Exchange server versions. E_FAIL when the
// Exchange list was not asked for, else the result of reading it.
HRESULT AddTelemetryData(const TelemetryConfigFacts &facts);

// The formatting rules, for the callbacks and their tests.
std::string OcrLanguagesText(const BYTE *languages /* 16 bytes or null */, const DWORD *languageSet);
std::string OsVersionText(const OsVersionFacts &facts);
std::string ServicePackText(const OsVersionFacts &facts);
const char *UserModeText(int userMode);
// ReadExchangeServers - "|<version>" for every Exchange server of the directory.
HRESULT ReadExchangeServers(std::string &list);
