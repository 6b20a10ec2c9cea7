// sim_config.h - the GSM simulator's settings and how they are read from
// "zqsmscomms.xml" (format: gsm_simulator_control.h).
#pragma once

#include "sms/gsm_services_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gsmsim {

struct SimLine {
    std::string id, name, status, international;
    uint32_t initDelayMs = 0;
    uint32_t initError = 0;
};

struct SimRule {
    std::string pattern;
    uint32_t result = 0;  // GSM_SIM_* of gsm_simulator_control.h
    uint32_t code = 0;
    uint32_t delayMs = 0;
};

struct SimSettings {
    bool enabled = false;
    std::string serviceName = "Simulated GSM";
    bool multiLine = false;
    uint32_t routingMode = 0;
    uint32_t partLength = 160;
    bool autoRoute = false;
    uint32_t routeLifetimeMinutes = 1440;
    bool neverUnicode = false;
    bool firstParagraph = false;
    bool signature = false;
    std::string signaturePosition = "after";
    std::string signatureField;
    std::string summary;
    std::vector<SimLine> lines;  // never empty after ReadSettings
    std::vector<SimRule> rules;
    std::string inbox, outbox;
};

// ProgramFolder - VELT_PROGRAM_DIR, else the executable's folder.
std::string ProgramFolder();

// ReadSettings - read `path` into `out`. GSM_OK when read, GSM_ERR_DISABLED
// when the file is missing (defaults, engine disabled), GSM_ERR_MALFORMED_XML
// when it cannot be parsed (defaults). Unknown result kinds are skipped.
uint32_t ReadSettings(const std::string &path, SimSettings &out);

// IsCriticalChange - whether going from `a` to `b` needs a restart.
bool IsCriticalChange(const SimSettings &a, const SimSettings &b);

// FillConfig - the settings as the service reads them; `lines` holds the
// line records that `config` points at. Line counters: every line still
// initialising.
void FillConfig(const SimSettings &settings, GsmConfig &config, std::vector<GsmLine> &lines);

// FillSettingsInPlace - the non-critical settings into `config`.
void FillSettingsInPlace(const SimSettings &settings, GsmConfig &config);

// WildcardMatch - "*" any run, "?" one character.
bool WildcardMatch(const char *pattern, const char *text);

}  // namespace gsmsim
