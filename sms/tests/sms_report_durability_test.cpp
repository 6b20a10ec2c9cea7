// Tests of what an SMS result and an SMS job survive: a report that meets a
// full temp or in folder is made once room returns (exactly once, the
// outage logged once each way); a job that cannot be read for a lasting
// reason is set aside at once; a job cut off between two of its numbers
// sends only the numbers not handed to the library when it is taken again,
// and its summary is made from what the earlier run recorded; and reports
// still owed when the thread stops are made by the next run.
//
// The full disk comes from io_faults.h (writes of files in one folder fail
// with ENOSPC); the report generator is the real one, writing report jobs
// into the in folder.
#include "gateway/reports.h"
#define VELT_IO_FAULTS_ARMING_ONLY  // the calls are defined in sms_jobs_test.cpp
#include "platform/testing/io_faults.h"
#include "platform/testing/no_descriptors.h"
#include "service/service_log.h"
#include "sms/tests/sms_thread_rig.h"

#include <linux/capability.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace {

using namespace smstest;
namespace fs = std::filesystem;
using velt::testing::FailIo;
using velt::testing::FilesIn;
using velt::testing::io_faults::Call;

constexpr LONG kServerReportsSent = 0x2000000;

size_t CountNamed(const fs::path &folder, const std::string &ending)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        n += name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
    }
    return n;
}

size_t Occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// WaitUntil - polls what the code publishes (files, log lines); the test
// run's own time limit ends a test that never gets there.
template <typename F>
void WaitUntil(F done)
{
    while (!done())
        poll(nullptr, 0, 10);
}

// WithRealReports - a thread rig whose reports are made by the real report
// generator, as report jobs in the in folder (templates and temp in place,
// the service log open, every sent SMS reported). The thread ends before
// the generator goes.
struct WithRealReports {
    SmsThreadRig rig;
    CReports reports{&rig.status, &rig.config};
    WithRealReports()
    {
        fs::copy(fs::path(VELT_SOURCE_DIR) / "templates", rig.env.program() / "templates");
        fs::create_directories(rig.env.program() / "temp");
        OpenServiceLog();
        rig.reportsInstead = &reports;
        rig.SetServerFlags(kServerReportsSent);
    }
    ~WithRealReports()
    {
        if (rig.thread)
            rig.thread->EndWork();
        rig.thread.reset();
    }
};

// Three SMS of one job (sent at once, sent late, failed) and a job without
// a usable number: four reports, none of which can be made while the
// folder is full. The jobs stay; once there is room each report is made by
// the next period, once, and the service log tells of the outage and its
// end once each.
TEST(SmsReportDurability, AReportThatMeetsAFullFolderIsMadeOnceWhenRoomReturns)
{
    for (const char *full : {"temp", "in"}) {
        SCOPED_TRACE(full);
        WithRealReports real;
        SmsThreadRig &rig = real.rig;
        SimControl sim;
        ASSERT_TRUE(sim.ready());
        sim.reset();
        rig.Make(R"(<zqsmscomms enabled="1"><service name="Sim"/>)"
                 R"(<rule pattern="555*" result="success"/>)"
                 R"(<rule pattern="666*" result="async-success" delay="20"/>)"
                 R"(<rule pattern="777*" result="failure" code="123"/></zqsmscomms>)");
        ASSERT_TRUE(rig.thread->StartWork());
        Job three;
        three.recipients = {{1, "5551"}, {1, "6661"}, {1, "7771"}};
        const std::string sent = rig.Place(three, "three");
        Job none;
        none.recipients = {{1, "no digits"}};
        const std::string unsent = rig.Place(none, "none");
        const fs::path in = rig.env.program() / "in";
        {
            FailIo disk(Call::Write, FilesIn{rig.env.program() / full}, 0, ENOSPC);
            rig.thread->DoWork();
            ASSERT_TRUE(sim.waitIdle(120000));
            // Every result is handled (its CSV line written) with no report.
            WaitUntil([&] { return rig.CsvLines("smsout").size() == 4; });
            rig.thread->DoWork();  // still full: tried again, kept again
            EXPECT_EQ(CountNamed(in, ".sfm"), 0u);
            EXPECT_TRUE(fs::exists(sent));
            EXPECT_TRUE(fs::exists(unsent));
        }
        rig.thread->DoWork();
        EXPECT_EQ(CountNamed(in, ".sfm"), 4u);
        EXPECT_FALSE(fs::exists(sent));
        EXPECT_FALSE(fs::exists(unsent));
        EXPECT_EQ(CountNamed(rig.env.program() / "out/sms", ".progress"), 0u);
        rig.thread->DoWork();
        EXPECT_EQ(CountNamed(in, ".sfm"), 4u) << "a report made twice";
        rig.thread->EndWork();
        CloseServiceLog();
        const std::string log = ReadAll(rig.env.program() / "logs/zqmta.csv");
        EXPECT_EQ(Occurrences(log, "SMS reports cannot be made"), 1u) << log;
        EXPECT_EQ(Occurrences(log, "SMS reports are made again"), 1u) << log;
        EXPECT_EQ(Occurrences(log, "could not be made before the SMS thread stopped"), 0u) << log;
        fs::remove_all(rig.env.program() / "logs");
    }
}

