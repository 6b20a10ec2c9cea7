// Tests of the conversions and the scrambling helpers.
#include "helpers/hlp_c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using velthlps::hlp_c;

TEST(HlpConvert, ToAnsiAndToWideNeedTheRoom)
{
    char16_t wide[16] = u"\u00e9t\u00e9";  // 3 characters, 5 UTF-8 bytes
    char out[8];
    EXPECT_FALSE(hlp_c::toansi(wide, out, 5));  // 5 bytes + terminator do not fit
    EXPECT_TRUE(hlp_c::toansi(wide, out, 6));
    EXPECT_STREQ(out, "\xc3\xa9t\xc3\xa9");

    // In place: the wide buffer's own 32 bytes take the result.
    EXPECT_TRUE(hlp_c::toansi(wide, nullptr, static_cast<int>(sizeof wide)));
    EXPECT_STREQ(reinterpret_cast<char *>(wide), "\xc3\xa9t\xc3\xa9");

    char ansi[32] = "a\xe2\x82\xac\xff";  // a, EURO, a bad byte
    char16_t w[8];
    EXPECT_FALSE(hlp_c::towide(ansi, w, 3));
    EXPECT_TRUE(hlp_c::towide(ansi, w, 4));
    EXPECT_EQ(std::u16string(w), u"a\u20ac\uFFFD");
    EXPECT_TRUE(hlp_c::towide(ansi, nullptr, static_cast<int>(sizeof ansi / 2)));
    char16_t back[8];
    std::memcpy(back, ansi, 8 * sizeof(char16_t));
    EXPECT_EQ(std::u16string(back), u"a\u20ac\uFFFD");
    EXPECT_FALSE(hlp_c::toansi(nullptr, out, 8));
}

TEST(HlpConvert, Utf8BothWays)
{
    EXPECT_STREQ(hlp_c::toutf8(u"\u00e9\U0001F600").c_str(), "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_STREQ(hlp_c::toutf8(u"abc", 2).c_str(), "ab");
    EXPECT_STREQ(hlp_c::toutf8(nullptr).c_str(), "");
    // Longer than any local buffer.
    std::u16string longText(3000, u'\u4e2d');
    EXPECT_EQ(hlp_c::toutf8(longText.c_str()).length(), 9000);
    EXPECT_EQ(std::u16string(hlp_c::fromutf8("\xc3\xa9x", 2).c_str()), u"\u00e9");
    EXPECT_EQ(hlp_c::fromutf8(nullptr).length(), 0);

    // Invalid input never empties the whole text: each bad piece becomes U+FFFD.
    const char16_t trailingHigh[] = {u'o', u'k', 0xD83D, 0};
    const char16_t swapped[] = {0xDE00, 0xD83D, u'!', 0};
    EXPECT_STREQ(hlp_c::toutf8(trailingHigh).c_str(), "ok\xef\xbf\xbd");
    EXPECT_STREQ(hlp_c::toutf8(swapped).c_str(), "\xef\xbf\xbd\xef\xbf\xbd!");
    struct Bad {
        const char *utf8;
        std::u16string want;
    };
    for (const Bad &c : {Bad{"ab\xe2\x82", u"ab\uFFFD"}, Bad{"\xc0\xafx", u"\uFFFD\uFFFDx"},
                         Bad{"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"}, Bad{"\x80\xc3\xa9", u"\uFFFD\u00e9"}})
        EXPECT_EQ(std::u16string(hlp_c::fromutf8(c.utf8).c_str()), c.want) << c.utf8;
}

TEST(HlpScramble, RoundTripAndForm)
{
    char out[64], back[64];
    ASSERT_TRUE(hlp_c::scramble("secret", out, sizeof out));
    EXPECT_EQ(std::strlen(out), 12u);
    for (const char *p = out; *p; ++p)
        EXPECT_TRUE(*p >= 'a' && *p <= 'q');
    EXPECT_STRNE(out, "secret");
    ASSERT_TRUE(hlp_c::unscramble(out, back, sizeof back));
    EXPECT_STREQ(back, "secret");

    // Settings exported earlier must still read: the key's constants are
    // pinned by known outputs, across the key's fall back (bytes 148-153).
    ASSERT_TRUE(hlp_c::scramble("secret", out, sizeof out));
    EXPECT_STREQ(out, "ckdpdqcqdmcm");
    std::string longA(160, 'a');
    std::string longOut(2 * longA.size() + 1, '\0');
    ASSERT_TRUE(hlp_c::scramble(longA.c_str(), longOut.data(), static_cast<int>(longOut.size())));
    EXPECT_EQ(longOut.substr(2 * 148, 12), "iqipebeeedeg");
    char16_t wout[8];
    ASSERT_TRUE(hlp_c::scrambleW(u"\u00e9", wout, 8));  // the UTF-8 bytes C3 A9
    EXPECT_EQ(std::u16string(wout), u"jkpd");

    ASSERT_TRUE(hlp_c::scramble("", out, 1));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(hlp_c::scramble("abc", out, 6));  // needs 7
    EXPECT_FALSE(hlp_c::unscramble("zz", back, sizeof back));  // not a scrambled text
    // A last letter without its partner is ignored.
    ASSERT_TRUE(hlp_c::scramble("ab", out, sizeof out));
    std::string odd = std::string(out) + "c";
    ASSERT_TRUE(hlp_c::unscramble(odd.c_str(), back, sizeof back));
    EXPECT_STREQ(back, "ab");
}

TEST(HlpScramble, LongNonAsciiWideTextRoundTrips)
{
    // Far beyond the old fixed 1024-character buffer, and not ASCII.
    std::u16string text;
    for (int i = 0; i < 1500; ++i)
        text += i % 3 ? u"\u00e9\u4e2d" : u"\U0001F600";
    std::u16string scrambled(text.size() * 8, u'\0');
    ASSERT_TRUE(hlp_c::scrambleW(text.c_str(), scrambled.data(), static_cast<int>(scrambled.size())));
    std::u16string back(text.size() + 1, u'\0');
    ASSERT_TRUE(hlp_c::unscrambleW(scrambled.c_str(), back.data(), static_cast<int>(back.size())));
    EXPECT_EQ(std::u16string(back.c_str()), text);
    char16_t small[8];
    EXPECT_FALSE(hlp_c::scrambleW(text.c_str(), small, 8));
}
