// Tests of what an SMS result and an SMS job survive: a report that meets a
// full temp or in folder is made once room returns (exactly once, the
// outage logged once each way); a job that cannot be read for a lasting
// reason is set aside at once; a job cut off between two of its numbers
// sends only the numbers not handed to the library when it is taken again,
// and its summary is made from what the earlier run recorded; reports
// still owed when the thread stops are made by the next run; and the
// report of a received SMS, owed in a record of its own, is made once
// across a refused in folder, a stop or a kill.
//
// The full disk comes from io_faults.h (writes of files in one folder fail
// with ENOSPC); the report generator is the real one, writing report jobs
// into the in folder.
#include "gateway/reports.h"
#include "gateway/utilities.h"
#define VELT_IO_FAULTS_ARMING_ONLY  // the calls are defined in sms_jobs_test.cpp
#include "platform/testing/io_faults.h"
#include "platform/testing/no_descriptors.h"
#include "service/service_log.h"
#include "sms/tests/sms_thread_rig.h"
#include "tests/e2e/small_disk.h"

#include <linux/capability.h>
#include <optional>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sstream>
#include <sys/wait.h>

namespace {

using namespace smstest;
namespace fs = std::filesystem;
using velt::testing::FailIo;
using velt::testing::FilesIn;
using velt::testing::io_faults::Call;

constexpr LONG kServerReportsSent = 0x2000000;
constexpr DWORD kJobSummary = 0x800000;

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

// Start - the thread made on the simulator configuration `xml` and
// started, the simulator emptied of the rules and sends of before.
::testing::AssertionResult Start(SmsThreadRig &rig, SimControl &sim, const std::string &xml)
{
    if (!sim.ready())
        return ::testing::AssertionFailure() << "the simulator's control calls are missing";
    sim.reset();
    rig.Make(xml);
    if (!rig.thread->StartWork())
        return ::testing::AssertionFailure() << "the thread did not start";
    return ::testing::AssertionSuccess();
}

// FreshServiceLog - the service log opened anew in an empty logs folder;
// ServiceLogText - its text, closed first so that every line is in it.
void FreshServiceLog(SmsThreadRig &rig)
{
    fs::remove_all(rig.env.program() / "logs");
    OpenServiceLog();
}

std::string ServiceLogText(SmsThreadRig &rig)
{
    CloseServiceLog();
    return ReadAll(rig.env.program() / "logs/zqmta.csv");
}

// HoldSharedFoldersAgain - out and in held anew, as at a start: the shared
// folders are held open, and in has just become a small disk of its own.
::testing::AssertionResult HoldSharedFoldersAgain(SmsThreadRig &rig)
{
    velt::platform::ForgetSharedFolders();
    for (const char *folder : {"out", "in"})
        if (!velt::platform::RegisterSharedFolder((rig.env.program() / folder).string()))
            return ::testing::AssertionFailure() << folder << " cannot be held";
    return ::testing::AssertionSuccess();
}

// WithRealReports - a thread rig whose reports are made by the real report
// generator, as report jobs in the in folder (templates and temp in place,
// the service log open, every sent SMS reported). The thread ends before
// the generator goes.
struct WithRealReports {
    SmsThreadRig rig;
    CUtilities utilities;  // appends a summary's details
    CReports reports{&rig.status, &rig.config, &utilities};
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
        ASSERT_TRUE(Start(rig, sim, R"(<zqsmscomms enabled="1"><service name="Sim"/>)"
                                    R"(<rule pattern="555*" result="success"/>)"
                                    R"(<rule pattern="666*" result="async-success" delay="20"/>)"
                                    R"(<rule pattern="777*" result="failure" code="123"/></zqsmscomms>)"));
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
        const std::string log = ServiceLogText(rig);
        EXPECT_EQ(Occurrences(log, "SMS reports cannot be made"), 1u) << log;
        EXPECT_EQ(Occurrences(log, "SMS reports are made again"), 1u) << log;
        EXPECT_EQ(Occurrences(log, "could not be made before the SMS thread stopped"), 0u) << log;
        fs::remove_all(rig.env.program() / "logs");
    }
}

// A report the generator can never make (its sender gives no address) is
// given up at once, with one line, whether the in folder is full or not:
// kept, it would stand first in the queue and hold up every report behind
// it for good. The other job's reports wait for room and are made once.
TEST(SmsReportDurability, AReportThatCanNeverBeMadeIsGivenUpAndHoldsUpNoOther)
{
    WithRealReports real;
    SmsThreadRig &rig = real.rig;
    SimControl sim;
    ASSERT_TRUE(Start(rig, sim, R"(<zqsmscomms enabled="1"><service name="Sim"/>)"
                                R"(<rule pattern="555*" result="success"/></zqsmscomms>)"));
    Job nobody;
    nobody.sender = u"";
    nobody.recipients = {{1, "5550"}};
    const std::string unanswerable = rig.Place(nobody, "anobody");
    Job two;
    two.recipients = {{1, "5551"}, {1, "5552"}};
    const std::string answered = rig.Place(two, "two");
    const fs::path in = rig.env.program() / "in";
    {
        FailIo disk(Call::Write, FilesIn{in}, 0, ENOSPC);
        rig.thread->DoWork();
        ASSERT_TRUE(sim.waitIdle(120000));
        WaitUntil([&] { return rig.CsvLines("smsout").size() == 3; });
        rig.thread->DoWork();
        EXPECT_EQ(CountNamed(in, ".sfm"), 0u);
        EXPECT_FALSE(fs::exists(unanswerable)) << "a report to nobody holds its job";
        EXPECT_TRUE(fs::exists(answered));
    }
    rig.thread->DoWork();
    EXPECT_EQ(CountNamed(in, ".sfm"), 2u);
    EXPECT_FALSE(fs::exists(answered));
    rig.thread->DoWork();
    EXPECT_EQ(CountNamed(in, ".sfm"), 2u) << "a report made twice";
    rig.thread->EndWork();
    const std::string log = ServiceLogText(rig);
    EXPECT_EQ(Occurrences(log, "can never be made"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "SMS reports are made again"), 1u) << log;
}

