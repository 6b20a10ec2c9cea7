// What one SMS job makes of its text and sender before anything is sent:
// the sender's signature from user management, subjects and senders too long
// for the send record cut with a warning, a job without text reported
// instead of sent, and the telemetry counters each sent SMS raises.
#include "platform/telemetry/callhome.h"
#include "service/telemetry.h"
#include "sms/tests/sms_thread_rig.h"

namespace {

using namespace smstest;

// SentText - the text of the only SMS the simulator sent.
std::u16string SentText(SimControl &sim)
{
    // Checks there was exactly one send, then fetches record 0; if getSent fails, a marker text is
    // returned so the comparison fails visibly.
    EXPECT_EQ(sim.sentCount(), 1u);
    GsmSimSent sent{};
    return sim.getSent(0, &sent) == 0 ? std::u16string(sent.text) : u"<nothing sent>";
}

TEST(SmsJobText, SignatureFromTheSendersUserEntry)
{
    // Each case gives the signature position and field and the text expected on the wire. Position
    // and field match regardless of case; an unknown position or field, a field the user lacks, or
    // an unknown sender leaves the text unsigned. The stored display value has a doubled inner
    // space and a trailing space, and the expected text has the spaces collapsed and trimmed.
    const struct {
        const char *position;
        const char *field;
        const char16_t *sender;
        const char16_t *text;
    } cases[] = {
        {"after", "display", u"ann", u"Meet at noon - Ann Smith"},
        {"BEFORE", "Display", u"ann", u"Ann Smith - Meet at noon"},
        {"after", "mobile", u"ann", u"Meet at noon - +44 7700 900001"},
        {"middle", "display", u"ann", u"Meet at noon"},
        {"after", "shoesize", u"ann", u"Meet at noon"},
        {"after", "company", u"ann", u"Meet at noon"},   // the user has none
        {"after", "display", u"zed", u"Meet at noon"},   // no such user
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.position) + " " + c.field);
        // A new rig and a reset simulator per case, so the sent count and record 0 belong to this
        // case only.
        SmsThreadRig rig;
        AddRow(rig.tables.Get(), u"users",
               {{u"userid", u"ann"}, {u"email", u"ann@example.com"}, {u"display", u"Ann  Smith "},
                {u"mobile", u"+44 7700 900001"}});
        SimControl sim;
        sim.reset();
        // The configuration turns the signature on and splices this case's position and field into
        // the service element.
        rig.Make(std::string("<zqsmscomms enabled=\"1\"><service name=\"Sim\" signature=\"1\" signatureposition=\"") +
                 c.position + "\" signaturefield=\"" + c.field + "\"/></zqsmscomms>");
        ASSERT_TRUE(rig.thread->StartWork());
        Job job;
        job.sender = c.sender;
        job.recipients.push_back({1, "5551234"});
        rig.Place(job, "signed");
        rig.thread->DoWork();
        // The check runs straight after DoWork, so the send must have reached the simulator within
        // that one pass.
        EXPECT_EQ(SentText(sim), c.text);
    }
}

TEST(SmsJobText, LongSubjectsAndSendersAreCutToTheirFieldsWithAWarning)
{
    // The fields hold 511 subject units and 299 sender units; 512 and 300 are the first lengths
    // cut, while a 20-unit sender stays whole even when a 4000-unit subject is cut.
    const struct {
        size_t subject, sender;   // lengths in the job
        size_t subjectKept, senderKept;
        bool subjectWarning, senderWarning;
    } cases[] = {
        {511, 299, 511, 299, false, false},
        {512, 300, 511, 299, true, true},
        {4000, 20, 511, 20, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.subject) + "/" + std::to_string(c.sender));
        SmsThreadRig rig;
        SimControl sim;
        sim.reset();
        rig.Make(kSimEnabled);
        // The library refuses the send, so the thread reports a failure carrying the subject and
        // sender as the record held them; the report's recipient holds the sender here.
        rig.library->refuseWith = 6;   // a failure, so the report shows what the record held
        ASSERT_TRUE(rig.thread->StartWork());
        Job job;
        job.subject = std::u16string(c.subject, u's');
        job.sender = std::u16string(c.sender, u'u');
        job.recipients.push_back({1, "5551234"});
        rig.Place(job, "long");
        rig.thread->DoWork();
        const auto reports = rig.reports.Snapshot();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].subject, std::u16string(c.subjectKept, u's'));
        EXPECT_EQ(reports[0].recipient, std::u16string(c.senderKept, u'u'));
        // Each warning must be in the thread's log exactly when its field was cut.
        const std::string log = ReadAll(rig.env.program() / "logs/MTA_SMSThread.log");
        EXPECT_EQ(log.find("subject cut to 511 characters.") != std::string::npos, c.subjectWarning) << log;
        EXPECT_EQ(log.find("sender cut to 299 characters.") != std::string::npos, c.senderWarning) << log;
    }
}

