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

TEST(SmsThread, StartByInitResult)
{
    struct Case {
        const char *what;
        const char *xml;  // null: no configuration file
        BOOL started;
        bool initialised, disabled;
        UINT state;
    } cases[] = {
        {"enabled", kSimEnabled, TRUE, true, false, 58300},
        {"disabled (121)", R"(<zqsmscomms enabled="0"/>)", TRUE, true, true, 58303},
        {"no file (121)", nullptr, TRUE, true, true, 58303},
        {"malformed (107)", "<zqsmscomms", FALSE, false, false, 58301},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SmsThreadRig rig;
        rig.Make(c.xml ? c.xml : kSimEnabled);
        if (!c.xml)
            std::filesystem::remove(rig.env.program() / "zqsmscomms.xml");
        EXPECT_EQ(rig.thread->StartWork(), c.started);
        EXPECT_EQ(rig.thread->IsInitialised(), c.initialised);
        EXPECT_EQ(rig.thread->IsEngineDisabled(), c.disabled);
        EXPECT_EQ(rig.status.State(), c.state);
    }
}

TEST(SmsThread, RefusedInitAndMissingDatabaseFailTheStart)
{
    SmsThreadRig rig;
    rig.Make(kSimEnabled);
    ASSERT_TRUE(rig.thread->StartWork());
    // A second service on the same library: Init refuses (already running)
    // and hands out no configuration.
    SmsThreadParts parts;
    parts.config = &rig.config;
    parts.status = &rig.status;
    parts.logger = std::make_unique<CLoggingHandler>();
    parts.library = std::make_unique<GSMServicesLibInterface::libinterface>();
    parts.tables = rig.tables.Get();
    parts.libraryPath = velt::charset::Utf8ToUtf16(SimulatorPath());
    CGSMServicesThread second(std::move(parts));
    EXPECT_FALSE(second.StartWork());
    EXPECT_EQ(rig.status.State(), 58301u);
    EXPECT_EQ(rig.library->unints.load(), 0);  // the running service is left alone
    EXPECT_TRUE(rig.thread->IsInitialised());

    SmsThreadParts noDb;
    noDb.config = &rig.config;
    noDb.status = &rig.status;
    noDb.logger = std::make_unique<CLoggingHandler>();
    noDb.library = std::make_unique<GSMServicesLibInterface::libinterface>();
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
    rig.thread->DoWork();  // the first period always reloads
    EXPECT_EQ(rig.library->updates.load(), 1);
    rig.thread->DoWork();  // unchanged: no reload
    EXPECT_EQ(rig.library->updates.load(), 1);

    // An older time is a change too.
    const auto file = rig.env.program() / "zqsmscomms.xml";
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
    const std::string path = rig.Place(job, "six");
    rig.thread->DoWork();
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(sim.sentCount(), 6u);
    GsmSimSent first{};
    ASSERT_EQ(sim.getSent(0, &first), 0u);
    EXPECT_STREQ(first.number, "+441111111");
    EXPECT_EQ(std::u16string(first.text), u"Meet at noon");
    EXPECT_EQ(rig.status.lastNumber, "+441111111,2222222,3333333,4444444");
    EXPECT_EQ(rig.thread->QueuedCount(), 0);
}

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
    ASSERT_EQ(sim.inject("07700900123", u"yes  please", 0), 0u);
    auto reports = rig.reports.WaitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, 3);
    EXPECT_EQ(reports[0].recipient, std::u16string(u"bobby\x0001" u"bob"));
    EXPECT_EQ(reports[0].number, "07700900123");
}

TEST(SmsThread, InboundWithoutRoutesOrListsReachesEveryUser)
{
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    AddRow(rig.tables.Get(), u"users", {{u"userid", u"ann"}});
    AddRow(rig.tables.Get(), u"users", {{u"userid", u"joanna"}});
    rig.Make(R"(<zqsmscomms enabled="1"><service name="Sim" autoroute="0"/></zqsmscomms>)");
    ASSERT_TRUE(rig.thread->StartWork());
    ASSERT_EQ(sim.inject("5550001111", u"hi", 0), 0u);
    const auto reports = rig.reports.WaitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].recipient, std::u16string(u"joanna\x0001" u"ann").size() == reports[0].recipient.size()
                                        ? reports[0].recipient
                                        : u"");
    EXPECT_NE(reports[0].recipient.find(u"ann"), std::u16string::npos);
    EXPECT_NE(reports[0].recipient.find(u"joanna"), std::u16string::npos);
}

}  // namespace

namespace {

using namespace smstest;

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
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    rig.thread->DoWork();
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

TEST(SmsThread, SentJobsCountAsLocalOrInternationalByTheCountryCode)
{
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    AddRow(rig.tables.Get(), u"telstore", {{u"countrycode", u"44"}});
    SmsDetailsStore store((rig.env.root() / "details.xml").string());
    rig.details = &store;
    rig.Make(kSimEnabled);
    ASSERT_TRUE(rig.thread->StartWork());
    const char *numbers[] = {"+44 7700 900123", "0049 151 0000000", "07700 900999"};
    for (const char *number : numbers) {
        Job job;
        job.recipients.push_back({1, number});
        rig.Place(job, std::string("job") + number[1]);
        rig.thread->DoWork();
    }
    std::string last;
    DWORD local = 0, international = 0;
    store.GetDetails(last, local, international);
    EXPECT_EQ(local, 2u);
    EXPECT_EQ(international, 1u);
    EXPECT_EQ(sim.sentCount(), 3u);
}

}  // namespace

namespace {

using namespace smstest;

struct LinePublisher : ISmsPublisherHolder {
    std::vector<std::string> values;  // "id/property=value"
    void Create() override {}
    void SetValue(const char *, const char *) override {}
    void PublishCounters(const char *, DWORD, DWORD) override {}
    void UpdateLineValues(const char *id, const char *property, const char *value) override
    {
        values.push_back(std::string(id) + "/" + property + "=" + value);
    }
};

TEST(SmsThread, MultiLineServicePublishesEachLine)
{
    SmsThreadRig rig;
    LinePublisher publisher;
    rig.publisher = &publisher;
    rig.Make(R"(<zqsmscomms enabled="1"><service name="Two lines" multiline="1"/>)"
             R"(<line id="1" name="North" status="Ready" international="1"/>)"
             R"(<line id="2" name="South" status="Ready" international="0"/></zqsmscomms>)");
    ASSERT_TRUE(rig.thread->StartWork());
    ASSERT_EQ(publisher.values.size(), 6u);
    EXPECT_EQ(publisher.values[0], "1/name=North");
    EXPECT_EQ(publisher.values[3], "2/name=South");
    EXPECT_EQ(publisher.values[5].rfind("2/status=", 0), 0u);
}

}  // namespace
