// The registry tool: every type survives set, export, delete and import.
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <string>

namespace {

// Exit code and the combined standard output and error of one run of the tool.
struct Result {
    // This is the tool's exit code, or -1 when popen failed or the process did not exit normally
    // (for example, it was killed by a signal), so a crash fails every status check.
    int status;
    std::string out;
};

// The tool runs through the shell with args appended verbatim, so callers use shell quoting;
// "2>&1" merges error messages into out so tests can search them.
Result VeltReg(const std::string &args)
{
    std::string cmd = std::string(VELT_BUILD_DIR) + "/tools/velt-reg " + args + " 2>&1";
    Result r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[512];
    // fgets reads at most 511 bytes at a time; appending each chunk rebuilds output lines of any
    // length.
    while (fgets(buf, sizeof buf, p))
        r.out += buf;
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(VeltReg, RoundTripOfEveryType)
{
    velt::testing::TempEnv env;
    // Single quotes make the shell pass the backslashes to the tool unchanged.
    const std::string key = "'HKLM\\SOFTWARE\\Veltcomm\\Quorvel\\Config'";
    ASSERT_EQ(VeltReg("set " + key + " Text REG_SZ 'a \"quoted\" \\ text\tgr\xC3\xBC\xC3\x9F'").status, 0);
    ASSERT_EQ(VeltReg("set " + key + " Path REG_EXPAND_SZ '%TEMP%\\x'").status, 0);
    ASSERT_EQ(VeltReg("set " + key + " Count REG_DWORD 0x2a").status, 0);
    ASSERT_EQ(VeltReg("set " + key + " List REG_MULTI_SZ one 'two words' three").status, 0);
    ASSERT_EQ(VeltReg("set " + key + " Blob REG_BINARY '00 ff 10'").status, 0);
    ASSERT_EQ(VeltReg("set " + key + " Empty REG_SZ ''").status, 0);
    // Adjacent quoted words join into one argument, naming the subkey E2FG below Config.
    ASSERT_EQ(VeltReg("set " + key + "'\\E2FG' Sub REG_DWORD 7").status, 0);

    Result before = VeltReg("query " + key);
    ASSERT_EQ(before.status, 0) << before.out;
    std::string file = (env.root() / "export.txt").string();
    // Exporting the parent Veltcomm covers both Config and its subkey E2FG, which the delete on
    // the next line removes.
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
    // The value name is queried as "sub" but printed as "Sub": the test expects lookup to ignore
    // case while keeping the stored spelling.
    EXPECT_EQ(VeltReg("query " + key + "'\\E2FG' sub").out, "\"Sub\" = REG_DWORD 0x00000007\n");
}

TEST(VeltReg, RawBytesRoundTripAsHex)
{
    velt::testing::TempEnv env;
    std::string file = (env.root() / "in.txt").string();
    {
        std::ofstream f(file);
        // "hex:" gives raw bytes. Odd's type 0x0000000b comes back as REG_QWORD, with bytes 01..08
        // read low byte first as 0x0807060504030201; Short has one byte where a DWORD has four,
        // and the test expects it and NoTerm to stay in hex.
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
    ASSERT_EQ(VeltReg("set 'HKLM\\SOFTWARE\\Other' v REG_DWORD 1").status, 0);  // a registry is there
    // Status 2 marks command-line or parse errors and 1 a key that cannot be opened; message is a
    // fragment the output must contain.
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

// Key names with characters that break a line, quote or close the key line
// survive export and import.
TEST(VeltReg, KeyNamesWithLineBreaksAndQuotesRoundTrip)
{
    velt::testing::TempEnv env;
    // The names hold a newline, a carriage return, a tab, double quotes, and "]" and "[", which
    // could end a key line in the export text.
    const std::string names[] = {"two\nlines", "carriage\rreturn", "tab\there", "say \"hi\" ]x[", "\"leading quote"};
    const std::string base = "HKLM\\SOFTWARE\\Odd";
    for (size_t i = 0; i < std::size(names); ++i) {
        // No name contains a single quote, so each one reaches the tool intact.
        std::string key = "'" + base + "\\" + names[i] + "'";
        // The shell's single quotes keep everything but a single quote.
        ASSERT_EQ(VeltReg("set " + key + " Index REG_DWORD " + std::to_string(i)).status, 0) << names[i];
    }
    std::string file = (env.root() / "odd.txt").string();
    ASSERT_EQ(VeltReg("export " + file + " '" + base + "'").status, 0);
    ASSERT_EQ(VeltReg("delete '" + base + "'").status, 0);
    Result imported = VeltReg("import " + file);
    ASSERT_EQ(imported.status, 0) << imported.out;
    for (size_t i = 0; i < std::size(names); ++i) {
        Result r = VeltReg("query '" + base + "\\" + names[i] + "' Index");
        EXPECT_EQ(r.status, 0) << names[i] << ": " << r.out;
        char want[64];
        // %08zx prints the size_t index, so i=3 gives "0x00000003".
        std::snprintf(want, sizeof want, "\"Index\" = REG_DWORD 0x%08zx\n", i);
        EXPECT_EQ(r.out, want) << names[i];
    }
}

// An import that fails while writing leaves the registry as it was: the
// values before the failing one are not written either.
TEST(VeltReg, ImportIsAllOrNothing)
{
    velt::testing::TempEnv env;
    // Old starts at 1; each import file tries to set it to 2.
    ASSERT_EQ(VeltReg("set 'HKLM\\SOFTWARE\\Kept' Old REG_DWORD 1").status, 0);
    struct Case {
        const char *name;
        std::string lastLines;  // accepted by the check, refused by the registry
    } cases[] = {
        {"value name over the limit", "[HKLM\\SOFTWARE\\Late]\n\"" + std::string(16384, 'n') + "\" = REG_DWORD 1\n"},
        {"key name over the limit", "[HKLM\\SOFTWARE\\" + std::string(256, 'k') + "]\n\"v\" = REG_DWORD 1\n"},
    };
    for (const Case &c : cases) {
        // Each case reuses the path; ofstream truncates the file before writing.
        std::string file = (env.root() / "import.txt").string();
        {
            std::ofstream f(file);
            // The earlier sections are valid: after the failure Old must still be 1, and New and
            // Early must be absent.
            f << "[HKLM\\SOFTWARE\\Kept]\n\"Old\" = REG_DWORD 2\n\"New\" = REG_SZ \"x\"\n"
                 "[HKLM\\SOFTWARE\\Early]\n\"a\" = REG_DWORD 1\n"
              << c.lastLines;
        }
        Result r = VeltReg("import " + file);
        // Exit status 1 here, unlike 2 for a parse error, marks a refusal while writing.
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find("nothing was written"), std::string::npos) << c.name << ": " << r.out;
        EXPECT_EQ(VeltReg("query 'HKLM\\SOFTWARE\\Kept' Old").out, "\"Old\" = REG_DWORD 0x00000001\n") << c.name;
        EXPECT_EQ(VeltReg("query 'HKLM\\SOFTWARE\\Kept' New").status, 1) << c.name;
        EXPECT_EQ(VeltReg("query 'HKLM\\SOFTWARE\\Early'").status, 1) << c.name;
    }
}

}  // namespace
