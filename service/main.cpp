// main.cpp - the entry point of zqmta.
//
// SIGINT and SIGTERM are blocked before anything else, so every thread
// inherits the mask: a desktop run takes them as the close of its status
// window, a service as the stop control. The process's objects are then
// built (process_statics.h), with the gateways' objects in the factory, and
// the application runs with the command line
// (the arguments joined by blanks; an argument holding a blank is quoted);
// "setup:<part>" shows the configuration sheet (config_ui).
#include "config_ui/config_interface.h"
#include "service/close_signals.h"
#include "service/process_statics.h"
#include "sms/sms_components.h"

#include <string>

int main(int argc, char **argv)
{
    BlockCloseSignals();
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!commandLine.empty())
            commandLine += ' ';
        commandLine += arg.find(' ') == std::string::npos ? arg : "\"" + arg + "\"";
    }
    InstallSmsComponents(AppComponents());
    CProcessStatics statics;
    statics.App().SetConfigurationInterface(RunConfigurationSheet);
    return statics.Run(commandLine);
}
