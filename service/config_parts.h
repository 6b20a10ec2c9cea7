// config_parts.h - the configuration parts that "setup:<part>" opens.
//
// Each part has its name on the command line (ASCII case ignored) and the
// number of the configuration sheet that shows it. "POP3CONN" shows the
// same sheet as "E2FG". The command line is checked against this table
// before anything runs (command_line_usage.h), and the application opens
// the sheet it names (lintrel_app_config_parts.cpp).
#pragma once

#include <string>

struct ConfigPart {
    const char *name;
    int sheet;
};

// FindConfigPart - the part named `name`, or null when there is none.
const ConfigPart *FindConfigPart(const std::string &name);
