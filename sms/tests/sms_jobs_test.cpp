// Tests of the scan of out/sms: which files are jobs, a sent job whose file
// cannot be removed, and a job that cannot be read for a passing reason.
// The disk faults come from io_faults.h (unlink, rename and read failing
// for one file), which cannot be had for real here.
#include "platform/testing/io_faults.h"
#include "sms/tests/sms_thread_rig.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace smstest;
using velt::testing::FailIo;
using velt::testing::io_faults::Call;

struct Running {
    SmsThreadRig rig;
    SimControl sim;
    Running()
    {
        sim.reset();
        rig.Make(kSimEnabled);
        EXPECT_TRUE(rig.thread->StartWork());
    }
    Job OneNumber(const char *number)
    {
        Job job;
        job.recipients.push_back({1, number});
        return job;
    }
};

TEST(SmsJobs, JobsAreRegularFilesEndingInSfmWhateverTheCase)
{
    Running r;
    const auto folder = r.rig.env.program() / "out/sms";
    struct Case {
        const char *name, *extension;
        bool taken;
    } cases[] = {
        {"lower", ".sfm", true},   {"upper", ".SFM", true},       {"mixed", ".Sfm", true},
        {"sent", ".sfm.sent", false}, {"bad", ".sfm.bad", false}, {"new", ".sf_", false},
    };
    for (const Case &c : cases)
        r.rig.Place(r.OneNumber("5550000001"), c.name, c.extension);
    // A link to a job and a folder named like one are not jobs.
    const std::string elsewhere = r.rig.Place(r.OneNumber("5550000001"), "target", ".keep");
    ASSERT_EQ(symlink(elsewhere.c_str(), (folder / "link.sfm").c_str()), 0);
    std::filesystem::create_directories(folder / "folder.sfm");

    r.rig.thread->DoWork();
    size_t taken = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::filesystem::exists(folder / (std::string(c.name) + c.extension)), !c.taken);
        taken += c.taken;
    }
    EXPECT_EQ(r.sim.sentCount(), taken);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.sfm"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
}

TEST(SmsJobs, ASentJobThatCannotBeRemovedIsNeverSentAgain)
{
    struct Case {
        const char *what;
        std::initializer_list<Call> failing;
        bool sentTaken;  // an entry named "<job>.sent" is there already
        bool setAside;   // renamed to ".sent"
    } cases[] = {
        {"cannot be removed: set aside", {Call::Unlink}, false, true},
        {"cannot be removed nor renamed: remembered", {Call::Unlink, Call::Rename}, false, false},
        {"cannot be removed, the set-aside name taken: remembered", {Call::Unlink}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Running r;
        const std::string path = r.rig.Place(r.OneNumber("5550000001"), "stuck");
        if (c.sentTaken)
            std::ofstream(path + ".sent") << "an earlier one";
        {
            FailIo fault(c.failing, path);
            r.rig.thread->DoWork();
            r.rig.thread->DoWork();
            r.rig.thread->DoWork();
            EXPECT_EQ(r.sim.sentCount(), 1u);
            EXPECT_EQ(std::filesystem::exists(path + ".sent"), c.setAside || c.sentTaken);
            EXPECT_EQ(std::filesystem::exists(path), !c.setAside);
            if (c.sentTaken) {
                EXPECT_EQ(ReadAll(path + ".sent"), "an earlier one");
            }
            EXPECT_EQ(r.rig.Count("E: CGSMServicesThread::ProcessSMS - sent job [" + path + "] could not be removed"),
                      1u);
        }
        // Once the file can go, the next pass removes it, still unsent.
        r.rig.thread->DoWork();
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(r.sim.sentCount(), 1u);
    }
}

TEST(SmsJobs, AJobThatCannotBeReadForAPassingReasonIsTakenAgainLater)
{
    Running r;
    const std::string path = r.rig.Place(r.OneNumber("5550000001"), "later");
    {
        FailIo fault(Call::Read, path);
        r.rig.thread->DoWork();
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::exists(path + ".bad"));
        EXPECT_EQ(r.sim.sentCount(), 0u);
        EXPECT_TRUE(r.rig.Logged("W: CGSMServicesThread::ProcessSMS - Failed to open FFM file. [" + path + "]"));
    }
    r.rig.thread->DoWork();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(r.sim.sentCount(), 1u);
}

