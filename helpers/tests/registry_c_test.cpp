// registry_c_test.cpp - registry keys over the registry stand-in: open
// rules, typed values, terminated text, enumerations that move past what
// they return, and whole-tree deletes.
#include "helpers/registry_c.h"
#include "platform/core/lasterror.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each test creates its own TempEnv, and the first test expects this key to start out missing.
const char kKey[] = "SOFTWARE\\Veltcomm\\Quorvel\\Test";

TEST(Registry, OpenRules)
{
    velt::testing::TempEnv env;
    velthlps::registry_c reg;
    // Read access never creates a key, so opening the missing key fails with ERROR_FILE_NOT_FOUND;
    // write access below creates it.
    EXPECT_FALSE(reg.open(kKey, velthlps::registry_c::accessRead, nullptr));  // missing key
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(reg.isopen());
    // An access value of 4 is rejected, as is a null key name.
    EXPECT_FALSE(reg.open(kKey, 4, nullptr));
    EXPECT_FALSE(reg.open(static_cast<const char *>(nullptr), 1, nullptr));
    ASSERT_TRUE(reg.open(kKey, velthlps::registry_c::accessWrite, nullptr));  // created
    // An object holds one key at a time. A second open and a deletekey are both refused until
    // close releases the key.
    EXPECT_FALSE(reg.open(kKey, velthlps::registry_c::accessRead, nullptr));  // one key at a time
    EXPECT_FALSE(reg.deletekey(kKey));                                         // not while a key is open
    reg.close();
    EXPECT_TRUE(reg.open(kKey, velthlps::registry_c::accessRead, nullptr));
    reg.close();
    // Another computer: the name is cleaned and tried; there is no remote
    // registry here, so the open fails and leaves nothing open.
    EXPECT_FALSE(reg.open(kKey, velthlps::registry_c::accessRead, " \\\\server/ "));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
    EXPECT_FALSE(reg.isopen());
    // After the failed remote open the same object can still open a local key.
    EXPECT_TRUE(reg.open(kKey, velthlps::registry_c::accessRead, nullptr));
    // Another root does not see the key.
    velthlps::registry_c user(velthlps::registry_c::rootCurrentUser);
    // Keys are kept per root: the key created under the default root is not found under
    // rootCurrentUser.
    EXPECT_FALSE(user.open(kKey, velthlps::registry_c::accessRead, nullptr));
}

// Narrow and wide strings, a DWORD and binary data are each written and read back. Value names
// match regardless of case.
TEST(Registry, TypedValuesRoundTrip)
{
    velt::testing::TempEnv env;
    velthlps::registry_c reg;
    ASSERT_TRUE(reg.open(kKey, velthlps::registry_c::accessReadWrite, nullptr));
    ASSERT_TRUE(reg.writestring("Name", "fax.example \xC3\xA9", false));
    ASSERT_TRUE(reg.writestring(u"Path", u"%TEMP%\\x", true));
    ASSERT_TRUE(reg.writedword("Count", 0xDEADBEEF));
    const BYTE blob[] = {1, 2, 0, 4};
    ASSERT_TRUE(reg.writebinary("Blob", blob, sizeof(blob)));

    char text[64];
    ASSERT_TRUE(reg.readstring("name", text, sizeof(text)));  // names without regard to case
    EXPECT_STREQ(text, "fax.example \xC3\xA9");
    char16_t wide[64];
    ASSERT_TRUE(reg.readstring(u"Path", wide, 64));
    EXPECT_EQ(std::u16string(wide), u"%TEMP%\\x");
    DWORD n = 0;
    ASSERT_TRUE(reg.readdword("COUNT", &n));
    EXPECT_EQ(n, 0xDEADBEEFu);
    BYTE back[8] = {};
    // back has room for eight bytes but only four were stored, so just those four are compared.
    ASSERT_TRUE(reg.readbinary("Blob", back, sizeof(back)));
    EXPECT_EQ(0, memcmp(back, blob, sizeof(blob)));
    // A missing value and a deleted one both fail to read.
    EXPECT_FALSE(reg.readdword("Missing", &n));
    ASSERT_TRUE(reg.deletevalue("Count"));
    EXPECT_FALSE(reg.readdword("Count", &n));

    // A read-only key refuses writes.
    reg.close();
    ASSERT_TRUE(reg.open(kKey, velthlps::registry_c::accessRead, nullptr));
    // A key opened with accessRead refuses writes.
    EXPECT_FALSE(reg.writedword("Count", 1));
    reg.close();
    // After close no key is open, so reads fail.
    EXPECT_FALSE(reg.readstring("Name", text, sizeof(text)));  // no key open
}

