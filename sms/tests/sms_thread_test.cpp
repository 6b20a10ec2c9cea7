// Tests of the SMS thread with the simulator library loaded at run time:
// the start by the library's Init result, the configuration watch, jobs
// from out/sms (numbers shown and sent, unreadable jobs), and inbound
// routing through user management and the router lists.
#include "platform/files/fileapi.h"
#include "sms/sms_details_store.h"
#include "sms/tests/sms_thread_rig.h"

#include <fstream>

namespace {

using namespace smstest;

// Each case gets a fresh rig and checks the StartWork result, the two thread flags, the state held
// by the rig's status and the number of library Init calls; `users` defaults to true, so only the
// last case has to give it.
TEST(SmsThread, StartByInitResult)
{
    struct Case {
        const char *what;
        const char *xml;  // null: no configuration file
        BOOL started;
        bool initialised, disabled;
        UINT state;
        bool users = true;  // user management there
    } cases[] = {
        {"enabled", kSimEnabled, TRUE, true, false, 58300},
        {"disabled (121)", R"(<zqsmscomms enabled="0"/>)", TRUE, true, true, 58303},
        {"no file (121)", nullptr, TRUE, true, true, 58303},
        {"malformed (107)", "<zqsmscomms", FALSE, false, false, 58301},
        // Without user management nothing starts (no rows, no library).
        {"no user management", kSimEnabled, FALSE, false, false, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SmsThreadRig rig;
        // Make always gets some XML, kSimEnabled when the case has none, so the file exists first
        // and can then be deleted to model "no file"; the third argument says whether user
        // management is present.
        rig.Make(c.xml ? c.xml : kSimEnabled, true, c.users);
        if (!c.xml)
            std::filesystem::remove(rig.env.program() / "zqsmscomms.xml");
        // StartWork is called twice. The Init count below shows the effect: a running thread keeps
        // its library (1 call), a failed start tries again on each call (2 calls), and with no
        // user management Init is never reached (0).
        EXPECT_EQ(rig.thread->StartWork(), c.started);
        EXPECT_EQ(rig.thread->StartWork(), c.started);  // every time
        EXPECT_EQ(rig.thread->IsInitialised(), c.initialised);
        EXPECT_EQ(rig.thread->IsEngineDisabled(), c.disabled);
        EXPECT_EQ(rig.status.State(), c.state);
        // A failed start tries the library again; a running one keeps it.
        EXPECT_EQ(rig.library->inits.load(), !c.users ? 0 : c.started ? 1 : 2);
        // The log text is matched exactly as written, so it must stay byte for byte equal to what
        // the thread logs; only the case without user management expects it.
        EXPECT_EQ(rig.Logged("E: CGSMServicesThread::CGSMServicesThread: failed to intialize UserManagement "
                             "library.(CreateInstance failed)"),
                  !c.users);
    }
}

// The rig's thread is started first, so that the second thread below, built on the same simulator
// library, has Init refused.
TEST(SmsThread, RefusedInitAndMissingDatabaseFailTheStart)
{
    SmsThreadRig rig;
    rig.Make(kSimEnabled);
    ASSERT_TRUE(rig.thread->StartWork());
    // A second service on the same library: Init refuses (already running)
    // and hands out no configuration.
    SmsThreadParts parts;
    // The second thread shares configuration, status, tables and users with the rig, but gets its
    // own logger and library interface; the library path is the simulator path converted to
    // UTF-16.
    parts.config = &rig.config;
    parts.status = &rig.status;
    parts.logger = std::make_unique<CLoggingHandler>();
    parts.library = std::make_unique<GSMServicesLibInterface::libinterface>();
    parts.tables = rig.tables.Get();
    parts.users = rig.users.Get();
    parts.libraryPath = velt::charset::Utf8ToUtf16(SimulatorPath());
    CGSMServicesThread second(std::move(parts));
    // The failed start puts the shared status into the same state as the malformed case. Unints
    // stays 0, so a refused start does not shut down the library the first thread uses, and that
    // thread stays initialised.
    EXPECT_FALSE(second.StartWork());
    EXPECT_EQ(rig.status.State(), 58301u);
    EXPECT_EQ(rig.library->unints.load(), 0);  // the running service is left alone
    EXPECT_TRUE(rig.thread->IsInitialised());

    // `noDb` leaves the tables and the library path unset; without tables the start fails, the
    // thread is not initialised and the same failure state is shown.
    SmsThreadParts noDb;
    noDb.config = &rig.config;
    noDb.status = &rig.status;
    noDb.logger = std::make_unique<CLoggingHandler>();
    noDb.library = std::make_unique<GSMServicesLibInterface::libinterface>();
    noDb.users = rig.users.Get();
    CGSMServicesThread without(std::move(noDb));
    EXPECT_FALSE(without.StartWork());
    EXPECT_FALSE(without.IsInitialised());
    EXPECT_EQ(rig.status.State(), 58301u);
}

TEST(SmsThread, ConfigurationWatchReloadsOnChangeAndRestartsOnCriticalChange)
{
    SmsThreadRig rig;
    rig.Make(kSimEnabled);
    ASSERT_TRUE(rig.thread->StartWork());
    // The first pass calls Update whatever the file time is. The second pass sees the same time
    // and does not reload.
    rig.thread->DoWork();  // the first period always reloads
    EXPECT_EQ(rig.library->updates.load(), 1);
    rig.thread->DoWork();  // unchanged: no reload
    EXPECT_EQ(rig.library->updates.load(), 1);

    // An older time is a change too.
    const auto file = rig.env.program() / "zqsmscomms.xml";
    // Moving the time back one hour also counts as a change. The check is therefore "differs from
    // the last time seen", not "newer". Updates goes to 2 while Inits stays 1, so a non-critical
    // reload does not restart the library.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(1));
    rig.thread->DoWork();
    EXPECT_EQ(rig.library->updates.load(), 2);
    EXPECT_EQ(rig.library->inits.load(), 1);

    // A new service name is critical: one Unint and one Init.
    WriteSimConfig(rig.env.program(), R"(<zqsmscomms enabled="1"><service name="Other"/></zqsmscomms>)");
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::hours(2));
    rig.thread->DoWork();
    EXPECT_EQ(rig.library->updates.load(), 3);
    EXPECT_EQ(rig.library->unints.load(), 1);
    EXPECT_EQ(rig.library->inits.load(), 2);
    EXPECT_TRUE(rig.thread->IsInitialised());
    EXPECT_EQ(rig.thread->Settings().serviceName, "Other");
}

// Seven recipients: the six numbers plus a digit-free one inserted at index 1. Exactly six are
// sent, so the digit-free recipient is dropped. "+44 (1) 11-1111" goes out as "+441111111": the
// spaces, parentheses and hyphen are removed and the leading plus is kept.
TEST(SmsThread, SixNumbersShowFourAndSendSix)
{
    SmsThreadRig rig;
    SimControl sim;
    ASSERT_TRUE(sim.ready());
    sim.reset();
    rig.Make(kSimEnabled);
    ASSERT_TRUE(rig.thread->StartWork());
    Job job;
    for (const char *n : {"+44 (1) 11-1111", "2222222", "3333333", "4444444", "5555555", "6666666"})
        job.recipients.push_back({1, n});
    job.recipients.insert(job.recipients.begin() + 1, {1, "letters only"});
    // Place writes the job file and returns its path; after one pass the file is gone.
    const std::string path = rig.Place(job, "six");
    rig.thread->DoWork();
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(sim.sentCount(), 6u);
    GsmSimSent first{};
    ASSERT_EQ(sim.getSent(0, &first), 0u);
    EXPECT_STREQ(first.number, "+441111111");
    // The job's text is never set here, so the expected text comes from Job's defaults.
    EXPECT_EQ(std::u16string(first.text), u"Meet at noon");
    // lastNumber joins only the first four sent numbers with commas, although all six were sent.
    // The status shows four numbers at most.
    EXPECT_EQ(rig.status.lastNumber, "+441111111,2222222,3333333,4444444");
    EXPECT_EQ(rig.thread->QueuedCount(), 0);
}

// The broken file is written straight into out/sms, bypassing Place, so it cannot be parsed as a
// job.
TEST(SmsThread, UnreadableJobIsKeptAsBadAndJobWithoutNumberIsReported)
{
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    rig.Make(kSimEnabled);
    ASSERT_TRUE(rig.thread->StartWork());
    const auto broken = rig.env.program() / "out/sms/broken.sfm";
    std::ofstream(broken) << "<not a job";
    Job job;
    job.recipients.push_back({1, "no digits"});
    const std::string path = rig.Place(job, "nonumber");
    rig.thread->DoWork();
    // After one pass the unreadable file is renamed with ".bad" appended rather than deleted. The
    // job with no digits is removed without sending, and one type-1 report goes to "ann", a name
    // this test never sets.
    EXPECT_FALSE(std::filesystem::exists(broken));
    EXPECT_TRUE(std::filesystem::exists(broken.string() + ".bad"));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(sim.sentCount(), 0u);
    const auto reports = rig.reports.Snapshot();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, 1);
    EXPECT_EQ(reports[0].recipient, u"ann");
}