TEST(SmsJobs, AJobStaysUntilEveryResultIsInAndIsNotTakenMeanwhile)
{
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    // The second number's result comes only when the service ends.
    rig.Make(R"(<zqsmscomms enabled="1"><service name="Sim"/>)"
             R"(<rule pattern="*2" result="async-success" delay="3600000"/></zqsmscomms>)");
    ASSERT_TRUE(rig.thread->StartWork());
    Job job;
    job.recipients = {{1, "5550000001"}, {1, "5550000002"}};
    const std::string path = rig.Place(job, "pending");
    rig.thread->DoWork();
    rig.thread->DoWork();
    EXPECT_EQ(sim.sentCount(), 2u);
    EXPECT_TRUE(std::filesystem::exists(path));  // a crash now sends it again
    EXPECT_EQ(rig.thread->QueuedCount(), 1);
    // The service ends before the pending result comes: that SMS is not
    // told as failed, and its job stays for the next run to report it.
    rig.thread->EndWork();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(rig.CsvLines("smsout").size(), 1u);
}

// A job's body in out/sms that is a link to a private file, a FIFO or a
// hard link is never read (nor blocked on): the job is neither sent nor
// answered "no text" (its body is not known to be empty); it waits, told of
// once with what the body is, and the job placed after it is sent.
TEST(SmsJobs, ABodyThatIsNoFileOfItsOwnIsNeverRead)
{
    Running r;
    const auto folder = r.rig.env.program() / "out/sms";
    const auto secret = r.rig.env.root() / "secret";
    std::ofstream(secret, std::ios::binary) << "SECRET TEXT";
    std::filesystem::permissions(secret, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const struct {
        const char *name, *refusal;
        void (*spoil)(const std::filesystem::path &body, const std::filesystem::path &secret);
    } cases[] = {
        {"linked", "a symbolic link",
         [](const auto &body, const auto &s) { std::filesystem::create_symlink(s, body); }},
        {"fifo", "a FIFO", [](const auto &body, const auto &) { ASSERT_EQ(::mkfifo(body.c_str(), 0600), 0); }},
        {"hard", "a file with 2 links",
         [](const auto &body, const auto &s) { std::filesystem::create_hard_link(s, body); }},
    };
    for (const auto &c : cases) {
        r.rig.Place(r.OneNumber("5550000001"), c.name);
        const auto body = folder / (std::string(c.name) + ".d") / (std::string(c.name) + ".txt");
        std::filesystem::remove(body);
        c.spoil(body, secret);
    }
    r.rig.Place(r.OneNumber("5550000002"), "zlast");

    r.rig.thread->DoWork();
    r.rig.thread->DoWork();
    ASSERT_EQ(r.sim.sentCount(), 1u);
    GsmSimSent sent{};
    ASSERT_EQ(r.sim.getSent(0, &sent), 0u);
    EXPECT_EQ(std::u16string(sent.text), u"Meet at noon");
    for (const auto &c : cases) {
        const auto body = folder / (std::string(c.name) + ".d") / (std::string(c.name) + ".txt");
        EXPECT_EQ(r.rig.Count("waits: the body file [" + body.string() + "] of the SMS job cannot be read: it is " +
                              std::string(c.refusal)),
                  1u)
            << c.name;
        EXPECT_TRUE(std::filesystem::exists(folder / (std::string(c.name) + ".sfm"))) << c.name;
    }
    EXPECT_EQ(r.rig.CsvLines("smsout").size(), 1u) << "a job answered without its body";
}

TEST(SmsAutoRoutes, ARouteNotOnTheDiskIsNotReportedStored)
{
    velt::testing::TempEnv env;
    const std::string path = (env.program() / "data/smsautoroute.fst").string();
    const CAutoRouteStore::Matcher match = [](const std::string &a, const std::string &b) { return a == b; };
    CAutoRouteStore store;
    store.SetPath(path);
    ASSERT_TRUE(store.StoreRoute("5551000001", "ann", 10, 1000, match));
    FailIo fault(Call::Fsync, path);
    EXPECT_FALSE(store.StoreRoute("5552000002", "ann", 10, 1000, match));
    EXPECT_NE(store.LastError().find("to the disk"), std::string::npos) << store.LastError();
}

}  // namespace
