// Tests of the start-up sweep of the report generator: what a process that
// ended half-way through making reports left in temp and in the shared in
// folder goes; look-alikes of other programs, committed jobs and entries
// that are no files of the MTA's own stay.
#include "gateway/reports.h"

#include "gateway/tests/recording_status.h"
#include "gateway/utilities.h"
#include "platform/core/paths.h"
#include "platform/files/shared_folders.h"
#include "platform/serverdb/veltdb.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"
#include "service/config/mta_config.h"
#include "service/service_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using velt::testing::FileBytes;

using velt::testing::Count;

namespace {

class ReportLeftOversTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    CMtaConfig config;
    RecordingStatus status;
    CUtilities utilities;
    fs::path temp, in;
    void SetUp() override
    {
        velt::serverdb::RegisterServer();
        ASSERT_EQ(config.Init(), S_OK);
        ASSERT_TRUE(config.Load(nullptr));
        temp = velt::platform::ProgramFolder() + "/temp";
        in = config.GetInDir();
        fs::create_directories(temp);
        fs::create_directories(in);
        ASSERT_TRUE(velt::platform::RegisterSharedFolder(in.string()));
    }
    void TearDown() override { velt::platform::ForgetSharedFolders(); }
};

// Each form a cut report leaves goes (temp: the mail file, the job's body,
// either being written; in: a draft with its storage, a job being written, a
// storage whose job is gone, an SMS summary's details file, none of which is
// in use before the workers start); what has a job, what another program
// names (the fax server's jobs, drafts and storages), what only looks like ours,
// and an entry of our form that is a link, a file where a folder belongs
// or a link to a private folder stay, those of in that could be leftovers
// told of once. The private folder outside stays as it was.
TEST_F(ReportLeftOversTest, LeftOversOfACutReportAreRemovedAtStart)
{
    const fs::path canary = env.root() / "canary";
    fs::create_directories(canary / "inner");
    std::ofstream(canary / "precious.db") << "precious";
    std::ofstream(canary / "inner" / "key.pem") << "key";
    fs::permissions(canary, fs::perms::owner_all);
    const std::string hex = "0123456789ABCDEF0123456789ABCDEF";
    auto own = [](char c) { return "mta" + std::string(32, c); };
    enum Make { kFile, kFolder, kLinkToCanaryFile, kLinkToCanary };
    struct Case {
        fs::path path;
        Make make;
        bool removed;
        bool toldOf = false;   // left with a log line
    } cases[] = {
        {temp / (hex + ".eml"), kFile, true},
        {temp / (hex + ".txt"), kFile, true},
        {temp / "00000000000000000000000000000001.bdy", kFile, true},
        {temp / "00000000000000000000000000000002.eml.tmp.4242.7", kFile, true},
        {temp / "00000000000000000000000000000003.bdy.tmp.4242.7", kFile, true},
        {temp / "00000000000000000000000000000004.eml", kLinkToCanaryFile, false},
        {temp / "00000000000000000000000000000005.pdf", kFile, false},
        {temp / "0000000000000000000000000000006.eml", kFile, false},
        {temp / "00000000000000000000000000000007.eml.tmp.x.7", kFile, false},
        {temp / "notes.eml", kFile, false},
        {in / (own('A') + ".sf_"), kFile, true},
        {in / (own('A') + ".d"), kFolder, true},
        {in / (own('B') + ".sf_.tmp.4242.7"), kFile, true},
        {in / (own('C') + ".sfm.tmp.4242.7"), kFile, true},
        {in / (own('D') + ".d"), kFolder, true},
        {in / (own('E') + ".sfm"), kFile, false},
        {in / (own('E') + ".d"), kFolder, false},
        {in / (own('F') + ".d"), kLinkToCanary, false, true},
        {in / (own('1') + ".d"), kFile, false, true},
        {in / (own('2') + ".sf_"), kLinkToCanaryFile, false, true},
        {in / (own('3') + ".sf_.tmp.4242.7"), kLinkToCanaryFile, false, true},
        {in / (hex + ".d"), kFolder, false, true},
        {in / "11111111111111111111111111111111.sfm", kFile, false},
        {in / "11111111111111111111111111111111.d", kFolder, false},
        {in / "22222222222222222222222222222222.sf_", kFile, false, true},
        {in / "22222222222222222222222222222222.d", kFolder, false},
        {in / "33333333333333333333333333333333.sf_.tmp.4242.7", kFile, false, true},
        {in / "mta0000ABCD.d", kFolder, false},
        {in / "mtaAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAZ.d", kFolder, false},
        {in / "mrd00000001.txt", kFile, true},
        {in / "mrd0000000F.txt", kLinkToCanaryFile, false, true},
        {in / "mrd0000001.txt", kFile, false},
        {in / "mrd0123456789ABCDEF0123456789ABCDEF.txt", kFile, true},   // as names are made now
        {in / "mrd0123456789ABCDEF0123456789ABCDE.txt", kFile, false},
        {in / "staging", kFolder, false},
    };
    for (const Case &c : cases) {
        switch (c.make) {
        case kFile: std::ofstream(c.path) << "x"; break;
        case kFolder:
            fs::create_directories(c.path / "1");
            std::ofstream(c.path / "1" / "page.tif") << "stored";
            break;
        case kLinkToCanaryFile: fs::create_symlink(canary / "precious.db", c.path); break;
        case kLinkToCanary: fs::create_symlink(canary, c.path); break;
        }
    }
    CReports reports(&status, &config, &utilities);
    OpenServiceLog();
    reports.RemoveLeftOvers();
    CloseServiceLog();
    const std::string log = FileBytes(env.program() / "logs" / "zqmta.csv");
    for (const Case &c : cases) {
        EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.removed) << c.path;
        EXPECT_EQ(Count(log, "left [" + c.path.string() + "]"), c.toldOf ? 1u : 0u) << c.path << log;
    }
    EXPECT_EQ(FileBytes(canary / "precious.db"), "precious");
    EXPECT_EQ(FileBytes(canary / "inner" / "key.pem"), "key");
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(canary), fs::recursive_directory_iterator()), 3);
}

// A report made now takes the form the sweep knows as a committed job of
// this MTA ("mta<32 hex>.sfm" with its storage), leaves nothing in temp, and
// the next start's sweep leaves it whole.
TEST_F(ReportLeftOversTest, AReportJobHasTheOwnFormAndOutlivesTheSweep)
{
    fs::copy(fs::path(VELT_SOURCE_DIR) / "templates", env.program() / "templates");
    CReports reports(&status, &config, &utilities);
    ASSERT_EQ(reports.CreateGenericReport(1, nullptr, u"ann@x.org", nullptr, u"t1", u"t2"), 1);
    auto listing = [](const fs::path &folder) {
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(folder))
            names.push_back(fs::relative(e.path(), folder).string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> made = listing(in);
    std::string job;
    for (const std::string &name : made)
        if (name.size() == 39 && name.compare(35, 4, ".sfm") == 0)
            job = name;
    ASSERT_EQ(job.substr(0, 3), "mta") << ::testing::PrintToString(made);
    EXPECT_EQ(job.find_first_not_of("0123456789ABCDEFabcdef", 3), 35u) << job;
    EXPECT_TRUE(fs::is_directory(in / (job.substr(0, 35) + ".d")));
    EXPECT_TRUE(listing(temp).empty()) << ::testing::PrintToString(listing(temp));
    reports.RemoveLeftOvers();
    EXPECT_EQ(listing(in), made);
}

}  // namespace