TEST(SmsThread, SynchronousFailureReportsTheSendResultAndArchivesAFailure)
{
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    rig.Make(kSimEnabled);
    // refuseWith is set before StartWork, so the rig's library refuses the send with code 6; the
    // report carries that code as failureCode.
    rig.library->refuseWith = 6;
    ASSERT_TRUE(rig.thread->StartWork());
    Job job;
    job.recipients.push_back({1, "9991234567"});
    rig.Place(job, "fail");
    rig.thread->DoWork();
    const auto reports = rig.reports.Snapshot();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, 1);
    EXPECT_EQ(reports[0].failureCode, 6);
    // The CSV line and an archive record saying "failed".
    std::ifstream csv(rig.env.program() / "logs/smsout.csv");
    std::string all((std::istreambuf_iterator<char>(csv)), {});
    EXPECT_NE(all.find("\"9991234567\",\"Not sent\""), std::string::npos) << all;
    bool failedRecord = false;
    // Every file in archive/dbcache is scanned; one holding both the number and a status_code of 0
    // is enough. skip_permission_denied makes an unreadable directory an empty scan instead of an
    // exception.
    for (const auto &entry :
         std::filesystem::directory_iterator(rig.env.program() / "archive/dbcache", std::filesystem::directory_options::skip_permission_denied)) {
        std::ifstream in(entry.path());
        std::string xml((std::istreambuf_iterator<char>(in)), {});
        failedRecord = failedRecord || (xml.find("9991234567") != std::string::npos &&
                                        xml.find("status_code>0<") != std::string::npos);
    }
    EXPECT_TRUE(failedRecord);
}

