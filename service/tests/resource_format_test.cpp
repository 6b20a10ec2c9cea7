// resource_format_test.cpp - resource texts used as formats are checked
// against their arguments: a resource with a conversion too many, or of
// another kind, is never handed to printf.
#include "service/resource_format.h"
#include "service/status_interface.h"

#include "platform/files/replace_file.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

TEST(ResourceFormat, FormatTakesExactlyTheKindsGiven)
{
    struct Case {
        const char *format, *kinds;
        bool fits;
    } cases[] = {
        {"", "", true},
        {"no conversion", "", true},
        {"100%% sure", "", true},
        {"Kind: %s", "s", true},
        {"%d job(s)", "u", true},
        {"%u of %s", "us", true},
        {"[%-20.5s] %08X", "su", true},
        {"Kind: %s", "", false},         // a conversion the caller does not pass
        {"Id %s %s", "s", false},        // one too many
        {"%s", "ss", false},             // one too few
        {"%s jobs", "u", false},         // a number read as a pointer
        {"%u", "s", false},              // a pointer read as a number
        {"%lu", "u", false},             // a wider argument than passed
        {"%ls", "s", false},
        {"%*d", "u", false},             // width from the arguments
        {"%1$s", "s", false},            // positional
        {"%n", "", false},               // writes through an argument
        {"%p", "", false},
        {"%c", "u", false},
        {"50%", "", false},              // a lone % at the end
        {"%.*s", "s", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatTakes(c.format, c.kinds), c.fits) << '"' << c.format << "\" with \"" << c.kinds << '"';
    EXPECT_FALSE(FormatTakes(nullptr, ""));
}

TEST(ResourceFormat, FormatWithTextNeverLosesTheText)
{
    struct Case {
        const char *format, *text, *want;
    } cases[] = {
        {"Kind: %s", "fax", "Kind: fax"},
        {"%s", "", ""},
        {"plain", nullptr, "plain"},
        {"100%%", nullptr, "100%"},
        {"", "fax", ""},                          // a missing resource shows nothing
        {"Id %s %s", "v1", "Id %s %s v1"},        // not used as a format
        {"Count %d", "v1", "Count %d v1"},
        {"Kind: %s", nullptr, "Kind: %s"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatWithText(c.format, c.text), c.want) << c.format;
    EXPECT_EQ(FormatWithText("%s!", std::string(5000, 'x').c_str()), std::string(5000, 'x') + "!");  // no cut
}

// The status log's resource messages: a message with one conversion more
// than its caller passes is written as it stands.
TEST(ResourceFormat, StatusLogMessageWithAConversionTooManyIsWrittenAsItStands)
{
    velt::testing::TempEnv env;
    const std::map<UINT, std::string> strings = {
        {3078, "Could not create the folder '%s' in %s."},
        {4097, "Upload failed: %s"},
        {4098, "Worker threads could not be started."},
    };
    SetStatusStrings([&](UINT id, std::string &text) {
        auto it = strings.find(id);
        return it != strings.end() && (text = it->second, true);
    });
    CStatusInterface status;
    status.LogMessage(3078, "unprocessed");
    status.LogMessage(4097);
    status.LogMessage(4098);
    SetStatusStrings(nullptr);

    std::string log;
    ASSERT_TRUE(velt::platform::ReadWholeFile((env.program() / "ltmta.txt").string(), log));
    EXPECT_NE(log.find(" - Could not create the folder '%s' in %s. unprocessed\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - Upload failed: %s\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - Worker threads could not be started.\r\n"), std::string::npos) << log;
}
