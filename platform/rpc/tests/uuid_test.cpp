// Tests of UUIDs and the computer name: the text forms that file names and
// archive records are made of.
#include "platform/misc/system_misc.h"
#include "platform/rpc/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Makes 100 UUIDs and checks each text form. Dashes sit at 8, 13, 18 and 23, with lower-case hex
// everywhere else and '4' at index 14 for the version. The set must end with 100 distinct strings.
TEST(Uuid, RandomVersionFourInTheStandardTextForm)
{
    std::set<std::u16string> seen;
    for (int i = 0; i < 100; ++i) {
        UUID u{};
        ASSERT_EQ(UuidCreate(&u), RPC_S_OK);
        RPC_WSTR text = nullptr;
        ASSERT_EQ(UuidToStringW(&u, &text), RPC_S_OK);
        std::u16string s(text);
        // Freeing also sets the caller's pointer to null, which the next line checks.
        EXPECT_EQ(RpcStringFreeW(&text), RPC_S_OK);
        EXPECT_EQ(text, nullptr);
        ASSERT_EQ(s.size(), 36u);
        for (size_t k = 0; k < s.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                EXPECT_EQ(s[k], u'-');
            else
                EXPECT_TRUE((s[k] >= u'0' && s[k] <= u'9') || (s[k] >= u'a' && s[k] <= u'f')) << k;
        }
        EXPECT_EQ(s[14], u'4');  // version 4
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 100u);
    // Null arguments are rejected with RPC_S_INVALID_ARG before anything is made or allocated.
    EXPECT_EQ(UuidCreate(nullptr), RPC_S_INVALID_ARG);
    EXPECT_EQ(UuidToStringW(nullptr, nullptr), RPC_S_INVALID_ARG);
}

TEST(Uuid, TextOfAKnownUuid)
{
    // The fields print in order: Data1 as 8 hex digits, Data2 and Data3 as 4 each, the first two
    // Data4 bytes, then the last six. That gives the expected string.
    const UUID u{0x0123abcd, 0x4567, 0x89ef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
    RPC_WSTR text = nullptr;
    ASSERT_EQ(UuidToStringW(&u, &text), RPC_S_OK);
    EXPECT_EQ(std::u16string(text), u"0123abcd-4567-89ef-0123-456789abcdef");
    RpcStringFreeW(&text);
}

TEST(ComputerName, FormsAndShortBuffers)
{
    char16_t full[512];
    DWORD size = 512;
    ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsFullyQualified, full, &size));
    // The expected forms come from the fully qualified name. The DNS host name is the text before
    // the first dot; the NetBIOS form is that label cut to 15 characters and upper-cased in ASCII.
    // For example, "build-01.example.net" gives "build-01" and "BUILD-01".
    std::u16string host(full, size);
    std::u16string label = host.substr(0, host.find(u'.'));
    std::u16string netbios = label.substr(0, 15);
    for (char16_t &c : netbios)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    struct Case {
        COMPUTER_NAME_FORMAT format;
        std::u16string expected;
    };
    for (const Case &c : {Case{ComputerNameNetBIOS, netbios}, Case{ComputerNameDnsHostname, label}}) {
        char16_t name[512];
        DWORD n = 512;
        ASSERT_TRUE(GetComputerNameExW(c.format, name, &n));
        EXPECT_EQ(std::u16string(name, n), c.expected);
        DWORD shortSize = 1;
        // A size of 1 is too small, so the call fails and sets the size to the name's length plus
        // its terminator.
        EXPECT_FALSE(GetComputerNameExW(c.format, name, &shortSize));
        EXPECT_EQ(shortSize, c.expected.size() + 1);
    }
    DWORD n = 512;
    // The domain form is expected to fail, and so is a call with a null size pointer.
    EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsDomain, full, &n));
    EXPECT_FALSE(GetComputerNameExW(ComputerNameNetBIOS, full, nullptr));
}

}  // namespace
