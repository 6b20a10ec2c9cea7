// Tests of the path and text helpers and the field parsers.
#include "helpers/hlp_c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using velthlps::hlp_c;

namespace {
// Run an in-place A helper on a copy in a buffer of `size`.
template <class F>
std::string InPlace(const char *in, F f, int size = 64)
{
    // The buffer is zero-filled and strncpy copies at most size - 1 bytes, so the last byte always
    // terminates the text; the result is cut at the first NUL.
    std::string buf(static_cast<size_t>(size), '\0');
    std::strncpy(buf.data(), in, buf.size() - 1);
    f(buf.data(), size);
    return buf.c_str();
}
}  // namespace

TEST(HlpText, PathHelpers)
{
    struct Case {
        const char *in;
        std::string got;
        const char *want;
    };
    // Each lambda adapts a helper to the (buffer, size) form that InPlace calls; rem ignores the
    // size because removebackslashA takes none.
    auto add = [](char *p, int n) { hlp_c::addbackslashA(p, n); };
    auto rem = [](char *p, int) { hlp_c::removebackslashA(p); };
    auto spec = [](char *p, int n) { hlp_c::removefilespecA(p, n); };
    auto ext = [](char *p, int n) { hlp_c::changeextensionA(p, n, "new.eml"); };
    // addbackslashA uses the separator style already in the path ('/' for "/var/dir") and adds
    // none when one is already there.
    const Case cases[] = {
        {"c:\\dir", InPlace("c:\\dir", add), "c:\\dir\\"},
        {"/var/dir", InPlace("/var/dir", add), "/var/dir/"},
        {"c:\\dir\\", InPlace("c:\\dir\\", add), "c:\\dir\\"},
        {"c:\\dir\\", InPlace("c:\\dir\\", rem), "c:\\dir"},
        {"c:\\a\\b.txt", InPlace("c:\\a\\b.txt", spec), "c:\\a\\"},
        {"c:\\a\\b\\", InPlace("c:\\a\\b\\", spec), "c:\\a\\"},  // cuts behind the one before
        {"name", InPlace("name", spec), "name/"},
        {"c:\\", InPlace("c:\\", spec), "c:\\"},  // the path's own separator comes back
        {"/", InPlace("/", spec), "/"},
        {"d/x.rsa", InPlace("d/x.rsa", ext), "d/x.eml"},
        {"d.old/x", InPlace("d.old/x", ext), "d.old/x"},  // the folder's dot is not the extension
        {"x.tar.gz", InPlace("x.tar.gz", ext), "x.tar.eml"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.in;

    // Growing helpers refuse what does not fit.
    char small[5] = "abcd";
    // "abcd" plus a separator and a terminator needs 6 bytes but gets 5, so the text is left
    // unchanged.
    EXPECT_FALSE(hlp_c::addbackslashA(small, 5));
    EXPECT_STREQ(small, "abcd");
    char e[6] = "a.b";
    // "a.long" needs 7 bytes with its terminator, one more than the 6 given.
    EXPECT_FALSE(hlp_c::changeextensionA(e, 6, "long"));
    EXPECT_STREQ(e, "a.b");

    // The match ignores case and a leading dot; a null text never matches, a null extension always
    // does, and a dot in a folder doesn't count.
    EXPECT_TRUE(hlp_c::hasextensionA("mail.EML", "eml"));
    EXPECT_TRUE(hlp_c::hasextensionA("mail.eml", ".EmL"));
    EXPECT_FALSE(hlp_c::hasextensionA("mail", "eml"));
    EXPECT_FALSE(hlp_c::hasextensionA("dir.x/mail", "x"));
    EXPECT_FALSE(hlp_c::hasextensionA(nullptr, "eml"));
    EXPECT_TRUE(hlp_c::hasextensionA("a.b", nullptr));
    EXPECT_TRUE(hlp_c::hasextensionW(u"job.SFM", u"sfm"));
}

TEST(HlpText, TrimmingAndFilters)
{
    struct Case {
        std::string got;
        const char *want;
    };
    // TrimA also strips control bytes below 0x20; bytes at or above 0x80 never count as blanks;
    // keepdigitsA keeps only ASCII digits; removeleftA clamps a count past the end and ignores a
    // negative one.
    const Case cases[] = {
        {InPlace(" \t a b \r\n", [](char *p, int) { hlp_c::trimA(p); }), "a b"},
        {InPlace("  a ", [](char *p, int) { hlp_c::trimleftA(p); }), "a "},
        {InPlace("  a ", [](char *p, int) { hlp_c::trimrightA(p); }), "  a"},
        {InPlace("\x01 x\x1f", [](char *p, int n) { hlp_c::TrimA(p, n); }), "x"},
        // Bytes of UTF-8 sequences are not blanks (0xA0 is a continuation byte here).
        {InPlace(" \xc3\xa0 ", [](char *p, int n) { hlp_c::TrimA(p, n); }), "\xc3\xa0"},
        {InPlace("\xc2\xa0x", [](char *p, int) { hlp_c::trimA(p); }), "\xc2\xa0x"},
        {InPlace("a b\tc", [](char *p, int) { hlp_c::removespacesA(p); }), "abc"},
        {InPlace("+49 (30) 12-34\xc2\xb2", [](char *p, int) { hlp_c::keepdigitsA(p); }), "49301234"},
        {InPlace("a1\xc3\xa9Z", [](char *p, int) { hlp_c::keeplettersA(p); }), "aZ"},
        {InPlace("a-b+c", [](char *p, int) { hlp_c::keepcharsA(p, "+-"); }), "-+"},
        {InPlace("a-b+c", [](char *p, int) { hlp_c::removecharsA(p, "+-"); }), "abc"},
        {InPlace("abcdef", [](char *p, int) { hlp_c::removeleftA(p, 2); }), "cdef"},
        {InPlace("abc", [](char *p, int) { hlp_c::removeleftA(p, 99); }), ""},  // clamped
        {InPlace("abc", [](char *p, int) { hlp_c::removeleftA(p, -1); }), "abc"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);

    // A size below 1 changes nothing, at either end.
    char blanks[8] = " x ";
    // With a size of 0, nothing is trimmed at either end.
    hlp_c::TrimA(blanks, 0);
    EXPECT_STREQ(blanks, " x ");

    char buf[8] = "abc";
    // The text moves right by 2 and the freed front bytes become zero; it needs 3 + 2 + 1 = 6 of
    // the 8 bytes.
    EXPECT_TRUE(hlp_c::shiftrightA(buf, 8, 2));
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0);
    EXPECT_STREQ(buf + 2, "abc");
    char tight[5] = "abc";
    EXPECT_FALSE(hlp_c::shiftrightA(tight, 5, 2));  // 3 + 2 + 1 > 5
    EXPECT_STREQ(tight, "abc");

    char16_t w[16] = u"  x y  ";
    hlp_c::trimW(w);
    EXPECT_EQ(std::u16string(w), u"x y");
}

TEST(HlpText, CountsNumbersAndSearch)
{
    // Every occurrence counts, including adjacent ones: "a,b,,c" has 3 commas.
    EXPECT_EQ(hlp_c::countcharA("a,b,,c", ','), 3);
    EXPECT_TRUE(hlp_c::hasletterA("12a"));
    // Only ASCII letters count, so the UTF-8 bytes of 'é' do not.
    EXPECT_FALSE(hlp_c::hasletterA("12\xc3\xa9"));
    EXPECT_TRUE(hlp_c::isemptyA(nullptr));
    EXPECT_TRUE(hlp_c::isemptyW(u""));
    EXPECT_FALSE(hlp_c::isemptyA("x"));

    struct Num {
        const char *in;
        DWORD want;
    };
    // Non-digits are skipped and the digits joined ("+49 30 1234" gives 49301234); no digits gives
    // 0, and values above 4294967295 saturate there instead of wrapping.
    for (Num c : {Num{"+49 30 1234", 49301234u}, Num{"none", 0u}, Num{"4294967295", 4294967295u},
                  Num{"99999999999999999999", 4294967295u}, Num{"4294967296", 4294967295u}})
        EXPECT_EQ(hlp_c::numberfromstringA(c.in), c.want) << c.in;

    const char *text = "Content-Type: Text/HTML";
    // The result points into the text itself, 14 characters in, just after "Content-Type: ".
    EXPECT_EQ(hlp_c::findnocaseA(text, "text/html"), text + 14);
    EXPECT_EQ(hlp_c::findnocaseA(text, "xml"), nullptr);

    char buf[16] = "Hello World";
    // The first match is replaced regardless of case; the result is cut to size - 1 = 15
    // characters, so "Goodbye, dear there!" becomes "Goodbye, dear t".
    EXPECT_TRUE(hlp_c::replacenocaseA(buf, 16, "WORLD", "there!"));
    EXPECT_STREQ(buf, "Hello there!");
    EXPECT_TRUE(hlp_c::replacenocaseA(buf, 16, "hello", "Goodbye, dear"));
    EXPECT_STREQ(buf, "Goodbye, dear t");  // bounded by the size
    EXPECT_FALSE(hlp_c::replacenocaseA(buf, 16, "absent", "x"));

    // '?' matches exactly one character, and the pattern must cover the whole text.
    EXPECT_TRUE(hlp_c::matchpatternA("abc", "a?c"));
    EXPECT_FALSE(hlp_c::matchpatternA("abc", "a?"));
    EXPECT_FALSE(hlp_c::matchpatternA("abc", "??d"));
    EXPECT_TRUE(hlp_c::matchpatternW(u"x1", u"x?"));
}

TEST(HlpText, Tokens)
{
    char buf[8];
    struct Case {
        const char *text;
        int index;
        bool ok;
        const char *want;
    };
    // Indexes start at 0; an empty token between ";;" succeeds with ""; a long token is cut to 7
    // characters for the 8-byte buffer; an index past the last token fails.
    const Case cases[] = {
        {"a;b;c", 0, true, "a"},    {"a;b;c", 2, true, "c"},  {"a;b", 1, true, "b"},
        {"a;b", 2, false, ""},      {"a;;c", 1, true, ""},    {"abcdefghij;x", 0, true, "abcdefg"},
        {"", 0, true, ""},
    };
    for (const auto &c : cases) {
        // The buffer is filled with 'Z' first, so a failing call is seen to zero every byte.
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(hlp_c::gettokenA(buf, sizeof buf, c.text, c.index, ';'), c.ok) << c.text << c.index;
        EXPECT_STREQ(buf, c.want) << c.text << c.index;
        if (!c.ok) {
            for (char ch : buf)
                EXPECT_EQ(ch, 0);  // cleared
        }
    }
    char16_t w[8];
    EXPECT_TRUE(hlp_c::gettokenW(w, 8, u"x|y", 1, u'|'));
    EXPECT_EQ(std::u16string(w), u"y");
}

TEST(HlpText, FieldsWithQuotes)
{
    char buf[32];
    struct Case {
        const char *text;
        int number;
        bool ok;
        const char *want;
    };
    // Field numbers start at 1, so 0 fails; double or single quotes keep their commas inside one
    // field, blanks around a field are dropped, and an unclosed quote runs to the end.
    const Case cases[] = {
        {"one,two,three", 2, true, "two"},
        {"\"a, b\",second", 2, true, "second"},  // the comma in quotes belongs to field 1
        {"\"a, b\",second", 1, true, "a, b"},
        {"  'x,y' , z", 1, true, "x,y"},
        {"  'x,y' , z", 2, true, "z"},
        {"one,two", 3, false, ""},
        {"a,,c", 2, true, ""},
        {"\"open, never closed", 1, true, "open, never closed"},
        {"x", 0, false, ""},
    };
    for (const auto &c : cases) {
        // The buffer is reset before each call because its text is checked only when the call
        // succeeds.
        buf[0] = 0;
        EXPECT_EQ(hlp_c::getfieldA(c.text, c.number, buf, sizeof buf), c.ok) << c.text << c.number;
        if (c.ok) {
            EXPECT_STREQ(buf, c.want) << c.text << c.number;
        }
    }
    char tiny[4];
    // A field longer than the buffer is cut to fit: 3 characters and a terminator in 4.
    EXPECT_TRUE(hlp_c::getfieldA("abcdef", 1, tiny, 4));
    EXPECT_STREQ(tiny, "abc");
    char16_t w[16];
    EXPECT_TRUE(hlp_c::getfieldW(u"\"q,r\",s", 2, w, 16));
    EXPECT_EQ(std::u16string(w), u"s");
}
