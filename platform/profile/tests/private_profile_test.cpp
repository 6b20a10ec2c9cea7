// private_profile_test.cpp - the ini engine: lookups, defaults, lists,
// writes, deletes, comments, encodings and whole-file replacement.
#include "platform/profile/private_profile.h"
#include "platform/files/text_convert.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

void Put(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Get(const char *section, const char *key, const char *def, const std::string &file, DWORD size = 512)
{
    std::vector<char> buf(size + 1, 'Z');
    DWORD n = GetPrivateProfileStringA(section, key, def, buf.data(), size, file.c_str());
    return std::string(buf.data(), n);
}

const char kSample[] =
    "; settings of the sample\r\n"
    "[Config]\r\n"
    "DomainFax = fax.example \r\n"
    "quoted=\"  spaced  \"\r\n"
    "single='x'\r\n"
    "half=\"open\r\n"
    "empty=\r\n"
    ";commented=yes\r\n"
    "dup=first\r\n"
    "dup=second\r\n"
    "\r\n"
    "[  Other Section ]\n"
    "Key=other\n"
    "eq=a=b\n";

TEST(PrivateProfile, Lookups)
{
    struct Case {
        const char *section, *key, *def, *want;
    } cases[] = {
        {"Config", "DomainFax", "d", "fax.example"},
        {"config", "DOMAINFAX", "d", "fax.example"},  // names without regard to case
        {"Config", "quoted", "", "  spaced  "},         // one pair of quotes dropped
        {"Config", "single", "", "x"},
        {"Config", "half", "", "\"open"},               // unmatched quote stays
        {"Config", "empty", "d", ""},                   // present but empty: not the default
        {"Config", ";commented", "d", "d"},             // comments are no keys
        {"Config", "commented", "d", "d"},
        {"Config", "dup", "", "first"},                 // the first of duplicates
        {"Other Section", "key", "", "other"},          // blanks around the name ignored, LF line ends
        {"Other Section", "eq", "", "a=b"},             // the first '=' splits
        {"Other Section", "DomainFax", "def", "def"},   // keys belong to their section
        {"Missing", "DomainFax", "def  ", "def"},       // default without trailing blanks
        {"Missing", "DomainFax", nullptr, ""},
    };
    velt::testing::TempEnv env;
    auto file = env.root() / "s.ini";
    Put(file, kSample);
    for (const auto &c : cases)
        EXPECT_EQ(Get(c.section, c.key, c.def, file.string()), c.want) << c.section << "/" << c.key;
    EXPECT_EQ(Get("Config", "DomainFax", "dflt", (env.root() / "none.ini").string()), "dflt");
}

// A name given with blanks around it is stored without them and must be
// found again the same way, in every combination of write and read.
TEST(PrivateProfile, BlanksAroundNamesAreIgnoredOnReadAsOnWrite)
{
    struct Case {
        const char *writeSection, *writeKey, *readSection, *readKey;
    } cases[] = {
        {" Spaced ", " key ", " Spaced ", " key "},
        {" Spaced ", " key ", "Spaced", "key"},
        {"Spaced", "key", "\tSpaced ", " key\t"},
        {"\tSpaced", "key ", "spaced  ", "  KEY"},
    };
    velt::testing::TempEnv env;
    std::string f = (env.root() / "blanks.ini").string();
    int n = 0;
    for (const auto &c : cases) {
        std::string value = "v" + std::to_string(++n);
        ASSERT_TRUE(WritePrivateProfileStringA(c.writeSection, c.writeKey, value.c_str(), f.c_str()));
        EXPECT_EQ(Get(c.readSection, c.readKey, "missing", f), value) << "[" << c.readSection << "]" << c.readKey;
        EXPECT_EQ(Get(c.readSection, nullptr, "", f), std::string("key\0", 4)) << "[" << c.readSection << "]";
    }
    EXPECT_EQ(velt::testing::FileBytes(env.root() / "blanks.ini"), "[Spaced]\r\nkey=v4\r\n");
}

TEST(PrivateProfile, ListsAndCuts)
{
    velt::testing::TempEnv env;
    auto file = env.root() / "s.ini";
    Put(file, kSample);
    EXPECT_EQ(Get(nullptr, nullptr, "", file.string()), std::string("Config\0Other Section\0", 21));
    EXPECT_EQ(Get("other section", nullptr, "", file.string()), std::string("Key\0eq\0", 7));
    // A cut list ends with two terminators and reports size - 2.
    char buf[10];
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof(buf), file.string().c_str());
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(std::string(buf, 10), std::string("Config\0O\0\0", 10));
    // A cut value is size - 1 characters, terminated.
    EXPECT_EQ(Get("Config", "DomainFax", "", file.string(), 4), "fax");
    EXPECT_EQ(GetPrivateProfileStringA("Config", "DomainFax", "", buf, 0, file.string().c_str()), 0u);
    // Wide: a surrogate pair is never cut in half.
    std::u16string wfile = velt::platform::Utf16FromUtf8(file.string());
    ASSERT_TRUE(WritePrivateProfileStringW(u"W", u"k", u"ab\U0001F600", wfile.c_str()));
    char16_t w[4];
    EXPECT_EQ(GetPrivateProfileStringW(u"W", u"k", u"", w, 4, wfile.c_str()), 2u);
    EXPECT_EQ(std::u16string(w), u"ab");
}