// The thread stops while the reports of a job still wait for room: the job
// stays, its progress record naming the results owed. The next run sends
// none of its numbers again and makes each owed report once.
TEST(SmsReportDurability, AReportStillKeptWhenTheThreadStopsIsMadeByTheNextRun)
{
    WithRealReports real;
    SmsThreadRig &rig = real.rig;
    SimControl sim;
    const char *xml = R"(<zqsmscomms enabled="1"><service name="Sim"/><rule pattern="555*" result="success"/>)"
                      R"(<rule pattern="777*" result="failure" code="123"/></zqsmscomms>)";
    ASSERT_TRUE(Start(rig, sim, xml));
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

    ASSERT_TRUE(Start(rig, sim, xml));
    rig.thread->DoWork();
    rig.thread->DoWork();
    EXPECT_EQ(sim.sentCount(), 0u) << "a number sent again";
    EXPECT_EQ(CountNamed(in, ".sfm"), 2u);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".progress"));
    rig.thread->EndWork();
    const std::string log = ServiceLogText(rig);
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
        FreshServiceLog(rig);
        ASSERT_TRUE(Start(rig, sim, R"(<zqsmscomms enabled="1"><service name="Sim"/></zqsmscomms>)"));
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
        const std::string log = ServiceLogText(rig);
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

// StatusLines - how many lines of the status log hold `text` (read once
// the thread has ended).
size_t StatusLines(SmsThreadRig &rig, const std::string &text)
{
    return size_t(std::count_if(rig.status.lines.begin(), rig.status.lines.end(),
                                [&](const std::string &line) { return line.find(text) != std::string::npos; }));
}

// A job of four numbers cut off (the process ends, as a kill would end it,
// at its third send, its mark written): the first number had its outcome,
// the second was handed to the library and its result never came, the
// third was marked handed over as it went. Taken again, the job sends only
// the number the first run had not marked; the second and third are not
// sent again, they are logged and reported as "Result unknown"; each
// number is in the CSV log once, and the job reports as it was asked to:
// one report per number (the first run's not made again), or one summary
// of all four numbers counting the first run's failure and the unknown
// results apart.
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
        ASSERT_TRUE(Start(rig, sim, xml));
        rig.thread->DoWork();
        rig.Finish(sim);
        std::vector<std::string> numbers;
        for (uint32_t i = 0; i < sim.sentCount(); ++i) {
            GsmSimSent sent{};
            ASSERT_EQ(sim.getSent(i, &sent), 0u);
            numbers.push_back(sent.number);
        }
        EXPECT_EQ(numbers, (std::vector<std::string>{"5554"}));
        const std::map<std::string, std::string> expected = {
            {"7771", "Not sent"}, {"3332", "Result unknown"}, {"5553", "Result unknown"}, {"5554", "Sent"}};
        for (const auto &[number, outcome] : expected)
            EXPECT_EQ(CsvStatusesOf(rig, number), std::vector<std::string>{outcome}) << number;
        EXPECT_EQ(rig.ArchiveStatus("3332"), std::vector<int>{0});
        EXPECT_TRUE(rig.Logged("still awaited when the service stopped"));
        const std::vector<SmsReport> reports = rig.reports.Snapshot();
        if (summary) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].kind, SmsReport::kSummary);
            EXPECT_EQ(reports[0].total, 4);
            EXPECT_EQ(reports[0].failed, 3);
            EXPECT_EQ(reports[0].unknown, 2);
            EXPECT_EQ(reports[0].details, "7771\n3332\n5553\n");
        } else {
            std::vector<std::pair<std::string, int>> made;
            for (const SmsReport &r : reports)
                made.emplace_back(r.number, r.failureCode);
            EXPECT_EQ(made, (std::vector<std::pair<std::string, int>>{{"3332", -1}, {"5553", -1}, {"5554", 0}}));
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
    Job job;
    job.recipients = {{1, "5551"}, {1, "7772"}, {1, "5553"}};
    job.flags = 0x800000;
    const std::string path = rig.Place(job, "done");
    std::ofstream(path + ".progress") << "sms-job-progress 3\nh 0 0\nh 1 123\nh 2 0\n";
    ASSERT_TRUE(Start(rig, sim, R"(<zqsmscomms enabled="1"><service name="Sim"/></zqsmscomms>)"));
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
    std::ofstream(jobs / "mta0123abcd.sfm.progress") << "sms-job-progress 3\nh 0 0\n";
    std::ofstream(rig.env.root() / "elsewhere") << "not ours";
    fs::create_symlink(rig.env.root() / "elsewhere", jobs / "link.sfm.progress");
    rig.Make(R"(<zqsmscomms enabled="1"><service name="Sim"/></zqsmscomms>)");
    ASSERT_TRUE(rig.thread->StartWork());
    EXPECT_FALSE(fs::exists(jobs / "mta0123abcd.sfm.progress"));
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
    FreshServiceLog(rig);
    ASSERT_TRUE(Start(rig, sim, R"(<zqsmscomms enabled="1"><service name="Sim"/>)"
                                R"(<rule pattern="555*" result="success"/></zqsmscomms>)"));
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
    const std::string log = ServiceLogText(rig);
    EXPECT_EQ(Occurrences(log, "SMS jobs cannot be opened for now"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "Too many files are open."), 1u) << log;
    EXPECT_EQ(Occurrences(log, "SMS jobs can be opened again"), 1u) << log;
    for (const char *told : {"SMS jobs cannot be opened for now", "SMS jobs can be opened again"}) {
        EXPECT_EQ(rig.Count(told), 1u) << told;
        EXPECT_EQ(StatusLines(rig, told), 1u) << told;
    }
}