TEST(SmsThread, InboundRoutingThroughAutoRoutesAndRouterLists)
{
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    // The rows are added before Make so they exist when the thread starts. The smsrouters row also
    // has a column named "nobody"; the expected recipients show that only its "user" value, bob,
    // is taken.
    AddRow(rig.tables.Get(), u"users", {{u"userid", u"bob"}});
    AddRow(rig.tables.Get(), u"users", {{u"userid", u"bobby"}});
    AddRow(rig.tables.Get(), u"users", {{u"userid", u"carol"}});
    AddRow(rig.tables.Get(), u"smsrouters", {{u"user", u"bob"}, {u"nobody", u"ghost"}});
    rig.Make(kSimEnabled);
    ASSERT_TRUE(rig.thread->StartWork());
    // bobby sends to a number: the reply from it reaches bobby (auto-route)
    // and bob (router list), though "bob" is a part of "bobby".
    Job job;
    job.sender = u"bobby";
    job.recipients.push_back({1, "+44 7700 900123"});
    rig.Place(job, "out");
    rig.thread->DoWork();
    // The reply comes from "07700900123", the national form of the "+44 7700 900123" bobby sent
    // to. The two forms must be matched as the same number.
    ASSERT_EQ(sim.inject("07700900123", u"yes  please", 0), 0u);
    // Inbound SMS are handled asynchronously, so WaitFor blocks until the report arrives.
    auto reports = rig.reports.WaitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, 3);
    // The recipients are joined with U+0001: the auto-routed sender first, then the router list.
    // carol, who has no route, is left out.
    EXPECT_EQ(reports[0].recipient, std::u16string(u"bobby\x0001" u"bob"));
    EXPECT_EQ(reports[0].number, "07700900123");
}

