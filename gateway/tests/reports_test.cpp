// Tests of the report generator: the template and report type chosen for
// each report (with a recording notification), failing library steps, the
// SMS summary collected from its details, and administration messages.
#include "gateway/reports.h"

#include "gateway/tests/recording_status.h"
#include "gateway/utilities.h"
#include "platform/core/lasterror.h"
#include "platform/notifications/notifications.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"
#include "platform/unicode/utf8.h"
#include "platform/serverdb/veltdb.h"
#include "service/config/mta_config.h"
#include "service/resources.h"
#include "service/status_interface.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using velt::testing::FileBytes;

namespace {

// What a recording notification saw, and which step fails.
struct Recorded {
    // The template name Init was given, converted to UTF-8, so it can be compared with the
    // expected ".fbt" names.
    std::string templateName;
    // A copy of the data taken at Init. A later report overwrites it, so a test reads the fields
    // of the latest report only.
    NotificationData record;
    // Every Init, Prepare and Queue call in order, the failing one included. Comparing the whole
    // list shows where the generator stopped.
    std::vector<std::string> steps;
    // Left empty, it matches none of the three step names, so every step succeeds.
    std::string failAt;         // "Init", "Prepare" or "Queue"
    HRESULT failWith = E_FAIL;  // what that step gives
    std::string mailFile;       // what GetMailFile gives
    // Counted by RecordingReports. Equal counts after a report show that each notification handed
    // out was given back.
    int created = 0, deleted = 0;
};

// Writes only into the Recorded it shares with its factory. What it saw therefore outlives the
// notification object, which the generator deletes.
class RecordingNotification : public INotification {
public:
    explicit RecordingNotification(Recorded &r) : r_(r) {}
    // The record is copied before the step is logged, so even a failing Init leaves the data the
    // generator prepared for the test to read.
    HRESULT Init(const NotificationData *record, const char16_t *name, int) override
    {
        r_.record = *record;
        r_.templateName = velt::charset::Utf16ToUtf8(name);
        return Step("Init");
    }
    HRESULT Prepare() override { return Step("Prepare"); }
    HRESULT Queue() override { return Step("Queue"); }
    // Always succeeds and gives whatever path the test stored. The summary test points it at a
    // file an earlier report left, to see whether that file gets appended.
    HRESULT GetMailFile(std::u16string &path) override
    {
        path = velt::charset::Utf8ToUtf16(r_.mailFile);
        return S_OK;
    }

private:
    // Logs the step first, then returns failWith only for the configured step; every other step
    // gives S_OK. With the default failWith, a failing step returns E_FAIL.
    HRESULT Step(const char *name)
    {
        r_.steps.push_back(name);
        return r_.failAt == name ? r_.failWith : S_OK;
    }
    // A reference: the Recorded must outlive this notification and the generator that made it.
    Recorded &r_;
};

// RecordingReports - the report generator with the recording notification
// (or none, when `noNotification`).
class RecordingReports : public CReports {
public:
    // Passes the three services on to the real generator and keeps the shared Recorded for the
    // notifications it makes.
    RecordingReports(IStatusInterface *status, CMtaConfig *config, IUtilities *utilities, Recorded &r)
        : CReports(status, config, utilities), r_(r)
    {
    }
    // When set, the factory hands back null, as a failed allocation would, so the generator's
    // handling of a missing notification can be checked.
    bool noNotification = false;

protected:
    // Replaces the generator's own factory, so every report of this generator goes through a
    // recording notification and is counted.
    INotification *NewNotification() override
    {
        if (noNotification)
            return nullptr;
        ++r_.created;
        return new RecordingNotification(r_);
    }
    // Counts before deleting. A notification given back twice would make deleted exceed created.
    void FreeNotification(INotification *n) override
    {
        ++r_.deleted;
        delete n;
    }

private:
    Recorded &r_;
};

// Members are built in declaration order: the temporary environment exists before the
// configuration and the services that read it.
class ReportsTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    CMtaConfig config;
    RecordingStatus status;
    CUtilities utilities;
    // ASSERT stops the test when the configuration cannot be loaded, since every report below
    // reads its folders and settings.
    void SetUp() override
    {
        velt::serverdb::RegisterServer();
        ASSERT_EQ(config.Init(), S_OK);
        ASSERT_TRUE(config.Load(nullptr));
    }
};