// FilesHolding - how many times the ASCII `text` occurs, as UTF-8 or as
// UTF-16 (report bodies), in the regular files below `folder`.
size_t FilesHolding(const fs::path &folder, const std::string &text)
{
    std::string wide;
    for (char c : text)
        wide += std::string{c, '\0'};
    size_t n = 0;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().filename() != "filler.space") {
            const std::string bytes = ReadAll(e.path());
            n += Occurrences(bytes, text) + Occurrences(bytes, wide);
        }
    return n;
}

// The in folder on a small disk of its own, full, read-only or not
// writable by the service (no right, as for an account without root's
// override) while SMS results come: a job reporting each number (sent at
// once, sent late, failed) and a job reporting in one summary (one sent,
// two failed; when full, the failures' details file made but not writable
// for lack of room). Nothing is given up: the jobs stay while the folder is
// refused, every report is made once it takes files again, the summary
// names both failed numbers once, and the outage is told of once each way
// in every log.
TEST(SmsReportDurability, EveryReportAndFailedNumberReachesItsSenderOnceAfterInRecovers)
{
    enum class Refusal { kFull, kReadOnly, kNoRight };
    for (Refusal refusal : {Refusal::kFull, Refusal::kReadOnly, Refusal::kNoRight}) {
        SCOPED_TRACE(refusal == Refusal::kFull       ? "in full"
                     : refusal == Refusal::kReadOnly ? "in read-only"
                                                     : "no right to write in");
        WithRealReports real;
        SmsThreadRig &rig = real.rig;
        const fs::path in = rig.env.program() / "in";
        e2e::SmallDisk disk(in, 1 << 20);
        if (!disk.why().empty())
            GTEST_SKIP() << disk.why();
        ASSERT_TRUE(HoldSharedFoldersAgain(rig));
        SimControl sim;
        ASSERT_TRUE(Start(rig, sim, R"(<zqsmscomms enabled="1"><service name="Sim"/>)"
                                    R"(<rule pattern="555*" result="success"/>)"
                                    R"(<rule pattern="666*" result="async-success" delay="20"/>)"
                                    R"(<rule pattern="777*" result="failure" code="123"/></zqsmscomms>)"));
        Job each;
        each.recipients = {{1, "5551"}, {1, "6661"}, {1, "7771"}};
        const std::string eachPath = rig.Place(each, "mta000000e1");
        Job summary;
        summary.recipients = {{1, "5552"}, {1, "7772"}, {1, "7773"}};
        summary.flags = kJobSummary;
        const std::string summaryPath = rig.Place(summary, "mta000000e2");
        // Without the right to write in, the reports of the results handled
        // on this thread fail (a late result's report waits behind them).
        std::optional<DropReadRights> unprivileged;
        if (refusal == Refusal::kFull) {
            ASSERT_TRUE(disk.Fill());
        } else if (refusal == Refusal::kReadOnly) {
            ASSERT_TRUE(disk.ReadOnly());
        } else {
            fs::permissions(in, fs::perms::owner_read | fs::perms::owner_exec);
            unprivileged.emplace();
            ASSERT_TRUE(unprivileged->ok());
        }
        rig.thread->DoWork();
        ASSERT_TRUE(sim.waitIdle(120000));
        WaitUntil([&] { return rig.CsvLines("smsout").size() == 6; });
        rig.thread->DoWork();  // still refused: tried again, kept again
        EXPECT_EQ(CountNamed(in, ".sfm"), 0u);
        EXPECT_TRUE(fs::exists(eachPath));
        EXPECT_TRUE(fs::exists(summaryPath));

        if (refusal == Refusal::kFull) {
            disk.Free();
        } else if (refusal == Refusal::kReadOnly) {
            ASSERT_TRUE(disk.Writable());
        }
        unprivileged.reset();
        fs::permissions(in, fs::perms::all);
        rig.thread->DoWork();
        EXPECT_EQ(CountNamed(in, ".sfm"), 4u);
        EXPECT_FALSE(fs::exists(eachPath));
        EXPECT_FALSE(fs::exists(summaryPath));
        EXPECT_EQ(CountNamed(rig.env.program() / "out/sms", ".progress"), 0u);
        rig.thread->DoWork();
        EXPECT_EQ(CountNamed(in, ".sfm"), 4u) << "a report made twice";
        for (const char *failed : {"7772: ", "7773: "})
            EXPECT_EQ(FilesHolding(in, failed), 1u) << failed;
        EXPECT_EQ(CountNamed(in, ".txt"), 0u) << "a details file left";
        rig.thread->EndWork();
        const std::string log = ServiceLogText(rig);
        EXPECT_EQ(Occurrences(log, "SMS reports cannot be made"), 1u) << log;
        EXPECT_EQ(Occurrences(log, "SMS reports are made again"), 1u) << log;
        EXPECT_EQ(rig.Count("SMS reports cannot be made"), 1u);
        EXPECT_EQ(rig.Count("SMS reports are made again"), 1u);
        EXPECT_EQ(StatusLines(rig, "SMS reports could not be made"), 1u);
        EXPECT_EQ(StatusLines(rig, "SMS reports are made again"), 1u);
        EXPECT_EQ(StatusLines(rig, "Could not create"), 0u);
        // The report maker's own steps tell the outage once, however often
        // the summary's details are tried again.
        for (const char *step : {"ContinueSmsSummaryReport", "CreateReport::"})
            EXPECT_LE(StatusLines(rig, step), 1u) << step;
        EXPECT_LE(Occurrences(log, "ContinueSmsSummaryReport"), 1u) << log;
        fs::remove_all(rig.env.program() / "logs");
    }
}

