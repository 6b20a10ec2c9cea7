// The option parser: whole tokens only, values, quotes, case, numbers.
#include "helpers/command_line_options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace velthlps;

TEST(CommandLineOptions, FindTable)
{
    // Each row gives a command line, the option name, whether case is ignored, and whether the
    // option must be found.
    struct Case {
        const char *line, *name;
        bool ignoreCase, found;
    } cases[] = {
        {"zqmta -install", "install", false, true},
        {"zqmta /install", "install", false, true},
        {"-setup:pbcn", "setup", false, true},
        {"zqmta -INSTALL", "install", false, false},
        {"zqmta -INSTALL", "install", true, true},
        // A password holding an option is a value, not the option.
        {"zqmta -install -password:abc-remove", "remove", false, false},
        {"zqmta -install -password:\"x -remove\"", "remove", false, false},
        // A program path with a folder named like a verb is no verb.
        {"/opt/service/zqmta -install", "service", false, false},
        {"/service/zqmta -install", "service", false, false},
        {"C:\\service\\zqmta.exe -start", "service", false, false},
        // A longer option does not contain a shorter one.
        {"zqmta -services", "service", false, false},
        {"zqmta -reinstall", "install", false, false},
        {"zqmta -service", "service", false, true},
        {"", "service", false, false},
    };
    // The streamed line and name point out which row failed.
    for (const Case &c : cases)
        EXPECT_EQ(FindCommandLineOptionA(c.line, c.name, c.ignoreCase), c.found) << c.line << " / " << c.name;
    // A null line or a null name gives false.
    EXPECT_FALSE(FindCommandLineOptionA(nullptr, "x", false));
    EXPECT_FALSE(FindCommandLineOptionA("-x", nullptr, false));
    EXPECT_TRUE(FindCommandLineOptionW(u"zqmta /Setup:ocr", u"setup", true));
    // Inside a password value the option text is not an option, in the wide form and when ignoring
    // case as well.
    EXPECT_FALSE(FindCommandLineOptionW(u"zqmta -password:-setup", u"setup", true));
}

TEST(CommandLineOptions, ValueTable)
{
    // Each row gives whether a value is found and, if so, the text expected in the buffer.
    struct Case {
        const char *line, *name;
        bool found;
        const char *value;
    } cases[] = {
        {"zqmta -setup:pbcn", "setup", true, "pbcn"},
        {"zqmta /setup:'a b'", "setup", true, "a b"},
        {"zqmta -setup:a b", "setup", true, "a"},
        {"zqmta -account:\".\\mail user\" -password:p", "account", true, ".\\mail user"},
        {"zqmta -setup", "setup", false, ""},  // no separator: no value
        {"zqmta -setup:", "setup", true, ""},
        {"zqmta -hwnd:12 -setup:E2FG", "setup", true, "E2FG"},
    };
    for (const Case &c : cases) {
        // The buffer is compared only for found rows, so its starting text is never checked.
        char v[64] = "unchanged";
        EXPECT_EQ(GetCommandLineOptionValueA(c.line, c.name, v, sizeof v, false), c.found) << c.line;
        if (c.found) {
            EXPECT_STREQ(v, c.value) << c.line;
        }
    }
    // With no separator the option is still found, although asking for its value gives false.
    EXPECT_TRUE(FindCommandLineOptionA("zqmta -setup", "setup", false));
    // A null buffer of size zero still reports the value as present.
    EXPECT_TRUE(GetCommandLineOptionValueA("zqmta -setup:x", "setup", nullptr, 0, false));
    char small[4];
    // Four bytes hold three characters and the terminator, so "verylong" is cut to "ver".
    EXPECT_TRUE(GetCommandLineOptionValueA("-password:verylong", "password", small, sizeof small, false));
    EXPECT_STREQ(small, "ver");
    char eq[16];
    // The last argument replaces the separator, so with "=" the text "-x=5" gives "5".
    EXPECT_TRUE(GetCommandLineOptionValueA("-x=5", "x", eq, sizeof eq, false, "="));
    EXPECT_STREQ(eq, "5");
    char16_t w[16];
    // The size 16 counts characters; "REMOTE" matches when ignoring case, and the quotes are
    // dropped while the space stays.
    EXPECT_TRUE(GetCommandLineOptionValueW(u"-remote:'srv 1'", u"REMOTE", w, 16, true));
    EXPECT_EQ(std::u16string(w), u"srv 1");
}

TEST(CommandLineOptions, Numbers)
{
    DWORD n = 7;
    EXPECT_TRUE(GetCommandLineOptionNumberA("-hwnd:0x1a2b", "hwnd", &n, false));
    EXPECT_EQ(n, 12u);  // only the digits count: 0, 1, 2
    // A value with no digits still returns true and stores 0.
    EXPECT_TRUE(GetCommandLineOptionNumberA("-hwnd:abc", "hwnd", &n, false));
    EXPECT_EQ(n, 0u);
    // 99999999999 does not fit in 32 bits, so the stored number is 0xFFFFFFFF.
    EXPECT_TRUE(GetCommandLineOptionNumberA("-hwnd:99999999999", "hwnd", &n, false));
    EXPECT_EQ(n, 0xFFFFFFFFu);
    // Without a separator there is no value, so the number lookup fails.
    EXPECT_FALSE(GetCommandLineOptionNumberW(u"-hwnd", u"hwnd", &n, false));
    EXPECT_TRUE(GetCommandLineOptionNumberW(u"/hwnd:655", u"hwnd", &n, false));
    EXPECT_EQ(n, 655u);
}

}  // namespace
