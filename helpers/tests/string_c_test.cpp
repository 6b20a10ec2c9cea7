// Tests of the string buffers: the block rule, regrowth, formatting limits,
// substrings, comparisons and conversions between the widths.
#include "helpers/string_c.h"
#include "helpers/stringw_c.h"

#include <gtest/gtest.h>

#include <string>

using velthlps::string_c;
using velthlps::stringw_c;

TEST(StringBuffer, BlockRuleAndRegrowth)
{
    string_c s;
    EXPECT_EQ(s.capacity(), 128);
    EXPECT_EQ(s.length(), 0);
    s.assign(std::string(127, 'a').c_str());
    EXPECT_EQ(s.capacity(), 128);  // 127 characters fit without regrowing
    s.append_char('b');
    EXPECT_EQ(s.capacity(), 256);  // the 128th regrows
    EXPECT_EQ(s.length(), 128);
    EXPECT_EQ(s.getat(127), 'b');

    struct Case {
        int n, capacity;
    };
    for (Case c : {Case{0, 128}, Case{127, 128}, Case{128, 256}, Case{512, 640}, Case{-5, 128}}) {
        string_c sized(c.n);
        EXPECT_EQ(sized.capacity(), c.capacity) << c.n;
        stringw_c wide(c.n);
        EXPECT_EQ(wide.capacity(), c.capacity) << c.n;
    }
    stringw_c w;
    w.assign(std::u16string(200, u'x').c_str());
    EXPECT_EQ(w.capacity(), 256);
    EXPECT_EQ(w.length(), 200);
}

TEST(StringBuffer, FormatMakesRoomAndCuts)
{
    for (int start : {0, 512}) {
        string_c s(start);
        s.format("%d-%s", 42, "x");
        EXPECT_EQ(s.capacity(), 640) << start;
        EXPECT_STREQ(s.c_str(), "42-x");
    }
    string_c big(700);
    EXPECT_EQ(big.capacity(), 768);
    big.format("%s", "y");
    EXPECT_EQ(big.capacity(), 768);

    // Past its room the result is cut and terminated (both widths).
    string_c cut;
    cut.format("%s", std::string(1000, 'z').c_str());
    EXPECT_EQ(cut.length(), 639);
    stringw_c wcut;
    wcut.format(u"%s", std::u16string(1000, u'z').c_str());
    EXPECT_EQ(wcut.length(), 639);
    // ... never inside a UTF-8 sequence.
    string_c utf;
    utf.format("%s%s", std::string(638, 'a').c_str(), "\xc3\xa9");
    EXPECT_EQ(utf.length(), 638);

    string_c line("abc");
    line.appendformat("[%ld]", static_cast<int32_t>(-7));
    EXPECT_STREQ(line.c_str(), "abc[-7]");
    EXPECT_GE(line.capacity() - 3 - 1, 513);
    stringw_c wl(u"k=");
    wl.appendformat(u"%S/%s", "n\xc3\xa9", u"w");
    EXPECT_EQ(std::u16string(wl.c_str()), u"k=n\u00e9/w");
}

TEST(StringBuffer, FormatReadsOwnTextBeforeRegrowing)
{
    // The argument is this object's text, and the format regrows (and so
    // frees) the block it lives in: 128 -> 640 and, behind the text, 640 -> 768.
    string_c path("c:\\data");
    path.format("%s\\%s", path.c_str(), "in");
    EXPECT_STREQ(path.c_str(), "c:\\data\\in");
    string_c line(std::string(200, 'x').c_str());
    line.format("%s", line.c_str());
    line.appendformat("|%s", line.c_str());
    EXPECT_EQ(line.length(), 401);
    EXPECT_EQ(line.capacity(), 768);
    stringw_c w(u"ab");
    w.appendformat(u"%s%s", w.c_str(), w.c_str());
    EXPECT_EQ(std::u16string(w.c_str()), u"ababab");
}

