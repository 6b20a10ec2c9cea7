// Tests of the registry stand-in: keys, values, enumeration, errors.
#include "platform/registry/registry.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Every test in this file derives from this fixture, so each one owns an env object that lives for
// the whole test body.
class Registry : public ::testing::Test {
protected:
    velt::testing::TempEnv env;

    // Creates or opens a key under HKEY_LOCAL_MACHINE. It uses EXPECT_EQ because ASSERT_* cannot
    // be used in a function that returns a value. On failure the test records the error and goes
    // on with a null handle.
    HKEY Create(const char16_t *path, REGSAM access = KEY_ALL_ACCESS)
    {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, access, nullptr, &k, nullptr), ERROR_SUCCESS);
        return k;
    }
    // Stores text as REG_SZ, with the size in bytes counting the terminator: "hello" has 5
    // characters, so (5 + 1) * 2 = 12 bytes. The status is returned rather than asserted, so tests
    // can also expect failures.
    static LONG SetSz(HKEY k, const char16_t *name, const std::u16string &text)
    {
        return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * 2));
    }
};

TEST_F(Registry, NamesIgnoreCaseAndKeepTheirOwn)
{
    DWORD disp = 0;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltcomm\\Quorvel\\Config", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, &disp), ERROR_SUCCESS);
    // The first create reports a new key. The second one below uses the same path in other letter
    // case and must report REG_OPENED_EXISTING_KEY, which shows that both spellings name one key.
    EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(SetSz(k, u"MailDir", u"c:\\mail"), ERROR_SUCCESS);
    RegCloseKey(k);

    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\VELTCOMM\\quorvel\\config", 0, nullptr, 0, KEY_READ,
                              nullptr, &again, &disp), ERROR_SUCCESS);
    EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    WCHAR buf[64];
    DWORD cb = sizeof buf, type = 0;
    // Value names also match without regard to case: "MAILDIR" finds the value stored as
    // "MailDir".
    ASSERT_EQ(RegQueryValueExW(again, u"MAILDIR", nullptr, &type, reinterpret_cast<BYTE *>(buf), &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::u16string(buf), u"c:\\mail");

    WCHAR name[32];
    DWORD cch = 32;
    HKEY sw = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &sw), ERROR_SUCCESS);
    // The test expects the first sub-key of Software to be the one created above. It must carry
    // the spelling of its first creation, not the spelling of the later open.
    ASSERT_EQ(RegEnumKeyExW(sw, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, cch), u"Veltcomm");  // the case it was created with
    RegCloseKey(sw);
    RegCloseKey(again);
}

