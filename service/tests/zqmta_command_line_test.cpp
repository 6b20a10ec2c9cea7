// zqmta as an administrator meets it: the usage, a line for every verb with
// the system's text of a failure and a non-zero exit status, a start that
// cannot go on saying why, and the working folders it makes itself.
#include "service/tests/app_fixture.h"

#include "platform/registry/registry.h"
#include "platform/testing/run_program.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

namespace fs = std::filesystem;
using velt::testing::AppEnv;
using velt::testing::ProgramResult;

// Runs zqmta from the build folder with the given arguments and returns its exit status and both
// output streams.
ProgramResult RunZqmta(const std::string &args) { return velt::testing::RunProgram(VELT_BUILD_DIR, "zqmta " + args); }

// What follows the verb's message when no service is installed: the system's text with its error
// number in brackets.
const char kNotInstalled[] = "The specified service does not exist as an installed service. [1060]";

// ServiceEnv - AppEnv whose service is removed (and its process killed)
// when a failed test left it behind.
class ServiceEnv : public AppEnv {
public:
    // Removing the service here cleans up after a step that failed partway. The result is ignored,
    // since a passing test has already removed the service.
    ~ServiceEnv() { RunZqmta("-remove"); }
};

// Help in any of three spellings, even after a verb, prints the usage to standard output and exits
// 0. An unknown option or configuration part exits 2, with a first line naming it and the usage
// after it on standard error.
TEST(ZqmtaCommandLine, HelpAndUnknownOptionsPrintTheUsageAndStartNothing)
{
    velt::testing::TempEnv env;  // not even the resource file is needed
    const struct {
        std::string args;
        int status;
        std::string firstLine;  // of standard error for a failure
    } cases[] = {
        {"-help", 0, ""},
        {"--help", 0, ""},
        {"/help", 0, ""},
        {"-start --help", 0, ""},
        {"-frob", 2, "zqmta: unknown option '-frob'"},
        {"start", 2, "zqmta: unknown option 'start'"},
        {"-install -account", 2, "zqmta: unknown option '-account'"},
        {"-setup:pbcn -hwnd", 2, "zqmta: unknown option '-hwnd'"},
        {"-setup:bogus", 2, "zqmta: no configuration part 'bogus'"},
        {"/setup:E2F", 2, "zqmta: no configuration part 'E2F'"},
    };
    for (const auto &c : cases) {
        ProgramResult r = RunZqmta(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        // The usage is searched for in whichever stream this case prints it to.
        const std::string &usage = c.status == 0 ? r.out : r.err;
        if (c.status == 0)
            EXPECT_EQ(r.err, "") << c.args;
        else
            EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine) << c.args;
        for (const char *word : {"-install", "-reinstall", "-remove", "-start", "-stop", "-restart", "-setup:PART",
                                 "pbcn", "ocr", "cover", "arch", "E2FG", "POP3CONN", "other", "close"})
            EXPECT_NE(usage.find(word), std::string::npos) << c.args << " lacks " << word;
    }
    // Nothing may be made on disk: no logs folder, and the machine folder stays empty after every
    // case.
    EXPECT_FALSE(fs::exists(env.program() / "logs"));
    EXPECT_TRUE(fs::is_empty(env.machine()));
}

// Each step checks both streams in full. Failures exit 1 with the system's text and number. A
// restart of a stopped service only starts it, a remove of a running one stops it first, and a
// reinstall removes only when a service exists. An account without a domain shows as ".\" before
// its name, and the installed command is the quoted canonical program path followed by -service.
TEST(ZqmtaCommandLine, EveryVerbSaysWhatHappenedAndFailsWithTheSystemsText)
{
    // ServiceEnv removes the service at the end even if a step fails.
    ServiceEnv env;
    // In this order: each step leaves the service as the next one needs it.
    const struct {
        std::string args;
        int status;
        std::string out;
        std::string err;
    } steps[] = {
        {"-stop", 1, "", std::string("zqmta: cannot stop the service zqmta: ") + kNotInstalled + "\n"},
        {"-start", 1, "", std::string("zqmta: cannot start the service zqmta: ") + kNotInstalled + "\n"},
        {"-remove", 1, "", std::string("zqmta: cannot remove the service zqmta: ") + kNotInstalled + "\n"},
        {"-install -manual -account:alice -password:s3cret-x", 0,
         "zqmta: installed the service zqmta (start on demand, account .\\alice): \"" +
             fs::canonical(fs::path(VELT_BUILD_DIR) / "zqmta").string() + "\" -service\n",
         ""},
        {"-install", 1, "",
         "zqmta: the service zqmta is already installed: The specified service already exists. [1073]\n"},
        {"-stop", 1, "", "zqmta: cannot stop the service zqmta: The service has not been started. [1062]\n"},
        {"-start", 0, "zqmta: started the service zqmta: it is running.\n", ""},
        {"-start", 1, "",
         "zqmta: cannot start the service zqmta: An instance of the service is already running. [1056]\n"},
        {"-restart", 0, "zqmta: stopped the service zqmta.\nzqmta: started the service zqmta: it is running.\n", ""},
        {"-stop", 0, "zqmta: stopped the service zqmta.\n", ""},
        {"-restart", 0, "zqmta: started the service zqmta: it is running.\n", ""},
        {"-remove", 0, "zqmta: stopped and removed the service zqmta.\n", ""},
        {"-reinstall -manual", 0,
         "zqmta: installed the service zqmta (start on demand, account LocalSystem): \"" +
             fs::canonical(fs::path(VELT_BUILD_DIR) / "zqmta").string() + "\" -service\n",
         ""},
        {"-reinstall -manual", 0,
         "zqmta: removed the service zqmta.\nzqmta: installed the service zqmta (start on demand, account "
         "LocalSystem): \"" +
             fs::canonical(fs::path(VELT_BUILD_DIR) / "zqmta").string() + "\" -service\n",
         ""},
        {"-remove", 0, "zqmta: removed the service zqmta.\n", ""},
    };
    for (const auto &s : steps) {
        ProgramResult r = RunZqmta(s.args);
        EXPECT_EQ(r.status, s.status) << s.args;
        EXPECT_EQ(r.out, s.out) << s.args;
        EXPECT_EQ(r.err, s.err) << s.args;
    }
    // The lines are in the service log too; the password nowhere.
    std::string log = env.serviceLog();
    EXPECT_NE(log.find("the service zqmta is already installed"), std::string::npos);
    EXPECT_NE(log.find("stopped and removed the service zqmta."), std::string::npos);
    // The password given at install must appear nowhere in the log.
    EXPECT_EQ(log.find("s3cret-x"), std::string::npos);
    // A removed service leaves nothing under the machine root.
    EXPECT_FALSE(fs::exists(env.machine() / "services" / "zqmta"));
}