TEST_F(ReportsTest, TemplateAndReportTypeByReport)
{
    // make calls one generator entry point. Its result is 1 when a report went through all three
    // steps and 0 when none was made.
    struct Case {
        const char *what;
        std::function<int(CReports &)> make;
        const char *templateName;   // null: no notification at all
        // What the record reports as its type: 5 for every single report in the table, 9 for the
        // summary.
        DWORD reportType;
        // The last argument of CreateSmsReport is copied unchanged. For example, 7 for a failed
        // sent SMS and 3 for a failed receipt appear as the record's failure code; every other
        // maker leaves 0.
        DWORD failureCode;
    };
    const Case cases[] = {
        {"MTA error", [](CReports &r) { return r.CreateGenericReport(0, nullptr, u"a@x", nullptr, u"t1", u"t2"); },
         "mtaerror.fbt", 5, 0},
        {"SMS error", [](CReports &r) { return r.CreateSmsReport(1, u"a@x", u"s", u"", u"", u"", u"", "01", 0); },
         "sms_error.fbt", 5, 0},
        {"SMS result unknown",
         [](CReports &r) { return r.CreateSmsReport(1, u"a@x", u"s", u"", u"", u"", u"", "01", kSmsResultUnknown); },
         "sms_unknown.fbt", 5, DWORD(kSmsResultUnknown)},
        {"SMS sent", [](CReports &r) { return r.CreateSmsReport(2, u"a@x", u"s", u"", u"", u"", u"", "01", 0); },
         "sms_sent_success.fbt", 5, 0},
        {"SMS sent, failed", [](CReports &r) { return r.CreateSmsReport(2, u"a@x", u"s", u"", u"", u"", u"", "01", 7); },
         "sms_sent_fails.fbt", 5, 7},
        {"received", [](CReports &r) { return r.CreateSmsReport(3, u"a@x", nullptr, u"", u"", u"", u"", nullptr, 0); },
         "sms_recv_success.fbt", 5, 0},
        {"received, failed", [](CReports &r) { return r.CreateSmsReport(3, u"a@x", u"s", u"", u"", u"", u"", "1", 3); },
         "fax_recv_fails.fbt", 5, 3},
        {"administration", [](CReports &r) { return r.CreateGenericReport(4, u"x", u"a@x", nullptr, u"", u""); },
         "admin.fbt", 5, 0},
        {"summary", [](CReports &r) { return r.CreateSmsSummaryReport(u"a@x", u"n", u"", u"", 3, 1, "f.txt"); },
         "sms_summarysent.fbt", 9, 0},
        {"unsupported type", [](CReports &r) { return r.CreateGenericReport(6, nullptr, u"a@x", nullptr, u"", u""); },
         nullptr, 0, 0},
        {"SMS report type 4", [](CReports &r) { return r.CreateSmsReport(4, u"a@x", u"s", u"", u"", u"", u"", "1", 0); },
         nullptr, 0, 0},
    };
    // A fresh Recorded and generator per case, so step lists and counts start empty.
    for (const Case &c : cases) {
        Recorded rec;
        RecordingReports reports(&status, &config, &utilities, rec);
        // Cleared so the check at the end sees only this case's status lines.
        status.lines.clear();
        int result = c.make(reports);
        // Generic type 6 and SMS type 4 have no template. The generator returns 0 without ever
        // asking for a notification.
        if (!c.templateName) {
            EXPECT_EQ(result, 0) << c.what;
            EXPECT_EQ(rec.created, 0) << c.what;
            continue;
        }
        EXPECT_EQ(result, 1) << c.what;
        EXPECT_EQ(rec.templateName, c.templateName) << c.what;
        EXPECT_EQ(rec.record.reportType(), c.reportType) << c.what;
        EXPECT_EQ(rec.record.kind, static_cast<DWORD>(NOTIFICATION_KIND_REPORT)) << c.what;
        EXPECT_EQ(rec.record.failureCode, c.failureCode) << c.what;
        EXPECT_EQ(rec.record.recipient, u"a@x") << c.what;
        // Without SetInDir, the in folder is the configuration's, converted to UTF-16.
        EXPECT_EQ(rec.record.inFolder, velt::charset::Utf8ToUtf16(config.GetInDir())) << c.what;
        EXPECT_NE(rec.record.installMode, -1) << c.what;
        EXPECT_EQ(rec.steps, (std::vector<std::string>{"Init", "Prepare", "Queue"})) << c.what;
        // Also holds on success: the notification is given back once the report is queued.
        EXPECT_EQ(rec.created, rec.deleted) << c.what;
        EXPECT_TRUE(status.lines.empty()) << c.what;
    }
}

