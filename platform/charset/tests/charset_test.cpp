// Tests of the charset module: UTF-8, windows-1252, the unknown charset,
// names, streaming, and the Win32-style entry points.
#include "platform/charset/charset.h"
#include "platform/charset/multibyte.h"
#include "platform/unicode/utf8.h"
#include "platform/core/lasterror.h"

#include <gtest/gtest.h>

using namespace velt::charset;

// Each case fixes both the output and the count of U+FFFD, and IsValidUtf8 must agree that only
// cases with no bad bytes are valid.
TEST(Utf8, InvalidInputIsSubstitutedPerMaximalSubsequence)
{
    struct Case {
        std::string in;
        std::u16string want;
        size_t bad;
    };
    const Case cases[] = {
        {"plain", u"plain", 0},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"\u00e9\u20ac\U0001F600", 0},
        {"a\x80z", u"a\uFFFDz", 1},                     // stray continuation byte
        {"a\xc0\xafz", u"a\uFFFD\uFFFDz", 2},           // overlong form
        {"a\xed\xa0\x80z", u"a\uFFFD\uFFFD\uFFFDz", 3}, // encoded surrogate
        {"a\xf4\x90\x80\x80z", u"a\uFFFD\uFFFD\uFFFD\uFFFDz", 4},  // above U+10FFFF
        {"a\xe2\x82z", u"a\uFFFDz", 1},                 // cut sequence
        {"end\xf0\x9f\x98", u"end\uFFFD", 1},           // cut at the end
        {"\xff\xfe", u"\uFFFD\uFFFD", 2},
    };
    // The same cases drive both the converter and the validator, so the two cannot drift apart.
    for (const auto &c : cases) {
        std::u16string out;
        EXPECT_EQ(AppendUtf8AsUtf16(c.in, out), c.bad) << c.in;
        EXPECT_EQ(out, c.want) << c.in;
        EXPECT_EQ(IsValidUtf8(c.in), c.bad == 0) << c.in;
    }
}

TEST(Utf8, LoneSurrogatesBecomeReplacement)
{
    std::string out;
    // Two lone surrogates, a high one before "b" and a low one at the end, give a count of 2, and
    // each becomes the three-byte U+FFFD.
    EXPECT_EQ(AppendUtf16AsUtf8(std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00), out), 2u);
    EXPECT_EQ(out, "a\xef\xbf\xbd" "b\xef\xbf\xbd");
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600\u00e9"), "\xf0\x9f\x98\x80\xc3\xa9");
}

TEST(Utf8, CutLengthsKeepCharactersWhole)
{
    // The string is six bytes: the euro sign takes bytes 2 to 4.
    std::string s = "ab\xe2\x82\xac" "c";  // a b EURO c
    EXPECT_EQ(Utf8CutLength(s, 2), 2u);
    // Limits 3 and 4 fall inside the euro sign, so the cut backs up to 2. Limit 5 takes it whole.
    EXPECT_EQ(Utf8CutLength(s, 3), 2u);
    EXPECT_EQ(Utf8CutLength(s, 4), 2u);
    EXPECT_EQ(Utf8CutLength(s, 5), 5u);
    EXPECT_EQ(Utf8CutLength(s, 99), 6u);
    // Stray continuation bytes belong to no character: a cut between them
    // keeps the text before them.
    struct Cut {
        std::string text;
        size_t limit, want;
    };
    // The last case cuts inside the only character, a four-byte one, so nothing is kept and the
    // result is 0.
    for (const Cut &c : {Cut{"a\x80\x80z", 2, 2}, Cut{"\xc3\xa9\x80z", 2, 2}, Cut{"\xc3\xa9\x80\x80\x80\x80z", 5, 5},
                         Cut{"ab\xe2\x82z", 3, 2}, Cut{"\xf0\x9f\x98\x80", 3, 0}})
        EXPECT_EQ(Utf8CutLength(c.text, c.limit), c.want) << c.limit;
    std::u16string w = u"a\U0001F600";
    // The emoji is a surrogate pair at units 1 and 2, so limit 2 would split it and keeps only
    // "a".
    EXPECT_EQ(Utf16CutLength(w, 2), 1u);
    EXPECT_EQ(Utf16CutLength(w, 3), 3u);
}

