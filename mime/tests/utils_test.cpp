// Library frame: start-up, settings, encoded words, parameters, boundaries.
#include "mime/tests/mime_test_support.h"

#include <chrono>
#include <filesystem>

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

TEST(EncodedWords, CraftedValuesStayFast)
{
    std::string crafted;
    for (int i = 0; i < 50000; ++i)
        crafted += "=?a?q?";
    auto start = std::chrono::steady_clock::now();
    std::u16string out = CUtils::DecodeHeaderValue(crafted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(out.size(), crafted.size());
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