TEST_F(ReportsTest, FieldsOfTheSmsReportsAndTheSenders)
{
    LoadServiceResourcesFrom((fs::path(VELT_BUILD_DIR) / "zqmtares.dll").c_str());
    Recorded rec;
    RecordingReports reports(&status, &config, &utilities, rec);
    // A sent SMS (type 2): the four texts land in text1, text2, text3648 and text3656, and the
    // number in text3664 and the report text. The headline quotes the subject and names the
    // number.
    ASSERT_EQ(reports.CreateSmsReport(2, u"a@x", u"Hello", u"st", u"de", u"msg", u"1/1", "+4412", 0), 1);
    EXPECT_EQ(rec.record.senderDisplay, u"SMS");
    EXPECT_EQ(rec.record.text1, u"st");
    EXPECT_EQ(rec.record.text2, u"de");
    EXPECT_EQ(rec.record.text3648, u"msg");
    EXPECT_EQ(rec.record.text3656, u"1/1");
    EXPECT_EQ(rec.record.text3664, u"+4412");
    EXPECT_EQ(rec.record.reportText(), u"+4412");
    EXPECT_EQ(rec.record.headline, u"SMS \"Hello\" sent to +4412");
    // The same Recorded is reused. Init of this failed-SMS report (type 1) overwrites the record,
    // so only the headline wording is checked again.
    ASSERT_EQ(reports.CreateSmsReport(1, u"a@x", u"Hello", u"st", u"de", u"msg", u"1/1", "+4412", 0), 1);
    EXPECT_EQ(rec.record.headline, u"SMS \"Hello\" to +4412 could not be sent");
    // The same failed type with kSmsResultUnknown chooses the "result unknown" headline instead of
    // "could not be sent".
    ASSERT_EQ(reports.CreateSmsReport(1, u"a@x", u"Hello", u"st", u"de", u"msg", u"1/1", "+4412", kSmsResultUnknown),
              1);
    EXPECT_EQ(rec.record.headline, u"SMS \"Hello\" to +4412: result unknown");
    // Five numbers, two failed and no unknown count: sent is derived as 5 - 2 = 3. The details
    // file path goes into the summary text.
    ASSERT_EQ(reports.CreateSmsSummaryReport(u"a@x", u"Ann", u"t1", u"t2", 5, 2, "/tmp/d.txt"), 1);
    EXPECT_EQ(rec.record.senderDisplay, u"Reports");
    EXPECT_EQ(rec.record.totalAll, u"5");
    EXPECT_EQ(rec.record.totalSent, u"3");
    EXPECT_EQ(rec.record.totalFailed, u"2");
    EXPECT_EQ(rec.record.totalUnknown, u"0");
    EXPECT_EQ(rec.record.summaryText, u"/tmp/d.txt");
    // Numbers whose result is not known are neither sent nor failed.
    ASSERT_EQ(reports.CreateSmsSummary(u"a@x", u"Ann", u"t1", u"t2", 5, 1, 2, "/tmp/d.txt"), 1);
    // Five numbers, one failed, two unknown: sent is 5 - 1 - 2 = 2.
    EXPECT_EQ(rec.record.totalSent, u"2");
    EXPECT_EQ(rec.record.totalFailed, u"1");
    EXPECT_EQ(rec.record.totalUnknown, u"2");
    EXPECT_EQ(rec.record.headline, u"SMS summary: Ann");
    // The configured sender name replaces the default display for reports made after it.
    config.SetReportsSender(u"Fax Reports");
    ASSERT_EQ(reports.CreateGenericReport(0, nullptr, u"a@x", nullptr, u"", u""), 1);
    EXPECT_EQ(rec.record.senderDisplay, u"Fax Reports");
}

