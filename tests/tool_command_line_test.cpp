// The administrator's tools as a person meets them: help on standard output,
// errors as text with their number on standard error, the MTA's machine
// root found without being told, and read-only commands that leave no trace;
// velt-db's settings as the MTA reads them.
#include "platform/serverdb/veltdb.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_env.h"
#include "service/config/mta_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using velt::testing::ProgramResult;
using velt::testing::RunProgram;

namespace {

// Tool - a command line of a built tool, run from the build folder as "tools/<command line>": its
// exit status, standard output and standard error.
ProgramResult Tool(const std::string &commandLine) { return RunProgram(VELT_BUILD_DIR, "tools/" + commandLine); }

// Each way of asking for help must exit 0, write nothing on standard error, and put every listed
// word somewhere in its standard output.
TEST(ToolCommandLine, HelpIsTheUsageOnStandardOutput)
{
    // The environment is made before the tools run, so the check at the end can see that asking
    // for help left its machine folder empty.
    velt::testing::TempEnv env;
    // The words shared by "--help" and "-h" of velt-reg; mimedump's words follow the same pattern.
    const std::vector<std::string> regWords = {"query", "set", "delete", "export", "import", "REG_SZ",
                                               "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD", "REG_QWORD",
                                               "REG_BINARY", "HKLM", "HKCU", "HKCR", "HKU", "HKCC",
                                               "HKEY_LOCAL_MACHINE", "VELT_MACHINE_ROOT"};
    const std::vector<std::string> dumpWords = {"depth", "content type", "charset", "disposition",
                                                "file name", "size", "sha256"};
    // words is a reference, so the -h and --help cases of one tool share one list rather than each
    // holding a copy.
    const struct {
        std::string commandLine;
        const std::vector<std::string> &words;
    } cases[] = {
        {"velt-reg --help", regWords},
        {"velt-reg -h", regWords},
        {"mimedump --help", dumpWords},
        {"mimedump -h", dumpWords},
        {"faxsim --help", {"--program", "--fail", "--once", "norecipients", "Exit status"}},
        {"jobdump -help", {"FILE", "error N", "Exit status"}},
    };
    for (const auto &c : cases) {
        ProgramResult r = Tool(c.commandLine);
        EXPECT_EQ(r.status, 0) << c.commandLine;
        EXPECT_EQ(r.err, "") << c.commandLine;
        // A plain substring search: a word passes wherever it appears, even inside a longer word.
        for (const std::string &w : c.words)
            EXPECT_NE(r.out.find(w), std::string::npos) << c.commandLine << " lacks " << w << ":\n" << r.out;
    }
    // Asking for help touches nothing.
    EXPECT_TRUE(fs::is_empty(env.machine()));
}

// Failures that reach the registry or a file print one exact line on standard error (the system's
// text, then its number in brackets), exit 1 and write nothing on standard output.
TEST(ToolCommandLine, ErrorsAreTextWithTheirNumberOnStandardError)
{
    velt::testing::TempEnv env;
    // The key Here exists with the value v, so reading the value w of it fails at the value and
    // not at the key, which gives a different message from the missing key Gone.
    ASSERT_EQ(Tool("velt-reg set 'HKLM\\SOFTWARE\\Here' v REG_DWORD 1").status, 0);
    const std::string folder = env.root().string();
    const std::string missing = (env.root() / "missing.txt").string();
    const struct {
        std::string commandLine;
        int status;
        std::string err;
    } cases[] = {
        {"velt-reg query 'HKLM\\SOFTWARE\\Gone'",
         1, "velt-reg: cannot open HKLM\\SOFTWARE\\Gone: The file cannot be found. [2]\n"},
        {"velt-reg query 'HKLM\\SOFTWARE\\Here' w",
         1, "velt-reg: cannot read value \"w\" of HKLM\\SOFTWARE\\Here: The file cannot be found. [2]\n"},
        {"velt-reg import " + missing, 1, "velt-reg: cannot read " + missing + ": The file cannot be found. [2]\n"},
        {"velt-reg import " + folder, 1, "velt-reg: cannot import " + folder + ", a folder: Access is denied. [5]\n"},
        {"velt-reg export " + folder + "/no/such/file", 1,
         "velt-reg: cannot write " + folder + "/no/such/file: The file cannot be found. [2]\n"},
    };
    // Standard error is compared whole, so any extra text, such as a usage after the message,
    // fails the case.
    for (const auto &c : cases) {
        ProgramResult r = Tool(c.commandLine);
        EXPECT_EQ(r.status, c.status) << c.commandLine;
        EXPECT_EQ(r.err, c.err) << c.commandLine;
        EXPECT_EQ(r.out, "") << c.commandLine;
    }
}

// A mistyped command line says what is wrong on the first line of standard
// error (the usage follows), ends non-zero and touches nothing.
TEST(ToolCommandLine, AWrongCommandLineSaysWhatIsWrong)
{
    // missing names a program folder that is never made; it must still be absent after faxsim was
    // pointed at it.
    velt::testing::TempEnv env;
    const fs::path missing = env.root() / "no-such-program";
    const struct {
        std::string commandLine;
        int status;
        std::string firstLine;
    } cases[] = {
        {"faxsim --bogus", 2, "faxsim: unknown option '--bogus'"},
        {"faxsim --fail", 2, "faxsim: --fail needs a value"},
        {"faxsim --interval abc --once", 2, "faxsim: --interval takes milliseconds from 1 to 3600000, not 'abc'"},
        {"faxsim --interval 0 --once", 2, "faxsim: --interval takes milliseconds from 1 to 3600000, not '0'"},
        {"faxsim --program " + missing.string() + " --once", 1, "faxsim: no program folder " + missing.string()},
        {"jobdump", 2, "jobdump: no file given"},
        {"jobdump --bogus", 2, "jobdump: unknown option '--bogus'"},
        {"mimedump --bogus x.eml", 2, "mimedump: unknown option '--bogus'"},
        {"mimedump --rounds x x.eml", 2, "mimedump: --rounds takes a number from 1 to 1000000, not 'x'"},
        {"mimedump --rounds", 2, "mimedump: --rounds takes a number from 1 to 1000000, not ''"},
        {"sinkdrop-deliver --bogus Bob.1@fax.quorvel", 64, "sinkdrop-deliver: unknown option '--bogus'"},
        {"sinkdrop-deliver -d", 64, "sinkdrop-deliver: -d needs a folder"},
        {"sinkdrop-deliver", 64, "sinkdrop-deliver: no recipient given"},
        {"ui-snapshots --bogus", 2, "ui-snapshots: unknown option '--bogus'"},
        {"ui-snapshots", 2, "ui-snapshots: no folder given"},
        {"ui-snapshots a b", 2, "ui-snapshots: one folder only"},
        {"velt-reg bogus", 2, "velt-reg: unknown command 'bogus'"},
        {"velt-db bogus", 2, "velt-db: unknown command 'bogus'"},
    };
    for (const auto &c : cases) {
        ProgramResult r = Tool(c.commandLine);
        EXPECT_EQ(r.status, c.status) << c.commandLine << "\n" << r.err;
        // Only the first line of standard error is compared, since the usage may follow it; when
        // there is no newline, find gives npos and substr takes the whole text.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine) << c.commandLine;
        EXPECT_EQ(r.out, "") << c.commandLine;
    }
    // None of the wrong command lines may create anything: not faxsim's missing program folder,
    // nor anything in the machine or program folders.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::is_empty(env.machine()));
    EXPECT_TRUE(fs::is_empty(env.program()));

    // A file that is not a job: the line for scripts on standard output, its
    // text on standard error.
    ProgramResult r = Tool("jobdump " + missing.string());
    // A missing file is not a usage error: jobdump exits 1, not 2, and also prints its
    // tab-separated line for scripts on standard output.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, missing.string() + "\terror 2\n");
    EXPECT_EQ(r.err, "jobdump: " + missing.string() + ": The file cannot be found. [2]\n");
}

// With VELT_MACHINE_ROOT pointing at a folder that does not exist, each read-only command, and
// delete, must fail with the same message.
TEST(ToolCommandLine, ReadOnlyCommandsNeverCreateARegistry)
{
    velt::testing::TempEnv env;
    const fs::path root = env.root() / "elsewhere";
    // Points at a folder never made; the check below demands it is still absent after each
    // command.
    setenv("VELT_MACHINE_ROOT", root.c_str(), 1);
    const std::string exported = (env.root() / "out.txt").string();
    // Export to standard output ("-") and export to a file are both covered; the file must not be
    // created even though the export fails before writing.
    for (const std::string &args : std::vector<std::string>{"query HKLM", "query 'HKLM\\SOFTWARE' v", "export -", "export " + exported,
                                   "export " + exported + " HKLM", "delete 'HKLM\\SOFTWARE'",
                                   "delete 'HKLM\\SOFTWARE' v"}) {
        ProgramResult r = Tool("velt-reg " + args);
        EXPECT_EQ(r.status, 1) << args;
        // The path in the message is registry.db under the machine root set above, so the message
        // shows where the tool looked.
        EXPECT_EQ(r.err, "velt-reg: no registry at " + (root / "registry.db").string() +
                             " (set VELT_MACHINE_ROOT to the MTA's machine root): The file cannot be found. [2]\n")
            << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_FALSE(fs::exists(root)) << args;
        EXPECT_FALSE(fs::exists(exported)) << args;
    }
}

// The tool finds its program folder from where it lies, so it is copied into a tools folder of a
// fresh program folder rather than run from the build.
TEST(ToolCommandLine, ToolsFindTheMachineRootOfTheMta)
{
    // A program folder laid out as the build lays it out: the tools in
    // "tools" inside it. Without VELT_PROGRAM_DIR and VELT_MACHINE_ROOT the
    // tool uses the MTA's default, "machine" in the program folder.
    velt::testing::TempEnv env;
    const fs::path program = env.root() / "mta";
    fs::create_directories(program / "tools");
    fs::copy_file(fs::path(VELT_BUILD_DIR) / "tools" / "velt-reg", program / "tools" / "velt-reg");
    // Both settings are cleared so only the default can decide where the registry goes.
    unsetenv("VELT_PROGRAM_DIR");
    unsetenv("VELT_MACHINE_ROOT");
    ASSERT_EQ(RunProgram(program.string(), "tools/velt-reg set 'HKLM\\SOFTWARE\\A' v REG_DWORD 1").status, 0);
    EXPECT_TRUE(fs::exists(program / "machine" / "registry.db"));
    // The default is relative to the program folder, the parent of tools, not to the tool's own
    // folder.
    EXPECT_FALSE(fs::exists(program / "tools" / "machine"));

    // Each setting wins over the default, as for the MTA.
    setenv("VELT_PROGRAM_DIR", env.program().c_str(), 1);
    ASSERT_EQ(RunProgram(program.string(), "tools/velt-reg set 'HKLM\\SOFTWARE\\B' v REG_DWORD 1").status, 0);
    EXPECT_TRUE(fs::exists(env.program() / "machine" / "registry.db"));
    setenv("VELT_MACHINE_ROOT", env.machine().c_str(), 1);
    ASSERT_EQ(RunProgram(program.string(), "tools/velt-reg set 'HKLM\\SOFTWARE\\C' v REG_DWORD 1").status, 0);
    EXPECT_TRUE(fs::exists(env.machine() / "registry.db"));
}

TEST(ToolCommandLine, ExportToStandardOutputImportsBackWithAByteOrderMark)
{
    // What an editor makes of an export: a UTF-8 byte order mark in front,
    // CR LF line ends. It imports as the export did.
    velt::testing::TempEnv env;
    const std::string key = "'HKLM\\SOFTWARE\\Veltcomm\\Quorvel'";
    // The name is given as UTF-8 bytes, so the round trip must keep non-ASCII text intact.
    ASSERT_EQ(Tool("velt-reg set " + key + " Name REG_SZ 'gr\xC3\xBC\xC3\x9F'").status, 0);
    ASSERT_EQ(Tool("velt-reg set " + key + " Count REG_DWORD 7").status, 0);
    ProgramResult exported = Tool("velt-reg export - " + key);
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("[HKLM\\SOFTWARE\\Veltcomm\\Quorvel]\n"), std::string::npos) << exported.out;
    // The query output before the delete is what the import must restore exactly.
    const std::string before = Tool("velt-reg query " + key).out;