TEST(Registry, ReadStringIsTerminatedWithinTheBuffer)
{
    velt::testing::TempEnv env;
    velthlps::registry_c reg;
    ASSERT_TRUE(reg.open(kKey, velthlps::registry_c::accessAll, nullptr));
    // Stored without its terminator: four characters exactly.
    const char16_t raw[] = {u'a', u'b', u'c', u'd'};
    // writebinary stores the four characters with no terminator, so the reader must add one
    // itself.
    ASSERT_TRUE(reg.writebinary(u"Raw", raw, sizeof(raw)));
    char16_t buf[8];
    for (auto &c : buf)
        c = u'Z';
    // A count of 5 characters holds the four stored ones plus the terminator the read appends.
    ASSERT_TRUE(reg.readstring(u"Raw", buf, 5));
    EXPECT_EQ(std::u16string(buf), u"abcd");
    for (auto &c : buf)
        c = u'Z';
    // With only four characters of room the read fails. It still leaves an empty string and sets
    // ERROR_MORE_DATA.
    EXPECT_FALSE(reg.readstring(u"Raw", buf, 4));  // no room for the terminator
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));

    ASSERT_TRUE(reg.writestring("Long", "0123456789", false));
    char small[6];
    // Ten characters cannot be cut to fit six bytes, so the read fails and leaves an empty string.
    EXPECT_FALSE(reg.readstring("Long", small, sizeof(small)));  // does not fit at all
    EXPECT_STREQ(small, "");
    ASSERT_TRUE(reg.writestring("Wide", "\xC3\xA9\xC3\xA9\xC3\xA9", false));
    char four[4];
    // Three two-byte characters into four bytes: one character plus a terminator takes three
    // bytes, and a second would need five. The read therefore succeeds with one whole character.
    ASSERT_TRUE(reg.readstring("Wide", four, sizeof(four)));  // cut at a character
    EXPECT_STREQ(four, "\xC3\xA9");
}

// Values are written in the order d1, s1, b1, s2, d2. Every enumeration moves one shared position
// past each value it returns or skips, and resetenum moves it back to the start.
TEST(Registry, EnumerationsMovePastWhatTheyReturn)
{
    velt::testing::TempEnv env;
    velthlps::registry_c reg;
    ASSERT_TRUE(reg.open(kKey, velthlps::registry_c::accessReadWrite, nullptr));
    ASSERT_TRUE(reg.writedword("d1", 1));
    ASSERT_TRUE(reg.writestring("s1", "one", false));
    const BYTE b = 7;
    ASSERT_TRUE(reg.writebinary("b1", &b, 1));
    ASSERT_TRUE(reg.writestring("s2", "two", true));
    ASSERT_TRUE(reg.writedword("d2", 2));

    // Strings: the DWORD in front is skipped, each string comes once.
    char name[32], value[32];
    ASSERT_TRUE(reg.enumstringvalue(name, sizeof(name), value, sizeof(value)));
    EXPECT_STREQ(name, "s1");
    EXPECT_STREQ(value, "one");
    ASSERT_TRUE(reg.enumstringvalue(name, sizeof(name), value, sizeof(value)));
    EXPECT_STREQ(name, "s2");
    EXPECT_STREQ(value, "two");
    // Only d2 follows s2, so the third string enumeration finds nothing.
    EXPECT_FALSE(reg.enumstringvalue(name, sizeof(name), value, sizeof(value)));

    reg.resetenum();
    std::vector<std::string> dwords;
    DWORD d = 0;
    while (reg.enumdwordvalue(name, sizeof(name), &d))
        dwords.push_back(std::string(name) + "=" + std::to_string(d));
    EXPECT_EQ(dwords, (std::vector<std::string>{"d1=1", "d2=2"}));

    reg.resetenum();
    char16_t wname[32];
    BYTE got = 0;
    ASSERT_TRUE(reg.enumbinaryvalue(wname, 32, &got, 1));
    EXPECT_EQ(std::u16string(wname), u"b1");
    EXPECT_EQ(got, 7);
    // After b1 no binary value remains, so the call fails even with a null buffer and a size of
    // zero.
    EXPECT_FALSE(reg.enumbinaryvalue(wname, 32, nullptr, 0));

    reg.resetenum();
    std::vector<std::string> all;
    while (reg.enumvalue(name, sizeof(name)))
        all.push_back(name);
    // enumvalue returns every name regardless of type, in the order the values were written.
    EXPECT_EQ(all, (std::vector<std::string>{"d1", "s1", "b1", "s2", "d2"}));
}