// The service stops while the results of SMS handed to the library are
// still awaited; the library ends them with "service ended". None is told
// as not sent: the job stays with its progress record, and the next run
// sends none of them again and reports each as "Result unknown" (one
// report per number, or one summary counting them), as after a kill.
TEST(SmsReportDurability, AStopWithResultsAwaitedReportsThemAsUnknownByTheNextRun)
{
    for (bool inOne : {false, true}) {
        SCOPED_TRACE(inOne ? "one summary" : "a report per number");
        SmsThreadRig rig;
        rig.SetServerFlags(kServerReportsSent);
        SimControl sim;
        const char *xml = R"(<zqsmscomms enabled="1"><service name="Sim"/><rule pattern="555*" result="success"/>)"
                          R"(<rule pattern="666*" result="async-success" delay="600000"/></zqsmscomms>)";
        ASSERT_TRUE(Start(rig, sim, xml));
        Job job;
        job.recipients = {{1, "5551"}, {1, "6662"}, {1, "6663"}};
        if (inOne)
            job.flags = kJobSummary;
        const std::string path = rig.Place(job, "mta000000f1");
        rig.thread->DoWork();
        rig.thread->EndWork();
        EXPECT_EQ(CsvStatusesOf(rig, "6662"), std::vector<std::string>{});
        EXPECT_EQ(CsvStatusesOf(rig, "6663"), std::vector<std::string>{});
        for (const SmsReport &r : rig.reports.Snapshot())
            EXPECT_TRUE(r.kind == SmsReport::kSingle && r.number == "5551") << r.number;
        ASSERT_TRUE(fs::exists(path));
        ASSERT_TRUE(fs::exists(path + ".progress"));
        EXPECT_EQ(rig.Count("the GSM service ended before the result"), 2u);

        ASSERT_TRUE(Start(rig, sim, xml));
        rig.thread->DoWork();
        rig.Finish(sim);
        EXPECT_EQ(sim.sentCount(), 0u) << "a number sent again";
        for (const char *number : {"6662", "6663"})
            EXPECT_EQ(CsvStatusesOf(rig, number), std::vector<std::string>{"Result unknown"}) << number;
        const std::vector<SmsReport> reports = rig.reports.Snapshot();
        if (inOne) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].kind, SmsReport::kSummary);
            EXPECT_EQ(reports[0].total, 3);
            EXPECT_EQ(reports[0].failed, 2);
            EXPECT_EQ(reports[0].unknown, 2) << "a result not known counted as failed";
            EXPECT_EQ(reports[0].details, "6662\n6663\n");
        } else {
            std::vector<std::pair<std::string, int>> made;
            for (const SmsReport &r : reports)
                made.emplace_back(r.number, r.failureCode);
            EXPECT_EQ(made, (std::vector<std::pair<std::string, int>>{{"5551", 0}, {"6662", -1}, {"6663", -1}}));
        }
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(path + ".progress"));
    }
}

// The summary of a job is made, and the service ends before the job is
// removed (its removal refused here, the run then ended, as a kill would
// end it). Taken again, the job sends nothing and makes no second summary.
TEST(SmsReportDurability, AKillBetweenTheSummaryAndTheJobsRemovalMakesNoSecondSummary)
{
    SmsThreadRig rig;
    SimControl sim;
    const char *xml = R"(<zqsmscomms enabled="1"><service name="Sim"/><rule pattern="555*" result="success"/>)"
                      R"(<rule pattern="777*" result="failure" code="123"/></zqsmscomms>)";
    Job job;
    job.recipients = {{1, "5551"}, {1, "7772"}};
    job.flags = kJobSummary;
    const std::string path = rig.Place(job, "mta000000a1");
    {
        FailIo kept({Call::Unlink, Call::Rename}, path);
        ASSERT_TRUE(Start(rig, sim, xml));
        rig.thread->DoWork();
        rig.Finish(sim);
        rig.thread.reset();
    }
    ASSERT_EQ(rig.reports.Snapshot().size(), 1u);
    ASSERT_TRUE(fs::exists(path));

    ASSERT_TRUE(Start(rig, sim, xml));
    rig.thread->DoWork();
    rig.Finish(sim);
    EXPECT_EQ(sim.sentCount(), 0u);
    EXPECT_EQ(rig.reports.Snapshot().size(), 1u) << "a second summary";
    EXPECT_TRUE(rig.Logged("its summary was made before the service stopped"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".progress"));
}

