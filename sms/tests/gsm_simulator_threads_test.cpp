// Tests of the GSM simulator through the loader: where callbacks come
// from, what Unint does with pending sends, configuration updates, the
// inbox and outbox folders, and calls that race Unload.
#include "platform/files/text_convert.h"
#include "platform/testing/temp_env.h"
#include "sms/gsm_lib_interface.h"
#include "sms/tests/gsm_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using GSMServicesLibInterface::libinterface;
using velt::platform::Utf16FromUtf8;

namespace {

// SimFixture - a private program folder, the simulator loaded through the
// loader, and its control calls.
class SimFixture : public ::testing::Test {
protected:
    // The configuration is written before Load, and the init must return `expected`. The control
    // calls are checked as ready only after Load and reset before the init. config_ must be set
    // even when the init does not return GSM_OK.
    void Start(const std::string &xml, uint32_t expected = GSM_OK)
    {
        smstest::WriteSimConfig(env_.program(), xml);
        std::u16string path = Utf16FromUtf8(smstest::SimulatorPath());
        ASSERT_EQ(gsm_.Load(path.c_str()), 1) << gsm_.GetStatusText();
        ASSERT_TRUE(control_.ready());
        control_.reset();
        ASSERT_EQ(gsm_.InitGSMSrvInterface(&recorder_, smstest::Recorder::Callback, &config_), expected);
        ASSERT_NE(config_, nullptr);
    }
    // Unint comes before Unload. A test that has already called Unint still tears down, since a
    // second Unint does nothing.
    void TearDown() override
    {
        gsm_.Unint();
        gsm_.Unload();
    }

