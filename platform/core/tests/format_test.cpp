// Tests of the printf-style formatter: the platform's %s/%S and size rules,
// limits and cutting.
#include "platform/core/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

using velt::platform::FormatBuffer;
using velt::platform::FormatString;

TEST(Format, NarrowFormatStringWidths)
{
    // %s narrow, %S wide, %hs narrow, %ls/%ws wide, in a narrow format.
    EXPECT_EQ(FormatString("[%s|%S|%hs|%ls|%ws]", "a\xc3\xa9", u"\u00e9\u20ac", "n", u"w", u"x"),
              "[a\xc3\xa9|\xc3\xa9\xe2\x82\xac|n|w|x]");
    EXPECT_EQ(FormatString("%c%C%lc", 'A', u'\u00e9', u'z'), "A\xc3\xa9z");
    EXPECT_EQ(FormatString("%s|%S", static_cast<const char *>(nullptr), static_cast<const char16_t *>(nullptr)),
              "(null)|(null)");
}

TEST(Format, WideFormatStringWidths)
{
    // The reverse in a wide format: %s wide, %S narrow.
    EXPECT_EQ(FormatString(u"[%s|%S|%hs|%ls]", u"w\u00e9", "n\xc3\xa9", "h", u"l"), u"[w\u00e9|n\u00e9|h|l]");
    EXPECT_EQ(FormatString(u"%c%C", u'\u20ac', 'b'), u"\u20acb");
    // A surrogate pair passes whole; bad UTF-8 in a narrow argument gives U+FFFD.
    EXPECT_EQ(FormatString(u"%s%S", u"\U0001F600", "a\xff"), u"\U0001F600a\uFFFD");
}

TEST(Format, IntegerSizes)
{
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {FormatString("%ld", static_cast<int32_t>(-5)), "-5"},
        {FormatString("%lu", static_cast<uint32_t>(4000000000u)), "4000000000"},
        {FormatString("%lX", static_cast<uint32_t>(0xDEADBEEF)), "DEADBEEF"},
        {FormatString("%I64d", static_cast<int64_t>(-9000000000LL)), "-9000000000"},
        {FormatString("%lld", static_cast<long long>(LLONG_MAX)), "9223372036854775807"},
        {FormatString("%I64u", static_cast<uint64_t>(18446744073709551615ULL)), "18446744073709551615"},
        {FormatString("%Iu", static_cast<size_t>(12)), "12"},
        {FormatString("%zu", static_cast<size_t>(7)), "7"},
        {FormatString("%hd", 70000), "4464"},
        {FormatString("%hhu", 257), "1"},
        {FormatString("%08lX", static_cast<uint32_t>(0xAB)), "000000AB"},
        {FormatString("%04d-%02d-%02d", 2024, 3, 9), "2024-03-09"},
        {FormatString("%-5d|%+d|% d|%#x|%#o", 42, 3, 4, 255, 8), "42   |+3| 4|0xff|010"},
        {FormatString("%*d|%-*d|%.*d", 4, 1, 3, 2, 3, 5), "   1|2  |005"},
        {FormatString("%.2f %e %g", 3.14159, 1000.0, 0.5), "3.14 1.000000e+03 0.5"},
        {FormatString("%d%%", 50), "50%"},
        {FormatString("%p", reinterpret_cast<void *>(0x1234)), "0000000000001234"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
    // Mixed sizes keep the argument list in step.
    EXPECT_EQ(FormatString("%I64d %ld %s", static_cast<int64_t>(1) << 40, static_cast<int32_t>(7), "end"),
              "1099511627776 7 end");
    EXPECT_EQ(FormatString(u"%I64d %lu %s", static_cast<int64_t>(-1), static_cast<uint32_t>(3), u"x"), u"-1 3 x");
}

TEST(Format, StringWidthAndPrecision)
{
    EXPECT_EQ(FormatString("[%5s][%-5s][%.2s]", "ab", "ab", "abcdef"), "[   ab][ab   ][ab]");
    // A precision never cuts inside a UTF-8 sequence or a surrogate pair.
    EXPECT_EQ(FormatString("[%.2s]", "a\xc3\xa9z"), "[a]");
    EXPECT_EQ(FormatString(u"[%.2s]", u"a\U0001F600"), u"[a]");
}

TEST(Format, HostileSpecsAreSafe)
{
    int target = 7;
    EXPECT_EQ(FormatString("a%nb", &target), "ab");
    EXPECT_EQ(target, 7);
    EXPECT_EQ(FormatString("%k|%"), "k|");
    // A huge width is capped instead of allocating gigabytes.
    EXPECT_LE(FormatString("%999999999d", 1).size(), 100001u);
}

TEST(Format, BufferCutsAndTerminates)
{
    char buf[6];
    EXPECT_EQ(FormatBuffer(buf, sizeof buf, "%s", "abc"), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(FormatBuffer(buf, sizeof buf, "%s", "abcdefgh"), -1);
    EXPECT_STREQ(buf, "abcde");
    // "abcd" + a two-byte character does not fit in five bytes: cut before it.
    EXPECT_EQ(FormatBuffer(buf, sizeof buf, "abcd\xc3\xa9"), -1);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(FormatBuffer(buf, 0, "x"), -1);

    char16_t wbuf[4];
    EXPECT_EQ(FormatBuffer(wbuf, 4, u"ab%s", u"\U0001F600"), -1);
    EXPECT_EQ(std::u16string(wbuf), u"ab");
    EXPECT_EQ(FormatBuffer(wbuf, 4, u"%d", 123), 3);
    EXPECT_EQ(std::u16string(wbuf), u"123");
}