// The thread stops while the reports of a job still wait for room: the job
// stays, its progress record naming the results owed. The next run sends
// none of its numbers again and makes each owed report once.
TEST(SmsReportDurability, AReportStillKeptWhenTheThreadStopsIsMadeByTheNextRun)
{
    WithRealReports real;
    SmsThreadRig &rig = real.rig;
    SimControl sim;
    ASSERT_TRUE(sim.ready());
    sim.reset();
    const char *xml = R"(<zqsmscomms enabled="1"><service name="Sim"/><rule pattern="555*" result="success"/>)"
                      R"(<rule pattern="777*" result="failure" code="123"/></zqsmscomms>)";
    rig.Make(xml);
    ASSERT_TRUE(rig.thread->StartWork());
    Job job;
    job.recipients = {{1, "5551"}, {1, "7771"}};
    const std::string path = rig.Place(job, "two");
    const fs::path in = rig.env.program() / "in";
    {
        FailIo disk(Call::Write, FilesIn{rig.env.program() / "temp"}, 0, ENOSPC);
        rig.thread->DoWork();
        rig.thread->EndWork();
    }
    EXPECT_EQ(sim.sentCount(), 2u);
    EXPECT_EQ(CountNamed(in, ".sfm"), 0u);
    ASSERT_TRUE(fs::exists(path));
    ASSERT_TRUE(fs::exists(path + ".progress"));

    sim.reset();
    rig.Make(xml);
    ASSERT_TRUE(rig.thread->StartWork());
    rig.thread->DoWork();
    rig.thread->DoWork();
    EXPECT_EQ(sim.sentCount(), 0u) << "a number sent again";
    EXPECT_EQ(CountNamed(in, ".sfm"), 2u);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".progress"));
    rig.thread->EndWork();
    CloseServiceLog();
    const std::string log = ReadAll(rig.env.program() / "logs/zqmta.csv");
    EXPECT_EQ(Occurrences(log, "could not be made before the SMS thread stopped"), 1u) << log;
}

// DropReadRights - this thread reads files only by their mode bits (root
// included), until the guard goes: capabilities are the thread's own.
class DropReadRights {
public:
    DropReadRights()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ok_ = syscall(SYS_capget, &header, saved_) == 0;
        if (!ok_)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ok_ = syscall(SYS_capset, &header, lowered) == 0;
    }
    ~DropReadRights()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (ok_)
            syscall(SYS_capset, &header, saved_);
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    __user_cap_data_struct saved_[2]{};
};

// A job the service has no right to read is its owner's business, as one
// in use is: it waits where it is, told of once however many passes meet
// it, and is never set aside for it (a ".bad" entry there already stays as
// it is); once it can be read it is sent.
TEST(SmsReportDurability, AJobThatCannotBeReadForWantOfRightsWaitsToldOfOnce)
{
    for (bool badThere : {false, true}) {
        SCOPED_TRACE(badThere ? "a .bad entry there already" : "no .bad entry");
        SmsThreadRig rig;
        SimControl sim;
        ASSERT_TRUE(sim.ready());
        sim.reset();
        fs::remove_all(rig.env.program() / "logs");
        OpenServiceLog();
        rig.Make(R"(<zqsmscomms enabled="1"><service name="Sim"/></zqsmscomms>)");
        ASSERT_TRUE(rig.thread->StartWork());
        Job job;
        job.recipients = {{1, "5551"}};
        const std::string path = rig.Place(job, "locked");
        if (badThere)
            std::ofstream(path + ".bad") << "earlier";
        fs::permissions(path, fs::perms::none);
        {
            DropReadRights unprivileged;
            ASSERT_TRUE(unprivileged.ok());
            for (int pass = 0; pass < 3; ++pass)
                rig.thread->DoWork();
        }
        EXPECT_EQ(sim.sentCount(), 0u);
        EXPECT_EQ(rig.Count("Failed to open FFM file"), 0u);
        EXPECT_TRUE(fs::exists(path));
        if (badThere)
            EXPECT_EQ(ReadAll(path + ".bad"), "earlier");
        else
            EXPECT_FALSE(fs::exists(path + ".bad"));

        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        rig.thread->DoWork();
        rig.Finish(sim);
        EXPECT_EQ(sim.sentCount(), 1u);
        CloseServiceLog();
        const std::string log = ReadAll(rig.env.program() / "logs/zqmta.csv");
        EXPECT_EQ(Occurrences(log, "[" + path + "] waits: "), 1u) << log;
        EXPECT_EQ(Occurrences(log, "[" + path + "] no longer waits"), 1u) << log;
    }
}

