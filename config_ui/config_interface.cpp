// config_interface.cpp - the sheet of "setup:<part>" with its backend,
// resources and message boxes.
#include "config_ui/config_interface.h"

#include "config_ui/sheet_config.h"
#include "platform/module/module.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/fltk/fltk_backend.h"
#include "service/resources.h"
#include "service/service_log.h"

#include <cstdlib>
#include <cstring>

namespace {

bool HeadlessRequested()
{
    const char *ui = std::getenv("VELT_UI");
    return ui && std::strcmp(ui, "headless") == 0;
}

}  // namespace

int RunConfigurationSheet(int sheet, const std::string &part, const std::string &remote)
{
    /*
     * The dialog templates and strings live in the resource library beside
     * the program; without it there is nothing to show.
     */
    HMODULE resources = LoadLibraryExA(kServiceResourceFile, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!resources) {
        ServiceLogError("InitInstance: the configuration interface (part '%s') is not available: no resource library.",
                        part.c_str());
        return 0;
    }
    UiSetResourceModule(resources);
    if (!HeadlessRequested() && !UiStartFltk()) {
        ServiceLogError("InitInstance: the configuration interface (part '%s') is not available: no display could be opened.",
                        part.c_str());
        return 0;
    }

    int result = 0;
    {
        CSheetConfig config(sheet, nullptr);
        config.SetRemoteServer(remote.c_str());
        result = config.DoModal() == IDOK ? 1 : 0;
    }
    UiStopFltk();
    UiSetResourceModule(nullptr);
    FreeLibrary(resources);
    return result;
}
