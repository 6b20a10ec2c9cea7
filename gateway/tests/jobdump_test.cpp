// Tests of the jobdump tool: a job written through the library reads back as
// one line per field, recipients and stored files with their digests.
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// RunJobdump - the tool's output and exit code.
std::string RunJobdump(const std::string &args, int *rc)
{
    // The " 2>&1" suffix sends the tool's error output into the same captured text, so the error
    // line for a bad job can be searched for too.
    std::string command = std::string(VELT_BUILD_DIR) + "/tools/jobdump " + args + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(Jobdump, PrintsFieldsRecipientsAndStoredFiles)
{
    velt::testing::TempEnv env;
    fs::path body = env.root() / "b.txt";
    std::ofstream(body) << "abc";
    std::string job = (env.root() / "j.sfm").string();
    {
        CFaxFrmtMessage j;
        ASSERT_TRUE(j.Create(job.c_str()));
        // Tab and newline are escaped in the expected output as backslash-t and backslash-n, and
        // the emoji comes out as its four UTF-8 bytes.
        j.SetSubject(u"Tab\there\nand \U0001F600");
        j.SetSender(u"ann@example.org");
        j.SetFlags(0x1800);
        j.SetSubmissionType(1);
        personalinfo_s info{};
        std::strcpy(info.szFaxNumber, "0123");
        // u"Bob" is four char16_t including the terminator, so 8 bytes copy the whole string.
        std::memcpy(info.szText1, u"Bob", 8);
        ASSERT_TRUE(j.RecipAdd(nullptr, &info));
        // `info` is reused, so the second recipient keeps "0123" and "Bob" and only its type
        // changes to 2.
        info.dwRecipType = 2;
        ASSERT_TRUE(j.RecipAdd(u"c@x.org", &info));
        ASSERT_TRUE(j.SetBodyFile(body.c_str()));
        ASSERT_EQ(j.AddAttachment(body.c_str()), 0);
        // The job is closed inside the block so the file is complete before the tool reads it.
        ASSERT_EQ(j.Close(), S_OK);
    }
    int rc = -1;
    std::string out = RunJobdump(job, &rc);
    EXPECT_EQ(rc, 0) << out;
    const char *expected[] = {
        "subject\tTab\\there\\nand \xf0\x9f\x98\x80\n",
        "sender\tann@example.org\n",
        "flags\t0x00001800\n",
        "submissiontype\t1\n",
        "recipient\t0\t1\t\t0123\t\tBob\t\t\t\t\n",
        "recipient\t1\t2\tc@x.org\t0123\t\tBob\t\t\t\t\n",
        // SHA-256 of "abc"
        "body\t3\tba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\t",
        "attachment\t0\t3\tba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\t",
    };
    // Each line is searched for on its own, so the order is not checked; the body and attachment
    // lines stop at the tab after the digest.
    for (const char *line : expected)
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;

    // The file holds a body path of "../x"; the tool reports it as error 13, exits with 1, and
    // still prints the good job.
    std::ofstream(env.root() / "bad.sfm") << "<job version=\"1\"><body file=\"../x\"/></job>";
    out = RunJobdump(job + " " + (env.root() / "bad.sfm").string(), &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("bad.sfm\terror 13\n"), std::string::npos) << out;
    EXPECT_NE(out.find("subject\t"), std::string::npos);   // the good job is still printed
    out = RunJobdump("--help", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("usage: jobdump"), std::string::npos);
}

}  // namespace