TEST(StringBuffer, ObjectWithoutBuffer)
{
    // Room that cannot be made leaves the object without buffer, which
    // every operation treats as empty.
    const int kTooLarge = 0x7FFFFFFF;
    string_c none(kTooLarge);
    ASSERT_FALSE(none.hasbuffer());
    EXPECT_EQ(none.capacity(), 0);
    EXPECT_EQ(none.compare(""), 1);
    EXPECT_NE(none.comparenocase(""), 0);
    EXPECT_FALSE(none == string_c(""));
    EXPECT_FALSE(none < string_c("z"));
    EXPECT_EQ(none.length(), 0);
    EXPECT_STREQ(none.c_str(), "");
    EXPECT_EQ(none.getat(0), 0);
    EXPECT_EQ(none.setat(0, 'x'), 0);
    EXPECT_EQ(none.find('x'), -1);
    EXPECT_EQ(none.reversefind('x'), -1);
    EXPECT_EQ(none.findstring(""), -1);
    EXPECT_EQ(none.truncate(0), 0);
    EXPECT_STREQ(none.left(0).c_str(), "");
    EXPECT_STREQ(none.mid(0, 1).c_str(), "");
    EXPECT_TRUE(stringw_c(kTooLarge).isempty());

    // getbuffer hands out nothing when it could not make the room asked for,
    // and the text stays.
    string_c s("keep");
    EXPECT_EQ(s.getbuffer(kTooLarge), nullptr);
    EXPECT_STREQ(s.c_str(), "keep");
    EXPECT_EQ(s.capacity(), 128);
    EXPECT_FALSE(s.reserve(kTooLarge));
    EXPECT_STREQ(s.c_str(), "keep");
}