// What a run cut off leaves in out/sms goes at the next start when it is of
// the service's own name form and user: a progress record being written,
// a storage folder whose job is gone (empty, or holding a body). A storage
// of a job still there (committed, set aside, or still in out on its way
// in), names without the prefix, and entries of another user stay.
TEST(SmsReportDurability, TheStartUpSweepOfOutSmsRemovesOnlyItsOwnLeftOvers)
{
    SmsThreadRig rig;
    const fs::path out = rig.env.program() / "out", sms = out / "sms";
    Job job;
    job.recipients = {{1, "5551"}};
    rig.Place(job, "mta0000aa01");
    std::ofstream(sms / "mta0000aa02.sfm.bad") << "set aside";
    std::ofstream(out / "mta0000aa03.sf_") << "a draft on its way";
    const struct {
        const char *name;
        bool folder;
        bool theirs;  // of another user
        bool removed;
    } kCases[] = {
        {"mta0000aa09.sfm.progress.tmp.123.4", false, false, true},
        {"mta0000aa01.sfm.progress.tmp.123.5", false, false, true},
        {"mta0000aa10.d", true, false, true},
        {"mta0000aa11.d", true, false, true},  // holding a body, below
        {"mta0000aa01.d", true, false, false},
        {"mta0000aa02.d", true, false, false},
        {"mta0000aa03.d", true, false, false},
        {"mta0000aa12.d", true, true, false},
        {"mta0000aa13.sfm.progress.tmp.1.2", false, true, false},
        {"other0000aa14.d", true, false, false},
        {"x.sfm.progress.tmp.1.2", false, false, false},
        {"mta0000aa15.sfm.progress.tmp.x.2", false, false, false},
    };
    for (const auto &c : kCases) {
        const fs::path at = sms / c.name;
        if (c.folder)
            fs::create_directories(at);
        else
            std::ofstream(at) << "x";
        if (c.theirs) {
            ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
        }
    }
    std::ofstream(sms / "mta0000aa11.d" / "body.txt") << "a body";
    rig.Make(R"(<zqsmscomms enabled="1"><service name="Sim"/></zqsmscomms>)");
    ASSERT_TRUE(rig.thread->StartWork());
    for (const auto &c : kCases)
        EXPECT_EQ(fs::exists(sms / c.name), !c.removed) << c.name;
    EXPECT_EQ(rig.Count("left ["), 2u);
}

// kReceiving - a simulator without auto-routes: a received SMS goes to
// every user (AddReceivingUser adds the one); ReceivedRecords - the folder
// of the records of received SMS.
constexpr const char *kReceiving = R"(<zqsmscomms enabled="1"><service name="Sim" autoroute="0"/></zqsmscomms>)";

fs::path ReceivedRecords(SmsThreadRig &rig) { return rig.env.program() / "data/smsreceived"; }

void AddReceivingUser(SmsThreadRig &rig)
{
    AddRow(rig.tables.Get(), u"users", {{u"userid", u"ann"}, {u"email", u"ann@example.com"}});
}

// Three SMS received while the in folder (a small disk of its own) is full
// or read-only: their CSV lines are written at once and their reports wait
// in records of their own. The thread stops and starts again while in is
// still refused: nothing is lost, nothing logged again. Once in takes files
// again, each SMS is reported once, its record goes, and neither a later
// period nor a later start makes anything again.
TEST(SmsReportDurability, ReceivedSmsAreReportedOnceAfterAStopWhileInWasRefused)
{
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "in full" : "in read-only");
        WithRealReports real;
        SmsThreadRig &rig = real.rig;
        const fs::path in = rig.env.program() / "in";
        e2e::SmallDisk disk(in, 1 << 20);
        if (!disk.why().empty())
            GTEST_SKIP() << disk.why();
        ASSERT_TRUE(HoldSharedFoldersAgain(rig));
        AddReceivingUser(rig);
        SimControl sim;
        ASSERT_TRUE(Start(rig, sim, kReceiving));
        ASSERT_TRUE(full ? disk.Fill() : disk.ReadOnly());
        const char *texts[] = {"Reply alpha", "Reply bravo", "Reply charlie"};
        for (const char *text : texts)
            ASSERT_EQ(sim.inject("5550001111", velt::charset::Utf8ToUtf16(text).c_str(), 0), 0u);
        WaitUntil([&] { return rig.CsvLines("smsin").size() == 3; });
        rig.thread->DoWork();  // still refused: tried again, kept again
        rig.thread->EndWork();
        EXPECT_EQ(CountNamed(in, ".sfm"), 0u);
        EXPECT_EQ(CountNamed(ReceivedRecords(rig), ".rec"), 3u);

        ASSERT_TRUE(Start(rig, sim, kReceiving));
        rig.thread->DoWork();
        EXPECT_EQ(CountNamed(in, ".sfm"), 0u);
        EXPECT_EQ(CountNamed(ReceivedRecords(rig), ".rec"), 3u);
        if (full)
            disk.Free();
        else
            ASSERT_TRUE(disk.Writable());
        rig.thread->DoWork();
        EXPECT_EQ(CountNamed(in, ".sfm"), 3u);
        EXPECT_EQ(CountNamed(ReceivedRecords(rig), ".rec"), 0u);
        rig.thread->DoWork();
        rig.thread->EndWork();
        rig.Make(kReceiving);
        ASSERT_TRUE(rig.thread->StartWork());
        rig.thread->DoWork();
        rig.thread->EndWork();
        EXPECT_EQ(CountNamed(in, ".sfm"), 3u) << "a report made twice";
        for (const char *text : texts) {
            EXPECT_EQ(FilesHolding(in, text), 1u) << text;
            EXPECT_EQ(rig.ArchiveStatus(text).size(), 1u) << text;
        }
        EXPECT_EQ(rig.CsvLines("smsin").size(), 3u) << "a CSV line written twice";
        const std::string log = ServiceLogText(rig);
        EXPECT_EQ(Occurrences(log, "their records stay in"), 1u) << log;
        EXPECT_EQ(Occurrences(log, "they are lost"), 0u) << log;
        EXPECT_EQ(Occurrences(log, "SMS reports are made again"), 1u) << log;
        fs::remove_all(rig.env.program() / "logs");
    }
}