// Without the resource file, the program exits 1 with a message naming the file and the program
// folder, logs the same, and writes no status file.
TEST(ZqmtaStartUp, WithoutItsResourceFileItSaysSoAndFails)
{
    AppEnv env;
    fs::remove(env.file("zqmtares.dll"));
    ProgramResult r = RunZqmta("");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zqmta: cannot start: the resource file zqmtares.dll is missing in " + env.program().string() +
                         " (copy it beside the program).\n");
    EXPECT_NE(env.serviceLog().find("the resource file zqmtares.dll is missing"), std::string::npos);
    EXPECT_FALSE(env.exists("mtastat.txt"));
}

// A missing program folder set through VELT_PROGRAM_DIR stops both a plain start and -start with
// exit 1, and the folder is not created.
TEST(ZqmtaStartUp, AProgramFolderThatIsNotThereIsNamedAndNotMade)
{
    velt::testing::TempEnv env;
    const fs::path typo = env.root() / "progam";
    // Changes this process's environment, which the started program is expected to inherit; it is
    // not undone afterwards.
    setenv("VELT_PROGRAM_DIR", typo.c_str(), 1);
    for (const char *args : {"", "-start"}) {
        ProgramResult r = RunZqmta(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, "zqmta: cannot start: the program folder " + typo.string() +
                             " (VELT_PROGRAM_DIR) does not exist.\n")
            << args;
        EXPECT_FALSE(fs::exists(typo)) << args;
    }
    EXPECT_TRUE(fs::is_empty(env.machine()));
}

// The program must recreate in, out and temp, which are removed beforehand, and also make SinkDrop
// and in/unprocessed. SIGTERM then ends it with status 0.
TEST(ZqmtaStartUp, MakesTheFoldersItOwnsAndRuns)
{
    AppEnv env;
    for (const char *folder : {"in", "out", "temp"})
        fs::remove(env.file(folder));
    velt::testing::Zqmta zqmta;
    ASSERT_TRUE(velt::testing::Started(env, 1));
    for (const char *folder : {"in", "out", "temp", "SinkDrop", "in/unprocessed"})
        EXPECT_TRUE(fs::is_directory(env.file(folder))) << folder;
    zqmta.Signal(SIGTERM);
    EXPECT_EQ(zqmta.Wait(), 0);
}

// An incoming folder set in the E2FG key that does not exist stops the start. The test expects
// exit status 10, the low eight bits of 9994, and a message naming the folder and the log.
TEST(ZqmtaStartUp, AConfiguredFolderElsewhereThatIsMissingStopsTheStart)
{
    AppEnv env;
    const fs::path elsewhere = env.root() / "share" / "in";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veltcomm\\Quorvel\\Config\\E2FG", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::string value = elsewhere.string();
    // The size counts the terminating null, so the stored text includes it.
    ASSERT_EQ(RegSetValueExA(key, "indir", 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);

    ProgramResult r = RunZqmta("");
    EXPECT_EQ(r.status, 9994 & 0xFF);
    EXPECT_EQ(r.err, "zqmta: cannot start: the incoming folder '" + value +
                         "' set in the configuration does not exist (see logs/zqmta.csv).\n");
    EXPECT_NE(env.serviceLog().find("the incoming folder '" + value + "' set in the configuration does not exist"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(elsewhere.parent_path()));  // not made up locally
    // A start that stops here writes no status file.
    EXPECT_FALSE(env.exists("mtastat.txt"));
}

}  // namespace