// NumbersOfCsv - how many CSV lines name `number`, and their statuses.
std::vector<std::string> CsvStatusesOf(SmsThreadRig &rig, const std::string &number)
{
    std::vector<std::string> statuses;
    for (const std::string &line : rig.CsvLines("smsout")) {
        if (line.find("\"" + number + "\"") == std::string::npos)
            continue;
        // Date, Time, Sender, Recipient, Status, ...: the fifth quoted field.
        size_t at = 0;
        for (int field = 0; field < 4 && at != std::string::npos; ++field)
            at = line.find("\",\"", at + 1);
        const size_t from = at + 3, to = line.find('"', from);
        statuses.push_back(at == std::string::npos ? line : line.substr(from, to - from));
    }
    return statuses;
}

// A job of four numbers cut off (the process ends, as a kill would end it,
// at its third send): the first number had its outcome, the second was
// handed to the library and its result never came. Taken again, the job
// sends only the two numbers the first run had not handed over; the second
// is not sent again, it is logged and reported as "Result unknown"; each
// number is in the CSV log once, and the job reports as it was asked to:
// one report per number (the first run's not made again), or one summary
// of all four numbers counting the first run's failure.
TEST(SmsReportDurability, AJobCutOffSendsOnlyTheNumbersNotHandedOverWhenTakenAgain)
{
    for (bool summary : {false, true}) {
        SCOPED_TRACE(summary ? "one summary" : "a report per number");
        SmsThreadRig rig;
        rig.SetServerFlags(kServerReportsSent);
        Job job;
        job.recipients = {{1, "7771"}, {1, "3332"}, {1, "5553"}, {1, "5554"}};
        if (summary)
            job.flags = 0x800000;
        const std::string path = rig.Place(job, "four");
        const char *xml = R"(<zqsmscomms enabled="1"><service name="Sim"/><rule pattern="555*" result="success"/>)"
                          R"(<rule pattern="777*" result="failure" code="123"/>)"
                          R"(<rule pattern="333*" result="async-success" delay="600000"/></zqsmscomms>)";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rig.Make(xml);
            rig.library->dieAtSend = 3;
            if (!rig.thread->StartWork())
                _exit(2);
            rig.thread->DoWork();
            _exit(3);  // not reached: the third send ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 9);
        ASSERT_TRUE(fs::exists(path));
        ASSERT_TRUE(fs::exists(path + ".progress"));

        SimControl sim;
        ASSERT_TRUE(sim.ready());
        sim.reset();
        rig.Make(xml);
        ASSERT_TRUE(rig.thread->StartWork());
        rig.thread->DoWork();
        rig.Finish(sim);
        std::vector<std::string> numbers;
        for (uint32_t i = 0; i < sim.sentCount(); ++i) {
            GsmSimSent sent{};
            ASSERT_EQ(sim.getSent(i, &sent), 0u);
            numbers.push_back(sent.number);
        }
        EXPECT_EQ(numbers, (std::vector<std::string>{"5553", "5554"}));
        const std::map<std::string, std::string> expected = {
            {"7771", "Not sent"}, {"3332", "Result unknown"}, {"5553", "Sent"}, {"5554", "Sent"}};
        for (const auto &[number, outcome] : expected)
            EXPECT_EQ(CsvStatusesOf(rig, number), std::vector<std::string>{outcome}) << number;
        EXPECT_EQ(rig.ArchiveStatus("3332"), std::vector<int>{0});
        EXPECT_TRUE(rig.Logged("still awaited when the service stopped"));
        const std::vector<SmsReport> reports = rig.reports.Snapshot();
        if (summary) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].kind, SmsReport::kSummary);
            EXPECT_EQ(reports[0].total, 4);
            EXPECT_EQ(reports[0].failed, 2);
            EXPECT_EQ(reports[0].details, "7771\n3332\n");
        } else {
            std::vector<std::pair<std::string, int>> made;
            for (const SmsReport &r : reports)
                made.emplace_back(r.number, r.failureCode);
            EXPECT_EQ(made, (std::vector<std::pair<std::string, int>>{{"3332", -1}, {"5553", 0}, {"5554", 0}}));
        }
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(path + ".progress"));
    }
}

