// Library frame: start-up, settings, encoded words, parameters, boundaries.
#include "mime/encoded_word_regex.h"
#include "mime/tests/mime_test_support.h"

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string_view>

using namespace mimetest;

TEST(InitMimeLib, CreatesTheTemporaryFolder)
{
    velt::testing::TempEnv env;
    auto folder = env.program() / "temp" / "sub";
    ASSERT_FALSE(std::filesystem::exists(folder));
    CUtils *u = nullptr;
    std::u16string w = CUtils::A2U(folder.string());
    ASSERT_EQ(InitMimeLib(w.c_str(), &u), S_OK);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(UninitMimeLib(u), S_OK);
    EXPECT_EQ(UninitMimeLib(nullptr), S_OK);
    EXPECT_EQ(InitMimeLib(w.c_str(), nullptr), E_POINTER);
    CUtils *bad = reinterpret_cast<CUtils *>(1);
    EXPECT_TRUE(FAILED(InitMimeLibA("/proc/no/such/folder", &bad)));
    EXPECT_EQ(bad, reinterpret_cast<CUtils *>(1));
}

TEST(EncodedWords, Decoding)
{
    struct Case {
        const char *raw;
        std::u16string text;
    } cases[] = {
        {"=?iso-8859-1?q?caf=E9_au_lait?=", u"café au lait"},
        {"=?ISO-8859-1?Q?caf=e9?=", u"café"},
        {"=?utf-8?b?w6l0w6k=?=", u"été"},
        {"=?utf-8?x?abc?= tail", u"=?utf-8?x?abc?= tail"},
        {"=?utf-8?q?a?= =?utf-8?q?b?=", u"ab"},
        {"plain =?utf-8?q?b?=", u"plain b"},
        {"=?utf-8?q?a?= plain", u"a plain"},
        // A character split between two words.
        {"=?utf-8?b?w6k=?= =?utf-8?b?w6k=?=", u"éé"},
        {"=?utf-8?B?4oKs?==?utf-8?B?4oKs?=", u"€€"},
        {"=?utf-8*en?q?hi?=", u"hi"},
        {"=?utf-8?q?bad=ZZ?=", u"bad\uFFFD"},
        {"raw latin1 caf\xE9", u"raw latin1 café"},
        {"raw utf-8 caf\xC3\xA9", u"raw utf-8 café"},
        // A word that touches a letter or digit stands inside a word of
        // text and is text itself; punctuation next to it does not count.
        {"abc=?utf-8?q?x?=def", u"abc=?utf-8?q?x?=def"},
        {"abc=?utf-8?q?x?=", u"abc=?utf-8?q?x?="},
        {"=?utf-8?q?x?=9", u"=?utf-8?q?x?=9"},
        {"=?utf-8?q?caf=C3=A9?=.pdf", u"café.pdf"},
        {"(=?utf-8?q?x?=)", u"(x)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CUtils::DecodeHeaderValue(c.raw), c.text) << c.raw;
}

namespace {

// ReadCounter - a pointer into a value that counts every byte read through
// it, so a test can measure the work of a search without a clock.
struct ReadCounter {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    const char *at = nullptr;
    long *reads = nullptr;

    reference operator*() const { return ++*reads, *at; }
    reference operator[](difference_type n) const { return ++*reads, at[n]; }
    ReadCounter &operator++() { return ++at, *this; }
    ReadCounter operator++(int) { ReadCounter was = *this; ++at; return was; }
    ReadCounter &operator--() { return --at, *this; }
    ReadCounter operator--(int) { ReadCounter was = *this; --at; return was; }
    ReadCounter &operator+=(difference_type n) { return at += n, *this; }
    ReadCounter &operator-=(difference_type n) { return at -= n, *this; }
    friend ReadCounter operator+(ReadCounter i, difference_type n) { return i += n; }
    friend ReadCounter operator+(difference_type n, ReadCounter i) { return i += n; }
    friend ReadCounter operator-(ReadCounter i, difference_type n) { return i -= n; }
    friend difference_type operator-(ReadCounter a, ReadCounter b) { return a.at - b.at; }
    friend bool operator==(ReadCounter a, ReadCounter b) { return a.at == b.at; }
    friend bool operator!=(ReadCounter a, ReadCounter b) { return a.at != b.at; }
    friend bool operator<(ReadCounter a, ReadCounter b) { return a.at < b.at; }
    friend bool operator>(ReadCounter a, ReadCounter b) { return a.at > b.at; }
    friend bool operator<=(ReadCounter a, ReadCounter b) { return a.at <= b.at; }
    friend bool operator>=(ReadCounter a, ReadCounter b) { return a.at >= b.at; }
};

// ReadsOfWordSearch - the bytes read while finding every encoded word of a
// value the way DecodeHeaderValue walks it: each search starts where the
// previous word ended. Throws when the expression gives up on the value.
long ReadsOfWordSearch(const std::string &value)
{
    long reads = 0;
    ReadCounter at{value.data(), &reads}, end{value.data() + value.size(), &reads};
    boost::match_results<ReadCounter> m;
    while (at != end && boost::regex_search(at, end, m, mimetext::EncodedWordRegex()))
        at = m[0].second;
    return reads;
}

std::string Repeated(std::string_view unit, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

}  // namespace

// Crafted values make a backtracking expression read the rest of the value
// from every "=?" in it: quadratic work, or the expression giving up and the
// value shown undecoded. Four times the value must cost about four times the
// reads (a quadratic search costs sixteen).
TEST(EncodedWords, CraftedValuesCostLinearWork)
{
    const char *units[] = {"=?a?q?", "=?a?q?x", "=?a?b?c", "=?", "=?a?", "?=", "=?utf-8?q?a?= "};
    for (const char *unit : units) {
        SCOPED_TRACE(unit);
        long small = -1, large = -1;
        EXPECT_NO_THROW(small = ReadsOfWordSearch(Repeated(unit, 1000)));
        EXPECT_NO_THROW(large = ReadsOfWordSearch(Repeated(unit, 4000)));
        EXPECT_GT(small, 0);
        EXPECT_LE(large, 5 * small);
    }
    // The decoder on a long crafted value: the word before it is decoded
    // (the expression did not give up) and the rest stays as it stands.
    for (const char *unit : {"=?a?q?", "=?a?q?x"}) {
        SCOPED_TRACE(unit);
        std::string crafted = Repeated(unit, 50000);
        std::u16string out = CUtils::DecodeHeaderValue("=?utf-8?q?caf=C3=A9?= " + crafted);
        std::u16string expected = u"caf\u00e9 " + CUtils::A2U(crafted);
        EXPECT_EQ(out.substr(0, 5), expected.substr(0, 5));
        EXPECT_TRUE(out == expected) << "the crafted rest is not kept as it stands";
    }
}

TEST(EncodedWords, Encoding)
{
    EXPECT_EQ(CUtils::EncodeHeaderValueW(u"plain =?x?= text", true), "plain =?x?= text");
    std::u16string n31(31, u'é'), n70(70, u'é');
    std::string one = CUtils::EncodeHeaderValueW(n31, true);
    EXPECT_EQ(one.find(' '), std::string::npos);
    EXPECT_EQ(one.substr(0, 10), "=?utf-8?B?");
    std::string three = CUtils::EncodeHeaderValueW(n70, true);
    EXPECT_EQ(std::count(three.begin(), three.end(), ' '), 2);
    EXPECT_EQ(CUtils::DecodeHeaderValue(three), n70);
    EXPECT_EQ(CUtils::EncodeHeaderValueW(n70, false).find(' '), std::string::npos);
}

TEST(EncodedWords, AddressesKeepTheirAddress)
{
    struct Case {
        std::u16string value;
        std::string raw;
    } cases[] = {
        {u"Jürgen Müller <jm@example.com>", "=?utf-8?B?SsO8cmdlbiBNw7xsbGVy?= <jm@example.com>"},
        {u"\"Müller, J\" <jm@example.com>, bob@example.com",
         "=?utf-8?B?TcO8bGxlciwgSg==?= <jm@example.com>, bob@example.com"},
        {u"Plain Name <p@example.com>", "Plain Name <p@example.com>"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CUtils::EncodeAddressListW(c.value), c.raw);
        Lib lib;
        auto m = lib.New();
        m->SetHeaderW("From", c.value);
        EXPECT_EQ(m->FindHeader("From")->GetValueA(), c.raw);
    }
}

TEST(HeaderParams, Lookup)
{
    struct Case {
        const char *raw;
        const char *name;
        std::u16string value;
    } cases[] = {
        {"attachment; filename=\"a;b;c.txt\"", "filename", u"a;b;c.txt"},
        {"attachment; filename=plain.txt  ", "filename", u"plain.txt"},
        {"text/plain; names=x; name=y", "name", u"y"},
        {"a; name=first; name=second", "name", u"second"},
        {"a; name=\"=?utf-8?B?w6k=?=.txt\"", "name", u"é.txt"},
        {"a; filename*=utf-8''%C3%A9t%C3%A9.txt", "filename", u"été.txt"},
        {"a; filename*0*=iso-8859-1''caf%E9; filename*1=\".txt\"", "filename", u"café.txt"},
        {"a; name=\"q\\\"uote\"", "name", u"q\"uote"},
        {"a; other=1", "name", u""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CUtils::GetHeaderParam(c.raw, c.name), c.value) << c.raw;
}

TEST(Split, OutsideQuotes)
{
    auto p = CUtils::SplitOutsideQuotes("a;\"b;c\";;d;", ';');
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[1], "\"b;c\"");
    EXPECT_EQ(p[2], "");
    EXPECT_EQ(p[3], "d");
}

TEST(Boundary, UniqueAndShaped)
{
    std::string a = CUtils::NewBoundary(), b = CUtils::NewBoundary();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 43u);
    EXPECT_EQ(a.substr(0, 5), "part_");
    EXPECT_EQ(a.find_first_of("{}-"), std::string::npos);
}

TEST(Base64, StringForms)
{
    EXPECT_EQ(CUtils::Base64Encode("a"), "YQ==");
    EXPECT_EQ(CUtils::Base64Encode("ab"), "YWI=");
    EXPECT_EQ(CUtils::Base64Encode("abc"), "YWJj");
    EXPECT_EQ(CUtils::Base64Decode("YW Jj\r\nZA"), "abcd");
    EXPECT_EQ(CUtils::HexPairToByte('e', '9'), 0xE9);
    EXPECT_EQ(CUtils::HexPairToByte('g', '9'), -1);
}

// A2BSTR widens each byte as it is: no code page, so no byte is lost.
TEST(A2BSTR, WidensEachByte)
{
    BSTR b = CUtils::A2BSTR("iso-8859-1\xE9");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"iso-8859-1\u00e9");
    SysFreeString(b);
    EXPECT_EQ(CUtils::A2BSTR(nullptr), nullptr);
}
