// Tests of the zero-terminated text helpers for narrow and UTF-16 text.
#include "platform/core/textutil.h"

#include <gtest/gtest.h>

using namespace velt::platform;

TEST(TextUtil, CompareSearchAndCopy)
{
    EXPECT_EQ(StrLen(static_cast<const char16_t *>(nullptr)), 0u);
    EXPECT_EQ(StrLen(u"\u00e9t\u00e9"), 3u);
    // U+00E9 (0xE9) is above 'a' (0x61), so the result is -1.
    EXPECT_EQ(StrCmp(u"a", u"\u00e9"), -1);  // units compare unsigned
    // Byte 0xC3 compares as unsigned 195, above 'a'; compared as a signed char it would be
    // negative and sort first.
    EXPECT_EQ(StrCmp("\xc3", "a"), 1);
    // A null pointer counts as empty text, so "x" sorts after it.
    EXPECT_EQ(StrCmp(u"x", static_cast<const char16_t *>(nullptr)), 1);
    EXPECT_EQ(StrICmpAscii(u"MiXeD", u"mixed"), 0);
    EXPECT_NE(StrICmpAscii(u"\u00c9", u"\u00e9"), 0);  // only A-Z fold
    EXPECT_EQ(StrNICmpAscii("HELLO world", "hello", 5), 0);

    const char16_t *text = u"Subject: Re: Fax";
    // With folding, "re:" matches "Re:" at index 9; without folding, the case differs and nothing
    // is found.
    EXPECT_EQ(StrStr(text, u"re:", true), text + 9);
    EXPECT_EQ(StrStr(text, u"re:"), nullptr);
    // An empty pattern matches at the very start.
    EXPECT_EQ(StrStr(text, u""), text);
    EXPECT_EQ(StrChr(text, u':'), text + 7);
    EXPECT_EQ(StrRChr(text, u':'), text + 11);
    EXPECT_EQ(StrChr(text, u'#'), nullptr);

    char16_t buf[4];
    // The full source length (6) is returned while only "abc" and the terminator are written, so a
    // result of size or more shows the text was cut.
    EXPECT_EQ(StrCopy(buf, 4, u"abcdef"), 6u);
    EXPECT_EQ(std::u16string(buf), u"abc");
    // Size 0 writes nothing but still reports the source length.
    EXPECT_EQ(StrCopy(buf, 0, u"x"), 1u);
    EXPECT_EQ(ToLowerAscii(u'Q'), u'q');
    EXPECT_EQ(ToUpperAscii('z'), 'Z');
    // Only A-Z fold; byte 0xC3 comes back unchanged.
    EXPECT_EQ(ToLowerAscii(static_cast<char>(0xC3)), static_cast<char>(0xC3));
}
