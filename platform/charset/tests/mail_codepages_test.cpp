// The code pages of mail: round trips for every family, substitution of
// bad bytes, sequences cut between blocks.
#include "platform/charset/charset.h"

#include <gtest/gtest.h>

using namespace velt::charset;

namespace {

// One test case: a charset name and text that the charset can hold, encoded and decoded back in
// each test.
struct Family {
    const char *charset;
    std::u16string text;
};

// One entry per code page family, covering single-byte pages, multibyte Asian pages, stateful
// escape encodings and UTF-7/UTF-16. The gb18030 and utf-16 texts include a character outside the
// BMP, so surrogate pairs must survive.
const Family kFamilies[] = {
    {"iso-8859-1", u"café déjà vu"},
    {"iso-8859-2", u"Zażółć gęślą jaźń"},
    {"iso-8859-5", u"Привет"},
    {"iso-8859-7", u"Καλημέρα"},
    {"iso-8859-15", u"prix 10 €"},
    {"windows-1250", u"Příliš žluťoučký kůň"},
    {"windows-1251", u"Съешь же ещё этих"},
    {"windows-1256", u"مرحبا"},
    {"koi8-r", u"Съешь же ещё этих мягких"},
    {"koi8-u", u"Їжак"},
    {"shift_jis", u"日本語のテキスト"},
    {"iso-2022-jp", u"日本語のテキストです"},
    {"euc-jp", u"日本語"},
    {"gb2312", u"中文文本"},
    {"gb18030", u"中文文本𠀀"},
    {"big5", u"繁體中文"},
    {"euc-kr", u"한국어 텍스트"},
    {"ks_c_5601-1987", u"한국어"},
    {"utf-7", u"Hi Mom -☺-!"},
    {"utf-16", u"wide 𝄞 text"},
    {"utf-16be", u"big end"},
};

}  // namespace

TEST(MailCodePages, RoundTripEveryFamily)
{
    for (const auto &f : kFamilies) {
        UINT cp = CodePageFromCharset(f.charset);
        ASSERT_NE(cp, 0u) << f.charset;
        ASSERT_TRUE(IsCodePageConvertible(cp, true)) << f.charset;
        std::string bytes;
        ASSERT_TRUE(EncodeText(cp, f.text, &bytes)) << f.charset;
        // Starts at 99 rather than 0, so the check that follows proves DecodeText wrote the count
        // and did not just leave it alone.
        size_t subs = 99;
        EXPECT_EQ(DecodeText(cp, bytes, &subs), f.text) << f.charset;
        EXPECT_EQ(subs, 0u) << f.charset;
    }
}

TEST(MailCodePages, StreamingAcrossBlockBoundaries)
{
    // These charsets use multibyte or shifting sequences, so splitting their bytes exercises the
    // decoder's carried-over state.
    for (const char *cs : {"shift_jis", "iso-2022-jp", "utf-7", "big5", "utf-16"}) {
        UINT cp = CodePageFromCharset(cs);
        std::u16string text = u"前文 mixed 後文 測試";
        std::string bytes;
        ASSERT_TRUE(EncodeText(cp, text, &bytes));
        auto d = MakeDecoder(cp);
        std::u16string out;
        // Feeding one byte per call splits every multibyte sequence across Decode calls, so a
        // partial sequence must be held until the next byte arrives.
        for (char c : bytes)
            d->Decode(&c, 1, out);
        // Finish flushes whatever state is still pending after the last byte.
        d->Finish(out);
        EXPECT_EQ(out, text) << cs;
    }
}

TEST(MailCodePages, BadBytesAreSubstitutedNotFatal)
{
    size_t subs = 0;
    // The input mixes invalid byte sequences with ASCII, including one at the very end. The checks
    // require only that the ASCII parts survive and that at least one substitution is counted.
    std::u16string out = DecodeText(CodePageFromCharset("shift_jis"), std::string("ok\x81\xFF ok2\x82"), &subs);
    EXPECT_EQ(out.substr(0, 2), u"ok");
    EXPECT_NE(out.find(u"ok2"), std::u16string::npos);
    EXPECT_GE(subs, 1u);
    std::string bytes;
    // The last character has no koi8-r form, yet the encoding still succeeds, writing '?' in its
    // place.
    ASSERT_TRUE(EncodeText(CodePageFromCharset("koi8-r"), u"Да ☺", &bytes));
    EXPECT_EQ(bytes.back(), '?');
}
