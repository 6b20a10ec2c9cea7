// lintrel_app_config_parts.cpp - "setup:<part>": one configuration sheet per
// part across processes, held by the part's mutex (see lintrel_app.h).
#include "service/lintrel_app.h"

#include "helpers/command_line_options.h"
#include "helpers/hlp_c.h"
#include "platform/core/textutil.h"
#include "platform/kernel/wait.h"
#include "platform/mutex/named_mutex.h"
#include "service/config_parts.h"
#include "service/process_statics.h"
#include "service/service_log.h"

#include <vector>

namespace {

bool EqualsNoCase(const std::string &a, const char *b) { return velt::platform::StrICmpAscii(a.c_str(), b) == 0; }

}  // namespace

// RunConfigurationInterface - "setup:<part>". Always FALSE: the process
// then ends.
BOOL CLintrelApp::RunConfigurationInterface(const std::string &part)
{
    CProcessStatics *statics = GetProcessStatics();
    UINT setupMessage = statics ? statics->SetupMessage() : 0;

    /*
     * "close": every part whose sheet is open elsewhere is asked to close,
     * three times, each followed by a wait for its mutex to become free.
     */
    if (EqualsNoCase(part, "close")) {
        const ConfigPart closing[] = {{"pbcn", 4}, {"ocr", 5}, {"cover", 3}, {"arch", 2}, {"e2fg", 0}, {"other", 1}};
        for (const ConfigPart &p : closing) {
            velthlps::mutexlock_c *mutex = statics ? statics->PartMutex(p.name) : nullptr;
            if (!mutex || !mutex->isownedelsewhere())
                continue;
            for (int round = 0; round < 3; ++round) {
                PostMessageW(HWND_BROADCAST, setupMessage, static_cast<WPARAM>(p.sheet), 1);
                ULONGLONG deadline = GetTickCount64() + closeWaitMs.load();
                while (mutex->isownedelsewhere() && GetTickCount64() < deadline)
                    velthlps::hlp_c::waitwithmessages(50);
            }
        }
        return FALSE;
    }

    if (const ConfigPart *found = FindConfigPart(part)) {
        const ConfigPart &p = *found;
        std::string mutexPart = EqualsNoCase(part, "POP3CONN") ? "e2fg" : p.name;
        for (auto &c : mutexPart)
            c = velt::platform::ToLowerAscii(c);
        velthlps::mutexlock_c *mutex = statics ? statics->PartMutex(mutexPart.c_str()) : nullptr;
        if (mutex && mutex->isownedelsewhere()) {
            // Open elsewhere: bring that sheet to the front.
            PostMessageW(HWND_BROADCAST, setupMessage, static_cast<WPARAM>(p.sheet), 0);
            return FALSE;
        }
        std::string remote;
        OptionValue("remote", remote);
        std::vector<char> trimmed(remote.begin(), remote.end());
        trimmed.push_back(0);
        velthlps::hlp_c::trimA(trimmed.data());
        int result = 0;
        if (configUi_)
            result = configUi_(p.sheet, p.name, trimmed.data());
        else
            ServiceLogInfo("InitInstance: the configuration interface (part '%s') is not available.", p.name);
        if (result == 1 && statics)
            statics->ReleasePartMutexes();
        return FALSE;
    }
    ServiceLogInfo("InitInstance: setup part '%s' is unknown.", part.c_str());
    return FALSE;
}