TEST(SmsThread, RouteLookupLogsItsStepsAndAMissingStoreOnce)
{
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    AddRow(rig.tables.Get(), u"users", {{u"userid", u"bob"}});
    rig.Make(kSimEnabled);
    ASSERT_TRUE(rig.thread->StartWork());
    // Nothing sent yet: no store, said once however many SMS arrive.
    ASSERT_EQ(sim.inject("07700900123", u"one", 0), 0u);
    ASSERT_EQ(sim.inject("07700900123", u"two", 0), 0u);
    rig.reports.WaitFor(2);
    EXPECT_EQ(rig.Count("E: dbroute_getusersfromnumber: cannot open database"), 1u);

    // Routes of an unknown sender and of bob to the same number.
    for (const char16_t *sender : {u"ghost", u"bob"}) {
        Job job;
        job.sender = sender;
        job.recipients.push_back({1, "+44 7700 900123"});
        // The file name is the sender in UTF-8, so the ghost and bob jobs get separate files.
        rig.Place(job, velt::charset::Utf16ToUtf8(sender));
        rig.thread->DoWork();
    }
    ASSERT_EQ(sim.inject("07700900123", u"three", 0), 0u);
    const auto reports = rig.reports.WaitFor(3);
    // ghost has no users row, so only bob receives the third SMS. The log shows ghost "cannot be
    // loaded" and set to expire.
    EXPECT_EQ(reports[2].recipient, u"bob");
    for (const char *line : {"I: dbroute_getusersfromnumber: >>",
                             "I: dbroute_getusersfromnumber: comparing numbers[+447700900123], [07700900123]",
                             "I: dbroute_getusersfromnumber: match -> loading user...",
                             "I: dbroute_getusersfromnumber: user[ghost] cannot be loaded, setting to expire",
                             "I: dbroute_getusersfromnumber: loaded user[bob]", "I: dbroute_getusersfromnumber: <<"})
        EXPECT_TRUE(rig.Logged(line)) << line;
    // Two comparisons in all, one per stored route during the third SMS; the first two SMS made
    // none because there was no store. The log shows the stored number as "+447700900123".
    EXPECT_EQ(rig.Count("comparing numbers["), 2u);
    EXPECT_EQ(rig.Count("E: dbroute_getusersfromnumber: cannot open database"), 1u);
}

TEST(SmsThread, InboundWithoutRoutesOrListsReachesEveryUser)
{
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    AddRow(rig.tables.Get(), u"users", {{u"userid", u"ann"}});
    AddRow(rig.tables.Get(), u"users", {{u"userid", u"joanna"}});
    // autoroute="0" and no smsrouters rows: this is the fallback path.
    rig.Make(R"(<zqsmscomms enabled="1"><service name="Sim" autoroute="0"/></zqsmscomms>)");
    ASSERT_TRUE(rig.thread->StartWork());
    ASSERT_EQ(sim.inject("5550001111", u"hi", 0), 0u);
    const auto reports = rig.reports.WaitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    // Every user, once, in user management's order ("ann" is not taken
    // for a part of "joanna").
    EXPECT_EQ(reports[0].recipient, std::u16string(u"ann\x0001" u"joanna"));
}

}  // namespace