// A report goes to what its recipient text names as one address: only the
// report of a received SMS (type 3) goes to a list, the users its routing
// found. Control characters go; an entry that is still not one address is
// left out, and a report without any recipient is not made.
TEST_F(ReportsTest, RecipientsAreSingleAddresses)
{
    using Make = std::function<int(CReports &, const char16_t *)>;
    // The four makers share one signature, so a case chooses an entry point and hands it only the
    // recipient text.
    const Make generic = [](CReports &r, const char16_t *to) {
        return r.CreateGenericReport(0, nullptr, to, nullptr, u"", u"");
    };
    const Make smsFailed = [](CReports &r, const char16_t *to) {
        return r.CreateSmsReport(1, to, u"s", u"", u"", u"", u"", "01", 0);
    };
    const Make received = [](CReports &r, const char16_t *to) {
        return r.CreateSmsReport(3, to, nullptr, u"", u"", u"", u"", "01", 0);
    };
    const Make summary = [](CReports &r, const char16_t *to) {
        return r.CreateSmsSummaryReport(to, u"n", u"", u"", 2, 1, "f.txt");
    };
    struct Case {
        const char *what;
        Make make;
        std::u16string recipient;
        const char16_t *expected;   // null: no report made
    };
    const Case cases[] = {
        {"one address", generic, u"ann@x.org", u"ann@x.org"},
        {"a line break after it", generic, u"ann@x.org\r\n", u"ann@x.org"},
        {"U+0001 between addresses", generic, u"a@evil.test\x01v1@third.test\x01v2@third.test", nullptr},
        {"U+0001 in an SMS report", smsFailed, u"a@evil.test\x01v@third.test", nullptr},
        {"U+0001 in a summary", summary, u"a@evil.test\x01v@third.test", nullptr},
        {"a comma list", generic, u"a@evil.test,v@third.test", nullptr},
        {"blank between addresses", generic, u"a@evil.test v@third.test", nullptr},
        {"empty", generic, u"", nullptr},
        {"2,000 characters", generic, std::u16string(1990, u'a') + u"@x.example", nullptr},
        {"received: the routed users", received, u"ann@x.org\x01" u"bob", u"ann@x.org\x01" u"bob"},
        {"received: a bad entry left out", received, u"ann@x.org\x01" u"a b@x\x01\x01" u"c@x,d@x", u"ann@x.org"},
        {"received: nobody left", received, u"a b@x", nullptr},
    };
    for (const Case &c : cases) {
        Recorded rec;
        RecordingReports reports(&status, &config, &utilities, rec);
        status.lines.clear();
        // The result is 1 exactly when a recipient is expected.
        EXPECT_EQ(c.make(reports, c.recipient.c_str()), c.expected ? 1 : 0) << c.what;
        if (c.expected) {
            // For the line-break case, the trailing CR LF is gone. For received reports, U+0001
            // still joins the users that are kept.
            EXPECT_EQ(rec.record.recipient, c.expected) << c.what;
        } else {
            // A refused recipient stops the report before any notification is requested, with
            // exactly one status line.
            EXPECT_EQ(rec.created, 0) << c.what;
            EXPECT_EQ(status.lines, std::vector<std::string>{"CReports::CreateReport _ No recipient for the report, "
                                                             "not sent."})
                << c.what;
        }
    }
}

