// The drop intake as an administrator sees it: zqmta runs in desktop mode
// on a private program folder and machine root, mail is dropped into
// SinkDrop the way a mail server drops it (written under another name, then
// renamed to "*.eml"), and each becomes committed jobs in the outgoing
// folder that jobdump reads back with their recipients and attachments.
#include "service/tests/app_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using velt::testing::AppEnv;
using velt::testing::Started;
using velt::testing::WaitFor;
using velt::testing::Zqmta;

namespace {

std::vector<fs::path> Files(const fs::path &folder, const std::string &ext)
{
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ext)
            out.push_back(e.path());
    return out;
}

// JobDump - jobdump's output for the job files.
std::string JobDump(const std::vector<fs::path> &jobs)
{
    std::string command = std::string(VELT_BUILD_DIR) + "/tools/jobdump";
    for (const fs::path &job : jobs)
        command += " '" + job.string() + "'";
    std::string out;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << out;
    return out;
}

void Drop(const AppEnv &env, const std::string &name, const std::string &mail)
{
    fs::path part = env.program() / "SinkDrop" / (name + ".part");
    std::ofstream(part, std::ios::binary) << mail;
    fs::rename(part, env.program() / "SinkDrop" / (name + ".eml"));
}

TEST(SinkDropProcess, DroppedMailBecomesCommittedJobs)
{
    AppEnv env;
    fs::create_directories(env.program() / "SinkDrop");
    Zqmta zqmta;
    ASSERT_TRUE(Started(env, 1));

    Drop(env, "first",
         "x-receiver: <Ann.5551234@fax.quorvel>\r\nx-receiver: <7771234@sms.quorvel>\r\n"
         "From: Bob <bob@example.com>\r\nSubject: Report\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
         "See the report.\r\n--b\r\nContent-Type: application/pdf\r\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n%PDF-1.4 tiny\r\n--b--\r\n");
    Drop(env, "second",
         "x-receiver: <Carl.5559876@fax.quorvel>\r\nFrom: bob@example.com\r\nSubject: Note\r\n\r\nshort\r\n");

    // Three jobs: fax and SMS of the first mail, fax of the second; the
    // drop folder holds nothing of them any more.
    ASSERT_TRUE(WaitFor([&] { return Files(env.program() / "out", ".sfm").size() == 3; }));
    ASSERT_TRUE(WaitFor([&] {
        return Files(env.program() / "SinkDrop", ".eml").empty() && Files(env.program() / "SinkDrop", ".rsa").empty();
    }));
    std::string dump = JobDump(Files(env.program() / "out", ".sfm"));
    for (const char *text : {"\t5551234\t\tAnn", "\t7771234", "\t5559876\t\tCarl", "attachment\t0\t13\t",
                             "subject\tReport", "subject\tNote", "sender\tbob@example.com"})
        EXPECT_NE(dump.find(text), std::string::npos) << text << "\n" << dump;
    EXPECT_TRUE(Files(env.program() / "out", ".sf_").empty());

    zqmta.Signal(SIGINT);
    EXPECT_EQ(zqmta.Wait(), 0);
}

}  // namespace