namespace {

using namespace smstest;

// Recipients of type 2 put the job in test mode. The thread then answers the library with one
// executed command, number 2, whose text is a status code, and writes neither a report nor a CSV
// line. In the "sent" case only one of the two recipients reaches the simulator.
TEST(SmsThread, TestModeAnswersTheLibraryInsteadOfReporting)
{
    struct Case {
        const char *what;
        std::vector<std::pair<DWORD, std::string>> recipients;
        bool failing;
        size_t sent;
        const char *command;  // the status code sent back
    } cases[] = {
        {"sent", {{2, "5551112222"}, {1, "5553334444"}}, false, 1, "2"},
        {"failed", {{2, "5551112222"}}, true, 1, "1"},
        {"no usable number", {{2, "none"}}, false, 0, "4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SmsThreadRig rig;
        SimControl sim;
        ASSERT_TRUE(sim.ready());
        sim.reset();
        if (c.failing) {
            // A GSM_SIM_SYNC_FAILURE rule for pattern "*" makes the send fail synchronously. The
            // simulator still counts it as sent, and the code sent back becomes "1".
            ASSERT_EQ(sim.addRule("*", GSM_SIM_SYNC_FAILURE, 100, 0), 0u);
        }
        rig.Make(kSimEnabled);
        ASSERT_TRUE(rig.thread->StartWork());
        Job job;
        job.recipients = c.recipients;
        rig.Place(job, "test");
        rig.thread->DoWork();
        EXPECT_EQ(sim.sentCount(), c.sent);
        ASSERT_EQ(sim.executedCount(), 1u);
        GsmSimCommand command{};
        ASSERT_EQ(sim.getExecuted(0, &command), 0u);
        EXPECT_EQ(command.command, 2u);
        EXPECT_STREQ(command.text, c.command);
        EXPECT_TRUE(rig.reports.Snapshot().empty());
        std::ifstream csv(rig.env.program() / "logs/smsout.csv");
        const std::string lines((std::istreambuf_iterator<char>(csv)), {});
        // No "555" anywhere in the CSV shows that test-mode jobs log no outbound line.
        EXPECT_EQ(lines.find("555"), std::string::npos) << lines;
    }
}

TEST(SmsThread, AJobStillBeingWrittenIsLeftForALaterPass)
{
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    rig.Make(kSimEnabled);
    ASSERT_TRUE(rig.thread->StartWork());
    Job job;
    job.recipients.push_back({1, "5551234567"});
    const std::string path = rig.Place(job, "busy");
    // A share mode of 0 opens the job file exclusively, so the thread cannot read it while the
    // handle is open.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    rig.thread->DoWork();
    // The locked job is skipped, not discarded: it stays on disk, nothing is sent, and the pass
    // after CloseHandle sends it and removes it.
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(sim.sentCount(), 0u);
    CloseHandle(writer);
    rig.thread->DoWork();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(sim.sentCount(), 1u);
}

}  // namespace

namespace {

using namespace smstest;

// With country code 44, "+44 7700…" and "07700…" count as local and "0049…" as international (2
// and 1). With no country code all three are still sent, but none is counted, and the error is
// logged once per job.
TEST(SmsThread, SentJobsCountAsLocalOrInternationalByTheCountryCode)
{
    struct Case {
        const char *what;
        const char16_t *countryCode;  // null: "telstore" empty
        DWORD local, international;
    } cases[] = {
        {"country code 44", u"44", 2, 1},
        // Without a country code a job is sent but counted nowhere.
        {"empty telstore", nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SmsThreadRig rig;
        SimControl sim;
        sim.reset();
        if (c.countryCode)
            AddRow(rig.tables.Get(), u"telstore", {{u"countrycode", c.countryCode}});
        // The details store file lives under the environment root and is handed to the rig before
        // Make, so the thread records its counters there.
        SmsDetailsStore store((rig.env.root() / "details.xml").string());
        rig.details = &store;
        rig.Make(kSimEnabled);
        ASSERT_TRUE(rig.thread->StartWork());
        const char *numbers[] = {"+44 7700 900123", "0049 151 0000000", "07700 900999"};
        for (const char *number : numbers) {
            Job job;
            job.recipients.push_back({1, number});
            // number[1] is '4', '0' and '7' for the three numbers, giving three distinct files:
            // job4, job0, job7.
            rig.Place(job, std::string("job") + number[1]);
            rig.thread->DoWork();
        }
        std::string last;
        DWORD local = 0, international = 0;
        store.GetDetails(last, local, international);
        EXPECT_EQ(local, c.local);
        EXPECT_EQ(international, c.international);
        EXPECT_EQ(sim.sentCount(), 3u);
        EXPECT_EQ(rig.Count("E: CGSMServicesThread::OutBoundRouting - failed to get country code."),
                  c.countryCode ? 0u : 3u);
    }
}

}  // namespace

namespace {

using namespace smstest;

// Only UpdateLineValues is recorded, as "id/property=value". The mutex is there because line
// reports can arrive while the test takes a Snapshot, which returns a copy made under the lock.
struct LinePublisher : ISmsPublisherHolder {
    std::mutex lock;
    std::vector<std::string> values;  // "id/property=value"
    void Create() override {}
    void SetValue(const char *, const char *) override {}
    void PublishCounters(const char *, DWORD, DWORD) override {}
    void UpdateLineValues(const char *id, const char *property, const char *value) override
    {
        std::lock_guard<std::mutex> g(lock);
        values.push_back(std::string(id) + "/" + property + "=" + value);
    }
    std::vector<std::string> Snapshot()
    {
        std::lock_guard<std::mutex> g(lock);
        return values;
    }
};

// Builds the expected service summary from the loaded strings. The 58306 and 58300 labels lose
// their colons and are followed by their counts; the 58301 label is kept as is, with its count in
// parentheses. For Summary(0, 2, 0) the result is "<58306> 0, <58300> 2, <58301> (0) two lines".
std::string Summary(int initialising, int ready, int failed)
{
    auto noColons = [](UINT id) {
        std::string text;
        LoadServiceString(id, text);
        std::erase(text, ':');
        return text;
    };
    std::string failedLabel;
    LoadServiceString(58301, failedLabel);
    return noColons(58306) + " " + std::to_string(initialising) + ", " + noColons(58300) + " " +
           std::to_string(ready) + ", " + failedLabel + " (" + std::to_string(failed) + ") two lines";
}

std::string TwoLines(const char *secondDelay)
{
    return std::string(R"(<zqsmscomms enabled="1"><service name="Two lines" multiline="1" summary="two lines"/>)"
                       R"(<line id="1" name="North" status="Ready" international="1"/>)"
                       R"(<line id="2" name="South" status="Ready" international="0" initdelay=")") +
           secondDelay + R"("/></zqsmscomms>)";
}

TEST(SmsThread, MultiLineRowsFollowTheLinesAsTheyComeUp)
{
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    LinePublisher publisher;
    rig.publisher = &publisher;
    rig.Make(TwoLines("50"));
    ASSERT_TRUE(rig.thread->StartWork());
    // Each line's report refreshes the rows; once both are in, the service
    // row says ready and the summary counts them.
    rig.status.WaitState(58300);
    // waitIdle (with a 120000 limit) makes sure both line reports, not just the state change, have
    // been handled before the rows are read.
    ASSERT_TRUE(sim.waitIdle(120000));
    EXPECT_EQ(rig.status.Summary(), Summary(0, 2, 0));
    const auto values = publisher.Snapshot();
    // At least 12 values: a six-value refresh at start and at least one after the reports. Each
    // refresh writes three values per line in line order, so the last six begin with "1/name" and
    // "2/name" sits three from the end.
    ASSERT_GE(values.size(), 12u);  // at start, then after the reports
    EXPECT_EQ(values[values.size() - 6], "1/name=North");
    EXPECT_EQ(values[values.size() - 3], "2/name=South");
    EXPECT_EQ(values.back(), "2/status=Ready");
}

TEST(SmsThread, ALineReportingWhileUpdateReplacesTheConfigurationReadsNoOldRecord)
{
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    LinePublisher publisher;
    rig.publisher = &publisher;
    rig.Make(TwoLines("0"));
    ASSERT_TRUE(rig.thread->StartWork());
    rig.status.WaitState(58300);
    // Waiting for the summary as well as the state ensures both lines have reported before DoWork
    // runs.
    rig.status.WaitSummary(Summary(0, 2, 0));   // both lines in: the thread's work may start
    // From now on the rig's library replaces its configuration record on each Update. The second
    // pass does this while a line reports, and the logged "Invalid State" shows the stale record
    // was not read.
    rig.library->replaceOnUpdate = true;
    const auto file = rig.env.program() / "zqsmscomms.xml";
    rig.thread->DoWork();  // the first record of the library's own
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::hours(1));
    rig.thread->DoWork();  // replaced, the old one freed while a line reports
    EXPECT_EQ(rig.library->updates.load(), 2);
    EXPECT_TRUE(rig.Logged("I: UpdateMonitorLineStates - Invalid State"));
    // After the Update the rows come from the new record.
    EXPECT_EQ(rig.status.State(), 58300u);
    EXPECT_EQ(rig.status.Summary(), Summary(0, 2, 0));
    EXPECT_EQ(publisher.Snapshot().back(), "2/status=Ready");
}

TEST(SmsThread, NoJobIsSentBeforeEveryLineHasReported)
{
    struct Case {
        const char *what;
        const char *secondDelay;  // ms until line 2 reports
        size_t sent;
    } cases[] = {
        {"both lines in", "0", 1},
        {"line 2 still initialising", "3600000", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SmsThreadRig rig;
        SimControl sim;
        sim.reset();
        rig.Make(TwoLines(c.secondDelay));
        ASSERT_TRUE(rig.thread->StartWork());
        if (c.sent)
            rig.status.WaitState(58300);
        Job job;
        job.recipients.push_back({1, "5551230000"});
        const std::string path = rig.Place(job, "waiting");
        // Two passes show that the job is held back, not merely late by one pass; unsent, its file
        // stays in out/sms.
        rig.thread->DoWork();
        rig.thread->DoWork();
        EXPECT_EQ(sim.sentCount(), c.sent);
        EXPECT_EQ(std::filesystem::exists(path), c.sent == 0);
    }
}

}  // namespace
