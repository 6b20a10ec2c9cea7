// Tests of the drop producer, sinkdrop-deliver, run as the mail server runs
// it: the message on standard input, recipients as arguments, the outcome
// in the exit code. A delivered file is a whole "*.eml" with one
// "x-receiver" line per recipient that the download thread turns into jobs;
// every refusal leaves nothing in the folder.
#include "gateway/tests/download_rig.h"

#include "gateway/reports.h"
#include "gateway/utilities.h"
#include "platform/jobfile/fax_frmt_message.h"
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

using velt::testing::Count;

namespace {

// Deliver - run the tool with the arguments and the message on its
// standard input; its exit code. A tool that refuses may end before it
// reads the message: the write then fails with EPIPE instead of the signal
// ending the test.
int Deliver(const std::string &args, const std::string &message, const std::string &errors = "/dev/null")
{
    signal(SIGPIPE, SIG_IGN);
    std::string command = std::string(VELT_BUILD_DIR) + "/tools/sinkdrop-deliver " + args + " 2>'" + errors + "'";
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

// ExpectArrivesAs - the message, delivered for +493011111@fax.quorvel into
// `drop`, becomes one drop file: the tool's own line, then `kept` with its
// lines ending in CRLF. The file is removed again.
void ExpectArrivesAs(const fs::path &drop, const std::string &message, const std::string &kept,
                     const fs::path &errors)
{
    ASSERT_EQ(Deliver("-d '" + drop.string() + "' +493011111@fax.quorvel", message, errors.string()), 0);
    std::vector<fs::path> files = Entries(drop);
    ASSERT_EQ(files.size(), 1u);
    std::string expected = "x-receiver: <+493011111@fax.quorvel>\r\n";
    for (char ch : kept)
        expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(FileBytes(files[0]), expected);
    fs::remove(files[0]);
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
    EXPECT_EQ(Entries(drop), std::vector<fs::path>{drop / "incoming"});   // the intake's private folder
    EXPECT_TRUE(Entries(drop / "incoming").empty());
}

// Only the envelope names the recipients: every x-receiver field of the
// message's own header goes (folded lines too, whatever the letter case,
// however long, wherever the tool's reads cut the header), each named on
// standard error; the rest of the message passes byte for byte, and an
// "x-receiver" text after the header (as the MTA reads it) is left alone.
TEST(SinkDropDeliver, TheMessagesOwnReceiverFieldsAreRemoved)
{
    velt::testing::TempEnv env;
    fs::path drop = env.program() / "SinkDrop";
    fs::create_directories(drop);
    const std::string longValue = "<" + std::string(3000, 'a') + "@fax.quorvel>";
    std::string bigHeader, bigKept;
    int bigRemoved = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string line = "Received: from host" + std::to_string(i) + " by relay.example\n";
        bigHeader += line;
        bigKept += line;
        if (i % 97 == 0) {
            bigHeader += "X-Receiver: <" + std::to_string(i) + "@fax.quorvel>\n";
            ++bigRemoved;
        }
    }
    struct Case {
        const char *what;
        std::string message, kept;   // kept: the message as it should arrive, lines ending in LF
        int removed;
    };
    const Case cases[] = {
        {"first field", "X-Receiver: <+4990012345@fax.quorvel>\nFrom: a@x\nSubject: s\n\nbody\n",
         "From: a@x\nSubject: s\n\nbody\n", 1},
        {"folded, lower case, between fields", "From: a@x\nx-receiver:\n <1@fax.quorvel>,\n\t<2@fax.quorvel>\n"
                                               "Subject: s\n Folded subject\n\nbody\n",
         "From: a@x\nSubject: s\n Folded subject\n\nbody\n", 1},
        {"several", "X-RECEIVER: <1@fax.quorvel>\nFrom: a@x\nX-Receiver: <2@fax.quorvel>\n\nbody\n",
         "From: a@x\n\nbody\n", 2},
        {"after a mailbox From line", "From eve@x Sat Dec 12 10:00:00 2026\nX-Receiver: <1@fax.quorvel>\n\nb\n",
         "From eve@x Sat Dec 12 10:00:00 2026\n\nb\n", 1},
        {"longer than a read of the prefix", "X-Receiver: " + longValue + "\nSubject: s\n\nb\n", "Subject: s\n\nb\n",
         1},
        {"after an overlong field", "Received: " + std::string(3000, 'r') + "\nX-Receiver: <1@fax.quorvel>\n\nb\n",
         "Received: " + std::string(3000, 'r') + "\n\nb\n", 1},
        {"no line end at the end", "From: a@x\nX-Receiver: <1@fax.quorvel>", "From: a@x\n", 1},
        {"header larger than a read", bigHeader + "\nbody\n", bigKept + "\nbody\n", bigRemoved},
        {"in the body", "From: a@x\n\nX-Receiver: <1@fax.quorvel>\n", "From: a@x\n\nX-Receiver: <1@fax.quorvel>\n", 0},
        {"after a line that is no field", "From: a@x\nno field\nX-Receiver: <1@fax.quorvel>\n\n",
         "From: a@x\nno field\nX-Receiver: <1@fax.quorvel>\n\n", 0},
        {"a blank before the colon (no field)", "X-Receiver : <1@fax.quorvel>\n\nb\n",
         "X-Receiver : <1@fax.quorvel>\n\nb\n", 0},
    };
    const fs::path errors = env.root() / "errors.txt";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectArrivesAs(drop, c.message, c.kept, errors);
        if (HasFatalFailure())
            return;
        const std::string said = FileBytes(errors);
        EXPECT_EQ(Count(said, "sinkdrop-deliver: removed the message's own x-receiver field: "),
                  static_cast<size_t>(c.removed))
            << said;
    }
    Deliver("-d '" + drop.string() + "' 1@fax.quorvel", cases[0].message, errors.string());
    EXPECT_EQ(FileBytes(errors),
              "sinkdrop-deliver: removed the message's own x-receiver field: X-Receiver: <+4990012345@fax.quorvel>\n");
}