TEST(StringBuffer, Substrings)
{
    string_c s("abcd");
    struct Case {
        string_c got;
        const char *want;
    };
    const Case cases[] = {
        {s.left(5), ""}, {s.right(5), ""}, {s.left(4), "abcd"}, {s.left(2), "ab"}, {s.left(-1), ""},
        {s.right(2), "cd"}, {s.right(0), ""}, {s.mid(1, 99), "bcd"}, {s.mid(1, 2), "bc"}, {s.mid(4), ""},
        {s.mid(-3), "abcd"}, {s.mid(2), "cd"}, {s.mid(0, -1), ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.got.c_str(), c.want);
    stringw_c w(u"wxyz");
    EXPECT_EQ(std::u16string(w.mid(1, 2).c_str()), u"xy");
    EXPECT_EQ(std::u16string(w.right(3).c_str()), u"xyz");
}

TEST(StringBuffer, TruncateReserveGetbufferClear)
{
    string_c s(std::string(300, 'q').c_str());
    EXPECT_EQ(s.truncate(400), 300);
    EXPECT_EQ(s.capacity(), 384);
    EXPECT_EQ(s.truncate(3), 3);
    EXPECT_EQ(s.capacity(), 128);
    EXPECT_STREQ(s.c_str(), "qqq");

    EXPECT_TRUE(s.reserve(200));
    EXPECT_EQ(s.capacity(), 256);
    EXPECT_STREQ(s.c_str(), "qqq");
    EXPECT_TRUE(s.reserve(-1));
    EXPECT_EQ(s.capacity(), 128);

    // Cuts keep characters whole.
    string_c utf("ab\xe2\x82\xac");
    EXPECT_EQ(utf.truncate(3), 2);
    EXPECT_STREQ(string_c("ab\xe2\x82\xac").left(4).c_str(), "ab");
    stringw_c pair(u"a\U0001F600");
    EXPECT_EQ(pair.truncate(2), 1);

    char *p = s.getbuffer(10);
    ASSERT_NE(p, nullptr);
    p[0] = 'Z';
    p[1] = 0;
    EXPECT_STREQ(s.c_str(), "Z");

    s.clear();
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(s.capacity(), 128);
}

TEST(StringBuffer, IndexesAndSearch)
{
    string_c s("a\\b\\c");
    EXPECT_EQ(s.getat(-1), 0);
    EXPECT_EQ(s.getat(128), 0);
    EXPECT_EQ(s.setat(128, 'x'), 0);
    EXPECT_EQ(s.setat(0, 'A'), 'A');
    EXPECT_EQ(s.find('\\'), 1);
    EXPECT_EQ(s.reversefind('\\'), 3);
    EXPECT_EQ(s.find('z'), -1);
    EXPECT_EQ(s.findstring("b\\"), 2);
    EXPECT_EQ(s.findstring(nullptr), -1);
    EXPECT_EQ(s.findstring("zz"), -1);
    stringw_c w(u"\u00e9t\u00e9");
    EXPECT_EQ(w.findstring(u"t\u00e9"), 1);  // counted in characters
}

TEST(StringBuffer, ComparisonsTreatBytesAsUnsigned)
{
    string_c s("abc");
    EXPECT_EQ(s.compare("abc"), 0);
    EXPECT_EQ(s.compare("abd"), -1);
    EXPECT_EQ(s.compare("ab"), 1);
    EXPECT_EQ(string_c("\xc3\xa9").compare("z"), 1);  // 0xC3 above 'z'
    EXPECT_EQ(s.comparenocase("ABC"), 0);
    EXPECT_LT(s.comparenocase("ABD"), 0);
    EXPECT_TRUE(string_c("x") == string_c("x"));
    EXPECT_FALSE(string_c("x") == string_c("y"));
    EXPECT_TRUE(string_c("a") < string_c("b"));
    EXPECT_TRUE(string_c("z") < string_c("\xc3\xa9"));
    stringw_c w(u"Mixed");
    EXPECT_EQ(w.comparenocase(u"mIXED"), 0);
    EXPECT_TRUE(stringw_c().isempty());
    EXPECT_FALSE(w.isempty());
}

TEST(StringBuffer, EnsureEndsWithAndAppendOwnText)
{
    struct Case {
        const char *in, *want;
    };
    for (Case c : {Case{"c:\\dir", "c:\\dir\\"}, Case{"c:\\dir\\", "c:\\dir\\"}, Case{"", "\\"}}) {
        string_c s(c.in);
        s.ensureendswith('\\');
        EXPECT_STREQ(s.c_str(), c.want);
    }
    // Appending or assigning the object's own text, also across a regrowth.
    string_c s(std::string(100, 'r').c_str());
    s.append(s.c_str());
    EXPECT_EQ(s.length(), 200);
    s.assign(s.c_str() + 150);
    EXPECT_EQ(s.length(), 50);
    string_c copy = s;
    copy.assign_string(copy);
    EXPECT_EQ(copy.length(), 50);
}

TEST(StringBuffer, ConversionsBetweenWidths)
{
    // Wide text needing more bytes than characters (the old sizing from the
    // wide length cut such text): 300 euro signs are 900 bytes.
    std::u16string euros(300, u'\u20ac');
    string_c a(euros.c_str());
    EXPECT_EQ(a.length(), 900);
    stringw_c back(a.c_str());
    EXPECT_EQ(std::u16string(back.c_str()), euros);

    // A lone surrogate becomes U+FFFD, not its low byte.
    const char16_t lone[] = {u'a', 0xD83D, u'b', 0};
    EXPECT_STREQ(string_c(lone).c_str(), "a\xef\xbf\xbd" "b");
    // Bad UTF-8 becomes U+FFFD; valid text stays lossless.
    EXPECT_EQ(std::u16string(stringw_c("x\xffy").c_str()), u"x\uFFFDy");
    EXPECT_EQ(std::u16string(stringw_c("\xf0\x9f\x98\x80").c_str()), u"\U0001F600");

    string_c ap("n=");
    ap.append_wide(u"\u00e9");
    EXPECT_STREQ(ap.c_str(), "n=\xc3\xa9");
    stringw_c wp(u"n=");
    wp.append_ansi("\xc3\xa9");
    EXPECT_EQ(std::u16string(wp.c_str()), u"n=\u00e9");
}