    const std::string file = (env.root() / "edited.reg").string();
    {
        std::ofstream f(file, std::ios::binary);
        f << "\xEF\xBB\xBF";
        // Each LF becomes CR LF, after the byte order mark, as an editor would save the export.
        for (char ch : exported.out)
            f << (ch == '\n' ? std::string("\r\n") : std::string(1, ch));
    }
    // The key is deleted first, so only the import can bring the values back.
    ASSERT_EQ(Tool("velt-reg delete " + key).status, 0);
    ProgramResult imported = Tool("velt-reg import " + file);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(Tool("velt-reg query " + key).out, before);
}

}  // namespace

namespace {

// velt-db sets what the MTA reads: the values come back through the MTA's
// own configuration; a mistyped name or a word for a number is refused and
// changes nothing; reading never creates a database.
TEST(ToolCommandLine, VeltDbSetsTheSettingsTheMtaReads)
{
    velt::testing::TempEnv env;
    const fs::path db = env.machine() / "serverdb" / "veltdb.sqlite";
    // A get before any set must fail with status 1 and must not create the database.
    ProgramResult missing = Tool("velt-db get IZQ_Flags");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "velt-db: no server database at " + db.string() + " (set VELT_MACHINE_ROOT to the MTA's machine root)\n");
    EXPECT_FALSE(fs::exists(db));
    // The first set makes the database and says so; later ones do not.
    ProgramResult made = Tool("velt-db set IZQ_QLX_SMTPport 25");
    // Only the set that creates the database reports it; the second identical set prints just its
    // value line.
    EXPECT_EQ(made.out, "made a new server database at " + db.string() + "\nset IZQ_QLX_SMTPport = 25\n");
    EXPECT_EQ(Tool("velt-db set IZQ_QLX_SMTPport 25").out, "set IZQ_QLX_SMTPport = 25\n");