// A job of one summary whose every number had its outcome when the service
// stopped, but whose summary was not made yet: taken again, it sends
// nothing and makes the summary from its progress record.
TEST(SmsReportDurability, ASummaryNotMadeBeforeAStopIsMadeFromTheRecord)
{
    SmsThreadRig rig;
    SimControl sim;
    ASSERT_TRUE(sim.ready());
    sim.reset();
    Job job;
    job.recipients = {{1, "5551"}, {1, "7772"}, {1, "5553"}};
    job.flags = 0x800000;
    const std::string path = rig.Place(job, "done");
    std::ofstream(path + ".progress") << "sms-job-progress 3\nh 0 0\nh 1 123\nh 2 0\n";
    rig.Make(R"(<zqsmscomms enabled="1"><service name="Sim"/></zqsmscomms>)");
    ASSERT_TRUE(rig.thread->StartWork());
    rig.thread->DoWork();
    rig.Finish(sim);
    EXPECT_EQ(sim.sentCount(), 0u);
    const std::vector<SmsReport> reports = rig.reports.Snapshot();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, SmsReport::kSummary);
    EXPECT_EQ(reports[0].total, 3);
    EXPECT_EQ(reports[0].failed, 1);
    EXPECT_EQ(reports[0].details, "7772\n");
    EXPECT_TRUE(rig.CsvLines("smsout").empty());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".progress"));
}

// A kill between the removal of a job and that of its progress record
// leaves the record alone: the next start removes it, and leaves the record
// of a job still there and an entry of that name that is no record of ours.
TEST(SmsReportDurability, AProgressRecordWhoseJobIsGoneIsRemovedAtStart)
{
    SmsThreadRig rig;
    const fs::path jobs = rig.env.program() / "out/sms";
    Job job;
    job.recipients = {{1, "5551"}};
    const std::string kept = rig.Place(job, "kept");
    std::ofstream(kept + ".progress") << "sms-job-progress 3\n";
    std::ofstream(jobs / "gone.sfm.progress") << "sms-job-progress 3\nh 0 0\n";
    std::ofstream(rig.env.root() / "elsewhere") << "not ours";
    fs::create_symlink(rig.env.root() / "elsewhere", jobs / "link.sfm.progress");
    rig.Make(R"(<zqsmscomms enabled="1"><service name="Sim"/></zqsmscomms>)");
    ASSERT_TRUE(rig.thread->StartWork());
    EXPECT_FALSE(fs::exists(jobs / "gone.sfm.progress"));
    EXPECT_TRUE(fs::exists(kept + ".progress"));
    EXPECT_TRUE(fs::is_symlink(jobs / "link.sfm.progress"));
    EXPECT_EQ(ReadAll(rig.env.root() / "elsewhere"), "not ours");
    EXPECT_EQ(rig.Count("which is gone, removed"), 1u);
}

// Out of descriptors, out/sms cannot even be listed: the jobs wait (none is
// set aside or sent), the service log tells of the outage once over several
// passes and once when the jobs can be reached again, and the next pass
// sends them.
TEST(SmsReportDurability, OutOfDescriptorsTheJobsWaitAndTheOutageIsToldOfOnce)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own checks open descriptors (a pipe to test memory):
    // with none left they report faults of their own.
    GTEST_SKIP() << "needs every descriptor taken, which the sanitizer runtime cannot do without";
#endif
    SmsThreadRig rig;
    SimControl sim;
    ASSERT_TRUE(sim.ready());
    sim.reset();
    fs::remove_all(rig.env.program() / "logs");
    OpenServiceLog();
    rig.Make(R"(<zqsmscomms enabled="1"><service name="Sim"/><rule pattern="555*" result="success"/></zqsmscomms>)");
    ASSERT_TRUE(rig.thread->StartWork());
    Job job;
    job.recipients = {{1, "5551"}};
    rig.Place(job, "first");
    rig.Place(job, "second");
    {
        velt::testing::NoDescriptorsLeft none;
        ASSERT_TRUE(none.ok());
        for (int pass = 0; pass < 3; ++pass)
            rig.thread->DoWork();
    }
    EXPECT_EQ(sim.sentCount(), 0u);
    EXPECT_EQ(CountNamed(rig.env.program() / "out/sms", ".sfm"), 2u);
    EXPECT_EQ(CountNamed(rig.env.program() / "out/sms", ".bad"), 0u);
    rig.thread->DoWork();
    rig.Finish(sim);
    EXPECT_EQ(sim.sentCount(), 2u);
    CloseServiceLog();
    const std::string log = ReadAll(rig.env.program() / "logs/zqmta.csv");
    EXPECT_EQ(Occurrences(log, "SMS jobs cannot be opened for now"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "Too many files are open."), 1u) << log;
    EXPECT_EQ(Occurrences(log, "SMS jobs can be opened again"), 1u) << log;
}

}  // namespace