TEST(SmsJobText, ACutNeverSplitsASurrogatePair)
{
    // The pair would take the last unit of the field and one beyond it.
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    rig.Make(kSimEnabled);
    rig.library->refuseWith = 6;
    ASSERT_TRUE(rig.thread->StartWork());
    Job job;
    // 510 units plus a two-unit surrogate pair is 512, one over 511; keeping one half would leave
    // a lone high surrogate, so the whole pair goes and 510 remain. The sender is the same: 298 +
    // 2 = 300 over 299.
    job.subject = std::u16string(510, u's') + u"\U0001F600";
    job.sender = std::u16string(298, u'u') + u"\U0001F600";
    job.recipients.push_back({1, "5551234"});
    rig.Place(job, "pair");
    rig.thread->DoWork();
    const auto reports = rig.reports.Snapshot();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].subject, std::u16string(510, u's'));
    EXPECT_EQ(reports[0].recipient, std::u16string(298, u'u'));
}

TEST(SmsJobText, AJobWithoutTextIsReportedNotSent)
{
    // Text made only of blanks and line breaks counts as none. With a test recipient the job still
    // sends, but one SMS only, so the second, ordinary number gets nothing.
    const struct {
        const char *what;
        std::string body;
        DWORD recipientType;
        size_t sent;
    } cases[] = {
        {"empty body", "", 1, 0},
        {"only blanks and line breaks", " \t\r\n  \r\n", 1, 0},
        {"a test recipient still checks its line", "", 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SmsThreadRig rig;
        SimControl sim;
        sim.reset();
        rig.Make(kSimEnabled);
        ASSERT_TRUE(rig.thread->StartWork());
        Job job;
        job.body = c.body;
        job.recipients = {{c.recipientType, "5551234"}, {1, "5559876"}};
        const std::string path = rig.Place(job, "empty");
        rig.thread->DoWork();
        // The job file is gone in every case, sent or not.
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(sim.sentCount(), c.sent);
        const auto reports = rig.reports.Snapshot();
        const std::string csv = ReadAll(rig.env.program() / "logs/smsout.csv");
        if (c.sent) {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        // The unsent job yields one report, with both numbers joined by a comma, and one
        // smsout.csv line marking it not sent with the reason.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].type, 1);
        EXPECT_EQ(reports[0].recipient, u"ann");
        EXPECT_EQ(reports[0].number, "5551234,5559876");
        EXPECT_NE(csv.find("\"ann\",\"5551234,5559876\",\"Not sent\",\"\",\"The SMS has no text.\""),
                  std::string::npos)
            << csv;
    }
}

TEST(SmsJobText, EachSentSmsRaisesTheTotalAndItsSubmissionCounter)
{
    // Each submission type raises one counter besides the total; type 5 raises only the total.
    const struct {
        DWORD submissionType;
        const char *counter;   // null: only the total
    } cases[] = {
        {1, "quorvel.smtptotal"},     {2, "quorvel.textapitotal"},    {3, "quorvel.wsapitotal"},
        {6, "quorvel.xmlapitotal"},   {7, "quorvel.clientwstotal"},   {8, "quorvel.clientsmtptotal"},
        {11, "quorvel.clientwebtotal"}, {5, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.submissionType);
        SmsThreadRig rig;
        // Telemetry is registered per case and uninitialised at its end, so each case's counters
        // start from zero; with two recipients the total and the type's counter must each read 2.
        ASSERT_EQ(RegisterTelemetry(&rig.reports), S_OK);
        SimControl sim;
        sim.reset();
        rig.Make(kSimEnabled);
        ASSERT_TRUE(rig.thread->StartWork());
        Job job;
        job.submissionType = c.submissionType;
        job.recipients = {{1, "5551234"}, {1, "5559876"}};
        rig.Place(job, "counted");
        rig.thread->DoWork();
        ASSERT_EQ(sim.sentCount(), 2u);
        std::map<std::string, LONGLONG> counters = callhome::CCallHome::ReadCounters();
        EXPECT_EQ(counters["quorvel.sms.senttotal"], 2);
        // Adds up every counter except the total and this case's own; anything above 0 means a
        // send raised a counter it should not have.
        LONGLONG others = 0;
        for (const auto &[name, value] : counters)
            if (name != "quorvel.sms.senttotal" && (!c.counter || name != c.counter))
                others += value;
        if (c.counter) {
            EXPECT_EQ(counters[c.counter], 2) << c.counter;
        }
        EXPECT_EQ(others, 0);
        callhome::TheCallHome().Uninit();
    }
}

}  // namespace
