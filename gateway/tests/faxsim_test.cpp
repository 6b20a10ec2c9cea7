// Tests of the fax-server simulator: a fax job with two recipients becomes a
// sent and a failed result job for its sender, an SMS job moves to out/sms
// with its files, an administration message is taken with its copy, and a
// fax job without recipients is set aside whole, never removed unseen.
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

void MakeJob(const fs::path &path, DWORD flags, const std::vector<std::string> &numbers, const fs::path &attachment)
{
    CFaxFrmtMessage job;
    std::string temporary = path.string().substr(0, path.string().size() - 3) + "sf_";
    ASSERT_TRUE(job.Create(temporary.c_str()));
    job.SetFlags(flags);
    job.SetSender(u"ann@example.org");
    job.SetSubject(u"Quote");
    for (const std::string &n : numbers) {
        personalinfo_s info{};
        std::strcpy(info.szFaxNumber, n.c_str());
        ASSERT_TRUE(job.RecipAdd(nullptr, &info));
    }
    ASSERT_EQ(job.AddAttachment(attachment.c_str()), 0);
    ASSERT_EQ(job.Close(), S_OK);
    ASSERT_TRUE(MoveFaxFrmtFile(temporary.c_str(), path.c_str()));
}

TEST(Faxsim, RoundTripOfFaxSmsAndAdministration)
{
    velt::testing::TempEnv env;
    fs::path out = env.program() / "out";
    fs::create_directories(out / "administration");
    fs::path attachment = env.root() / "quote.pdf";
    std::ofstream(attachment) << "pdf";
    MakeJob(out / "fax1.sfm", 0x1800, {"0123", "0999"}, attachment);
    MakeJob(out / "sms1.sfm", 0x81800, {"+4477"}, attachment);
    std::ofstream(out / "administration" / "att00000001.eml") << "looping mail";
    std::ofstream(out / "administration" / "mta00000002.bdy") << "loop\r\natt00000001.eml\r\n3\r\n";
    std::ofstream(out / "broken.sfm") << "<job";
    MakeJob(out / "nobody.sfm", 0x1800, {}, attachment);   // every address of its mail was refused

    std::string command = std::string(VELT_BUILD_DIR) + "/tools/faxsim --once --fail '09.*' > " +
                          (env.root() / "faxsim.out").string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << velt::testing::FileBytes(env.root() / "faxsim.out");

    // The fax job is consumed; its results wait in the in folder.
    EXPECT_FALSE(fs::exists(out / "fax1.sfm"));
    EXPECT_FALSE(fs::exists(out / "fax1.d"));
    std::map<std::string, DWORD> results;   // number -> report type
    for (auto &e : fs::directory_iterator(env.program() / "in")) {
        if (e.is_directory())
            continue;   // a result's own files
        ASSERT_EQ(e.path().extension(), ".sfm") << e.path();   // nothing half-written or temporary
        CFaxFrmtMessage job;
        ASSERT_TRUE(job.Open(e.path().c_str()));
        results[job.GetSenderInfo()->szFaxNumber] = job.GetReportType();
        EXPECT_EQ(job.GetReportFlags(), 0x100u);
        char16_t to[128];
        ASSERT_TRUE(job.RecipFindInit());
        ASSERT_TRUE(job.RecipFindNext(to, 128, nullptr));
        EXPECT_EQ(std::u16string(to), u"ann@example.org");
        std::string body = velt::testing::FileBytes(job.GetBodyFile());
        EXPECT_EQ(body.substr(0, 2), "\xff\xfe");
        job.Close();
    }
    EXPECT_EQ(results, (std::map<std::string, DWORD>{{"0123", 1}, {"0999", 2}}));

    // The SMS job reaches out/sms whole.
    CFaxFrmtMessage sms;
    ASSERT_TRUE(sms.Open((out / "sms" / "sms1.sfm").c_str()));
    EXPECT_EQ(velt::testing::FileBytes(sms.GetAttachmentPath(0)), "pdf");
    sms.Close();

    // Administration messages are kept with their copies; a broken job is set aside.
    fs::path keep = env.program() / "faxsim" / "administration";
    EXPECT_EQ(velt::testing::FileBytes(keep / "mta00000002.bdy"), "loop\r\natt00000001.eml\r\n3\r\n");
    EXPECT_EQ(velt::testing::FileBytes(keep / "att00000001.eml"), "looping mail");
    EXPECT_TRUE(fs::is_empty(out / "administration"));
    EXPECT_TRUE(fs::exists(out / "broken.sfm.bad"));

    // A fax job with nobody to report to keeps its files, and says where.
    fs::path nobody = env.program() / "faxsim" / "norecipients" / "nobody.sfm";
    CFaxFrmtMessage kept;
    ASSERT_TRUE(kept.Open(nobody.c_str()));
    EXPECT_EQ(velt::testing::FileBytes(kept.GetAttachmentPath(0)), "pdf");
    kept.Close();
    EXPECT_FALSE(fs::exists(out / "nobody.sfm"));
    EXPECT_NE(velt::testing::FileBytes(env.root() / "faxsim.out")
                  .find("no recipients " + (out / "nobody.sfm").string() + " -> " + nobody.string() + "\n"),
              std::string::npos)
        << velt::testing::FileBytes(env.root() / "faxsim.out");
}

}  // namespace