TEST(Charset, NamesAndAliases)
{
    struct Case {
        const char *name;
        UINT cp;
    };
    // Names are trimmed of blanks and quotes and ignore case. An unknown name and the empty name
    // both give 0.
    const Case cases[] = {
        {"utf-8", 65001}, {"UTF8", 65001}, {" \"Windows-1252\" ", 1252}, {"us-ascii", 20127},
        {"ISO-8859-1", 28591}, {"latin1", 28591}, {"Shift_JIS", 932}, {"iso-2022-jp", 50220},
        {"koi8-r", 20866}, {"gb2312", 936}, {"big5", 950}, {"x-unknown-thing", 0}, {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CodePageFromCharset(c.name), c.cp) << c.name;
    // CharsetFromCodePage returns the preferred (first registered) name, not the spelling that was
    // looked up.
    EXPECT_EQ(CharsetFromCodePage(65001), "utf-8");
    EXPECT_EQ(CharsetFromCodePage(1252), "windows-1252");
    EXPECT_EQ(CharsetFromCodePage(4242), "");
}

TEST(Charset, Windows1252UsesItsOwnTable)
{
    // Every byte decodes, the five undefined ones to the C1 control of the
    // same value, and encoding gives every byte back.
    std::string all;
    // Byte 0 is left out, so text[i] is the character of byte i + 1. This is why the checks
    // subtract 1.
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    size_t bad = 99;
    std::u16string text = DecodeText(1252, all, &bad);
    EXPECT_EQ(bad, 0u);
    ASSERT_EQ(text.size(), 255u);
    EXPECT_EQ(text[0x80 - 1], u'\u20ac');
    EXPECT_EQ(text[0x81 - 1], u'\u0081');
    EXPECT_EQ(text[0x9D - 1], u'\u009d');
    EXPECT_EQ(text[0xE9 - 1], u'\u00e9');
    std::string back;
    ASSERT_TRUE(EncodeText(1252, text, &back, &bad));
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(back, all);
    // What windows-1252 cannot hold becomes '?'.
    ASSERT_TRUE(EncodeText(1252, u"a\u4e2dz\U0001F600", &back, &bad));
    EXPECT_EQ(back, "a?z?");
    EXPECT_EQ(bad, 2u);
}

TEST(Charset, UnknownCharsetGuessesUtf8ThenWindows1252)
{
    struct Case {
        UINT cp;
        std::string in;
        std::u16string want;
    };
    // Code page 0, us-ascii carrying 8-bit bytes, and an unregistered code page all take the
    // guess: UTF-8 when valid, windows-1252 otherwise.
    const Case cases[] = {
        {0, "caf\xc3\xa9", u"caf\u00e9"},          // valid UTF-8
        {0, "caf\xe9", u"caf\u00e9"},              // not UTF-8: windows-1252
        {20127, "na\xc3\xafve", u"na\u00efve"},    // 8-bit "us-ascii"
        {20127, "\x93q\x94", u"\u201cq\u201d"},
        {4242, "\x80", u"\u20ac"},                 // unregistered code page
        {0, "plain", u"plain"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecodeText(c.cp, c.in), c.want) << c.in;
}

TEST(Charset, StreamingDecodeMatchesWholeBuffer)
{
    // Every split point of a text with multi-byte and invalid sequences.
    const std::string text = "x\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80y\xe2\x82z\x80";
    // The text has a cut sequence and a stray byte, so code page 0 falls back to windows-1252.
    // Every split must lead to that same choice.
    for (UINT cp : {65001u, 1252u, 0u}) {
        const std::u16string whole = DecodeText(cp, text);
        // The split runs to size inclusive, so the first and last rounds each feed one empty
        // block.
        for (size_t split = 0; split <= text.size(); ++split) {
            auto d = MakeDecoder(cp);
            std::u16string out;
            d->Decode(text.data(), split, out);
            d->Decode(text.data() + split, text.size() - split, out);
            d->Finish(out);
            EXPECT_EQ(out, whole) << "cp " << cp << " split " << split;
        }
    }
}

TEST(Charset, StreamingEncodeHoldsSplitSurrogates)
{
    const std::u16string text = u"a\U0001F600b";
    auto e = MakeEncoder(CP_UTF8);
    std::string out;
    // The first block ends on the high surrogate. A count of 0 afterwards shows it was held, not
    // replaced.
    e->Encode(text.data(), 2, out);  // ends with the high surrogate
    e->Encode(text.data() + 2, text.size() - 2, out);
    e->Finish(out);
    EXPECT_EQ(out, "a\xf0\x9f\x98\x80" "b");
    EXPECT_EQ(e->substitutions(), 0u);
    // Unlike MakeDecoder, MakeEncoder gives null for an unregistered code page.
    EXPECT_EQ(MakeEncoder(4242), nullptr);
}

namespace {
// A converter registered from outside this module, as other modules do.
class UpperDecoder : public Decoder {
public:
    // It holds nothing between blocks, so Finish has nothing to emit.
    void Decode(const char *data, size_t n, std::u16string &out) override
    {
        for (size_t i = 0; i < n; ++i)
            out.push_back(static_cast<char16_t>(data[i] >= 'a' && data[i] <= 'z' ? data[i] - 32 : data[i]));
    }
    void Finish(std::u16string &) override {}
};
}  // namespace

// Registration is process-wide, so 64999 stays registered for any later test in this process.
TEST(Charset, RegisteredCodePagesAreUsed)
{
    EXPECT_FALSE(IsCodePageConvertible(64999));
    ASSERT_TRUE(RegisterCodePage(64999, [](UINT) -> std::unique_ptr<Decoder> { return std::make_unique<UpperDecoder>(); },
                                 nullptr));
    ASSERT_TRUE(RegisterCharsetName("x-upper", 64999));
    EXPECT_TRUE(IsCodePageConvertible(64999));
    // A null encoder factory registers the code page for decoding only.
    EXPECT_FALSE(IsCodePageConvertible(64999, true));
    EXPECT_EQ(DecodeText(CodePageFromCharset("X-Upper"), "abc"), u"ABC");
    char16_t buf[8] = {};
    // MultiByteToWideChar accepts a code page once it is registered, with no change to its own
    // code.
    EXPECT_EQ(MultiByteToWideChar(64999, 0, "hi", 2, buf, 8), 2);
    EXPECT_EQ(std::u16string(buf, 2), u"HI");
    EXPECT_FALSE(RegisterCodePage(0, nullptr, nullptr));
}

TEST(MultiByte, Win32Contract)
{
    EXPECT_EQ(GetACP(), 65001u);
    // Size query, terminator included with -1.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "h\xc3\xa9", -1, nullptr, 0), 3);
    char16_t w[3];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xc3\xa9", -1, w, 3), 3);
    EXPECT_EQ(std::u16string(w), u"h\u00e9");
    // Too small a target.
    SetLastError(0);
    // Four characters do not fit in three, so the call fails rather than writing a partial result.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", 4, w, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Invalid input: substituted, or refused with the strict flag.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xff", 2, w, 3), 2);
    EXPECT_EQ(w[1], 0xFFFD);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", 2, w, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    // Unknown code pages and bad arguments are refused.
    EXPECT_EQ(MultiByteToWideChar(4242, 0, "a", 1, w, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, w, 3), 0);

    char a[8];
    // used starts TRUE to show that a clean conversion clears it.
    BOOL used = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00e9", -1, a, 8, nullptr, &used), 3);
    EXPECT_STREQ(a, "\xc3\xa9");
    EXPECT_FALSE(used);
    const char16_t lone[] = {u'x', 0xDC00, 0};
    // The lone low surrogate becomes the three-byte U+FFFD: x, three bytes and the terminator make
    // 5.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, a, 8, nullptr, &used), 5);
    EXPECT_STREQ(a, "x\xef\xbf\xbd");
    EXPECT_TRUE(used);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, a, 8, nullptr, nullptr), 0);
    // The euro sign maps to 0x80 and the CJK character to '?'. srcLen 2 sends no terminator, so
    // two bytes are compared.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u20ac\u4e2d", 2, a, 8, nullptr, &used), 2);
    EXPECT_EQ(std::string(a, 2), "\x80?");
    EXPECT_TRUE(used);
}