// The first failing step is logged and ends the report; the notification is
// always given back; a missing notification is a logged failure.
TEST_F(ReportsTest, FailingStepsAndAMissingNotification)
{
    // steps lists the calls expected up to and including the failing one. line is the single
    // status line logged for it.
    struct Case {
        const char *failAt;
        std::vector<std::string> steps;
        const char *line;
    };
    const Case cases[] = {
        {"Init", {"Init"}, "CReports::CreateReport:: Error in init notification email."},
        {"Prepare", {"Init", "Prepare"}, "CReports::CreateReport:: Error in preparing notification email."},
        {"Queue", {"Init", "Prepare", "Queue"}, "CReports::CreateReport:: Error in queueing notification email."},
    };
    for (const Case &c : cases) {
        Recorded rec;
        rec.failAt = c.failAt;
        RecordingReports reports(&status, &config, &utilities, rec);
        status.lines.clear();
        // Each failing step makes the whole report fail with 0.
        EXPECT_EQ(reports.CreateGenericReport(0, nullptr, u"a@x", nullptr, u"", u""), 0) << c.failAt;
        EXPECT_EQ(rec.steps, c.steps) << c.failAt;
        EXPECT_EQ(status.lines, std::vector<std::string>{c.line}) << c.failAt;
        // Exactly one deletion even on failure: the notification is given back whichever step
        // failed.
        EXPECT_EQ(rec.deleted, 1) << c.failAt;
    }
    Recorded rec;
    RecordingReports reports(&status, &config, &utilities, rec);
    // A missing notification is logged with the same line as a failing Init.
    reports.noNotification = true;
    status.lines.clear();
    EXPECT_EQ(reports.CreateGenericReport(0, nullptr, u"a@x", nullptr, u"", u""), 0);
    EXPECT_EQ(status.lines, std::vector<std::string>{"CReports::CreateReport:: Error in init notification email."});
    // The details step of a summary also gives 0 when there is no notification.
    EXPECT_EQ(reports.ContinueSmsSummaryReport("s.txt", u"", u"", "1", FALSE, 0), 0);
    // Without a configuration nothing can be loaded, and nothing is made.
    Recorded none;
    // No configuration is given; the generator must refuse before requesting a notification.
    RecordingReports unconfigured(&status, nullptr, &utilities, none);
    EXPECT_EQ(unconfigured.CreateGenericReport(0, nullptr, u"a@x", nullptr, u"", u""), 0);
    EXPECT_EQ(none.created, 0);
}