// The service is killed after the report of a received SMS was made and
// marked in its record, before the record could go (its removal refused in
// the killed run): the next start removes the record and makes no second
// report and no second CSV line.
TEST(SmsReportDurability, AKillAfterAReceivedSmsIsReportedMakesNoSecondReport)
{
    WithRealReports real;
    SmsThreadRig &rig = real.rig;
    AddReceivingUser(rig);
    const fs::path records = ReceivedRecords(rig), in = rig.env.program() / "in";
    fs::create_directories(records);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FailIo kept(Call::Unlink, FilesIn{records});
        SimControl sim;
        sim.reset();
        rig.Make(kReceiving);
        if (!rig.thread->StartWork() || sim.inject("5550002222", u"Only once", 0) != 0)
            _exit(2);
        for (;;)
            pause();  // killed here
    }
    // The record, marked reported and logged: the kill comes before it goes.
    WaitUntil([&] {
        for (const auto &e : fs::directory_iterator(records)) {
            const std::string text = ReadAll(e.path());
            if (e.path().extension() == ".rec" && text.find("\nreported\nlogged\n") != std::string::npos)
                return true;
        }
        return false;
    });
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(CountNamed(in, ".sfm"), 1u);

    SimControl sim;
    ASSERT_TRUE(Start(rig, sim, kReceiving));
    rig.thread->DoWork();
    rig.thread->EndWork();
    EXPECT_EQ(CountNamed(in, ".sfm"), 1u) << "a second report";
    EXPECT_EQ(rig.CsvLines("smsin").size(), 1u) << "a second CSV line";
    EXPECT_EQ(CountNamed(records, ".rec"), 0u);
}

// Records that cannot be trusted (not a record, one cut short, a link, a
// file of another user) are set aside, each named once, and stop nothing:
// the one true record left beside them is reported, a replacement a kill
// cut off goes, and the next start names none of them again.
TEST(SmsReportDurability, ARecordThatCannotBeTrustedIsSetAsideOnceAndStopsNothing)
{
    SmsThreadRig rig;
    AddReceivingUser(rig);
    const fs::path records = ReceivedRecords(rig);
    SmsReceivedStore store;
    store.SetFolder(records.string());
    SmsReceivedReport owed;
    owed.number = "5550003333";
    owed.users = u"ann";
    owed.usersShown = u"ann";
    owed.text = u"Kept across";
    owed.logged = true;
    ASSERT_TRUE(store.Keep(owed));
    const std::string whole = ReadAll(owed.path);
    const std::string name = "rcv" + std::string(32, '0');
    const fs::path elsewhere = rig.env.root() / "elsewhere.rec";
    std::ofstream(elsewhere) << whole;
    const struct {
        const char *suffix;
        std::string bytes;  // empty: a link to elsewhere
        bool theirs;
    } kUntrusted[] = {
        {"1.rec", "not a record at all\n", false},
        {"2.rec", whole.substr(0, whole.size() / 2), false},
        {"3.rec", "", false},
        {"4.rec", whole, true},
    };
    for (const auto &c : kUntrusted) {
        const fs::path at = records / (name + c.suffix);
        if (c.bytes.empty())
            fs::create_symlink(elsewhere, at);
        else
            std::ofstream(at) << c.bytes;
        if (c.theirs)
            ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
    }
    const fs::path cut = records / (name + "5.rec.tmp.123.4");
    std::ofstream(cut) << whole.substr(0, 10);

    rig.Make(kReceiving);
    ASSERT_TRUE(rig.thread->StartWork());
    rig.thread->EndWork();
    const std::vector<SmsReport> reports = rig.reports.Snapshot();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].number, "5550003333");
    EXPECT_EQ(reports[0].type, 3);
    EXPECT_TRUE(rig.CsvLines("smsin").empty()) << "its CSV line was written by the run before";
    for (const auto &c : kUntrusted) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(records / (name + c.suffix)))) << c.suffix;
        EXPECT_TRUE(fs::exists(fs::symlink_status(records / (name + c.suffix + ".bad")))) << c.suffix;
    }
    EXPECT_TRUE(fs::is_symlink(records / (name + "3.rec.bad")));
    EXPECT_EQ(ReadAll(elsewhere), whole);
    EXPECT_FALSE(fs::exists(cut));
    EXPECT_FALSE(fs::exists(owed.path));
    EXPECT_EQ(rig.Count("no record of a received SMS"), 4u);

    rig.Make(kReceiving);
    ASSERT_TRUE(rig.thread->StartWork());
    rig.thread->EndWork();
    EXPECT_EQ(rig.Count("no record of a received SMS"), 0u);
    EXPECT_EQ(rig.reports.Snapshot().size(), 1u);
}