// A message whose first line begins with a blank or a tab belongs to no
// field of its own; behind the tool's lines it would continue the last of
// them and add a number of the sender's choosing. Such lines (up to the
// first field) are removed and named; the envelope's number alone becomes
// a fax recipient.
TEST(SinkDropDeliver, ALeadingContinuationNeverJoinsTheToolsLines)
{
    velt::testing::TempEnv env;
    fs::path drop = env.program() / "SinkDrop";
    fs::create_directories(drop);
    const fs::path errors = env.root() / "errors.txt";
    struct Case {
        const char *what;
        std::string message, kept;
        int removed;
    } cases[] = {
        {"a blank and a field", " X-Receiver: <+4990011004@fax.quorvel>\nFrom: a@x\n\nbody\n", "From: a@x\n\nbody\n",
         1},
        {"a tab, a comma and a number", "\t,<+4990011004@fax.quorvel>\nSubject: s\n\nbody\n", "Subject: s\n\nbody\n",
         1},
        {"several lines", " ,<+4990011004@fax.quorvel>\n\t,<+4990011005@fax.quorvel>\nFrom: a@x\n\nb\n",
         "From: a@x\n\nb\n", 1},
        {"after a mailbox From line", "From eve@x Sat Dec 12 10:00:00 2026\n ,<+4990011004@fax.quorvel>\n\nb\n",
         "From eve@x Sat Dec 12 10:00:00 2026\n\nb\n", 1},
        {"a continuation of a field stays", "Subject: s\n ,<+4990011004@fax.quorvel>\n\nb\n",
         "Subject: s\n ,<+4990011004@fax.quorvel>\n\nb\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectArrivesAs(drop, c.message, c.kept, errors);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(Count(FileBytes(errors), "sinkdrop-deliver: removed a continuation line in front of the message's "
                                           "header: "),
                  static_cast<size_t>(c.removed))
            << FileBytes(errors);
    }

    // And on into a job: one fax recipient, the envelope's.
    ASSERT_EQ(Deliver("-d '" + drop.string() + "' +493011111@fax.quorvel", cases[0].message), 0);
    DownloadRig<> rig;
    rig.Start();
    rig.RunPasses();
    std::vector<std::string> numbers;
    for (const fs::path &p : Entries(env.program() / "out")) {
        if (p.extension() != ".sfm")
            continue;
        CFaxFrmtMessage job;
        ASSERT_TRUE(job.Open(p.c_str()));
        char16_t name[256];
        personalinfo_s info{};
        if (job.RecipFindInit())
            while (job.RecipFindNext(name, 256, &info))
                numbers.emplace_back(info.szFaxNumber);
        job.Close();
    }
    EXPECT_EQ(numbers, std::vector<std::string>{"+493011111"});
}

}  // namespace