// A step that fails on a fault of the machine (a full or read-only folder,
// no descriptors) is one outage: its line is told once in the status log
// and the service log however many reports fail meanwhile, and its end once
// when a report is made again; the failure is the last error, so the
// caller can keep its report owed. A failure of the report itself is told
// each time.
TEST_F(ReportsTest, AnOutageOfReportMakingIsToldOnceAsItStartsAndOnceAsItEnds)
{
    // lastError is what GetLastError must give after each failing report.
    struct Case {
        const char *failAt;
        HRESULT failWith;
        DWORD lastError;
        size_t toldTimes;   // of 20 failing reports
        const char *line;
    } cases[] = {
        {"Queue", HRESULT_FROM_WIN32(ERROR_DISK_FULL), ERROR_DISK_FULL, 1,
         "CReports::CreateReport:: Error in queueing notification email."},
        {"Queue", HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT), ERROR_WRITE_PROTECT, 1,
         "CReports::CreateReport:: Error in queueing notification email."},
        {"Prepare", HRESULT_FROM_WIN32(ERROR_DISK_FULL), ERROR_DISK_FULL, 1,
         "CReports::CreateReport:: Error in preparing notification email."},
        {"Prepare", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), ERROR_ACCESS_DENIED, 1,
         "CReports::CreateReport:: Error in preparing notification email."},
        {"Queue", E_FAIL, ERROR_INVALID_DATA, 20, "CReports::CreateReport:: Error in queueing notification email."},
    };
    for (const Case &c : cases) {
        Recorded rec;
        rec.failAt = c.failAt;
        // The Win32 code inside the HRESULT becomes the last error. For example,
        // HRESULT_FROM_WIN32(ERROR_DISK_FULL) leaves ERROR_DISK_FULL, while E_FAIL, which is no
        // machine fault, leaves ERROR_INVALID_DATA.
        rec.failWith = c.failWith;
        RecordingReports reports(&status, &config, &utilities, rec);
        status.lines.clear();
        // Twenty failures in a row with one generator, so the count of logged lines tells a single
        // outage from repeated report failures.
        for (int n = 0; n < 20; ++n) {
            EXPECT_EQ(reports.CreateGenericReport(0, nullptr, u"a@x", nullptr, u"", u""), 0) << c.line;
            EXPECT_EQ(GetLastError(), c.lastError) << c.line;
        }
        // Clearing failAt lets every later step succeed.
        rec.failAt.clear();
        // Two successes in a row: the recovery line must appear after the first and not again
        // after the second.
        EXPECT_EQ(reports.CreateGenericReport(0, nullptr, u"a@x", nullptr, u"", u""), 1) << c.line;
        EXPECT_EQ(reports.CreateGenericReport(0, nullptr, u"a@x", nullptr, u"", u""), 1) << c.line;
        std::vector<std::string> told(c.toldTimes, c.line);
        if (c.toldTimes == 1)
            told.push_back("Report mail is made again.");
        EXPECT_EQ(status.lines, told) << c.line;
    }
}

// A details step that fails never appends a file: not even the one an
// earlier report left where the mail file would be.
TEST_F(ReportsTest, ContinueSummaryStopsAtItsFirstFailingStep)
{
    // summary holds what earlier details added. stale stands where GetMailFile points, holding
    // text an earlier report left.
    fs::path summary = env.root() / "summary.txt";
    fs::path stale = env.root() / "stale.txt";
    std::ofstream(summary) << "collected\n";
    std::ofstream(stale) << "stale details\n";
    for (const char *failAt : {"Init", "Prepare"}) {
        Recorded rec;
        rec.failAt = failAt;
        rec.mailFile = stale.string();
        RecordingReports reports(&status, &config, &utilities, rec);
        // A failing Init or Prepare gives 0 and leaves the summary byte for byte as it was.
        EXPECT_EQ(reports.ContinueSmsSummaryReport(summary.c_str(), u"s", u"d", "0123", TRUE, 5), 0) << failAt;
        EXPECT_EQ(FileBytes(summary), "collected\n") << failAt;
    }
    Recorded rec;
    rec.mailFile = stale.string();
    RecordingReports reports(&status, &config, &utilities, rec);
    // With no failing step, the mail file's bytes are appended: "collected\n" followed by "stale
    // details\n".
    EXPECT_EQ(reports.ContinueSmsSummaryReport(summary.c_str(), u"s", u"d", "0123", TRUE, 5), 1);
    EXPECT_EQ(FileBytes(summary), "collected\nstale details\n");
    // The details record carries the failure code (5) and the number ("0123") given to the call.
    EXPECT_EQ(rec.record.kind, static_cast<DWORD>(NOTIFICATION_KIND_SUMMARY_DETAILS));
    EXPECT_EQ(rec.record.failureCode, 5u);
    EXPECT_EQ(rec.record.text3664, u"0123");
    EXPECT_EQ(rec.templateName, "sms_summarysent_details.fbt");
}