// A received SMS routed only to users with no address a report can go to
// (no e-mail address, an identifier with a blank), or routed to no user at
// all (the users table empty), is logged (smsin.csv, no recipient when it
// has none), owes nothing and holds up no other report: the report of a job
// sent after it is made at once, no record stays, and no outage is told of.
// The service log says once why it is not reported.
TEST(SmsReportDurability, AReceivedSmsWithNobodyToReportToIsLoggedAndHoldsUpNoOtherReport)
{
    struct Case {
        const char *name;
        const char16_t *user;  // null: the users table is empty
        const char *told;
    } cases[] = {
        {"users without an address", u"Ann Smith", "none of the users it was routed to has an address"},
        {"no user at all", nullptr, "it is routed to no user"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WithRealReports real;
        SmsThreadRig &rig = real.rig;
        FreshServiceLog(rig);
        if (c.user)
            AddRow(rig.tables.Get(), u"users", {{u"userid", c.user}});
        SimControl sim;
        ASSERT_TRUE(Start(rig, sim, R"(<zqsmscomms enabled="1"><service name="Sim" autoroute="0"/>)"
                                    R"(<rule pattern="555*" result="success"/></zqsmscomms>)"));
        ASSERT_EQ(sim.inject("5550004444", u"To nobody", 0), 0u);
        WaitUntil([&] { return rig.CsvLines("smsin").size() == 1; });
        Job job;
        job.recipients = {{1, "5551"}};
        rig.Place(job, "mta000000b1");
        rig.thread->DoWork();
        rig.Finish(sim);
        const std::vector<std::string> received = rig.CsvLines("smsin");
        ASSERT_EQ(received.size(), 1u);
        EXPECT_NE(received[0].find("To nobody"), std::string::npos) << received[0];
        EXPECT_NE(received[0].find("5550004444"), std::string::npos) << received[0];
        EXPECT_EQ(rig.ArchiveStatus("To nobody").size(), 1u);
        const fs::path in = rig.env.program() / "in";
        EXPECT_EQ(CountNamed(in, ".sfm"), 1u);
        EXPECT_EQ(FilesHolding(in, "To nobody"), 0u);
        EXPECT_EQ(CountNamed(ReceivedRecords(rig), ".rec"), 0u);
        EXPECT_EQ(rig.Count("is logged, not reported"), 1u);
        EXPECT_EQ(rig.Count(c.told), 1u);
        EXPECT_EQ(rig.Count("SMS reports cannot be made"), 0u);
        const std::string log = ServiceLogText(rig);
        EXPECT_EQ(Occurrences(log, c.told), 1u) << log;
        fs::remove_all(rig.env.program() / "logs");
    }
}

// DieKilled - the first run's process ends as a kill ends it, once it has
// written what it saw (`seen`) to `tally` and closed the service log.
// EndedByAKill - that process was ended so.
[[noreturn]] void DieKilled(const fs::path &tally, const std::string &seen)
{
    std::ofstream(tally) << seen << '\n';
    CloseServiceLog();
    ::raise(SIGKILL);
    _exit(3);
}

::testing::AssertionResult EndedByAKill(pid_t child)
{
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return ::testing::AssertionFailure() << "the first run cannot be waited for";
    if (!WIFSIGNALED(status))
        return ::testing::AssertionFailure() << "the first run exited " << WEXITSTATUS(status);
    if (WTERMSIG(status) != SIGKILL)
        return ::testing::AssertionFailure() << "the first run ended by signal " << WTERMSIG(status);
    return ::testing::AssertionSuccess();
}

// Jobs in out/sms while out is full or read-only: no number is handed to
// the library before its "handed over" mark is written and flushed; the
// jobs wait whole, the outage told once as it starts and once as it ends in
// each log (service, status and the thread's own). Once out takes files
// again every number goes out once; a kill after the hand-over, the results
// still awaited, sends none of them again: the next run reports each as
// "Result unknown".
TEST(SmsReportDurability, NoNumberIsHandedOverBeforeItsMarkIsWrittenNorSentAgainAfterAKill)
{
    constexpr const char *kStarts = "the progress of SMS jobs cannot be written";
    constexpr const char *kEnds = "the progress of SMS jobs can be written again";
    const char *xml = R"(<zqsmscomms enabled="1"><service name="Sim"/>)"
                      R"(<rule pattern="555*" result="async-success" delay="600000"/></zqsmscomms>)";
    const std::vector<std::vector<std::string>> jobs = {{"5550001", "5550002"}, {"5550003"}, {"5550004", "5550005"}};
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "out full" : "out read-only");
        SmsThreadRig rig;
        rig.SetServerFlags(kServerReportsSent);
        const fs::path out = rig.env.program() / "out";
        e2e::SmallDisk disk(out, 1 << 20);
        if (!disk.why().empty())
            GTEST_SKIP() << disk.why();
        fs::create_directories(out / "sms");
        ASSERT_TRUE(HoldSharedFoldersAgain(rig));
        std::vector<std::string> paths;
        for (size_t j = 0; j < jobs.size(); ++j) {
            Job job;
            for (const std::string &number : jobs[j])
                job.recipients.push_back({1, number});
            if (j == 2)
                job.flags = kJobSummary;
            paths.push_back(rig.Place(job, "mta000000c" + std::to_string(j)));
        }
        FreshServiceLog(rig);
        ASSERT_TRUE(full ? disk.Fill() : disk.ReadOnly());
        // The first run, in a process of its own, ended by a kill once its
        // numbers are handed over. It writes down what it saw first.
        const fs::path tally = rig.env.root() / "tally";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SimControl sim;
            if (!Start(rig, sim, xml))
                _exit(2);
            rig.thread->DoWork();
            rig.thread->DoWork();
            const uint32_t whileRefused = sim.sentCount();
            const bool paths_stay = fs::exists(paths[0]) && fs::exists(paths[1]) && fs::exists(paths[2]);
            if (full)
                disk.Free();
            else if (!disk.Writable())
                _exit(4);
            rig.thread->DoWork();
            std::ostringstream seen;
            seen << whileRefused << ' ' << paths_stay << ' ' << sim.sentCount() << ' ' << rig.Count(kStarts) << ' '
                 << rig.Count(kEnds) << ' ' << StatusLines(rig, kStarts) << ' ' << StatusLines(rig, kEnds);
            DieKilled(tally, seen.str());
        }
        ASSERT_TRUE(EndedByAKill(child));
        std::ifstream seen(tally);
        size_t whileRefused = 9, pathsStayed = 0, handedOver = 0, threadStarts = 0, threadEnds = 0, statusStarts = 0,
               statusEnds = 0;
        seen >> whileRefused >> pathsStayed >> handedOver >> threadStarts >> threadEnds >> statusStarts >> statusEnds;
        EXPECT_EQ(whileRefused, 0u) << "a number handed over before its mark was written";
        EXPECT_EQ(pathsStayed, 1u);
        EXPECT_EQ(handedOver, 5u);
        EXPECT_EQ(threadStarts, 1u);
        EXPECT_EQ(threadEnds, 1u);
        EXPECT_EQ(statusStarts, 1u);
        EXPECT_EQ(statusEnds, 1u);
        const std::string log = ServiceLogText(rig);
        EXPECT_EQ(Occurrences(log, kStarts), 1u) << log;
        EXPECT_EQ(Occurrences(log, kEnds), 1u) << log;

        // The next run sends nothing again and tells each result unknown.
        SimControl sim;
        ASSERT_TRUE(Start(rig, sim, xml));
        rig.thread->DoWork();
        rig.Finish(sim);
        EXPECT_EQ(sim.sentCount(), 0u) << "a number sent again after the kill";
        for (const auto &numbers : jobs)
            for (const std::string &number : numbers)
                EXPECT_EQ(CsvStatusesOf(rig, number), std::vector<std::string>{"Result unknown"}) << number;
        for (const std::string &path : paths) {
            EXPECT_FALSE(fs::exists(path)) << path;
            EXPECT_FALSE(fs::exists(path + ".progress")) << path;
        }
        fs::remove_all(rig.env.program() / "logs");
    }
}

