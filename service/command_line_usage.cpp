// command_line_usage.cpp - the options zqmta knows and its usage text.
#include "service/command_line_usage.h"

#include "service/config_parts.h"

#include <cstring>
#include <strings.h>

namespace {

// The options, as the service host and the application read them: the name
// and whether it takes a value (":value").
struct KnownOption {
    const char *name;
    bool value;
};
const KnownOption kOptions[] = {
    {"install", false}, {"reinstall", false}, {"remove", false},     {"start", false},
    {"stop", false},    {"restart", false},   {"service", false},    {"account", true},
    {"password", true}, {"manual", false},    {"nointeract", false}, {"setup", true},
    {"hwnd", true},     {"remote", true},
};

// The parts -setup opens (ignoring case), and "close".
bool KnownPart(const std::string &part)
{
    return FindConfigPart(part) || strcasecmp(part.c_str(), "close") == 0;
}

// SetupPart - the value of "-setup:VALUE" ("" when the token is another).
std::string SetupPart(const std::string &token)
{
    // The token needs at least seven characters, the sign plus "setup:", matched case-sensitively.
    // For example, "/setup:ocr" gives "ocr", while "-Setup:ocr" and "-setup:" both give "".
    if (token.size() < 7 || (token[0] != '-' && token[0] != '/') || token.compare(1, 6, "setup:") != 0)
        return "";
    return token.substr(7);
}

bool Known(const std::string &token)
{
    // A part that does not exist would open nothing and end as if done.
    const std::string part = SetupPart(token);
    // An empty part passes on to the table. There "-setup:" is known, because setup takes a value.
    if (!part.empty() && !KnownPart(part))
        return false;
    // A bare "-" or a word without a leading dash or slash is never an option.
    if (token.size() < 2 || (token[0] != '-' && token[0] != '/'))
        return false;
    std::string body = token.substr(1);
    size_t colon = body.find(':');
    // Without a colon, the name is the whole body.
    std::string name = body.substr(0, colon);
    for (const KnownOption &o : kOptions)
        if (name == o.name)
            return o.value ? colon != std::string::npos || name == "setup" : colon == std::string::npos;
    return false;
}

}  // namespace

CommandLineVerdict CheckCommandLine(const std::vector<std::string> &args, std::string *bad)
{
    // Help is looked for in every argument before any check, so "-bogus -h" still gives Help.
    for (const std::string &a : args)
        if (a == "-help" || a == "--help" || a == "/help" || a == "-h" || a == "/?" || a == "-?")
            return CommandLineVerdict::Help;
    for (const std::string &a : args) {
        // The arguments are checked in order, and the first one that fails is the one reported.
        if (!Known(a)) {
            if (bad)
                *bad = a;
            return CommandLineVerdict::Unknown;
        }
    }
    return CommandLineVerdict::Run;
}

std::string WhatIsWrong(const std::string &bad)
{
    // The table accepts setup with any colon, so a -setup: token with a non-empty part can only be
    // unknown through its part.
    const std::string part = SetupPart(bad);
    if (!part.empty())
        return "no configuration part '" + part + "'";
    return "unknown option '" + bad + "'";
}

const char *UsageText()
{
    // The text is a static literal, so the returned pointer stays valid for the whole process.
    return "usage: zqmta                  run the MTA in this session (desktop mode); Ctrl-C stops it\n"
           "       zqmta -install [-account:NAME] [-password:PASSWORD] [-manual] [-nointeract]\n"
           "                              install the service zqmta (start: automatic, or on\n"
           "                              demand with -manual); the password is never stored\n"
           "       zqmta -reinstall [...] remove, then install again with the same options\n"
           "       zqmta -remove          stop the service when it runs, then remove it\n"
           "       zqmta -start           start the service; returns once it runs\n"
           "       zqmta -stop            stop the service; returns once it stopped\n"
           "       zqmta -restart         stop, then start the service\n"
           "       zqmta -setup:PART [-hwnd:N] [-remote:SERVER]\n"
           "                              open the configuration of PART: pbcn, ocr, cover,\n"
           "                              arch, E2FG (or POP3CONN), other; -setup:close asks\n"
           "                              every open configuration to close\n"
           "       zqmta -help            this text\n"
           "\n"
           "Options may start with - or /. -service is the service's own start by the\n"
           "control manager, not typed by hand. The program's folder (its resource file\n"
           "zqmtares.dll, in, out, temp, SinkDrop, logs) is the program's own folder or\n"
           "VELT_PROGRAM_DIR; the machine root (registry, services) is VELT_MACHINE_ROOT,\n"
           "else \"machine\" in the program's folder. Each verb prints what it did and\n"
           "ends with status 0, or says why it failed and ends with status 1.\n";
}