// With the real library and the shipped templates: every template the
// reports use fills, and a summary collected from two failures is queued as
// one job whose body holds both.
TEST_F(ReportsTest, ShippedTemplatesAndASummaryEndToEnd)
{
    // The real generator needs the shipped templates under the program folder and an existing in
    // folder to write its jobs into.
    fs::copy(fs::path(VELT_SOURCE_DIR) / "templates", env.program() / "templates");
    fs::create_directories(config.GetInDir());
    CReports reports(&status, &config, &utilities);
    // Starts empty; each details call below appends one failure to it.
    fs::path details = env.root() / "mrd00000001.txt";
    std::ofstream(details).close();
    ASSERT_EQ(reports.ContinueSmsSummaryReport(details.c_str(), u"Failed", u"busy", "+4411", FALSE, 3), 1);
    ASSERT_EQ(reports.ContinueSmsSummaryReport(details.c_str(), u"Failed", u"no line", "+4422", TRUE, 4), 1);
    // Four numbers, one failed, one unknown: the summary body must show sent as 4 - 1 - 1 = 2.
    ASSERT_EQ(reports.CreateSmsSummary(u"ann@x.org", u"Ann", u"hello", u"2 parts", 4, 1, 1, details.c_str()), 1);
    // Generic types 0 to 4 give 5 jobs, and SMS types 1 to 3 with codes 0 and 1 give 6. With the
    // summary that makes the 12 jobs counted below.
    for (int type = 0; type <= 4; ++type)
        EXPECT_EQ(reports.CreateGenericReport(type, nullptr, u"ann@x.org", nullptr, u"t1", u"t2"), 1) << type;
    for (int type = 1; type <= 3; ++type)
        for (int code : {0, 1})
            EXPECT_EQ(reports.CreateSmsReport(type, u"ann@x.org", u"s", u"a", u"b", u"c", u"d", "1", code), 1);
    EXPECT_TRUE(status.lines.empty()) << status.lines[0];
    int jobs = 0;
    bool summaryFound = false;
    for (auto &e : fs::directory_iterator(config.GetInDir())) {
        if (e.path().extension() != ".sfm")
            continue;
        ++jobs;
        CFaxFrmtMessage job;
        ASSERT_TRUE(job.Open(e.path().c_str()));
        // Type 9 marks the summary job, as in the first test's table.
        if (job.GetReportType() == 9) {
            std::string bytes = FileBytes(job.GetBodyFile());
            // The body is UTF-16LE after the FF FE mark. Each pair is low byte then high byte, so
            // bytes 41 00 give 'A'. The loop skips a trailing odd byte.
            ASSERT_EQ(bytes.substr(0, 2), "\xff\xfe");
            std::u16string wide;
            for (size_t i = 2; i + 1 < bytes.size(); i += 2)
                wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8);
            std::string body = velt::charset::Utf16ToUtf8(wide);
            EXPECT_NE(body.find("+4411: Failed busy"), std::string::npos) << body;
            EXPECT_NE(body.find("+4422: Failed no line"), std::string::npos) << body;
            EXPECT_NE(body.find("hello"), std::string::npos) << body;
            for (const char *count : {"Numbers: 4", "Sent:    2", "Failed:  1", "Result unknown: 1"})
                EXPECT_NE(body.find(count), std::string::npos) << count << "\n" << body;
            summaryFound = true;
        }
        job.Close();
    }
    EXPECT_EQ(jobs, 1 + 5 + 6);
    EXPECT_TRUE(summaryFound);
}

