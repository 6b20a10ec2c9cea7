// textlog_c_test.cpp - the appending status log.
#include "helpers/textlog_c.h"
#include "platform/log/tests/log_test_util.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

namespace {

using velt::log::testing::Lines;

// The log file sits in the program folder and is named "lt" plus the log name plus ".txt". A write
// before open fails. A second open while the log is already open still reports success.
TEST(TextLog, NamedLogGoesBesideTheProgram)
{
    velt::testing::TempEnv env;
    velthlps::textlog_c log;
    EXPECT_FALSE(log.writeformatted("before open"));
    ASSERT_TRUE(log.open("abc", false, true));
    EXPECT_TRUE(log.open("other", false, true));  // the first name stays
    ASSERT_TRUE(log.writeformatted("Failed to process mail. %d", 3));
    ASSERT_TRUE(log.writeformatted("%s", "second"));
    // Each stored line is a month/day/year and 12-hour time stamp, then " - ", then the formatted
    // text. getline returns the text of the last line written.
    auto lines = Lines((env.program() / "ltabc.txt").string());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(boost::regex_match(lines[0], boost::regex(R"(\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d\d:\d\d [AP]M - Failed to process mail\. 3)")))
        << lines[0];
    EXPECT_EQ(std::string(log.getline()), lines[1]);
    EXPECT_FALSE(std::filesystem::exists(env.program() / "ltother.txt"));
}

TEST(TextLog, PathNameDeleteFirstAndReset)
{
    velt::testing::TempEnv env;
    auto file = env.root() / "status.log";
    std::ofstream(file) << "old line\r\n";
    velthlps::textlog_c log;
    ASSERT_TRUE(log.open(("path://" + file.string()).c_str(), true, false));
    log.writeformatted("new");
    auto lines = Lines(file.string());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" - new"), std::string::npos);
    log.reset();
    EXPECT_FALSE(log.isopen());
    EXPECT_FALSE(log.writeformatted("closed"));
    EXPECT_EQ(Lines(file.string()).size(), 1u);
}

// Writing 3000 copies of a two-byte sequence gives 6000 bytes. The stored line is cut to 2046 or
// 2047 bytes, and the cut falls after a whole sequence.
TEST(TextLog, OverlongLinesAreCut)
{
    velt::testing::TempEnv env;
    velthlps::textlog_c log;
    ASSERT_TRUE(log.open("long", false, false));
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "\xC3\xA9";
    ASSERT_TRUE(log.writeformatted("%s", text.c_str()));
    auto lines = Lines((env.program() / "ltlong.txt").string());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(lines[0].size(), 2047u);
    EXPECT_GE(lines[0].size(), 2046u);
    EXPECT_EQ(lines[0].back(), '\xA9');  // never half a character
}

}  // namespace
