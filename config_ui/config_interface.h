// config_interface.h - "setup:<part>": the configuration sheet of a part
// in a real window.
//
// RunConfigurationSheet shows the sheet of `sheet` (the numbers of
// sheet_config.h) for this machine or the server `remote` modally and
// returns 1 when it ended with OK, else 0. The window comes from FLTK on
// the X display of $DISPLAY. With the environment variable VELT_UI set to
// "headless" the sheet runs without windows (driven only by the setup
// message); without a display it is not shown, which is logged, and the
// result is 0. Runs on the process's main thread.
#pragma once

#include <string>

int RunConfigurationSheet(int sheet, const std::string &part, const std::string &remote);
