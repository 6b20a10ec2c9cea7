// Tests of the notifications library: template tags, escaping and the
// include tag; prepared files; a queued report as a committed job.
#include "platform/notifications/notifications.h"
#include "platform/notifications/template_filler.h"

#include "platform/files/shared_folders.h"

#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using velt::notifications::FilledTemplate;
using velt::notifications::FillTemplate;

namespace {

TEST(TemplateFiller, TagsEscapingAndInclude)
{
    // TempEnv gives each test a fresh root, so the details file that the include tag reads is the
    // only file there.
    velt::testing::TempEnv env;
    fs::path details = env.root() / "details.txt";
    std::ofstream(details) << "0123: failed <busy>\n";
    // The headline holds <, >, & and a double quote, so the HTML case shows its escaping. text1
    // holds a two-byte and a four-byte UTF-8 character, the second a surrogate pair in UTF-16.
    // missingfile names a path that does not exist.
    const std::map<std::string, std::u16string> fields = {
        {"headline", u"Re: <5> & \"more\""},
        {"text1", u"caf\u00e9 \U0001F600"},
        {"summaryfile", std::u16string(details.u16string())},
        {"empty", u""},
        {"missingfile", u"/nonexistent/file"},
    };
    // `what` labels each failure message. `tmpl` is a whole template, and the other fields are the
    // subject, body and HTML flag it must give.
    struct Case {
        const char *what;
        std::string tmpl;
        std::string subject, body;
        bool html;
    };
    // A template that starts with "\n" has no headers, so its subject is empty. "{{ empty }}"
    // shows that blanks inside a tag are allowed. A charset parameter after text/html still makes
    // the body HTML. "{{{{text1}}" gives "{{" and leaves "text1}}" as it stands. The mark is
    // dropped and CR LF ends a header line, while the body keeps its own CR LF.
    const Case cases[] = {
        {"plain values as they are", "Subject: {{headline}}\n\n{{text1}}|{{ empty }}|",
         "Re: <5> & \"more\"", "caf\xc3\xa9 \xf0\x9f\x98\x80||", false},
        {"HTML escapes the body, not the subject",
         "Content-Type: text/html; charset=utf-8\nSubject: {{headline}}\n\n<p>{{headline}}</p>",
         "Re: <5> & \"more\"", "<p>Re: &lt;5&gt; &amp; &quot;more&quot;</p>", true},
        {"include inserts the file as it stands", "\n<{{include summaryfile}}>", "",
         "<0123: failed <busy>\n>", false},
        {"include of a missing file inserts nothing", "\n[{{include missingfile}}]", "", "[]", false},
        {"literal braces", "\n{{{{text1}}", "", "{{text1}}", false},
        {"a mark and CR LF lines", "\xef\xbb\xbfSubject: s\r\n\r\nline\r\n", "s", "line\r\n", false},
        {"no body", "Subject: only", "only", "", false},
    };
    // ASSERT stops at the first case that does not fill and prints the filler's reason.
    for (const Case &c : cases) {
        FilledTemplate out;
        std::string error;
        ASSERT_EQ(FillTemplate(c.tmpl, fields, out, error), S_OK) << c.what << ": " << error;
        EXPECT_EQ(out.subject, c.subject) << c.what;
        EXPECT_EQ(out.body, c.body) << c.what;
        EXPECT_EQ(out.html, c.html) << c.what;
    }
    // The broken templates are: an unknown field, an unclosed tag in the body, a subject tag that
    // is not closed before its line ends, an unknown header, and an include that names an unknown
    // field.
    const char *broken[] = {
        "\n{{nosuchfield}}",
        "\n{{text1",
        "Subject: {{headline\n\nbody",
        "X-Other: header\n\nbody",
        "\n{{include nosuchfield}}",
    };
    // EXPECT rather than ASSERT, so every broken template is reported and each must also give a
    // reason.
    for (const char *b : broken) {
        FilledTemplate out;
        std::string error;
        EXPECT_EQ(FillTemplate(b, fields, out, error), E_INVALIDARG) << b;
        EXPECT_FALSE(error.empty()) << b;
    }
    // A subject never spans lines, whatever its value holds.
    FilledTemplate out;
    std::string error;
    // CR and LF each become a space, so "a\r\nBcc: x" gives "a  Bcc: x" with two spaces, and a
    // value cannot add a header line to the mail.
    ASSERT_EQ(FillTemplate("Subject: {{text1}}\n", {{"text1", u"a\r\nBcc: x"}}, out, error), S_OK);
    EXPECT_EQ(out.subject, "a  Bcc: x");
}

// An included file lies in a folder other accounts write to (the details
// of an SMS summary in `in`): only a regular file of this process's user
// with one name is read; a link to a private file, a FIFO, a hard link or a
// file of another user in its place inserts nothing, and nothing waits.
TEST(TemplateFiller, IncludeReadsOnlyAFileOfItsOwnInASharedFolder)
{
    velt::testing::TempEnv env;
    const fs::path in = env.program() / "in";
    fs::create_directories(in);
    // Each case below puts its entry in `in`, which is registered as a shared folder.
    ASSERT_TRUE(velt::platform::RegisterSharedFolder(in.string()));
    const fs::path secret = env.root() / "private" / "precious.db";
    fs::create_directories(secret.parent_path());
    std::ofstream(secret) << "SECRET TEXT";
    // Only this user may enter the secret's folder, so the system would let a link or hard link to
    // it be read; an empty insert shows that the filler refused it.
    fs::permissions(secret.parent_path(), fs::perms::owner_all);
    struct Case {
        const char *what;
        // `make` creates the entry at `at`; only the two link cases use `secret`.
        void (*make)(const fs::path &at, const fs::path &secret);
        std::string body;
    } cases[] = {
        {"a file of its own", [](const fs::path &at, const fs::path &) { std::ofstream(at) << "ours"; }, "[ours]"},
        {"a link to a private file",
         [](const fs::path &at, const fs::path &s) { fs::create_symlink(s, at); }, "[]"},
        {"a FIFO", [](const fs::path &at, const fs::path &) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "[]"},
        {"a hard link to a private file",
         [](const fs::path &at, const fs::path &s) { fs::create_hard_link(s, at); }, "[]"},
        {"a file of another user",
         [](const fs::path &at, const fs::path &) {
             std::ofstream(at) << "FOREIGN";
             // The ASSERT ends this case if the owner cannot be changed, so the check never runs
             // on a file this user still owns.
             ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
         },
         "[]"},
    };
    // A FIFO with no writer would block an open for reading, so reaching the end of the loop shows
    // that nothing waited.
    int n = 0;
    for (const Case &c : cases) {
        // SCOPED_TRACE also labels a failed ASSERT inside `make` with the case's name.
        SCOPED_TRACE(c.what);
        // Earlier entries stay in the folder, so each case gets its own name: details0.txt,
        // details1.txt and so on.
        const fs::path at = in / ("details" + std::to_string(n++) + ".txt");
        c.make(at, secret);
        FilledTemplate out;
        std::string error;
        // A refused entry is not an error: every case must fill with S_OK and differ only in the
        // body.
        ASSERT_EQ(FillTemplate("\n[{{include summaryfile}}]", {{"summaryfile", at.u16string()}}, out, error), S_OK)
            << error;
        EXPECT_EQ(out.body, c.body);
    }
    // Neither link case may have changed the private file.
    EXPECT_EQ(velt::testing::FileBytes(secret), "SECRET TEXT");
    velt::platform::ForgetSharedFolders();
}

// Each test gets a TempEnv with the templates and in folders beside the program, where Init looks
// up template names and where jobs are committed.
class NotificationTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    void SetUp() override
    {
        fs::create_directories(env.program() / "templates");
        fs::create_directories(env.program() / "in");
    }
    void Template(const char *name, const std::string &text)
    {
        // Written in binary, so the template's bytes reach the filler as given.
        std::ofstream(env.program() / "templates" / name, std::ios::binary) << text;
    }
};