// Results that come while out is full or read-only: no number's outcome can
// be written down as owed in its job's progress record, so no report is
// made (the outage of progress marks told of once), the reports wait. A
// kill then, or once out takes files again while the reports still cannot
// be made (in refused), and a restart with out and in taking files: each
// number is reported exactly once, with its real result once it was marked
// owed, as "Result unknown" when only its hand-over was marked.
TEST(SmsReportDurability, NoReportIsMadeBeforeItsOutcomeIsMarkedOwedNorTwiceAfterAKill)
{
    constexpr const char *kStarts = "the progress of SMS jobs cannot be written";
    constexpr const char *kEnds = "the progress of SMS jobs can be written again";
    const char *xml = R"(<zqsmscomms enabled="1"><service name="Sim"/>)"
                      R"(<rule pattern="555*" result="async-success" delay="0"/>)"
                      R"(<rule pattern="777*" result="async-failure" code="100" delay="0"/></zqsmscomms>)";
    const std::vector<std::string> numbers = {"5550001", "7770002", "5550003"};
    struct Case {
        bool full;         // out full, else read-only
        bool outRecovers;  // out takes files again before the kill, in still refused
    };
    for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.full ? "out full" : "out read-only") +
                     (c.outRecovers ? ", killed once out recovers" : ", killed while out is refused"));
        SmsThreadRig rig;
        rig.SetServerFlags(kServerReportsSent);
        const fs::path out = rig.env.program() / "out";
        e2e::SmallDisk disk(out, 1 << 20);
        if (!disk.why().empty())
            GTEST_SKIP() << disk.why();
        fs::create_directories(out / "sms");
        ASSERT_TRUE(HoldSharedFoldersAgain(rig));
        Job job;
        for (const std::string &number : numbers)
            job.recipients.push_back({1, number});
        const std::string path = rig.Place(job, "mta000000d1");
        FreshServiceLog(rig);
        // The first run, in a process of its own: every number handed over
        // while out takes files, the results held until out is refused.
        const fs::path tally = rig.env.root() / "tally";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SimControl sim;
            if (!Start(rig, sim, xml))
                _exit(2);
            rig.status.HoldResults();
            rig.thread->DoWork();
            if (!sim.waitIdle(120000) || sim.sentCount() != numbers.size())
                _exit(4);
            if (!(c.full ? disk.Fill() : disk.ReadOnly()))
                _exit(5);
            rig.status.LetResultsGo();
            WaitUntil([&] { return rig.CsvLines("smsout").size() == numbers.size(); });
            rig.status.WaitResultsHandled();
            rig.thread->DoWork();  // still refused: the reports wait
            const size_t whileRefused = rig.reports.Snapshot().size();
            if (c.outRecovers) {
                rig.reports.refuse = true;
                if (c.full)
                    disk.Free();
                else if (!disk.Writable())
                    _exit(6);
                rig.thread->DoWork();
            }
            std::ostringstream seen;
            seen << whileRefused << ' ' << rig.reports.Snapshot().size() << ' ' << rig.Count(kStarts) << ' '
                 << rig.Count(kEnds) << ' ' << StatusLines(rig, kStarts);
            DieKilled(tally, seen.str());
        }
        ASSERT_TRUE(EndedByAKill(child));
        std::ifstream seen(tally);
        size_t whileRefused = 9, made = 9, threadStarts = 0, threadEnds = 0, statusStarts = 0;
        seen >> whileRefused >> made >> threadStarts >> threadEnds >> statusStarts;
        EXPECT_EQ(whileRefused, 0u) << "a report made before its outcome was marked owed";
        EXPECT_EQ(made, 0u);
        EXPECT_EQ(threadStarts, 1u);
        EXPECT_EQ(threadEnds, c.outRecovers ? 1u : 0u);
        EXPECT_EQ(statusStarts, 1u);
        EXPECT_EQ(Occurrences(ServiceLogText(rig), kStarts), 1u);
        ASSERT_TRUE(fs::exists(path));

        // The next run, out taking files again: nothing sent, each number
        // reported once.
        if (c.full)
            disk.Free();
        else
            ASSERT_TRUE(disk.Writable());
        SimControl sim;
        ASSERT_TRUE(Start(rig, sim, xml));
        rig.thread->DoWork();
        rig.Finish(sim);
        EXPECT_EQ(sim.sentCount(), 0u) << "a number sent again after the kill";
        std::map<std::string, std::vector<int>> reported;
        for (const SmsReport &r : rig.reports.Snapshot())
            reported[r.number].push_back(r.failureCode);
        for (const std::string &number : numbers) {
            const int real = number[0] == '7' ? 100 : 0;
            EXPECT_EQ(reported[number], std::vector<int>{c.outRecovers ? real : int(kResultUnknown)}) << number;
        }
        EXPECT_EQ(reported.size(), numbers.size());
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(path + ".progress"));
        fs::remove_all(rig.env.program() / "logs");
    }
}

}  // namespace
