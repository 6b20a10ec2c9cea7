// Tests of the file-backed directory.
#include "platform/adsi/directory.h"
#include "platform/files/replace_file.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A fatal assertion here only returns from this helper; the calling test goes on and then fails on
// its own checks.
void WriteDirectory(const velt::testing::TempEnv &env, const std::string &text)
{
    std::filesystem::create_directories(env.machine() / "directory");
    ASSERT_TRUE(velt::platform::ReplaceFileContents((env.machine() / "directory/directory.txt").string(), text));
}

// An AND of two equality terms, the form the search accepts.
const char *kFilter = "(&(objectCategory=msExchExchangeServer)(objectClass=msExchExchangeServer))";

}  // namespace

// No directory file is written, so the lookup fails at once, and the search passes its path and
// filter checks and then fails on the missing file.
TEST(Directory, WithoutADirectoryEveryBindFailsWithNoDomain)
{
    velt::testing::TempEnv env;
    std::string value;
    std::vector<std::string> values;
    EXPECT_EQ(AdsGetAttribute("LDAP://rootDSE", "configurationNamingContext", value),
              HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN));
    EXPECT_EQ(AdsSearch("LDAP://CN=Configuration,DC=x", kFilter, "serialNumber", values),
              HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN));
}

TEST(Directory, RootAttributeAndSubtreeSearchWithAndFilter)
{
    velt::testing::TempEnv env;
    // The lines cover a comment line, a CRLF ending, a value holding '=' and ',', an upper-case
    // value that must still match, objects directly and deeper under the base, and one object
    // under another base that must be left out.
    WriteDirectory(env,
                   "# test directory\n"
                   "rootDSE\tconfigurationNamingContext=CN=Configuration,DC=corp\n"
                   "CN=EX1,CN=Servers,CN=Configuration,DC=corp\tobjectCategory=msExchExchangeServer\t"
                   "objectClass=msExchExchangeServer\tserialNumber=Version 15.1\r\n"
                   "CN=EX2,CN=Configuration,DC=corp\tobjectCategory=MSEXCHEXCHANGESERVER\t"
                   "objectClass=msExchExchangeServer\tserialNumber=Version 15.2\n"
                   "CN=DC1,CN=Configuration,DC=corp\tobjectCategory=computer\tobjectClass=computer\tserialNumber=no\n"
                   "CN=EX3,CN=Configuration,DC=other\tobjectCategory=msExchExchangeServer\t"
                   "objectClass=msExchExchangeServer\tserialNumber=Version 8\n");
    std::string value;
    ASSERT_EQ(AdsGetAttribute("LDAP://rootDSE", "configurationNamingContext", value), S_OK);
    EXPECT_EQ(value, "CN=Configuration,DC=corp");
    // The naming context read from the root object becomes the search base,
    // "CN=Configuration,DC=corp".
    const std::string context = value;
    // An object that exists but lacks the attribute gives E_FAIL, not the no-domain error.
    EXPECT_EQ(AdsGetAttribute("LDAP://rootDSE", "missing", value), E_FAIL);

    // The AND filter gives EX1 and EX2 in file order (EX2 despite its upper-case category, EX3
    // being outside the base), an unmatched filter gives S_OK with nothing, and the OR form, a
    // missing outer parenthesis and a wildcard are all refused.
    struct Case {
        const char *filter;
        HRESULT hr;
        std::vector<std::string> values;
    } cases[] = {
        {kFilter, S_OK, {"Version 15.1", "Version 15.2"}},
        {"(objectClass=computer)", S_OK, {"no"}},
        {"(objectClass=nothing)", S_OK, {}},
        {"(|(a=b)(c=d))", E_INVALIDARG, {}},
        {"objectClass=computer", E_INVALIDARG, {}},
        {"(serialNumber=*)", E_INVALIDARG, {}},
    };
    for (const auto &c : cases) {
        // A fresh vector each case, so the refused cases check that nothing is appended.
        std::vector<std::string> values;
        EXPECT_EQ(AdsSearch("LDAP://" + context, c.filter, "serialNumber", values), c.hr) << c.filter;
        EXPECT_EQ(values, c.values) << c.filter;
    }
}
