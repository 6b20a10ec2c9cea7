// Tests of what a send result becomes, immediate or late: the report (or
// none), the CSV line with its status and details texts, and the archive
// record; then the job flags and server flags that choose between single
// reports, a summary and no report, and the line routing of a send record.
#include "service/resource_format.h"
#include "sms/tests/sms_thread_rig.h"

namespace {

using namespace smstest;

std::string Text(UINT id)
{
    std::string text;
    LoadServiceString(id, text);
    return text;
}

// Server flag values passed to SetServerFlags. The cases below show kServerReportsSent turning on
// reports for sent messages, and kServerSummary giving a summary in place of single reports.
constexpr LONG kServerReportsSent = 0x2000000;
constexpr LONG kServerSummary = 0x8000000;

TEST(SmsResults, EachOutcomeIsReportedLoggedAndArchivedAsWhatItIs)
{
    // Each case pairs a simulator rule with the expected report type, the string ids of the CSV
    // status and details texts, and the archive status. Status 1101 goes with archive status 1 and
    // status 1100 with 0.
    struct Case {
        const char *what;
        const char *result;  // the simulator's rule for the number
        // The error code the simulator rule carries. For failures it is also the expected report
        // failureCode, while success reports must carry 0.
        int code;
        LONG serverFlags;
        int reportType;      // 0: no report
        UINT status, details;
    } cases[] = {
        {"sent at once, sent reports on", "success", 0, kServerReportsSent, 2, 1101, 4159},
        {"sent at once, sent reports off", "success", 0, 0, 0, 1101, 4159},
        {"sent late", "async-success", 0, kServerReportsSent, 2, 1101, 4159},
        {"failed at once, 123", "failure", 123, 0, 1, 1100, 59001},
        {"failed late, 100 in the record", "async-failure", 100, 0, 1, 1100, 59000},
        {"failed late, 122 in the record", "async-failure", 122, 0, 1, 1100, 59000},
        // A library that says so only through the callback's error code.
        {"failed late, 104 only in the callback", "late-failure", 104, 0, 1, 1100, 59000},
        {"failed late, 123 only in the callback", "late-failure", 123, 0, 1, 1100, 59001},
        {"failed late, 7 only in the callback", "late-failure", 7, 0, 1, 1100, 4158},
    };
    // A fresh rig and simulator for each case keeps one case's reports, CSV lines and archive
    // records out of the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SmsThreadRig rig;
        SimControl sim;
        ASSERT_TRUE(sim.ready());
        sim.reset();
        rig.SetServerFlags(c.serverFlags);
        // The pattern matches any number beginning with 555, so the single recipient 5551234567
        // takes the case's result, with a delay value of 20.
        rig.Make(std::string(R"(<zqsmscomms enabled="1"><service name="Sim"/><rule pattern="555*" result=")") +
                 c.result + R"(" code=")" + std::to_string(c.code) + R"(" delay="20"/></zqsmscomms>)");
        ASSERT_TRUE(rig.thread->StartWork());
        Job job;
        job.recipients.push_back({1, "5551234567"});
        rig.Place(job, "one");
        rig.thread->DoWork();
        // The checks come only after Finish, since the late-result cases expect their report and
        // archive record once it has run.
        rig.Finish(sim);

        const auto reports = rig.reports.Snapshot();
        if (c.reportType == 0) {
            EXPECT_TRUE(reports.empty());
        } else {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].type, c.reportType);
            // Only failure reports (type 1) are expected to carry the case's code; a sent report
            // must show 0.
            EXPECT_EQ(reports[0].failureCode, c.reportType == 1 ? c.code : 0);
        }
        const auto lines = rig.CsvLines("smsout");
        ASSERT_EQ(lines.size(), 1u);
        // A failure's details are a format with an empty argument.
        const std::string details = c.status == 1100 ? FormatWithText(Text(c.details), "") : Text(c.details);
        const std::string fields =
            "\"ann\",\"5551234567\",\"" + Text(c.status) + "\",\"Meet at noon\",\"" + details + "\"";
        EXPECT_NE(lines[0].find(fields), std::string::npos) << lines[0] << "\n" << fields;
        // Exactly one archive record is expected for the number.
        EXPECT_EQ(rig.ArchiveStatus("5551234567"), std::vector<int>{c.status == 1101 ? 1 : 0});
        // Nothing may stay queued once the result is in, whether it came at once or late.
        EXPECT_EQ(rig.thread->QueuedCount(), 0);
    }
}