    velt::testing::TempEnv env_;
    libinterface gsm_;
    smstest::SimControl control_;
    smstest::Recorder recorder_;
    GsmConfig *config_ = nullptr;
};

const char kTwoLines[] =
    "<zqsmscomms enabled=\"1\">"
    "<service name=\"Two lines\" multiline=\"1\" partlength=\"150\"/>"
    "<line id=\"1\" name=\"First\" status=\"Ready\" initdelay=\"0\"/>"
    "<line id=\"2\" name=\"Second\" status=\"Ready\" initdelay=\"20\" initerror=\"5\"/>"
    "<rule pattern=\"+1*\" result=\"failure\" code=\"100\"/>"
    "<rule pattern=\"+2*\" result=\"async-success\" delay=\"10\"/>"
    "<rule pattern=\"+3*\" result=\"async-failure\" code=\"104\"/>"
    "</zqsmscomms>";

TEST_F(SimFixture, CallbacksComeOnlyFromTheDeliveryThreadWithTheirResults)
{
    Start(kTwoLines);
    EXPECT_EQ(std::string(config_->serviceName), "Two lines");
    EXPECT_EQ(config_->charsPerPart, 150u);
    ASSERT_EQ(config_->lineCount, 2u);

    struct Send {
        const char *number;
        uint32_t returned;
    };
    // Synchronous outcomes come back from SendSMS itself: 100 for +1555 and GSM_OK for +4555.
    // +2555 and +3555 return GSM_ACCEPTED and report through the callback later.
    const Send sends[] = {{"+1555", 100}, {"+2555", GSM_ACCEPTED}, {"+3555", GSM_ACCEPTED}, {"+4555", GSM_OK}};
    std::vector<std::unique_ptr<smstest::OwnedRecord>> records;
    for (const Send &s : sends) {
        records.push_back(std::make_unique<smstest::OwnedRecord>(s.number, u"hello"));
        EXPECT_EQ(gsm_.SendSMS(&records.back()->record), s.returned) << s.number;
    }
    EXPECT_EQ(records[0]->record.result, 100u);  // a synchronous result is in the record at once
    EXPECT_EQ(records[3]->record.result, 0u);
    // The injected SMS uses subtype 2, which the received report must carry unchanged.
    ASSERT_EQ(control_.inject("+4420", u"reply \u00e9", 2), GSM_OK);

    // Two line reports, two late send results, one received SMS.
    ASSERT_TRUE(recorder_.WaitFor(5, control_));
    std::vector<smstest::Report> reports = recorder_.Snapshot();
    ASSERT_EQ(reports.size(), 5u);
    // The first report's thread is taken as the delivery thread. Every report must come from it
    // and none from the test thread, so no callback runs inside SendSMS or the init call.
    std::thread::id delivery = reports[0].thread;
    std::map<uint32_t, int> perEvent;
    for (const smstest::Report &r : reports) {
        EXPECT_NE(r.thread, std::this_thread::get_id());
        EXPECT_EQ(r.thread, delivery);
        ++perEvent[r.event];
        if (r.event == GSM_EVENT_INIT_COMPLETE) {
            EXPECT_EQ(r.error, r.line == 2 ? 5u : 0u);
        }
        if (r.event == GSM_EVENT_SEND_COMPLETE) {
            EXPECT_EQ(r.subtype, GSM_SUBTYPE_SEND_RESULT);
            // The record pointer passed back as data tells the two late results apart: +2555 ends
            // in 0 and +3555 in 104.
            EXPECT_EQ(r.result, r.data == &records[1]->record ? 0u : 104u);
            EXPECT_TRUE(r.data == &records[1]->record || r.data == &records[2]->record);
        }
        if (r.event == GSM_EVENT_RECEIVED) {
            EXPECT_EQ(r.sender, "+4420");
            EXPECT_EQ(r.text, u"reply \u00e9");
            EXPECT_EQ(r.subtype, 2u);
        }
    }
    EXPECT_EQ(perEvent[GSM_EVENT_INIT_COMPLETE], 2);
    EXPECT_EQ(perEvent[GSM_EVENT_SEND_COMPLETE], 2);
    EXPECT_EQ(perEvent[GSM_EVENT_RECEIVED], 1);
    EXPECT_EQ(GsmConfigLoadCounter(&config_->linesInitialising), 0u);
    EXPECT_EQ(GsmConfigLoadCounter(&config_->linesReady), 1u);
    EXPECT_EQ(GsmConfigLoadCounter(&config_->linesFailed), 1u);

    // What was sent and executed is kept for the test.
    EXPECT_EQ(control_.sentCount(), 4u);
    GsmSimSent sent{};
    // Sends are counted from 0 in order, including the synchronous failure, so index 1 is +2555.
    ASSERT_EQ(control_.getSent(1, &sent), GSM_OK);
    EXPECT_EQ(std::string(sent.number), "+2555");
    EXPECT_EQ(std::u16string(sent.text), u"hello");
    EXPECT_EQ(sent.returned, GSM_ACCEPTED);
    // The executed command is kept as well; index 0 is the first command since the reset in Start.
    EXPECT_EQ(gsm_.ExecuteCommand(2, "4", 0), GSM_OK);
    GsmSimCommand command{};
    ASSERT_EQ(control_.getExecuted(0, &command), GSM_OK);
    EXPECT_EQ(std::string(command.text), "4");
}

TEST_F(SimFixture, UnintFailsPendingSendsAndCallsBackNoMore)
{
    // A delay of 600000 keeps every send pending for the whole test, so only Unint can end them.
    Start("<zqsmscomms enabled=\"1\"><rule pattern=\"*\" result=\"async-success\" delay=\"600000\"/></zqsmscomms>");
    std::vector<std::unique_ptr<smstest::OwnedRecord>> records;
    for (const char *number : {"+100001", "+100002", "+100003"}) {
        records.push_back(std::make_unique<smstest::OwnedRecord>(number, u"later"));
        ASSERT_EQ(gsm_.SendSMS(&records.back()->record), GSM_ACCEPTED);
    }
    gsm_.Unint();
    EXPECT_FALSE(gsm_.IsInitialized());

    // Every pending send came back failed before Unint returned.
    std::vector<smstest::Report> reports = recorder_.Snapshot();
    int failed = 0;
    for (const smstest::Report &r : reports)
        if (r.event == GSM_EVENT_SEND_COMPLETE) {
            // Each pending send ends with GSM_ERR_SERVICE_ENDED, and the reports are already there
            // when Unint returns, without any waiting.
            EXPECT_EQ(r.result, GSM_ERR_SERVICE_ENDED);
            ++failed;
        }
    EXPECT_EQ(failed, 3);

    // Nothing more: no callback, no injection, no send.
    EXPECT_EQ(control_.inject("+1", u"late", 0), GSM_ERR_NOT_INITIALISED);
    smstest::OwnedRecord after("+100004", u"after");
    // After Unint, SendSMS gets 6, the same guard value the state table shows for a library that
    // is loaded but not initialised.
    EXPECT_EQ(gsm_.SendSMS(&after.record), 6u);
    // An unchanged report count shows that no callback came after Unint returned.
    EXPECT_EQ(recorder_.Snapshot().size(), reports.size());
}

TEST_F(SimFixture, UpdateAppliesInPlaceOrAsksForARestart)
{
    const std::string base = "<zqsmscomms enabled=\"1\"><service name=\"Sim\" partlength=\"160\"/>"
                             "<line id=\"1\" name=\"L1\" status=\"Ready\"/></zqsmscomms>";
    Start(base);
    // The first record is kept, because every update must change that same record in place.
    GsmConfig *original = config_;
    struct Case {
        const char *name;
        std::string xml;
        uint32_t result;
        uint32_t partLength;  // as read afterwards
    };
    // The rows run in order on one library, so each expects the part length the earlier rows left.
    // It stays 70 after "part length" because the malformed and critical rows do not change
    // charsPerPart.
    const Case cases[] = {
        {"unchanged", base, GSM_UPDATE_IN_PLACE, 160},
        {"part length", "<zqsmscomms enabled=\"1\"><service name=\"Sim\" partlength=\"70\"/>"
                        "<line id=\"1\" name=\"L1\" status=\"Ready\"/></zqsmscomms>",
         GSM_UPDATE_IN_PLACE, 70},
        {"malformed", "<zqsmscomms", GSM_ERR_MALFORMED_XML, 70},
        {"service name", "<zqsmscomms enabled=\"1\"><service name=\"Other\"/>"
                         "<line id=\"1\" name=\"L1\" status=\"Ready\"/></zqsmscomms>",
         GSM_UPDATE_CRITICAL, 70},
        {"line renamed", "<zqsmscomms enabled=\"1\"><service name=\"Sim\"/>"
                         "<line id=\"1\" name=\"L2\" status=\"Ready\"/></zqsmscomms>",
         GSM_UPDATE_CRITICAL, 70},
        {"disabled", "<zqsmscomms enabled=\"0\"/>", GSM_UPDATE_CRITICAL, 70},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        smstest::WriteSimConfig(env_.program(), c.xml);
        uint32_t value = 7;
        GsmConfig *config = config_;
        EXPECT_EQ(gsm_.Update(&value, &recorder_, smstest::Recorder::Callback, &config), c.result);
        EXPECT_EQ(config, original);  // the same record, changed in place
        EXPECT_EQ(config->charsPerPart, c.partLength);
    }
}

TEST_F(SimFixture, InboxFilesArriveAndSentSmsLeaveInTheOutbox)
{
    std::filesystem::path inbox = env_.root() / "inbox", outbox = env_.root() / "outbox";
    std::filesystem::create_directories(inbox);
    std::filesystem::create_directories(outbox);
    Start("<zqsmscomms enabled=\"1\"><folders inbox=\"" + inbox.string() + "\" outbox=\"" + outbox.string() +
          "\"/></zqsmscomms>");
    // An SMS an earlier run of the program left (the library counts from
    // 1 again when loaded anew) is never overwritten.
    std::ofstream(outbox / "1.sms") << "earlier\n";
    smstest::OwnedRecord record("+4477", u"out \u00fc");
    // Since 1.sms already exists, this send must go to 2.sms.
    ASSERT_EQ(gsm_.SendSMS(&record.record), GSM_OK);
    std::ifstream sent(outbox / "2.sms");
    std::stringstream content;
    content << sent.rdbuf();
    // The file holds the number, -1, 0 and the text as UTF-8, one per line.
    EXPECT_EQ(content.str(), "+4477\n-1\n0\nout \xC3\xBC\n");
    std::ifstream earlier(outbox / "1.sms");
    std::stringstream kept;
    kept << earlier.rdbuf();
    EXPECT_EQ(kept.str(), "earlier\n");

    // The file is written under a .tmp name and then renamed, so it is complete before it appears
    // under its .sms name.
    std::ofstream(inbox / "a.tmp") << "+4488\r\nin \xC3\xA4";
    std::filesystem::rename(inbox / "a.tmp", inbox / "a.sms");
    // The inbox is polled: wait for the file to be taken, then for the callback.
    while (std::filesystem::exists(inbox / "a.sms"))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(recorder_.WaitFor(2, control_));  // the line report and the SMS
    bool received = false;
    for (const smstest::Report &r : recorder_.Snapshot())
        if (r.event == GSM_EVENT_RECEIVED) {
            received = true;
            // The sender line ends in CRLF, yet the sender arrives without the carriage return.
            EXPECT_EQ(r.sender, "+4488");
            EXPECT_EQ(r.text, u"in \u00e4");
        }
    EXPECT_TRUE(received);
}

// Calls made while another thread loads, starts, ends and unloads the
// library either reach the loaded library or get their guard value.
TEST(GsmLibInterfaceThreads, CallsRacingUnloadNeverReachAFreedLibrary)
{
    velt::testing::TempEnv env;
    smstest::WriteSimConfig(env.program(), "<zqsmscomms enabled=\"1\"/>");
    libinterface gsm;
    smstest::Recorder recorder;
    std::u16string path = Utf16FromUtf8(smstest::SimulatorPath());
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    // Each caller loops on two calls. ExecuteCommand may return only 0 or 1, and SendSMS only 0 or
    // 6; +1000000 matches no rule. Any other value counts as unexpected.
    auto caller = [&] {
        smstest::OwnedRecord record("+1000000", u"x");
        while (!done) {
            uint32_t c = gsm.ExecuteCommand(2, "1", 0);
            uint32_t s = gsm.SendSMS(&record.record);
            if (c != 0 && c != 1)
                ++unexpected;
            if (s != 0 && s != 6)
                ++unexpected;
            std::this_thread::yield();  // let the exclusive side in
        }
    };
    std::thread a(caller), b(caller);
    // Twenty rounds of load, init, Unint and Unload run on this thread while both callers keep
    // calling.
    for (int round = 0; round < 20; ++round) {
        GsmConfig *config = nullptr;
        ASSERT_EQ(gsm.Load(path.c_str()), 1);
        ASSERT_EQ(gsm.InitGSMSrvInterface(&recorder, smstest::Recorder::Callback, &config), GSM_OK);
        gsm.Unint();
        gsm.Unload();
    }
    // done is set only after the last Unload, so the callers also run against the unloaded library
    // at the end.
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