TEST(Registry, DeleteTreeRemovesEverything)
{
    velt::testing::TempEnv env;
    velthlps::registry_c reg;
    // Opening with write access creates the missing keys on the way, here SOFTWARE\T and
    // SOFTWARE\T\a.
    ASSERT_TRUE(reg.open("SOFTWARE\\T\\a\\deep", velthlps::registry_c::accessWrite, nullptr));
    ASSERT_TRUE(reg.writedword("x", 1));
    reg.close();
    ASSERT_TRUE(reg.open("SOFTWARE\\T\\b", velthlps::registry_c::accessWrite, nullptr));
    ASSERT_TRUE(reg.writestring("y", "2", false));
    reg.close();
    ASSERT_TRUE(reg.open("SOFTWARE\\T", velthlps::registry_c::accessReadWrite, nullptr));
    ASSERT_TRUE(reg.writestring("top", "3", false));
    std::vector<std::string> keys;
    char name[32];
    // enumkey lists only direct sub-keys: a and b, not a\deep.
    while (reg.enumkey(name, sizeof(name)))
        keys.push_back(name);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
    reg.close();

    // deletekey refuses a key that has sub-keys. deletetree removes it with a\deep, b and their
    // values, fails once the key is gone, and leaves SOFTWARE in place.
    EXPECT_FALSE(reg.deletekey("SOFTWARE\\T"));  // it has sub-keys
    ASSERT_TRUE(reg.deletetree("SOFTWARE\\T"));
    EXPECT_FALSE(reg.open("SOFTWARE\\T", velthlps::registry_c::accessRead, nullptr));
    EXPECT_FALSE(reg.deletetree("SOFTWARE\\T"));
    ASSERT_TRUE(reg.open("SOFTWARE", velthlps::registry_c::accessRead, nullptr));
}

// The key created through the object from CreateRegistryEx with rootLocalMachine opens through the
// one from CreateRegistry, so both see the same keys. DeleteRegistry accepts null.
TEST(Registry, Factories)
{
    velt::testing::TempEnv env;
    velthlps::registry_c *reg = velthlps::CreateRegistryEx(velthlps::registry_c::rootLocalMachine);
    ASSERT_NE(reg, nullptr);
    ASSERT_TRUE(reg->open(kKey, velthlps::registry_c::accessWrite, nullptr));
    velthlps::DeleteRegistry(reg);
    velthlps::DeleteRegistry(nullptr);
    reg = velthlps::CreateRegistry();
    ASSERT_NE(reg, nullptr);
    EXPECT_TRUE(reg->open(kKey, velthlps::registry_c::accessRead, nullptr));
    velthlps::DeleteRegistry(reg);
}

}  // namespace