// Report jobs go to the in folder the report generator was given; until
// it is given one, to the configuration's.
TEST_F(ReportsTest, ReportJobsGoWhereTheInFolderWasSet)
{
    fs::copy(fs::path(VELT_SOURCE_DIR) / "templates", env.program() / "templates");
    // Two separate in folders: the configuration's and the one handed over later.
    const fs::path configured = config.GetInDir(), given = env.root() / "given-in";
    fs::create_directories(configured);
    fs::create_directories(given);
    // Counts ".sfm" entries; each comparison adds 0 or 1.
    auto jobs = [](const fs::path &folder) {
        size_t n = 0;
        for (auto &e : fs::directory_iterator(folder))
            n += e.path().extension() == ".sfm";
        return n;
    };
    CReports reports(&status, &config, &utilities);
    ASSERT_EQ(reports.CreateGenericReport(1, nullptr, u"ann@x.org", nullptr, u"t1", u"t2"), 1);
    EXPECT_EQ(jobs(configured), 1u);
    // From here on jobs go to the given folder, so the configured folder's count stays at 1.
    reports.SetInDir(given.c_str());
    ASSERT_EQ(reports.CreateGenericReport(1, nullptr, u"ann@x.org", nullptr, u"t1", u"t2"), 1);
    EXPECT_EQ(jobs(configured), 1u);
    EXPECT_EQ(jobs(given), 1u);
}

// Administration messages: the lines in order, the attachment's copy, and no
// file left behind by a failure.
TEST_F(ReportsTest, AdministrationMessages)
{
    CReports reports(&status, &config, &utilities);
    // Administration messages and attachment copies are written here. The folder may not exist
    // before the first message.
    fs::path folder = env.program() / "out" / "administration";
    auto files = [&] {
        std::vector<fs::path> list;
        if (fs::exists(folder))
            for (auto &e : fs::directory_iterator(folder))
                list.push_back(e.path());
        return list;
    };
    ASSERT_EQ(reports.createadminmessage(nullptr, nullptr, 42, "last"), 1);
    auto list = files();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].extension(), ".bdy");
    EXPECT_EQ(FileBytes(list[0]), "<none>\r\n42\r\nlast\r\n");
    fs::remove(list[0]);

    // A line stays one line: a line break in it never moves the attachment's line.
    ASSERT_EQ(reports.createadminmessage("sender\r\natt00000001.pdf", nullptr, 3, "end\n\x01"), 1);
    list = files();
    ASSERT_EQ(list.size(), 1u);
    // The CR LF inside the first text is dropped, joining its two parts. The "\n" and U+0001 are
    // dropped from the last text. Every line ends in CR LF.
    EXPECT_EQ(FileBytes(list[0]), "senderatt00000001.pdf\r\n<none>\r\n3\r\nend\r\n");
    fs::remove(list[0]);

    fs::path attachment = env.root() / "loop.eml";
    std::ofstream(attachment) << "the looping mail";
    // The attachment is copied into the folder under a name starting "att" that keeps its ".eml"
    // extension. That name becomes the message's second line.
    ASSERT_EQ(reports.createadminmessage("first", attachment.c_str(), 7, nullptr), 1);
    list = files();
    ASSERT_EQ(list.size(), 2u);
    // Directory order is unspecified, so the message and the copy are told apart by extension.
    fs::path message = list[0].extension() == ".bdy" ? list[0] : list[1];
    fs::path copy = list[0].extension() == ".bdy" ? list[1] : list[0];
    EXPECT_EQ(copy.extension(), ".eml");
    EXPECT_EQ(copy.filename().string().substr(0, 3), "att");
    EXPECT_EQ(FileBytes(copy), "the looping mail");
    EXPECT_EQ(FileBytes(message), "first\r\n" + copy.filename().string() + "\r\n7\r\n");
    for (auto &f : list)
        fs::remove(f);

    status.lines.clear();
    // A missing attachment gives 0, leaves no message file, and logs one line.
    EXPECT_EQ(reports.createadminmessage("x", (env.root() / "missing.eml").c_str(), 1, nullptr), 0);
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(status.lines, std::vector<std::string>{"Failed to create administration message."});
}

}  // namespace
