// Tests of line splitting and "name=value" lines of the small state files.
#include "platform/core/text_lines.h"

#include <gtest/gtest.h>

using velt::platform::ParseKeyValueLines;
using velt::platform::SplitLines;

TEST(TextLines, SplitLinesKeepsEmptyLinesAndCarriageReturnsButNoTrailingLine)
{
    // Empty text gives no lines and a lone "\n" gives one empty line; the "\r" stays in its line,
    // and an embedded NUL survives because the view carries an explicit length.
    struct Case {
        std::string_view text;
        std::vector<std::string_view> lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb\r\n", {"a\r", "b\r"}},
        {std::string_view("x\0y\nz", 5), {std::string_view("x\0y", 3), "z"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << "text: " << c.text;
}

TEST(TextLines, KeyValueLinesNeedANameAndSplitAtTheFirstEquals)
{
    // "=orphan" is dropped for its empty name, and "no equals" and the blank line are skipped; url
    // splits only at its first "=", the later state (5) wins, and "empty=" keeps an empty value.
    auto v = ParseKeyValueLines("pid=12\n=orphan\nno equals\nurl=a=b\n\nstate=4\nstate=5\nempty=\n");
    std::map<std::string, std::string> expected{{"pid", "12"}, {"url", "a=b"}, {"state", "5"}, {"empty", ""}};
    EXPECT_EQ(v, expected);
}
