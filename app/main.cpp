// main.cpp - the entry point of zqmta.
//
// It sits in a folder of its own above the subsystems, because it is the one
// place that wires them all together (service, gateway, SMS, configuration
// interface); no subsystem includes a layer above it.
//
// SIGINT, SIGTERM and SIGHUP are blocked before anything else, so every
// thread inherits the mask: a desktop run takes all three as the close of
// its status window (SIGHUP: the terminal it was started from closed), a
// service takes SIGTERM as the stop control and ignores the other two. The
// process's objects are then built (process_statics.h), with the gateways'
// objects in the factory, and the application runs with the command line
// (the arguments joined by blanks; an argument holding a blank is quoted);
// "setup:<part>" shows the configuration sheet (config_ui). A request for
// help or an argument it does not know prints the usage and ends before
// anything starts (command_line_usage.h), as does a VELT_PROGRAM_DIR that
// names no folder.
#include "config_ui/config_interface.h"
#include "service/close_signals.h"
#include "service/command_line_usage.h"
#include "service/process_statics.h"
#include "sms/sms_components.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

int main(int argc, char **argv)
{
    std::string bad;
    switch (CheckCommandLine(std::vector<std::string>(argv + 1, argv + argc), &bad)) {
    case CommandLineVerdict::Help:
        std::fputs(UsageText(), stdout);
        return 0;
    case CommandLineVerdict::Unknown:
        std::fprintf(stderr, "zqmta: %s\n%s", WhatIsWrong(bad).c_str(), UsageText());
        return 2;
    case CommandLineVerdict::Run:
        break;
    }
    // A mistyped VELT_PROGRAM_DIR is named as such, before a folder of that
    // name is made for the logs and found without the resource file.
    const char *programDir = std::getenv("VELT_PROGRAM_DIR");
    struct stat st {};
    if (programDir && *programDir && (stat(programDir, &st) != 0 || !S_ISDIR(st.st_mode))) {   // private folder: the program's own
        std::fprintf(stderr, "zqmta: cannot start: the program folder %s (VELT_PROGRAM_DIR) does not exist.\n",
                     programDir);
        return 1;
    }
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
