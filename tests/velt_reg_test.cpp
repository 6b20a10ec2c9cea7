// The registry tool: every type survives set, export, delete and import.
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <string>

namespace {

struct Result {
    int status;
    std::string out;
};

Result VeltReg(const std::string &args)
{
    std::string cmd = std::string(VELT_BUILD_DIR) + "/tools/velt-reg " + args + " 2>&1";
    Result r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        r.out += buf;
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(VeltReg, RoundTripOfEveryType)
{
    velt::testing::TempEnv env;
    const std::string key = "'HKLM\\SOFTWARE\\Veltcomm\\Quorvel\\Config'";
    ASSERT_EQ(VeltReg("set " + key + " Text REG_SZ 'a \"quoted\" \\ text\tgr\xC3\xBC\xC3\x9F'").status, 0);
    ASSERT_EQ(VeltReg("set " + key + " Path REG_EXPAND_SZ '%TEMP%\\x'").status, 0);
    ASSERT_EQ(VeltReg("set " + key + " Count REG_DWORD 0x2a").status, 0);
    ASSERT_EQ(VeltReg("set " + key + " List REG_MULTI_SZ one 'two words' three").status, 0);
    ASSERT_EQ(VeltReg("set " + key + " Blob REG_BINARY '00 ff 10'").status, 0);
    ASSERT_EQ(VeltReg("set " + key + " Empty REG_SZ ''").status, 0);
    ASSERT_EQ(VeltReg("set " + key + "'\\E2FG' Sub REG_DWORD 7").status, 0);

    Result before = VeltReg("query " + key);
    ASSERT_EQ(before.status, 0) << before.out;
    std::string file = (env.root() / "export.txt").string();
    ASSERT_EQ(VeltReg("export " + file + " 'HKLM\\SOFTWARE\\Veltcomm'").status, 0);
    ASSERT_EQ(VeltReg("delete 'HKLM\\SOFTWARE\\Veltcomm'").status, 0);
    EXPECT_EQ(VeltReg("query " + key).status, 1);
    ASSERT_EQ(VeltReg("import " + file).status, 0);

    Result after = VeltReg("query " + key);
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out, before.out);
    EXPECT_NE(after.out.find("\"Count\" = REG_DWORD 0x0000002a"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("\"List\" = REG_MULTI_SZ \"one\" \"two words\" \"three\""), std::string::npos);
    EXPECT_NE(after.out.find("\"Blob\" = REG_BINARY 00 ff 10"), std::string::npos);
    EXPECT_NE(after.out.find("\"Text\" = REG_SZ \"a \\\"quoted\\\" \\\\ text\\tgr\xC3\xBC\xC3\x9F\""), std::string::npos);
    EXPECT_EQ(VeltReg("query " + key + "'\\E2FG' sub").out, "\"Sub\" = REG_DWORD 0x00000007\n");
}

TEST(VeltReg, RawBytesRoundTripAsHex)
{
    velt::testing::TempEnv env;
    std::string file = (env.root() / "in.txt").string();
    {
        std::ofstream f(file);
        f << "[HKLM\\SOFTWARE\\Raw]\n"
             "\"NoTerm\" = REG_SZ hex: 41 00\n"
             "\"Odd\" = 0x0000000b hex: 01 02 03 04 05 06 07 08\n"
             "\"Short\" = REG_DWORD hex: 01\n";
    }
    ASSERT_EQ(VeltReg("import " + file).status, 0);
    std::string out = VeltReg("query 'HKLM\\SOFTWARE\\Raw'").out;
    EXPECT_NE(out.find("\"NoTerm\" = REG_SZ hex: 41 00"), std::string::npos) << out;
    EXPECT_NE(out.find("\"Odd\" = REG_QWORD 0x0807060504030201"), std::string::npos) << out;
    EXPECT_NE(out.find("\"Short\" = REG_DWORD hex: 01"), std::string::npos) << out;
}

TEST(VeltReg, BadInputFailsClearlyAndChangesNothing)
{
    velt::testing::TempEnv env;
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"", 2, "no command"},
        {"frob", 2, "unknown command"},
        {"set 'XX\\a' v REG_SZ x", 2, "not a key below a root"},
        {"set 'HKLM\\a' v REG_FOO x", 2, "unknown type"},
        {"set 'HKLM\\a' v REG_DWORD 12x", 2, "bad number"},
        {"set 'HKLM\\a' v REG_DWORD 0x100000000", 2, "bad number"},
        {"set 'HKLM\\a' v REG_BINARY 0g", 2, "bad hex digit"},
        {"query 'HKLM\\missing'", 1, "cannot open"},
        {"delete HKLM", 2, "root cannot be deleted"},
    };
    for (const Case &c : cases) {
        Result r = VeltReg(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
    }

    std::string file = (env.root() / "bad.txt").string();
    {
        std::ofstream f(file);
        f << "[HKLM\\SOFTWARE\\Good]\n\"a\" = REG_DWORD 1\n\"b\" = REG_SZ \"unterminated\n";
    }
    Result r = VeltReg("import " + file);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(":3: unterminated string"), std::string::npos) << r.out;
    EXPECT_EQ(VeltReg("query 'HKLM\\SOFTWARE\\Good'").status, 1);  // nothing was written
}

}  // namespace
