// inifile_c_test.cpp - the ini file class: open rules, sections, strings,
// numbers, deletes and the bounds of the caller's buffer.
#include "helpers/inifile_c.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

// One object is walked through its states in turn: no path, a path without a section, a path with
// a section, then closed. Each call checks what the class refuses in the state it is in at that
// point.
TEST(IniFile, OpenRulesAndNothingWithoutPathOrSection)
{
    velt::testing::TempEnv env;
    velthlps::inifile_c ini;
    // buf and n start with non-empty values so a failed call can be told apart. readstring without
    // a section still clears buf to an empty string, while readnumber leaves n at 7.
    char buf[16] = "junk";
    DWORD n = 7;
    EXPECT_FALSE(ini.setsection("S"));  // no path
    EXPECT_FALSE(ini.open(nullptr, false, nullptr));
    // A bare file name lands in the program's directory of the TempEnv, as the getpath comparison
    // below shows.
    ASSERT_TRUE(ini.open("remclient.ini", true, nullptr));  // beside the program
    EXPECT_EQ(std::string(ini.getpath()), (env.program() / "remclient.ini").string());
    // open is refused while a path is set; close at the end clears the path, which is why the last
    // open succeeds.
    EXPECT_FALSE(ini.open("other.ini", false, nullptr));  // a path is set already
    EXPECT_FALSE(ini.writestring("k", "v"));              // no section
    EXPECT_FALSE(ini.readstring("k", "d", buf, sizeof(buf)));
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(ini.readnumber("k", 1, &n));
    EXPECT_EQ(n, 7u);
    EXPECT_FALSE(ini.deletekey("k"));
    ASSERT_TRUE(ini.setsection("S"));
    ASSERT_TRUE(ini.writestring("k", "v"));
    // The first write creates the file with the section header and the key, each on a line ended
    // by CRLF.
    EXPECT_EQ(velt::testing::FileBytes(env.program() / "remclient.ini"), "[S]\r\nk=v\r\n");
    ini.close();
    EXPECT_FALSE(ini.writestring("k", "v"));
    EXPECT_TRUE(ini.open((env.root() / "x.ini").string().c_str(), false, nullptr));
}

// The table fixes readnumber's rules. Non-digits are skipped and the remaining digits are joined,
// so "12a3" gives 123 and "-5" gives 5. A present value with no digits gives 0, not the default;
// only a missing key gives the default. Anything above 4294967295 stays at 4294967295, and leading
// zeros never count toward that limit.
TEST(IniFile, ReadNumberKeepsDigitsAndSaturates)
{
    struct Case {
        const char *stored;  // null: key missing
        DWORD def, want;
    } cases[] = {
        {"12a3", 0, 123},
        {" 42 ", 0, 42},
        {"-5", 0, 5},
        {"", 9, 0},
        {"abc", 9, 0},
        {nullptr, 77, 77},
        {nullptr, 4294967295u, 4294967295u},
        {"4294967295", 0, 4294967295u},
        {"4294967296", 0, 4294967295u},          // saturates, never wraps to 0
        {"99999999999999999999999", 0, 4294967295u},
        {"00000000000000000000000000000012", 0, 12},
    };
    velt::testing::TempEnv env;
    velthlps::inifile_c ini;
    ASSERT_TRUE(ini.open((env.root() / "n.ini").string().c_str(), false, nullptr));
    ASSERT_TRUE(ini.setsection("N"));
    for (const auto &c : cases) {
        // A null entry deletes the key so the default is read. The delete's result is not checked,
        // since for the second null case the key is already gone.
        if (c.stored)
            ASSERT_TRUE(ini.writestring("v", c.stored));
        else
            ini.deletekey("v");
        // out starts at 1, which no case expects, so a call that did not store a result would
        // show.
        DWORD out = 1;
        ASSERT_TRUE(ini.readnumber("v", c.def, &out));
        EXPECT_EQ(out, c.want) << (c.stored ? c.stored : "(missing)");
    }
    // A value above 2147483647 checks that writenumber and readnumber keep the full unsigned
    // range.
    ASSERT_TRUE(ini.writenumber("w", 4000000000u));
    DWORD out = 0;
    ASSERT_TRUE(ini.readnumber("w", 0, &out));
    EXPECT_EQ(out, 4000000000u);
}

