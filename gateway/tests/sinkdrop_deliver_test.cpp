// Tests of the drop producer, sinkdrop-deliver, run as the mail server runs
// it: the message on standard input, recipients as arguments, the outcome
// in the exit code. A delivered file is a whole "*.eml" with one
// "x-receiver" line per recipient that the download thread turns into jobs;
// every refusal leaves nothing in the folder.
#include "gateway/tests/download_rig.h"

#include "gateway/reports.h"
#include "gateway/utilities.h"
#include "platform/serverdb/veltdb.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"
#include "service/config/mta_config.h"
#include "service/status_interface.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

namespace fs = std::filesystem;
using velt::testing::FileBytes;

namespace {

// Deliver - run the tool with the arguments and the message on its
// standard input; its exit code. A tool that refuses may end before it
// reads the message: the write then fails with EPIPE instead of the signal
// ending the test.
int Deliver(const std::string &args, const std::string &message)
{
    signal(SIGPIPE, SIG_IGN);
    std::string command = std::string(VELT_BUILD_DIR) + "/tools/sinkdrop-deliver " + args + " 2>/dev/null";
    FILE *in = popen(command.c_str(), "w");
    if (!in)
        return -1;
    fwrite(message.data(), 1, message.size(), in);
    int status = pclose(in);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<fs::path> Entries(const fs::path &folder)
{
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(folder))
        out.push_back(e.path());
    return out;
}

TEST(SinkDropDeliver, ExitCodesAndFiles)
{
    velt::testing::TempEnv env;
    fs::path drop = env.program() / "SinkDrop";
    fs::create_directories(drop);
    const std::string message = "From: Ann <ann@example.com>\nSubject: Hi\n\nline one\nline two\n";
    const std::string d = "-d '" + drop.string() + "' ";
    struct Case {
        const char *what;
        std::string args;
        int exitCode;
    };
    const Case cases[] = {
        {"no recipient", d, 64},
        {"unknown option", d + "-x Bob.1@fax.quorvel", 64},
        {"recipient with a line break", d + "'a\nBcc: x@y'", 65},
        {"recipient with a control character", d + "'a\x01" "b@fax.quorvel'", 65},
        {"no such folder", "-d '" + (env.root() / "missing").string() + "' Bob.1@fax.quorvel", 75},
        {"a file where the folder should be", "-d '" + (env.root() / "file").string() + "' Bob.1@fax.quorvel", 75},
    };
    std::ofstream(env.root() / "file") << "x";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Deliver(c.args, message), c.exitCode);
        EXPECT_TRUE(Entries(drop).empty());
    }

    // Delivered: one whole file, recipients first, lines ending in CR LF.
    ASSERT_EQ(Deliver(d + "-- Bob.5551234@fax.quorvel 7771234@sms.quorvel", message), 0);
    std::vector<fs::path> files = Entries(drop);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".eml");
    EXPECT_EQ(FileBytes(files[0]), "x-receiver: <Bob.5551234@fax.quorvel>\r\nx-receiver: <7771234@sms.quorvel>\r\n"
                                   "From: Ann <ann@example.com>\r\nSubject: Hi\r\n\r\nline one\r\nline two\r\n");

    // And on into jobs: a fax job and an SMS job.
    DownloadRig<> rig;
    rig.Start();
    rig.RunPasses();
    size_t jobs = 0;
    for (const fs::path &p : Entries(env.program() / "out"))
        jobs += p.extension() == ".sfm";
    EXPECT_EQ(jobs, 2u);
    EXPECT_TRUE(Entries(drop).empty());
}

}  // namespace