TEST(SmsResults, JobAndServerFlagsChooseSingleReportsASummaryOrNone)
{
    // Two numbers, the second of which fails.
    struct Case {
        const char *what;
        // Only 0x4000 and 0x2000 together suppress every report, even with sent reports on at the
        // server; either one alone behaves like no flag. 0x800000 asks for a summary.
        DWORD jobFlags;
        LONG serverFlags;
        bool bothSucceed;
        // 1 is a failure report and 2 a sent report, as in the first test's cases.
        std::vector<int> singles;  // report types, in order
        // A summary with no failures is expected only when sent reports are on, as the last two
        // cases show.
        int summaries;
    } cases[] = {
        {"no flags: the failure alone", 0, 0, false, {1}, 0},
        {"sent reports on: each number", 0, kServerReportsSent, false, {2, 1}, 0},
        {"0x4000 alone is no no-reports flag", 0x4000, 0, false, {1}, 0},
        {"0x2000 alone is no no-reports flag", 0x2000, 0, false, {1}, 0},
        {"0x4000|0x2000: no report at all", 0x6000, kServerReportsSent, false, {}, 0},
        {"job summary flag", 0x800000, 0, false, {}, 1},
        {"server summary flag", 0, kServerSummary, false, {}, 1},
        {"summary without failure and sent reports off", 0x800000, 0, true, {}, 0},
        {"summary without failure and sent reports on", 0x800000, kServerReportsSent, true, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SmsThreadRig rig;
        SimControl sim;
        sim.reset();
        rig.SetServerFlags(c.serverFlags);
        // The pattern matches numbers ending in 99, so only 5551230099 fails (late, with code
        // 100). The other numbers fall outside the rule.
        rig.Make(R"(<zqsmscomms enabled="1"><service name="Sim"/>)"
                 R"(<rule pattern="*99" result="async-failure" code="100" delay="10"/></zqsmscomms>)");
        ASSERT_TRUE(rig.thread->StartWork());
        Job job;
        job.flags = c.jobFlags;
        // bothSucceed swaps the failing second number for one the rule does not match.
        job.recipients = {{1, "5551230001"}, {1, c.bothSucceed ? "5551230002" : "5551230099"}};
        rig.Place(job, "two");
        rig.thread->DoWork();
        rig.Finish(sim);

        std::vector<int> singles;
        int summaries = 0;
        for (const SmsReport &r : rig.reports.Snapshot()) {
            if (r.kind == SmsReport::kSingle) {
                singles.push_back(r.type);
            } else {
                ++summaries;
                // total counts both numbers of the job. failed is 1 when 5551230099 is used and 0
                // otherwise.
                EXPECT_EQ(r.total, 2);
                EXPECT_EQ(r.failed, c.bothSucceed ? 0 : 1);
                // The failures are gathered in a file of the in folder, by a
                // path the system takes as it stands.
                if (!c.bothSucceed) {
                    EXPECT_EQ(std::filesystem::path(r.detailsFile).parent_path(), rig.env.program() / "in")
                        << r.detailsFile;
                    // Each failed number is followed by a newline; here only 5551230099 failed.
                    EXPECT_EQ(r.details, "5551230099\n");
                }
            }
        }
        EXPECT_EQ(singles, c.singles);
        EXPECT_EQ(summaries, c.summaries);
        // The CSV lines and archive records come whatever the reports.
        EXPECT_EQ(rig.CsvLines("smsout").size(), 2u);
        // The two lookups work as prefixes: 555123000 covers 5551230001 and 5551230002, and
        // 555123009 covers 5551230099. So the sum is 2 whichever second number was used.
        EXPECT_EQ(rig.ArchiveStatus("555123000").size() + rig.ArchiveStatus("555123009").size(), 2u);
    }
}

TEST(SmsResults, OutboundRoutingFillsLineDemandAndInternational)
{
    struct Case {
        const char *what;
        const char *routing;      // the service's routing mode
        const char16_t *line;     // the job's line
        // 0x40 makes the line a demand line. With routing on and a line set, the cases expect
        // demand 1; without it, demand stays 0.
        DWORD flags;
        const char *number;
        int32_t sentLine;
        uint32_t demand;
        bool internationalLogged;
    } cases[] = {
        {"routing off ignores the line", "0", u"2", 0x40, "+4915100000", -1, 0, false},
        {"preferred line", "1", u"2", 0, "07700900123", 2, 0, false},
        {"demand line", "1", u"3", 0x40, "07700900123", 3, 1, false},
        {"line 0 is a line", "1", u"0", 0x40, "07700900123", 0, 1, false},
        {"no line", "1", u"", 0x40, "07700900123", -1, 0, false},
        {"negative line", "1", u"-4", 0, "07700900123", -1, 0, false},
        {"international number", "1", u"1", 0, "+4915100000", 1, 0, true},
        {"own country with +", "1", u"1", 0, "+447700900123", 1, 0, false},
        {"own country with 00", "1", u"1", 0, "00447700900123", 1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SmsThreadRig rig;
        SimControl sim;
        sim.reset();
        // A telstore row with countrycode 44 makes numbers starting with +44 or 0044 count as the
        // own country. So only +4915100000 is logged as international.
        AddRow(rig.tables.Get(), u"telstore", {{u"countrycode", u"44"}});
        rig.Make(std::string(R"(<zqsmscomms enabled="1"><service name="Sim" routing=")") + c.routing +
                 R"("/></zqsmscomms>)");
        ASSERT_TRUE(rig.thread->StartWork());
        Job job;
        job.line = c.line;
        job.flags = c.flags;
        job.recipients.push_back({1, c.number});
        rig.Place(job, "routed");
        rig.thread->DoWork();
        // There is no Finish call here; the checks read only what the simulator recorded as sent
        // during DoWork.
        ASSERT_EQ(sim.sentCount(), 1u);
        GsmSimSent sent{};
        ASSERT_EQ(sim.getSent(0, &sent), 0u);
        EXPECT_EQ(sent.line, c.sentLine);
        EXPECT_EQ(sent.demandLine, c.demand);
        EXPECT_EQ(rig.Logged("International Number Detected"), c.internationalLogged);
    }
}

TEST(SmsResults, TheFirstParagraphFlagCutsTheTextAtTheFirstBlankLine)
{
    struct Case {
        const char *what;
        const char *flag;
        std::string body;
        // With the flag off, line breaks become single spaces and the blank line adds none, so
        // "Meet\r\nat noon\r\n\r\nBring the keys\r\n" is sent as "Meet at noon Bring the keys".
        // With it on, the text stops at the first blank line after some content. Whitespace-only
        // lines before the content are skipped rather than ending it.
        std::u16string sent;
    } cases[] = {
        {"off: lines joined", "0", "Meet\r\nat noon\r\n\r\nBring the keys\r\n", u"Meet at noon Bring the keys"},
        {"on: first paragraph", "1", "Meet\r\nat noon\r\n\r\nBring the keys\r\n", u"Meet at noon"},
        {"on: leading blank lines kept out", "1", "\r\n  \r\nMeet\r\n\r\nlater", u"Meet"},
        {"on: one paragraph", "1", "Meet at noon", u"Meet at noon"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SmsThreadRig rig;
        SimControl sim;
        sim.reset();
        rig.Make(std::string(R"(<zqsmscomms enabled="1"><service name="Sim" firstparagraph=")") + c.flag +
                 R"("/></zqsmscomms>)");
        ASSERT_TRUE(rig.thread->StartWork());
        Job job;
        job.body = c.body;
        job.recipients.push_back({1, "5551234567"});
        rig.Place(job, "paragraph");
        rig.thread->DoWork();
        ASSERT_EQ(sim.sentCount(), 1u);
        GsmSimSent sent{};
        ASSERT_EQ(sim.getSent(0, &sent), 0u);
        // The sent text is read as a UTF-16 string up to its terminator and compared whole, so
        // trailing spaces would fail the case.
        EXPECT_EQ(std::u16string(sent.text), c.sent);
    }
}

}  // namespace