// Prepare writes a MIME message (or, for summary details, the filled text);
// Queue commits a job with the report's fields; the files go with the object.
TEST_F(NotificationTest, PreparedMailAndQueuedJob)
{
    // An HTML template, so text1's "<" must come out escaped in the body.
    Template("r.fbt", "Content-Type: text/html\nSubject: {{headline}}\n\n<p>{{text1}}</p>\n");
    NotificationData record;
    record.kind = NOTIFICATION_KIND_REPORT;
    record.headline = u"Fax to 0123 \u00e9";
    record.text1 = u"a<b";
    record.senderDisplay = u"SMS";
    record.recipient = u"ann@example.org";
    record.serverSender = u"server@example.org";
    record.inFolder = u"in";   // beside the program
    // reportType() is set through a reference and read back from the committed job.
    record.reportType() = 9;
    INotification *n = GetNewNotification();
    std::u16string mail;
    // Prepare before Init fails.
    EXPECT_NE(n->Prepare(), S_OK);   // out of order
    // A name that climbs out of the templates folder is refused.
    EXPECT_NE(n->Init(&record, u"../r.fbt", 1), S_OK);
    // A missing template already fails at Init.
    EXPECT_NE(n->Init(&record, u"missing.fbt", 1), S_OK);
    ASSERT_EQ(n->Init(&record, u"r.fbt", 1), S_OK);
    // Queue fails before Prepare.
    EXPECT_NE(n->Queue(), S_OK);     // not prepared yet
    ASSERT_EQ(n->Prepare(), S_OK);
    ASSERT_EQ(n->GetMailFile(mail), S_OK);
    std::string message = velt::testing::FileBytes(fs::path(mail));
    // The headline holds a non-ASCII character, so the subject is written as a UTF-8 base64
    // encoded word.
    EXPECT_NE(message.find("Subject: =?utf-8?B?"), std::string::npos) << message;
    EXPECT_NE(message.find("To: <ann@example.org>\r\n"), std::string::npos) << message;
    // The display name comes from senderDisplay and the address from serverSender; every header
    // line ends with CR LF.
    EXPECT_NE(message.find("From: \"SMS\" <server@example.org>\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("Content-Type: text/html; charset=\"utf-8\"\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("PHA+YSZsdDtiPC9wPgo=\r\n"), std::string::npos) << message;   // "<p>a&lt;b</p>\n"
    ASSERT_EQ(n->Queue(), S_OK);
    DeleteNotification(n);
    // Once it is queued, the mail file does not outlive the object.
    EXPECT_FALSE(fs::exists(fs::path(mail)));

    // Jobs are found by their .sfm extension; exactly one must have been committed.
    std::vector<fs::path> jobs;
    for (auto &e : fs::directory_iterator(env.program() / "in"))
        if (e.path().extension() == ".sfm")
            jobs.push_back(e.path());
    ASSERT_EQ(jobs.size(), 1u);
    CFaxFrmtMessage job;
    ASSERT_TRUE(job.Open(jobs[0].c_str()));
    // The job's subject is the headline as UTF-16, not the encoded word of the mail.
    EXPECT_EQ(std::u16string(job.GetSubject()), u"Fax to 0123 \u00e9");
    EXPECT_EQ(std::u16string(job.GetSender()), u"SMS");
    EXPECT_EQ(job.GetReportType(), 9u);
    EXPECT_EQ(job.GetFlags(), 0x200000u);
    // The body as every result job carries it: UTF-16LE after its mark.
    EXPECT_EQ(velt::testing::FileBytes(job.GetBodyFile()),
              std::string("\xff\xfe<\0p\0>\0a\0&\0l\0t\0;\0b\0<\0/\0p\0>\0\n\0", 30));
    // The buffer's length in char16_t is passed with it.
    char16_t address[64];
    // RecipFindInit starts the walk over the recipients; the first RecipFindNext yields the only
    // one.
    ASSERT_TRUE(job.RecipFindInit());
    ASSERT_TRUE(job.RecipFindNext(address, 64, nullptr));
    EXPECT_EQ(std::u16string(address), u"ann@example.org");
    job.Close();
}

// A recipient list (the users a received SMS was routed to, separated by
// U+0001) gives one recipient per address, in the job and in the mail's
// "To:"; empty entries are dropped.
TEST_F(NotificationTest, ARecipientListGivesOneRecipientPerAddress)
{
    Template("r.fbt", "Subject: {{headline}}\n\nhi\n");
    NotificationData record;
    record.kind = NOTIFICATION_KIND_REPORT;
    record.headline = u"SMS received";
    record.senderDisplay = u"SMS";
    // The literal is split because \x0001 followed directly by "b" would read the b as another hex
    // digit. The list holds two addresses, an empty entry between them and an empty trailing
    // entry.
    record.recipient = std::u16string(u"ann@example.org\x0001\x0001" u"bob@example.org\x0001");
    record.serverSender = u"server@example.org";
    record.inFolder = u"in";
    INotification *n = GetNewNotification();
    ASSERT_EQ(n->Init(&record, u"r.fbt", 1), S_OK);
    ASSERT_EQ(n->Prepare(), S_OK);
    std::u16string mail;
    ASSERT_EQ(n->GetMailFile(mail), S_OK);
    const std::string message = velt::testing::FileBytes(fs::path(mail));
    // In "To:" each address is in angle brackets, separated by ", ".
    EXPECT_NE(message.find("To: <ann@example.org>, <bob@example.org>\r\n"), std::string::npos) << message;
    ASSERT_EQ(n->Queue(), S_OK);
    DeleteNotification(n);

    std::vector<std::u16string> recipients;
    // Recipients are gathered from every .sfm job, so the check holds whether one job or several
    // carry them.
    for (auto &e : fs::directory_iterator(env.program() / "in")) {
        if (e.path().extension() != ".sfm")
            continue;
        CFaxFrmtMessage job;
        ASSERT_TRUE(job.Open(e.path().c_str()));
        char16_t address[64];
        ASSERT_TRUE(job.RecipFindInit());
        // RecipFindNext returns false after the last recipient.
        while (job.RecipFindNext(address, 64, nullptr))
            recipients.push_back(address);
        job.Close();
    }
    EXPECT_EQ(recipients, (std::vector<std::u16string>{u"ann@example.org", u"bob@example.org"}));
}

TEST_F(NotificationTest, SummaryDetailsAreTheFilledTextAndABrokenTemplateFails)
{
    // No headers, so the filled body is the whole file; {{number}} takes text3664's value here.
    Template("d.fbt", "\n{{number}}: {{text1}}\n");
    Template("broken.fbt", "\n{{nope}}\n");
    NotificationData record;
    record.kind = NOTIFICATION_KIND_SUMMARY_DETAILS;
    record.text3664 = u"0123";
    record.text1 = u"busy";
    INotification *n = GetNewNotification();
    ASSERT_EQ(n->Init(&record, u"d.fbt", 1), S_OK);
    ASSERT_EQ(n->Prepare(), S_OK);
    std::u16string file;
    ASSERT_EQ(n->GetMailFile(file), S_OK);
    // The file is the filled text alone, with no MIME headers; the leading empty line only ends
    // the missing header.
    EXPECT_EQ(velt::testing::FileBytes(fs::path(file)), "0123: busy\n");
    // Init again on the same object succeeds, because the broken tag is found only when the
    // template is filled.
    ASSERT_EQ(n->Init(&record, u"broken.fbt", 1), S_OK);
    EXPECT_EQ(n->Prepare(), E_INVALIDARG);
    // After a failed Prepare no file is offered, not even the one from the earlier Prepare.
    EXPECT_NE(n->GetMailFile(file), S_OK);
    DeleteNotification(n);
    // Nothing is left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(env.program() / "temp"));
}

}  // namespace