TEST(IniFile, ReadStringIsAlwaysTerminatedAndCutAtACharacter)
{
    velt::testing::TempEnv env;
    velthlps::inifile_c ini;
    ASSERT_TRUE(ini.open((env.root() / "s.ini").string().c_str(), false, nullptr));
    ASSERT_TRUE(ini.setsection("Str"));
    std::string longValue(300, 'x');
    ASSERT_TRUE(ini.writestring("long", longValue.c_str()));
    ASSERT_TRUE(ini.writestring("utf", "ab\xC3\xA9"));
    char buf[600];
    ASSERT_TRUE(ini.readstring("long", "", buf, sizeof(buf)));
    // The whole 300-character value comes back when the buffer is large enough, with no cut at
    // 255.
    EXPECT_EQ(std::string(buf), longValue);  // over 255 characters, whole

    char small[8];
    memset(small, 'Z', sizeof(small));
    // Eight bytes hold seven characters plus the terminator; the 'Z' fill shows the terminator is
    // really written.
    ASSERT_TRUE(ini.readstring("long", "", small, sizeof(small)));
    EXPECT_EQ(std::string(small), "xxxxxxx");
    char four[4];
    // "ab" plus the two bytes of the accented character plus a terminator would need five bytes.
    // The cut therefore falls before that character, never inside it, leaving "ab".
    ASSERT_TRUE(ini.readstring("utf", "", four, sizeof(four)));
    EXPECT_EQ(std::string(four), "ab");  // the two-byte character does not fit behind ab
    ASSERT_TRUE(ini.readstring("missing", "fallback", buf, sizeof(buf)));
    EXPECT_EQ(std::string(buf), "fallback");
    // A null default reads back as an empty string.
    ASSERT_TRUE(ini.readstring("missing", nullptr, buf, sizeof(buf)));
    EXPECT_EQ(std::string(buf), "");
    // A null buffer or a size of zero makes the read fail.
    EXPECT_FALSE(ini.readstring("long", "", nullptr, 4));
    EXPECT_FALSE(ini.readstring("long", "", buf, 0));
}

TEST(IniFile, DeletesAndCaseInsensitiveNames)
{
    velt::testing::TempEnv env;
    auto path = env.root() / "d.ini";
    velthlps::inifile_c ini;
    ASSERT_TRUE(ini.open(path.string().c_str(), false, nullptr));
    ASSERT_TRUE(ini.setsection("Config"));
    ASSERT_TRUE(ini.writestring("DomainFax", "fax.local"));
    ASSERT_TRUE(ini.writestring("gone", "1"));
    ASSERT_TRUE(ini.setsection("Archiving"));
    ASSERT_TRUE(ini.writenumber("enabled", 1));
    // "CONFIG" selects the section written as "Config", and "domainfax" then finds "DomainFax":
    // names match regardless of case.
    ASSERT_TRUE(ini.setsection("CONFIG"));
    char buf[64];
    ASSERT_TRUE(ini.readstring("domainfax", "", buf, sizeof(buf)));
    EXPECT_STREQ(buf, "fax.local");
    ASSERT_TRUE(ini.deletekey("GONE"));
    ASSERT_TRUE(ini.deletesection("archiving"));
    // Only the Config section with its remaining key is left, spelled as first written, after the
    // key and the whole Archiving section are removed.
    EXPECT_EQ(velt::testing::FileBytes(path), "[Config]\r\nDomainFax=fax.local\r\n");
    // With no section selected, reads fail again as they did before setsection.
    ini.clearsection();
    EXPECT_FALSE(ini.readstring("DomainFax", "", buf, sizeof(buf)));
}

}  // namespace