    // errStart is a prefix of standard error, so cases whose message goes on, like the too-large
    // number, check only its start.
    const struct {
        std::string args;
        int status;
        std::string errStart;  // empty: nothing on standard error
    } cases[] = {
        {"set IZQ_QLX_SMTPsrvr 127.0.0.1", 0, ""},
        {"set izq_qlx_smtpport 2525", 0, ""},
        {"set IZQ_Flags 0x82000000", 0, ""},
        {"set IZQ_QLX_SMTPport twentyfive", 2, "velt-db: IZQ_QLX_SMTPport takes a number, not 'twentyfive'\n"},
        {"set IZQ_QLX_SMTPport 99999999999", 2, "velt-db: IZQ_QLX_SMTPport takes a number"},
        {"set IZQ_QLX_SMTPserver x", 1, "velt-db: no setting IZQ_QLX_SMTPserver: The parameter is incorrect."},
        {"set IZQ_Flags", 2, "velt-db: wrong number of arguments for set\n"},
        {"drop IZQ_Flags", 2, "velt-db: unknown command 'drop'\n"},
    };
    for (const auto &c : cases) {
        ProgramResult r = Tool("velt-db " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        // substr(0, 0) is always empty, so the line after this one is what makes an empty errStart
        // demand an empty standard error.
        EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << c.args;
        EXPECT_EQ(r.err.empty(), c.errStart.empty()) << c.args << "\n" << r.err;
    }
    // 2525 comes from the lowercase set; the refused "twentyfive" and 99999999999 left it
    // unchanged.
    EXPECT_EQ(Tool("velt-db get IZQ_QLX_SMTPport").out, "2525\n");

    // The values are read back through the MTA's own configuration, so the test checks what the
    // MTA will use, not only what velt-db prints.
    velt::serverdb::RegisterServer();
    CMtaConfig config;
    ASSERT_EQ(config.Init(), S_OK);
    ASSERT_TRUE(config.Load(nullptr));
    EXPECT_EQ(config.GetSmtpServer(), "127.0.0.1");
    EXPECT_EQ(config.m_smtpPort, 2525);
    // m_flags is compared as a DWORD, so 0x82000000, which has its top bit set, is compared by its
    // bits whatever type the member has.
    EXPECT_EQ(DWORD(config.m_flags), 0x82000000u);
    config.Uninit();
}

}  // namespace
