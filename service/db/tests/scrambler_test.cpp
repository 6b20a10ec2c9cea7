// Tests of the stored-password scrambler.
#include "service/db/scrambler.h"

#include <gtest/gtest.h>

TEST(Scrambler, RoundTripsAnyText)
{
    std::string every_byte;
    for (int b = 1; b < 256; ++b)
        every_byte.push_back(static_cast<char>(b));
    const std::string cases[] = {
        "",
        "secret",
        "p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC \xF0\x9F\x94\x91",  // UTF-8, up to four bytes
        std::string(1000, 'x'),                                     // far beyond the old 127-byte limit
        every_byte,
    };
    for (const std::string &text : cases) {
        std::string scrambled = ScrambleString(text);
        EXPECT_EQ(scrambled.size(), text.size() * 2);
        for (char c : scrambled) {
            EXPECT_GE(static_cast<unsigned char>(c), 33);
            EXPECT_LE(static_cast<unsigned char>(c), 124);
        }
        EXPECT_EQ(UnscrambleString(scrambled), text);
        EXPECT_EQ(UnscrambleMarked(ScrambleMarked(text)), text);
        EXPECT_EQ(UnscrambleKeyed("", ScrambleKeyed("", text)), text);
    }
}

TEST(Scrambler, StoredValuesKeepTheirMeaning)
{
    // "A" + '{' (the key's first character) = 188 = 2 * 90 + 8: the pair is
    // a first character with low bits 2 (or 3) and 8 + 33.
    EXPECT_EQ(UnscrambleString("#)"), "A");
    EXPECT_EQ(UnscrambleString("$)"), "A");  // low bits 3 read as 2
    // 0xFF with no key: 255 = 2 * 90 + 75.
    std::string s = ScrambleKeyed("", "\xFF");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_GE((static_cast<unsigned char>(s[0]) - 33) & 3, 2);
    EXPECT_EQ(static_cast<unsigned char>(s[1]), 75 + 33);
    EXPECT_EQ(UnscrambleKeyed("", s), "\xFF");
}

TEST(Scrambler, TheSameTextScramblesDifferently)
{
    std::string text(32, 'a');
    EXPECT_NE(ScrambleString(text), ScrambleString(text));
}

TEST(Scrambler, OddAndCutInputs)
{
    std::string scrambled = ScrambleString("abc");
    EXPECT_EQ(UnscrambleString(scrambled + "!"), "abc");           // lone last byte ignored
    EXPECT_EQ(UnscrambleString(scrambled.substr(0, 3)), "a");
    EXPECT_EQ(UnscrambleString(std::string("#)\0#)", 5)), "A");   // stops at a zero byte
}

TEST(Scrambler, MarkedForm)
{
    EXPECT_EQ(ScrambleMarked("x").front(), '\x01');
    EXPECT_EQ(UnscrambleMarked("plain text"), "plain text");  // stored before scrambling
    EXPECT_EQ(UnscrambleMarked(""), "");
    EXPECT_EQ(UnscrambleMarked("\x01"), "");
    EXPECT_EQ(UnscrambleMarked("\x01#)"), "A");
}