TEST(PrivateProfile, WritesKeepTheRestOfTheFile)
{
    velt::testing::TempEnv env;
    auto file = env.root() / "s.ini";
    std::string f = file.string();
    Put(file, "; top comment\r\n[A]\r\nx=1\r\n; about B\r\n\r\n[B]\r\ny=2\r\n");
    ASSERT_TRUE(WritePrivateProfileStringA("a", "X", "10", f.c_str()));  // replaced in place, key keeps its spelling
    ASSERT_TRUE(WritePrivateProfileStringA("A", "z", "3", f.c_str()));   // behind the last key of A
    ASSERT_TRUE(WritePrivateProfileStringA("C", "w", "4", f.c_str()));   // new section at the end
    EXPECT_EQ(velt::testing::FileBytes(file), "; top comment\r\n[A]\r\nX=10\r\nz=3\r\n; about B\r\n\r\n[B]\r\ny=2\r\n[C]\r\nw=4\r\n");

    ASSERT_TRUE(WritePrivateProfileStringA("B", "y", nullptr, f.c_str()));  // key removed
    ASSERT_TRUE(WritePrivateProfileStringA("A", nullptr, nullptr, f.c_str()));  // section removed
    ASSERT_TRUE(WritePrivateProfileStringA("Nope", "k", nullptr, f.c_str()));    // nothing to remove
    ASSERT_TRUE(WritePrivateProfileStringA("Nope", nullptr, nullptr, f.c_str()));
    EXPECT_EQ(velt::testing::FileBytes(file), "; top comment\r\n[B]\r\n[C]\r\nw=4\r\n");
    EXPECT_EQ(Get("A", "X", "gone", f), "gone");

    // Malformed names are refused and change nothing.
    EXPECT_FALSE(WritePrivateProfileStringA("B", "k=v", "1", f.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("B]", "k", "1", f.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("B", "k", "line\r\nx=1", f.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "1", f.c_str()));
    EXPECT_EQ(velt::testing::FileBytes(file), "; top comment\r\n[B]\r\n[C]\r\nw=4\r\n");
}

TEST(PrivateProfile, MissingFileIsCreatedLongValuesStayWhole)
{
    velt::testing::TempEnv env;
    auto file = env.root() / "new.ini";
    std::string longValue(5000, 'v');
    ASSERT_TRUE(WritePrivateProfileStringA("S", "long", longValue.c_str(), file.string().c_str()));
    EXPECT_EQ(Get("S", "long", "", file.string(), 6000), longValue);
    // A folder that does not exist: the write fails and leaves nothing.
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", (env.root() / "no" / "x.ini").string().c_str()));
    // A bare name lives in the Windows folder under the machine root.
    ASSERT_TRUE(WriteProfileStringA("win", "k", "v"));
    EXPECT_EQ(velt::testing::FileBytes(env.machine() / "windows" / "win.ini"), "[win]\r\nk=v\r\n");
    char buf[8];
    EXPECT_EQ(GetProfileStringA("WIN", "K", "", buf, 8), 1u);
}

TEST(PrivateProfile, ByteOrderMarksAreReadAndKept)
{
    velt::testing::TempEnv env;
    auto file = env.root() / "u16.ini";
    std::string bytes = "\xFF\xFE";
    for (char c : std::string("[S]\r\nk=v\r\n")) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    Put(file, bytes);
    EXPECT_EQ(Get("S", "k", "", file.string()), "v");
    ASSERT_TRUE(WritePrivateProfileStringA("S", "n", "\xC3\xA9", file.string().c_str()));
    std::string after = velt::testing::FileBytes(file);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(Get("S", "n", "", file.string()), "\xC3\xA9");

    auto file8 = env.root() / "u8.ini";
    Put(file8, "\xEF\xBB\xBF[S]\r\nk=v\r\n");
    EXPECT_EQ(Get("S", "k", "", file8.string()), "v");
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "w", file8.string().c_str()));
    EXPECT_EQ(velt::testing::FileBytes(file8), "\xEF\xBB\xBF[S]\r\nk=w\r\n");
}

}  // namespace