TEST_F(Registry, QueryReportsSizesAndShortBuffers)
{
    HKEY k = Create(u"SOFTWARE\\T");
    DWORD v = 0x12345678;
    ASSERT_EQ(RegSetValueExW(k, u"n", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(k, u"s", u"hello"), ERROR_SUCCESS);

    DWORD cb = 0, type = 0;
    // With null data the call only reports the size: 12 bytes, which is "hello" and its terminator
    // in UTF-16.
    EXPECT_EQ(RegQueryValueExW(k, u"s", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 12u);
    BYTE small[4];
    cb = sizeof small;
    // A 4-byte buffer is too small. The call fails with ERROR_MORE_DATA and still sets cb to the
    // 12 bytes it needs.
    EXPECT_EQ(RegQueryValueExW(k, u"s", nullptr, &type, small, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 12u);
    EXPECT_EQ(RegQueryValueExW(k, u"missing", nullptr, &type, nullptr, &cb), ERROR_FILE_NOT_FOUND);

    // The ANSI form converts text and sizes it in bytes of UTF-8.
    char text[16];
    cb = sizeof text;
    ASSERT_EQ(RegQueryValueExA(k, "s", nullptr, &type, reinterpret_cast<BYTE *>(text), &cb), ERROR_SUCCESS);
    // 6 is the five UTF-8 bytes of "hello" plus one terminator, half of the 12-byte UTF-16 size.
    EXPECT_EQ(cb, 6u);
    EXPECT_STREQ(text, "hello");
    DWORD out = 0;
    cb = 4;
    // A REG_DWORD passes through the ANSI form unconverted: 4 bytes in, the same value out.
    ASSERT_EQ(RegQueryValueExA(k, "n", nullptr, &type, reinterpret_cast<BYTE *>(&out), &cb), ERROR_SUCCESS);
    EXPECT_EQ(out, v);

    const char *utf8 = "gr\xC3\xBC\xC3\x9F";
    // 7 counts the six bytes of the string and its terminator. Reading the value back through the
    // wide form checks that the ANSI set stored converted UTF-16 text, not the raw bytes.
    ASSERT_EQ(RegSetValueExA(k, "a", 0, REG_SZ, reinterpret_cast<const BYTE *>(utf8), 7), ERROR_SUCCESS);
    WCHAR w[8];
    cb = sizeof w;
    ASSERT_EQ(RegQueryValueExW(k, u"a", nullptr, &type, reinterpret_cast<BYTE *>(w), &cb), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(w), u"gr\u00FC\u00DF");
    RegCloseKey(k);
}

TEST_F(Registry, EnumerationOrderAndEnd)
{
    HKEY k = Create(u"SOFTWARE\\E");
    // The sub-keys are created in the order b, C, a. The check below expects a different order.
    for (const char16_t *sub : {u"b", u"C", u"a"}) {
        HKEY s = nullptr;
        ASSERT_EQ(RegCreateKeyExW(k, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &s, nullptr), ERROR_SUCCESS);
        RegCloseKey(s);
    }
    // Values come back in creation order; replacing one keeps its place.
    ASSERT_EQ(SetSz(k, u"z", u"1"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(k, u"y", u"2"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(k, u"Z", u"3"), ERROR_SUCCESS);

    std::u16string keys;
    WCHAR name[16];
    DWORD i = 0, cch = 16;
    // The assignment inside the argument resets cch to 16 before each call, since each call
    // overwrites it with the returned name length. The loop ends at the first status that is not
    // success.
    for (; RegEnumKeyExW(k, i, name, &(cch = 16), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i)
        keys += std::u16string(name, cch);
    // Sub-keys come back sorted without regard to case ("a", "b", "C"), not in the order they were
    // created, unlike values.
    EXPECT_EQ(keys, u"abC");
    cch = 16;
    // Index 3 is one past the three sub-keys, so the call reports ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(RegEnumKeyExW(k, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    std::u16string vals;
    BYTE data[16];
    DWORD type, cb;
    // Both cch and cb are reset on each pass. The data is read as a NUL-terminated UTF-16 string
    // because every value in this key is REG_SZ.
    for (i = 0; RegEnumValueW(k, i, name, &(cch = 16), nullptr, &type, data, &(cb = 16)) == ERROR_SUCCESS; ++i)
        vals += std::u16string(name, cch) + reinterpret_cast<char16_t *>(data);
    // "z3y2": setting "Z" replaced "z", since value names ignore case. The value kept its first
    // place and its first spelling and took the new data "3".
    EXPECT_EQ(vals, u"z3y2");
    cch = 1;  // no room for the name and its terminator
    // A buffer of 1 character holds only a terminator, so even a one-character name reports
    // ERROR_MORE_DATA.
    EXPECT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, &type, nullptr, nullptr), ERROR_MORE_DATA);

    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName, &maxData,
                               nullptr, nullptr), ERROR_SUCCESS);
    // 3 sub-keys; 2 values, because the replace added none; the longest sub-key name is 1
    // character; the largest data is 4 bytes, one UTF-16 character plus its terminator.
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxSub, 1u);
    EXPECT_EQ(maxData, 4u);
    RegCloseKey(k);
}

TEST_F(Registry, DeletesAndAccess)
{
    HKEY k = Create(u"SOFTWARE\\D\\child");
    RegCloseKey(k);
    // A key that still has a sub-key refuses deletion with ERROR_ACCESS_DENIED.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\D"), ERROR_ACCESS_DENIED);  // has a sub-key
    HKEY held = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\D\\child", 0, KEY_ALL_ACCESS, &held), ERROR_SUCCESS);
    // The delete names the child with other letter case while a handle to it is still open. Writes
    // through that stale handle then fail with ERROR_KEY_DELETED.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\D\\Child"), ERROR_SUCCESS);
    EXPECT_EQ(SetSz(held, u"x", u"y"), ERROR_KEY_DELETED);
    RegCloseKey(held);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\D"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\D", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);

    // The key is created, but the handle carries KEY_READ only, so setting and deleting values
    // through it are refused.
    HKEY ro = Create(u"SOFTWARE\\R", KEY_READ);
    EXPECT_EQ(SetSz(ro, u"x", u"y"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(ro, u"x"), ERROR_ACCESS_DENIED);
    RegCloseKey(ro);
    HKEY rw = Create(u"SOFTWARE\\R");
    ASSERT_EQ(SetSz(rw, u"x", u"y"), ERROR_SUCCESS);
    // Deleting a value matches its name without regard to case. A second delete finds nothing and
    // reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegDeleteValueW(rw, u"X"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(rw, u"X"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(rw);

    // A handle value that no call here returned is rejected with ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234))), ERROR_INVALID_HANDLE);
    HKEY remote = nullptr;
    // A remote machine cannot be reached (ERROR_BAD_NETPATH), and change notification reports
    // ERROR_CALL_NOT_IMPLEMENTED.
    EXPECT_EQ(RegConnectRegistryW(u"\\\\other", HKEY_LOCAL_MACHINE, &remote), ERROR_BAD_NETPATH);
    EXPECT_EQ(RegNotifyChangeKeyValue(HKEY_LOCAL_MACHINE, FALSE, 0, nullptr, FALSE), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(Registry, DefaultValueThroughRegQueryValue)
{
    HKEY k = Create(u"SOFTWARE\\Q");
    // A null value name sets the key's default value.
    ASSERT_EQ(SetSz(k, nullptr, u"dflt"), ERROR_SUCCESS);
    RegCloseKey(k);
    WCHAR buf[16];
    LONG cb = sizeof buf;
    // RegQueryValueW reads the default value of a sub-key given by path, with the size as a LONG.
    // 10 bytes is "dflt", 4 characters plus a terminator, times 2.
    ASSERT_EQ(RegQueryValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Q", buf, &cb), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buf), u"dflt");
    EXPECT_EQ(cb, 10);
}

}  // namespace
