// Tests of the e-mail-to-job conversion on real files: mails written to a
// private sink-drop folder become job files in a private outgoing folder,
// read back through the job-file library. Covers the commit rules, bodies
// by the configured preference, charsets, SMS bodies, attachment names from
// the mail, and the failure paths (mail kept as ".bad", no ".sf_" left).
#include "gateway/rsx_message.h"

#include "gateway/body_files.h"
#include "gateway/mail_commit.h"
#include "gateway/pub_contacts.h"
#include "gateway/tests/recording_status.h"
#include "gateway/utilities.h"
#include "helpers/registry_c.h"
#include "mime/utils.h"
#include "platform/core/lasterror.h"
#include "platform/serverdb/veltdb.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"
#include "platform/unicode/utf8.h"
#include "service/app_components.h"
#include "service/config/mta_config.h"
#include "service/db/db_connection.h"
#include "service/db/public_contact.h"
#include "service/lintrel_app.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "service/status_interface.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using velt::testing::FileBytes;

namespace {

// RecordingReports - counts the answers to senders and the administration
// messages; sends nothing. With `failAnswersWith` set, no answer is made
// and that is the last error, as the report generator leaves it.
class RecordingReports : public IReports {
public:
    std::vector<std::u16string> answered;   // recipient of each generic report made
    std::vector<std::u16string> texts;      // and its text
    int adminMessages = 0;
    DWORD failAnswersWith = 0;
    int CreateReport(int, const char16_t *, const char16_t *, const char16_t *, NotificationData *, const char *,
                     int) override { return 1; }
    int CreateSmsReport(int, const char16_t *, const char16_t *, const char16_t *, const char16_t *,
                        const char16_t *, const char16_t *, const char *, int) override { return 1; }
    int ContinueSmsSummaryReport(const char *, const char16_t *, const char16_t *, const char *, BOOL, int) override
    {
        return 1;
    }
    int CreateSmsSummaryReport(const char16_t *, const char16_t *, const char16_t *, const char16_t *, int, int,
                               const char *) override { return 1; }
    int CreateGenericReport(int, const char16_t *, const char16_t *recipient, const char16_t *, const char16_t *,
                            const char16_t *text) override
    {
        if (failAnswersWith) {
            SetLastError(failAnswersWith);
            return 0;
        }
        answered.emplace_back(recipient ? recipient : u"");
        texts.emplace_back(text ? text : u"");
        return 1;
    }
    int createadminmessage(const char *, const char *, DWORD, const char *) override { return ++adminMessages, 1; }
    void SetInDir(const char *) override {}
    int LoadReportSettings(NotificationData *) override { return 1; }
};

// FaultyRsx - the conversion with failing job creation or commit.
class FaultyRsx : public CRSxMessage {
public:
    using CRSxMessage::CRSxMessage;
    int failCreateAt = -1;   // the n-th CreateJob (0: fax, 1: SMS) fails
    bool failCommit = false;
    std::function<void()> whileCreating;   // run at each CreateJob: another account at work meanwhile
    // Run with the name a CreateJob or CommitJob is about to take: another
    // account that watches the folder puts something there first.
    std::function<void(const char *path)> beforeCreate, beforeCommit;
    int Creates() const { return creates_; }

protected:
    BOOL CreateJob(CFaxFrmtMessage *job, const char *path) override
    {
        if (whileCreating)
            whileCreating();
        if (beforeCreate)
            beforeCreate(path);
        return creates_++ == failCreateAt ? FALSE : CRSxMessage::CreateJob(job, path);
    }
    BOOL CommitJob(const char *from, const char *to) override
    {
        if (beforeCommit)
            beforeCommit(to);
        return failCommit ? FALSE : CRSxMessage::CommitJob(from, to);
    }

private:
    int creates_ = 0;
};

// Job - a committed job read back.
struct Job {
    std::string path;
    DWORD flags = 0, priority = 0;
    std::vector<std::string> numbers;
    std::vector<std::u16string> text1;
    std::string body;                      // the stored body's bytes
    std::vector<std::string> attachments;  // stored names
};

class RsxMessageTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    CMtaConfig config;
    RecordingStatus status;
    RecordingReports reports;
    CUtilities utilities;
    CUtils *mime = nullptr;

    void SetUp() override
    {
        velt::serverdb::RegisterServer();
        ASSERT_EQ(config.Init(), S_OK);
        ASSERT_TRUE(config.Load(nullptr));
        fs::create_directories(OutDir());
        fs::create_directories(env.program() / "SinkDrop");
        ASSERT_EQ(InitMimeLibA((env.program() / "temp").c_str(), &mime), S_OK);
    }
    void TearDown() override { UninitMimeLib(mime); }

    fs::path OutDir() const { return env.program() / "out"; }
    fs::path MailPath(const char *name = "mail.rsa") const { return env.program() / "SinkDrop" / name; }

    fs::path WriteMail(const std::string &text, const char *name = "mail.rsa")
    {
        std::ofstream(MailPath(name), std::ios::binary) << text;
        return MailPath(name);
    }

    int Convert(const std::string &mail, const char *name = "mail.rsa")
    {
        fs::path path = WriteMail(mail, name);
        CRSxMessage rsx(path.c_str(), &config, &reports, &utilities, &status, mime);
        return rsx.ProcessMessage();
    }

    // Files - names in the outgoing folder with this extension.
    std::vector<fs::path> Files(const char *ext) const
    {
        std::vector<fs::path> out;
        for (const auto &e : fs::directory_iterator(OutDir()))
            if (e.path().extension() == ext)
                out.push_back(e.path());
        return out;
    }

    // Committed - the committed jobs, SMS job (flag 0x80000) apart.
    void Committed(std::vector<Job> &fax, std::vector<Job> &sms) const
    {
        for (const fs::path &p : Files(".sfm")) {
            CFaxFrmtMessage job;
            EXPECT_TRUE(job.Open(p.c_str())) << p;
            Job j;
            j.path = p;
            j.flags = job.GetFlags();
            j.priority = job.GetPriority();
            if (job.RecipFindInit()) {
                char16_t buf[256];
                personalinfo_s info{};
                while (job.RecipFindNext(buf, 256, &info)) {
                    j.numbers.emplace_back(info.szFaxNumber);
                    j.text1.emplace_back(info.szText1);
                }
            }
            if (job.GetBodyFile())
                j.body = FileBytes(job.GetBodyFile());
            for (int i = 0; job.GetAttachmentPath(i); ++i)
                j.attachments.push_back(fs::path(job.GetAttachmentPath(i)).filename());
            job.Close();
            (j.flags & kJobFlagSms ? sms : fax).push_back(j);
        }
    }
};

std::string Mail(const std::string &headers, const std::string &body)
{
    return headers + "From: Ann <ann@example.com>\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n" + body;
}

std::string Text(const std::string &text, const char *charset = "us-ascii")
{
    return std::string("Content-Type: text/plain; charset=") + charset + "\r\n\r\n" + text;
}

// Multipart - a multipart/mixed body of the parts given (each with headers).
std::string Multipart(const std::vector<std::string> &parts, const char *type = "multipart/mixed")
{
    std::string out = std::string("Content-Type: ") + type + "; boundary=\"b1\"\r\n\r\n";
    for (const std::string &p : parts)
        out += "--b1\r\n" + p + "\r\n";
    return out + "--b1--\r\n";
}

std::string Attachment(const std::string &name, const std::string &content, const char *type = "application/pdf")
{
    return std::string("Content-Type: ") + type + "\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\n\r\n" + content;
}

std::string Utf16Le(const std::u16string &text)
{
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// WithoutMark - UTF-8 text without a leading byte-order mark.
std::string WithoutMark(const std::string &s) { return s.rfind("\xEF\xBB\xBF", 0) == 0 ? s.substr(3) : s; }

// Which jobs are committed, with how many recipients, and what the mail
// file and the sender hear, for each kind of mail.
TEST_F(RsxMessageTest, CommitRules)
{
    struct Case {
        const char *what;
        std::string mail;
        int result;
        int faxJobs, faxRecipients;
        int smsJobs, smsRecipients;
        bool mailKept;       // the mail file is still at its path (not deleted by us either way)
        bool ignored;        // moved to SinkDrop/incoming/Ignored
        int answers;         // reports to the sender
    };
    const Case cases[] = {
        {"fax recipient", Mail("x-receiver: <John.5551234@fax.quorvel>\r\n", Text("hello")), kRsxDone, 1, 1, 0, 0,
         true, false, 0},
        {"SMS recipient", Mail("x-receiver: <0044777@sms.quorvel>\r\n", Text("hello")), kRsxDone, 0, 0, 1, 1, true,
         false, 0},
        {"both and one unparsable", Mail("x-receiver: <1@fax.quorvel>,<2@sms.quorvel>,<Bob@fax.quorvel>\r\n",
                                         Text("hi")),
         kRsxDone, 1, 1, 1, 1, true, false, 0},
        {"To when no x-receiver", Mail("To: 5550100@fax.quorvel\r\n", Text("hi")), kRsxDone, 1, 1, 0, 0, true, false,
         0},
        // The fax job goes out without a recipient (the fax server sets it
        // aside): the sender hears that no number could be used.
        {"no recipients at all", Mail("", Text("hi")), kRsxDone, 1, 0, 0, 0, true, false, 1},
        {"no fax entry gives a usable number",
         Mail("x-receiver: <Bob@fax.quorvel>,<" + std::string(64, '5') + "@fax.quorvel>\r\n", Text("hi")), kRsxDone,
         1, 0, 0, 0, true, false, 1},
        {"the SMS number usable, the fax numbers not",
         Mail("x-receiver: <Bob@fax.quorvel>,<2@sms.quorvel>\r\n", Text("hi")), kRsxDone, 1, 0, 1, 1, true, false,
         1},
        {"SMS without body text", Mail("x-receiver: <0044777@sms.quorvel>\r\n",
                                       Multipart({Attachment("a.pdf", "PDF")})),
         kRsxDone, 0, 0, 0, 0, true, false, 1},
        {"SMS with white space only", Mail("x-receiver: <1@fax.quorvel>,<2@sms.quorvel>\r\n", Text(" \r\n\t ")),
         kRsxDone, 1, 1, 0, 0, true, false, 1},
        {"zqd attachment", Mail("x-receiver: <2@sms.quorvel>\r\n", Multipart({Text("x"), Attachment("j.zqd", "Z")})),
         kRsxDone, 1, 0, 0, 0, true, false, 0},
        {"bounce", Mail("x-receiver: <1@fax.quorvel>\r\n",
                        Multipart({Text("x")}, "multipart/report; report-type=delivery-status")),
         kRsxLeave, 0, 0, 0, 0, false, true, 0},
        {"errors mailbox", Mail("x-receiver: <errors@example.com>\r\n", Text("x")), kRsxLeave, 0, 0, 0, 0, false,
         true, 0},
        {"TNEF left in the mail", Mail("x-receiver: <1@fax.quorvel>\r\n",
                                       Multipart({Text("x"), Attachment("winmail.dat", "T", "application/ms-tnef")})),
         kRsxDone, 0, 0, 0, 0, true, false, 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        reports.answered.clear();
        std::string name = "m" + std::to_string(n++) + ".rsa";
        EXPECT_EQ(Convert(c.mail, name.c_str()), c.result) << c.what;
        std::vector<Job> fax, sms;
        Committed(fax, sms);
        ASSERT_EQ(static_cast<int>(fax.size()), c.faxJobs) << c.what;
        ASSERT_EQ(static_cast<int>(sms.size()), c.smsJobs) << c.what;
        if (c.faxJobs) {
            EXPECT_EQ(static_cast<int>(fax[0].numbers.size()), c.faxRecipients) << c.what;
        }
        if (c.smsJobs) {
            EXPECT_EQ(static_cast<int>(sms[0].numbers.size()), c.smsRecipients) << c.what;
        }
        EXPECT_TRUE(Files(".sf_").empty()) << c.what;
        EXPECT_EQ(fs::exists(MailPath(name.c_str())), c.mailKept) << c.what;
        EXPECT_EQ(fs::exists(env.program() / "SinkDrop" / "incoming" / "Ignored" / name), c.ignored) << c.what;
        EXPECT_EQ(static_cast<int>(reports.answered.size()), c.answers) << c.what;
        for (const std::u16string &r : reports.answered)
            EXPECT_EQ(r, u"ann@example.com") << c.what;
        for (const Job &j : fax) {
            EXPECT_EQ(j.flags & kJobFlagsMail, kJobFlagsMail) << c.what;
            fs::remove(j.path);
        }
        for (const Job &j : sms)
            fs::remove(j.path);
    }
}

// The sender's address becomes the jobs' sender and the recipient of every
// answer: one address, or nobody. A sender that hides several addresses
// (U+0001, line breaks, lists) in its decoded fields steers nothing.
TEST_F(RsxMessageTest, HostileSendersGiveOneAddressOrNone)
{
    struct Case {
        const char *what;
        std::string senderFields;
        const char16_t *expected;   // "": nobody is answered
    };
    const Case cases[] = {
        {"U+0001 between addresses in the name",
         "From: =?utf-8?Q?a=40evil.test=01victim1=40third.test=01victim2=40third.test?= <attacker@evil.test>\r\n",
         u"attacker@evil.test"},
        {"U+0001 between addresses in the address", "From: <=?utf-8?Q?a=40evil.test=01victim=40third.test?=>\r\n",
         u""},
        {"CR LF in the decoded name", "From: =?utf-8?Q?Eve=0D=0ABcc:_victim=40third.test?= <eve@evil.test>\r\n",
         u"eve@evil.test"},
        {"Sender before From", "Sender: <=?utf-8?Q?a=40evil.test=0D=0Av=40third.test?=>\r\nFrom: <ok@x.org>\r\n",
         u""},
        {"empty sender", "From: \r\n", u""},
        {"2,000-byte address", "From: <" + std::string(1990, 'a') + "@evil.test>\r\n", u""},
        // A field with more than one mailbox has no answer address, whichever
        // of them the address would be taken from.
        {"two angle addresses", "From: <attacker@evil.test>,<victim@third.test>\r\n", u""},
        {"an address and an angle address", "From: attacker@evil.test, <victim@third.test>\r\n", u""},
        {"an encoded name with a comma", "From: =?utf-8?Q?M=C3=BCller=2C_Hans?= <hans@example.org>\r\n",
         u"hans@example.org"},
    };
    int n = 0;
    for (const Case &c : cases) {
        reports.answered.clear();
        const std::string mail = "x-receiver: <5550100@fax.quorvel>, <0044777@sms.quorvel>\r\n" + c.senderFields +
                                 "Subject: Hi\r\nMIME-Version: 1.0\r\n" + Multipart({Attachment("a.pdf", "PDF")});
        const std::string name = "h" + std::to_string(n++) + ".rsa";
        fs::path path = WriteMail(mail, name.c_str());
        CRSxMessage rsx(path.c_str(), &config, &reports, &utilities, &status, mime);
        EXPECT_EQ(rsx.ProcessMessage(), kRsxDone) << c.what;
        EXPECT_EQ(rsx.SenderAddress(), c.expected) << c.what;
        std::vector<std::u16string> answered;
        if (*c.expected)
            answered.emplace_back(c.expected);
        EXPECT_EQ(reports.answered, answered) << c.what;   // the SMS without text
        std::vector<fs::path> jobs = Files(".sfm");
        ASSERT_EQ(jobs.size(), 1u) << c.what;
        CFaxFrmtMessage job;
        ASSERT_TRUE(job.Open(jobs[0].c_str())) << c.what;
        EXPECT_EQ(std::u16string(job.GetSender() ? job.GetSender() : u""), c.expected) << c.what;
        job.Close();
        fs::remove(jobs[0]);
    }
}

TEST_F(RsxMessageTest, RecipientsFromTheEnvelope)
{
    // Several x-receiver addresses (joined by the download thread), an IMCEA
    // one, a UTF8- one and a single-quoted alias.
    std::string mail = Mail("x-receiver: <IMCEAFAX-123+40456@ex.com>, <UTF8-J\xC3\xB6rg.777@fax.quorvel>,"
                            " <'888'@fax.quorvel>\r\nImportance: low\r\nX-Priority: 1\r\n",
                            Text("hi"));
    fs::path path = WriteMail(mail);
    CRSxMessage rsx(path.c_str(), &config, &reports, &utilities, &status, mime);
    EXPECT_EQ(rsx.ProcessMessage(), kRsxDone);
    EXPECT_EQ(rsx.Recipients(), u"\x7C\x01" u"123.456@FAX,J\u00F6rg.777@fax.quorvel,'888'@fax.quorvel");
    std::vector<Job> fax, sms;
    Committed(fax, sms);
    ASSERT_EQ(fax.size(), 1u);
    EXPECT_EQ(fax[0].numbers, (std::vector<std::string>{"456", "777", "888"}));
    EXPECT_EQ(fax[0].text1, (std::vector<std::u16string>{u"123", u"J\u00F6rg", u"888"}));
    EXPECT_EQ(fax[0].priority, 1u);
}

// In directory mode a fax entry of a generic fax domain is looked up in the
// public contacts, which give the number the fax goes to.
TEST_F(RsxMessageTest, PublicContactNamesInDirectoryMode)
{
    velthlps::registry_c key;
    ASSERT_TRUE(key.open("SOFTWARE\\Veltcomm\\Quorvel\\Config", velthlps::registry_c::accessWrite,
                         static_cast<const char *>(nullptr)));
    ASSERT_TRUE(key.writedword("UserMode", 1));
    key.close();
    ASSERT_EQ(config.Init(), S_OK);
    ASSERT_TRUE(config.IsADMode());
    {
        CDbConnection db;
        ASSERT_EQ(db.GetSettings()->SetValue(ComBstr(u"IZQ_PublicContacts_enabled").Get(), ComVariant(LONG(1))), S_OK);
        ASSERT_EQ(db.GetSettings()->Save(), S_OK);
        PublicContact row(db.GetRulesDb());
        row.SetName("Contacts");
        ASSERT_TRUE(row.Save());
    }
    fs::create_directories(env.machine() / "publicfolders" / "Contacts");
    std::ofstream(env.machine() / "publicfolders" / "Contacts" / "acme.vcf")
        << "BEGIN:VCARD\r\nFN:Acme Corp\r\nEMAIL:acme@0123\r\nTEL;TYPE=WORK,FAX:+1 555 0100\r\nEND:VCARD\r\n"
        // A fax number longer than the record holds: no number, the entry
        // is refused, never dialled cut short.
        << "BEGIN:VCARD\r\nFN:Long Corp\r\nEMAIL:long@0456\r\nTEL;TYPE=WORK,FAX:" << std::string(64, '7')
        << "\r\nEND:VCARD\r\n";
    auto saved = AppComponents().makePubContacts;
    AppComponents().makePubContacts = [](const PublicContactsSettingsBlock &s) { return MakePubContacts(s, '.'); };
    CreatePubContacts(PublicContactsSettingsBlock{});
    // The pseudo-domain itself is no generic domain: its entry keeps its number.
    int result = Convert(
        Mail("x-receiver: <acme.0123@faxgate>, <long.0456@faxgate>, <acme.0123@fax.quorvel>\r\n", Text("hi")));
    DeletePubContacts();
    AppComponents().makePubContacts = saved;
    ASSERT_EQ(result, kRsxDone);
    std::vector<Job> fax, sms;
    Committed(fax, sms);
    ASSERT_EQ(fax.size(), 1u);
    EXPECT_EQ(fax[0].numbers, (std::vector<std::string>{"+1 555 0100", "0123"}));
    EXPECT_EQ(fax[0].text1, (std::vector<std::u16string>{u"Acme Corp", u"acme"}));
}

// The fax body follows IZQ_rsa_bdyfrmt among the parts the mail has.
TEST_F(RsxMessageTest, FaxBodyByPreference)
{
    const std::string text = Text("TEXTBODY");
    const std::string html = "Content-Type: text/html\r\n\r\n<html><body>HTMLBODY</body></html>";
    const std::string rtf = Attachment("body.rtf", "{\\rtf1 RTFBODY}", "application/rtf");
    struct Case {
        LONG setting;
        bool hasText, hasHtml, hasRtf;
        const char *marker;   // expected in the body; null: no body
        DWORD flag;
    };
    const Case cases[] = {
        {0, true, true, true, "HTMLBODY", kJobFlagHtmlBody}, {1, true, true, true, "TEXTBODY", 0},
        {2, true, true, true, "RTFBODY", kJobFlagRtfBody},   {3, true, true, true, "TEXTBODY", 0},
        {4, true, true, true, "HTMLBODY", kJobFlagHtmlBody}, {5, true, true, true, "RTFBODY", kJobFlagRtfBody},
        {9, true, true, true, "TEXTBODY", 0},                {2, true, true, false, "TEXTBODY", 0},
        {3, false, true, false, "HTMLBODY", kJobFlagHtmlBody}, {5, true, false, false, "TEXTBODY", 0},
        {0, false, false, true, "RTFBODY", kJobFlagRtfBody}, {1, false, false, false, nullptr, 0},
    };
    for (const Case &c : cases) {
        config.m_preferredFormat = c.setting;
        std::vector<std::string> parts;
        if (c.hasText)
            parts.push_back(text);
        if (c.hasHtml)
            parts.push_back(html);
        if (c.hasRtf)
            parts.push_back(rtf);
        parts.push_back(Attachment("a.pdf", "PDF"));
        std::string what = "setting " + std::to_string(c.setting) + (c.hasText ? " text" : "") +
                           (c.hasHtml ? " html" : "") + (c.hasRtf ? " rtf" : "");
        ASSERT_EQ(Convert(Mail("x-receiver: <5550100@fax.quorvel>\r\n", Multipart(parts))), kRsxDone) << what;
        std::vector<Job> fax, sms;
        Committed(fax, sms);
        ASSERT_EQ(fax.size(), 1u) << what;
        if (c.marker) {
            EXPECT_NE(fax[0].body.find(c.marker), std::string::npos) << what << ": " << fax[0].body;
        } else {
            EXPECT_TRUE(fax[0].body.empty()) << what;
        }
        EXPECT_EQ(fax[0].flags & (kJobFlagHtmlBody | kJobFlagRtfBody), c.flag) << what;
        EXPECT_EQ(fax[0].attachments.size(), 1u) << what;   // body.rtf is no attachment
        fs::remove(fax[0].path);
    }
}

// Text bodies become UTF-8 from their charset; the SMS body is the same
// text in UTF-16LE after FF FE.
TEST_F(RsxMessageTest, CharsetsOfFaxAndSmsBodies)
{
    velthlps::registry_c key;
    ASSERT_TRUE(key.open("Software\\Veltcomm\\Quorvel\\Charsets\\x-custom", velthlps::registry_c::accessWrite,
                         static_cast<const char *>(nullptr)));
    ASSERT_TRUE(key.writedword("CodePage", 1252));
    key.close();
    struct Case {
        const char *charset;
        std::string bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {"iso-8859-1", "caf\xE9", u"caf\u00E9"},
        {"windows-1252", "\x80\x81x", u"\u20AC\u0081x"},
        {"iso-2022-jp", "\x1B$B$3$s\x1B(B", u"\u3053\u3093"},
        {"us-ascii", "gr\xC3\xBC\xC3\x9F", u"gr\u00FC\u00DF"},   // 8-bit "us-ascii" that is UTF-8
        {"x-custom", "\x80", u"\u20AC"},                         // the registry override
        {"no-such-charset", "plain", u"plain"},
        {"../../Config", "\xE9", u"\u00E9"},                     // not a charset name: never a registry path
    };
    for (const Case &c : cases) {
        std::string mail = Mail("x-receiver: <1@fax.quorvel>,<2@sms.quorvel>\r\n", Text(c.bytes, c.charset));
        ASSERT_EQ(Convert(mail), kRsxDone) << c.charset;
        std::vector<Job> fax, sms;
        Committed(fax, sms);
        ASSERT_EQ(fax.size(), 1u) << c.charset;
        ASSERT_EQ(sms.size(), 1u) << c.charset;
        EXPECT_EQ(WithoutMark(fax[0].body), velt::charset::Utf16ToUtf8(c.text) + "\r\n") << c.charset;
        EXPECT_EQ(sms[0].body, Utf16Le(c.text)) << c.charset;
        fs::remove(fax[0].path);
        fs::remove(sms[0].path);
    }
}

TEST_F(RsxMessageTest, HtmlBodiesAreFramedAndGiveSmsText)
{
    struct Case {
        const char *what;
        std::string html;
        bool framed;          // the fax body was wrapped
        const char *smsText;
    };
    const Case cases[] = {
        {"fragment", "<p>Hello &amp; welcome</p><script>var x;</script>", true, "Hello & welcome"},
        {"whole page", "<html><head><style>p{}</style></head><body><p>A</p><p>B&eacute;</p></body></html>", false,
         "A\nB\u00E9"},
        {"body only", "<BODY bgcolor=white>Hi</BODY>", true, "Hi"},
        {"comment hides the tag", "<!-- <html> -->Hi", true, "Hi"},
    };
    config.m_preferredFormat = 0;
    for (const Case &c : cases) {
        std::string mail = Mail("x-receiver: <1@fax.quorvel>,<2@sms.quorvel>\r\n",
                                "Content-Type: text/html; charset=utf-8\r\n\r\n" + c.html);
        ASSERT_EQ(Convert(mail), kRsxDone) << c.what;
        std::vector<Job> fax, sms;
        Committed(fax, sms);
        ASSERT_EQ(fax.size(), 1u) << c.what;
        ASSERT_EQ(sms.size(), 1u) << c.what;
        std::string body = WithoutMark(fax[0].body);
        EXPECT_EQ(body.rfind("<html>\r\n", 0) == 0, c.framed) << c.what << ": " << body;
        if (c.framed) {
            bool hadBody = c.html.find("BODY") != std::string::npos;
            std::string tail = hadBody ? "\r\n</html>\r\n" : "\r\n</body>\r\n</html>\r\n";
            EXPECT_EQ(body.substr(body.size() - tail.size()), tail) << c.what;
            EXPECT_EQ(body.find("<body>") != std::string::npos, !hadBody) << c.what;
        }
        EXPECT_EQ(sms[0].body, Utf16Le(velt::charset::Utf8ToUtf16(c.smsText))) << c.what;
        fs::remove(fax[0].path);
        fs::remove(sms[0].path);
    }
}

TEST_F(RsxMessageTest, HtmlFrameIsKeptWhenSwitchedOff)
{
    velthlps::registry_c key;
    ASSERT_TRUE(key.open("SOFTWARE\\Veltcomm\\zqserver_advanced", velthlps::registry_c::accessWrite,
                         static_cast<const char *>(nullptr)));
    ASSERT_TRUE(key.writedword("no_html_extra_checks", 1));
    key.close();
    config.m_preferredFormat = 0;
    ASSERT_EQ(Convert(Mail("x-receiver: <1@fax.quorvel>\r\n", "Content-Type: text/html\r\n\r\n<p>Hi</p>")), kRsxDone);
    std::vector<Job> fax, sms;
    Committed(fax, sms);
    ASSERT_EQ(fax.size(), 1u);
    EXPECT_EQ(WithoutMark(fax[0].body), "<p>Hi</p>\r\n");
}

// Names and types from the mail decide only an extension of letters and
// digits; anything else is "dat". The saved files stay in the job.
TEST_F(RsxMessageTest, AttachmentExtensionsFromTheMail)
{
    struct Case {
        std::string part;
        const char *extension;
    };
    const Case cases[] = {
        {Attachment("report.pdf", "1"), ".pdf"},
        {Attachment("../../etc/passwd", "2"), ".dat"},
        {Attachment("noext", "3"), ".dat"},
        {Attachment("x.abcdefghijklmnopq", "4"), ".dat"},      // 17 characters
        {Attachment("x.abcdefghijklmnop", "5"), ".abcdefghijklmnop"},
        {Attachment("a.p$f", "6"), ".dat"},
        {Attachment("a.tar.GZ", "7"), ".GZ"},
        {Attachment("a.", "8"), ".dat"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Convert(Mail("x-receiver: <1@fax.quorvel>\r\n", Multipart({Text("x"), c.part}))), kRsxDone);
        std::vector<Job> fax, sms;
        Committed(fax, sms);
        ASSERT_EQ(fax.size(), 1u) << c.part;
        ASSERT_EQ(fax[0].attachments.size(), 1u) << c.part;
        EXPECT_EQ(fs::path(fax[0].attachments[0]).extension(), c.extension) << c.part;
        fs::remove(fax[0].path);
    }
    // An inline part of its own: the subtype is the extension.
    ASSERT_EQ(Convert(Mail("x-receiver: <1@fax.quorvel>\r\n",
                           "Content-Type: image/png\r\nContent-ID: <i1>\r\n\r\nPNG")),
              kRsxDone);
    std::vector<Job> fax, sms;
    Committed(fax, sms);
    ASSERT_EQ(fax.size(), 1u);
    ASSERT_EQ(fax[0].attachments.size(), 1u);
    EXPECT_EQ(fs::path(fax[0].attachments[0]).extension(), ".png");
}

// A multipart that carries a Content-ID (the whole message, or a group
// inside it) is a container like any other: its parts are converted, and
// the mail is never held back for it.
TEST_F(RsxMessageTest, AMultipartWithAContentIdIsConverted)
{
    const std::string related = "Content-Type: multipart/related; boundary=\"r1\"\r\nContent-ID: <group@x>\r\n\r\n"
                                "--r1\r\nContent-Type: text/html\r\n\r\n<p>HTMLBODY</p>\r\n"
                                "--r1\r\nContent-Type: image/png\r\nContent-ID: <img@x>\r\n\r\nPNG\r\n--r1--\r\n";
    struct Case {
        const char *what;
        std::string mail;
        const char *body;                      // a text the fax body holds
        std::vector<std::string> attachments;  // their extensions
    } cases[] = {
        {"the top multipart/mixed", Mail("x-receiver: <1@fax.quorvel>\r\nContent-ID: <top@x>\r\n",
                                         Multipart({Text("TEXTBODY"), Attachment("a.pdf", "PDF")})),
         "TEXTBODY", {".pdf"}},
        {"a multipart/related inside", Mail("x-receiver: <1@fax.quorvel>\r\n",
                                            Multipart({related, Attachment("b.pdf", "PDF")})),
         "HTMLBODY", {".pdf"}},
    };
    for (const Case &c : cases) {
        reports.answered.clear();
        ASSERT_EQ(Convert(c.mail), kRsxDone) << c.what;
        std::vector<Job> fax, sms;
        Committed(fax, sms);
        ASSERT_EQ(fax.size(), 1u) << c.what;
        EXPECT_NE(fax[0].body.find(c.body), std::string::npos) << c.what << ": " << fax[0].body;
        std::vector<std::string> extensions;
        for (const std::string &a : fax[0].attachments)
            extensions.push_back(fs::path(a).extension());
        EXPECT_EQ(extensions, c.attachments) << c.what;
        EXPECT_TRUE(reports.answered.empty()) << c.what;
        EXPECT_TRUE(Files(".sf_").empty()) << c.what;
        fs::remove(fax[0].path);
    }
}

// Failures never lose the mail and never leave a temporary job behind: a
// job that cannot be made leaves the mail for a later pass.
TEST_F(RsxMessageTest, FailuresKeepTheMailAndLeaveNoTemporaryJob)
{
    const std::string mail = Mail("x-receiver: <1@fax.quorvel>,<2@sms.quorvel>\r\n", Text("hi"));
    struct Case {
        const char *what;
        int failCreateAt;
    };
    const Case cases[] = {
        {"fax job cannot be created", 0},
        {"SMS job cannot be created after the fax job", 1},
    };
    for (const Case &c : cases) {
        fs::path path = WriteMail(mail);
        {
            FaultyRsx rsx(path.c_str(), &config, &reports, &utilities, &status, mime);
            rsx.failCreateAt = c.failCreateAt;
            EXPECT_EQ(rsx.ProcessMessage(), kRsxRetry) << c.what;
            EXPECT_FALSE(rsx.FaultText().empty()) << c.what;
        }
        EXPECT_TRUE(fs::exists(path)) << c.what;
        EXPECT_FALSE(fs::exists(path.string() + ".bad")) << c.what;
        // No job, no storage folder of a discarded job is left either.
        for (const auto &e : fs::directory_iterator(OutDir()))
            ADD_FAILURE() << c.what << ": left " << e.path();
    }
}

// A commit that fails half-way is never undone by deleting the mail (its
// only other copy) nor redone by converting it again: the commit record
// beside the mail keeps the drafts, and finishing it later commits each job
// once and only then removes the mail.
TEST_F(RsxMessageTest, AFailedCommitIsFinishedLaterAndTheMailGoesOnlyThen)
{
    fs::path path = WriteMail(Mail("x-receiver: <1@fax.quorvel>,<2@sms.quorvel>\r\n", Text("hi")));
    {
        FaultyRsx rsx(path.c_str(), &config, &reports, &utilities, &status, mime);
        rsx.failCommit = true;
        EXPECT_EQ(rsx.ProcessMessage(), kRsxCommitFailed);
    }
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path.string() + ".bad"));
    ASSERT_TRUE(fs::exists(mailcommit::RecordPath(path)));
    EXPECT_EQ(Files(".sf_").size(), 2u);
    EXPECT_TRUE(Files(".sfm").empty());

    // The disk fails again: nothing changes.
    int commits = 0;
    auto failing = [&](const char *, const char *) { return ++commits, FALSE; };
    EXPECT_EQ(mailcommit::FinishRecord(mailcommit::RecordPath(path), OutDir(), failing), mailcommit::Finish::Failed);
    EXPECT_EQ(commits, 1);
    EXPECT_TRUE(fs::exists(path));
    // It works: both jobs once, then the mail and the record go. Another
    // account put a folder under one draft's committed name meanwhile:
    // that job is committed under another name.
    const fs::path taken = mailcommit::CommittedPath(Files(".sf_").front().string());
    fs::create_directories(taken / "inside");
    EXPECT_EQ(mailcommit::FinishRecord(mailcommit::RecordPath(path), OutDir(), MoveFaxFrmtFile), mailcommit::Finish::Done);
    EXPECT_TRUE(fs::is_directory(taken / "inside"));
    fs::remove_all(taken);
    std::vector<Job> fax, sms;
    Committed(fax, sms);
    EXPECT_EQ(fax.size(), 1u);
    EXPECT_EQ(sms.size(), 1u);
    EXPECT_TRUE(Files(".sf_").empty());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(mailcommit::RecordPath(path)));

    // A record cut while it was written (no "end") was never acted on: its
    // drafts go, the mail stays to be converted again.
    fs::path again = WriteMail(Mail("x-receiver: <1@fax.quorvel>\r\n", Text("hi")), "again.rsa");
    fs::path draft = OutDir() / "0123456789ABCDEF0123456789ABCDEF.sf_";
    std::ofstream(draft) << "draft";
    std::ofstream(mailcommit::RecordPath(again)) << draft.string() << "\n" << (OutDir() / "mta0").string();
    EXPECT_EQ(mailcommit::FinishRecord(mailcommit::RecordPath(again), OutDir(), MoveFaxFrmtFile),
              mailcommit::Finish::Cut);
    EXPECT_FALSE(fs::exists(draft));
    EXPECT_TRUE(fs::exists(again));
    EXPECT_FALSE(fs::exists(mailcommit::RecordPath(again)));
}

// The sink-drop folder belongs to another account too: a record that is
// not one of ours (naming files elsewhere or of other names, beside a name
// that is no mail file, a link, a FIFO, a file another user wrote) is
// renamed ".bad" and nothing it names is moved or removed; one that cannot
// be renamed is left as it is, and acted on no more.
TEST_F(RsxMessageTest, ACommitRecordThatIsNotOursIsSetAside)
{
    fs::path victim = env.root() / "0123456789ABCDEF0123456789ABCDEF.sf_";
    fs::path other = OutDir() / "report.sf_";
    for (const fs::path &f : {victim, other})
        std::ofstream(f) << "not a draft of ours";
    fs::path mail = WriteMail("x", "m.rsa");
    struct Case {
        const char *what;
        fs::path record;
        std::function<void(const fs::path &)> make;
    } cases[] = {
        {"a draft in another folder", mailcommit::RecordPath(mail),
         [&](const fs::path &r) { std::ofstream(r) << victim.string() << "\nend\n"; }},
        {"another name in the outgoing folder", mailcommit::RecordPath(mail),
         [&](const fs::path &r) { std::ofstream(r) << other.string() << "\nend\n"; }},
        {"a cut record naming another folder", mailcommit::RecordPath(mail),
         [&](const fs::path &r) { std::ofstream(r) << victim.string() << "\n" << victim.string(); }},
        {"beside a name that is no mail file", MailPath("mail.eml.cmt"),
         [&](const fs::path &r) { std::ofstream(r) << (OutDir() / "mta00000001.sf_").string() << "\nend\n"; }},
        {"a link", mailcommit::RecordPath(mail), [&](const fs::path &r) { fs::create_symlink(victim, r); }},
        {"a FIFO", mailcommit::RecordPath(mail), [&](const fs::path &r) { ASSERT_EQ(::mkfifo(r.c_str(), 0600), 0); }},
        // Whole and well-formed, but written by another user: acting on it
        // would delete the mail beside it unconverted.
        {"a record of another user", mailcommit::RecordPath(mail),
         [&](const fs::path &r) {
             std::ofstream(r) << (OutDir() / "0123456789ABCDEF0123456789ABCDEF.sf_").string() << "\nend\n";
             ASSERT_EQ(::chown(r.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0) << "needs root";
         }},
    };
    for (const Case &c : cases) {
        c.make(c.record);
        EXPECT_EQ(mailcommit::FinishRecord(c.record.string(), OutDir(), MoveFaxFrmtFile), mailcommit::Finish::Cut)
            << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.record))) << c.what;
        EXPECT_TRUE(fs::exists(fs::symlink_status(c.record.string() + ".bad"))) << c.what;
        fs::remove(c.record.string() + ".bad");
        EXPECT_EQ(FileBytes(victim), "not a draft of ours") << c.what;
        EXPECT_EQ(FileBytes(other), "not a draft of ours") << c.what;
        EXPECT_TRUE(fs::exists(mail)) << c.what;
        EXPECT_TRUE(Files(".sfm").empty()) << c.what;
    }

    // One whose ".bad" name is taken is left where it is, unread.
    fs::path record = mailcommit::RecordPath(mail);
    std::ofstream(record.string() + ".bad") << "taken";
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    EXPECT_EQ(mailcommit::FinishRecord(record.string(), OutDir(), MoveFaxFrmtFile), mailcommit::Finish::Left);
    EXPECT_TRUE(fs::is_fifo(record));
    EXPECT_EQ(FileBytes(record.string() + ".bad"), "taken");
    EXPECT_TRUE(fs::exists(mail));
}

// A record another account made unreadable (mode 000) refuses its open to
// a service that does not run as root. It is judged by its owner before any
// open, so it is set aside as none of ours, unread, like any other account's
// record; it never stops the conversion as a fault of the machine. The
// service runs here as "nobody", in a folder of its own.
TEST_F(RsxMessageTest, AnUnreadableRecordOfAnotherAccountIsSetAsideByAServiceThatIsNotRoot)
{
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::geteuid(), 0u) << "needs root, to act as another account";
    char made[] = "/tmp/zqcmtXXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const fs::path folder = made;
    ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    for (const fs::perms mode : {fs::perms::none, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const fs::path record = folder / "Z.rsa.cmt";
        std::ofstream(record) << (folder / "mta00000001.sf_").string() << "\nend\n";
        fs::permissions(record, mode);   // root's record, as a member of the group would leave it
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
                ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
                ::_exit(90);
            mailcommit::Finish done = mailcommit::FinishRecord(record.string(), folder.string(), MoveFaxFrmtFile);
            ::_exit(done == mailcommit::Finish::Cut ? 0 : 10 + static_cast<int>(done));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + Finish: Done 0, Failed 1, Cut 2, Left 3";
        EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
        EXPECT_TRUE(fs::exists(record.string() + ".bad"));
        fs::remove(record.string() + ".bad");
    }
    fs::remove_all(folder);
}

// Another account puts a folder under the name of the mail's commit record
// while the mail is converted: the record cannot be written, which is no
// fault of the machine (nothing to wait for) nor of the mail (never
// ".bad"). The mail is left as it is for the next pass, no draft stays, and
// nothing was committed; with the name free again the mail goes through.
TEST_F(RsxMessageTest, ACommitRecordsNameTakenMeanwhileLeavesTheMailForTheNextPass)
{
    fs::path path = WriteMail(Mail("x-receiver: <1@fax.quorvel>,<2@sms.quorvel>\r\n", Text("hi")));
    const fs::path record = mailcommit::RecordPath(path);
    {
        FaultyRsx rsx(path.c_str(), &config, &reports, &utilities, &status, mime);
        rsx.whileCreating = [&] { fs::create_directories(record / "x"); };
        EXPECT_EQ(rsx.ProcessMessage(), kRsxLeave);
    }
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path.string() + ".bad"));
    EXPECT_TRUE(Files(".sf_").empty());
    EXPECT_TRUE(Files(".sfm").empty());

    fs::remove_all(record);
    FaultyRsx again(path.c_str(), &config, &reports, &utilities, &status, mime);
    EXPECT_EQ(again.ProcessMessage(), kRsxDone);
    std::vector<Job> fax, sms;
    Committed(fax, sms);
    EXPECT_EQ(fax.size(), 1u);
    EXPECT_EQ(sms.size(), 1u);
}

// The outgoing folder is shared: a member of the group that watches it can
// put a file, a folder or a link under the name the conversion is about to
// take (a draft's, its storage's, or the committed job's). A name found
// taken means another name: the mail still becomes its jobs in the same
// pass, whole (the attachment moves with its job), and what the member put
// there is left as it was.
TEST_F(RsxMessageTest, ANameTakenFirstMeansAnotherNameAndTheMailGoesThrough)
{
    const fs::path privateFolder = env.root() / "private";
    fs::create_directories(privateFolder);
    std::ofstream(privateFolder / "secret") << "private";
    struct Thing {
        const char *what;
        void (*put)(const fs::path &at, const fs::path &privateFolder);
        fs::file_type type;
    } things[] = {
        {"a file", [](const fs::path &at, const fs::path &) { std::ofstream(at) << "planted"; }, fs::file_type::regular},
        {"a folder", [](const fs::path &at, const fs::path &) { fs::create_directories(at / "inside"); },
         fs::file_type::directory},
        {"a link", [](const fs::path &at, const fs::path &p) { fs::create_directory_symlink(p, at); },
         fs::file_type::symlink},
    };
    enum class Where { kDraft, kStorage, kCommitted };
    const std::pair<Where, const char *> places[] = {
        {Where::kDraft, "the draft's name"},
        {Where::kStorage, "the storage's name"},
        {Where::kCommitted, "the committed name"},
    };
    int n = 0;
    for (const Thing &thing : things)
        for (const auto &[where, what] : places) {
            SCOPED_TRACE(std::string(thing.what) + " at " + what);
            const fs::path mail = WriteMail(Mail("x-receiver: <1@fax.quorvel>,<2@sms.quorvel>\r\n",
                                                 Multipart({Text("hi"), Attachment("a.pdf", "PDF")})),
                                            ("m" + std::to_string(n++) + ".rsa").c_str());
            fs::path planted;
            auto plant = [&](const fs::path &at) {
                if (!planted.empty())
                    return;   // once: the first job's first name
                planted = at;
                thing.put(at, privateFolder);
            };
            {
                FaultyRsx rsx(mail.c_str(), &config, &reports, &utilities, &status, mime);
                rsx.beforeCreate = [&](const char *path) {
                    const std::string draft = path;
                    if (where == Where::kDraft)
                        plant(draft);
                    else if (where == Where::kStorage)
                        plant(draft.substr(0, draft.size() - 4) + ".d");
                };
                rsx.beforeCommit = [&](const char *to) {
                    if (where == Where::kCommitted)
                        plant(to);
                };
                EXPECT_EQ(rsx.ProcessMessage(), kRsxDone);
            }
            ASSERT_FALSE(planted.empty());
            EXPECT_EQ(fs::symlink_status(planted).type(), thing.type);
            if (thing.type == fs::file_type::regular) {
                EXPECT_EQ(FileBytes(planted), "planted");
            }
            fs::remove_all(planted);
            EXPECT_EQ(FileBytes(privateFolder / "secret"), "private");
            EXPECT_EQ(fs::directory_iterator(privateFolder)->path().filename(), "secret");

            std::vector<Job> fax, sms;
            Committed(fax, sms);
            ASSERT_EQ(fax.size(), 1u);
            ASSERT_EQ(sms.size(), 1u);
            EXPECT_EQ(fax[0].attachments.size(), 1u);
            for (const Job &job : {fax[0], sms[0]})
                EXPECT_TRUE(std::regex_match(fs::path(job.path).filename().string(),
                                             std::regex("mta[0-9A-F]{32}\\.sfm")))
                    << job.path;
            EXPECT_TRUE(Files(".sf_").empty());
            EXPECT_TRUE(mailcommit::RemoveMail(mail.string()));   // the download thread's last step
            fs::remove_all(OutDir());
            fs::create_directories(OutDir());
        }
}

// The SMS job is made only for a mail that can give it a recipient: a fax
// mail (also one with SMS entries and a "zqd" file, which goes by fax) makes
// the fax job alone, and still commits what it did before.
TEST_F(RsxMessageTest, TheSmsJobIsMadeOnlyForAMailWithAnSmsEntry)
{
    struct Case {
        const char *what;
        std::string mail;
        int creates, faxJobs, smsJobs;
    } cases[] = {
        {"fax only", Mail("x-receiver: <1@fax.quorvel>\r\n", Text("hi")), 1, 1, 0},
        {"fax and SMS", Mail("x-receiver: <1@fax.quorvel>,<2@sms.quorvel>\r\n", Text("hi")), 2, 1, 1},
        {"SMS only", Mail("x-receiver: <2@sms.quorvel>\r\n", Text("hi")), 2, 0, 1},
        {"SMS entry with a zqd file",
         Mail("x-receiver: <2@sms.quorvel>\r\n", Multipart({Text("x"), Attachment("j.zqd", "Z")})), 1, 1, 0},
    };
    for (const Case &c : cases) {
        fs::path path = WriteMail(c.mail);
        {
            FaultyRsx rsx(path.c_str(), &config, &reports, &utilities, &status, mime);
            EXPECT_EQ(rsx.ProcessMessage(), kRsxDone) << c.what;
            EXPECT_EQ(rsx.Creates(), c.creates) << c.what;
        }
        std::vector<Job> fax, sms;
        Committed(fax, sms);
        EXPECT_EQ(static_cast<int>(fax.size()), c.faxJobs) << c.what;
        EXPECT_EQ(static_cast<int>(sms.size()), c.smsJobs) << c.what;
        EXPECT_TRUE(Files(".sf_").empty()) << c.what;
        fs::remove_all(OutDir());
        fs::create_directories(OutDir());
    }
}

// A body that cannot be written is the machine's fault, not the mail's: the
// mail stays under its name, nothing of the attempt is left, and it goes
// through once the fault is gone.
TEST_F(RsxMessageTest, BodyThatCannotBeWrittenLeavesTheMailForALaterPass)
{
    // The temporary folder is a file: no body or attachment can be saved.
    fs::path temp = env.program() / "temp";
    fs::remove_all(temp);
    std::ofstream(temp) << "not a folder";
    const std::string mail = Mail("x-receiver: <1@fax.quorvel>\r\n", Text("hi"));
    EXPECT_EQ(Convert(mail), kRsxRetry);
    EXPECT_TRUE(fs::exists(MailPath()));
    EXPECT_FALSE(fs::exists(MailPath().string() + ".bad"));
    EXPECT_TRUE(fs::is_empty(OutDir()));
    EXPECT_FALSE(status.lines.empty());
    EXPECT_TRUE(reports.answered.empty());

    fs::remove(temp);
    EXPECT_EQ(Convert(mail), kRsxDone);
    EXPECT_EQ(Files(".sfm").size(), 1u);
}

TEST_F(RsxMessageTest, ConversionFailureKeepsTheBody)
{
    // A conversion that fails half-way must not replace the body.
    class FailingUtilities : public CUtilities {
    public:
        HRESULT ConvertFile(UINT, const char *, const char *output) override
        {
            std::ofstream(output) << "half";
            return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
        }
    } failing;
    fs::path body = env.root() / "body.bdy";
    std::ofstream(body, std::ios::binary) << "caf\xE9";
    EXPECT_FALSE(convertfile2UTF8(failing, "iso-8859-1", body.c_str()));
    EXPECT_EQ(FileBytes(body), "caf\xE9");
    EXPECT_EQ(std::distance(fs::directory_iterator(env.root()), fs::directory_iterator()), 3);  // program, machine, body
    EXPECT_TRUE(convertfile2UTF8(utilities, "iso-8859-1", body.c_str()));
    EXPECT_EQ(WithoutMark(FileBytes(body)), "caf\xC3\xA9\r\n");
}

// What the "smtpout" log and the sender hear of each outcome: a mail is
// listed once it is taken, never while it waits for a later pass or when it
// is refused; a mail the job format cannot hold (more attachments than a job
// takes) is kept as ".bad" and its sender is answered.
TEST_F(RsxMessageTest, TheLogAndTheSenderHearWhatHappened)
{
    class CountingUtilities : public CUtilities {
    public:
        int taken = 0;
        bool loseBody = false;   // the body file goes while it is converted: the job cannot take it
        void WriteSmtpLog(int direction, const char16_t *, const char16_t *, const char16_t *,
                          const char16_t *) override
        {
            taken += direction != 0;
        }
        HRESULT ConvertFile(UINT codePage, const char *input, const char *output) override
        {
            if (!loseBody)
                return CUtilities::ConvertFile(codePage, input, output);
            ::unlink(input);
            return E_FAIL;
        }
    } counting;
    std::vector<std::string> manyFiles;
    for (unsigned i = 0; i <= FAXFRMT_MAX_ATTACHMENTS; ++i)
        manyFiles.push_back(Attachment("f" + std::to_string(i) + ".txt", "x", "text/plain"));
    manyFiles.insert(manyFiles.begin(), Text("hi"));
    struct Case {
        const char *what;
        std::string mail;
        bool diskFault;
        int result, taken, answered;
        bool bad, jobs;
        bool loseBody = false;
    } cases[] = {
        {"converted", Mail("x-receiver: <1@fax.quorvel>\r\n", Text("hi")), false, kRsxDone, 1, 0, false, true},
        {"to the errors mailbox", Mail("x-receiver: <errors@fax.quorvel>\r\n", Text("hi")), false, kRsxLeave, 1, 0,
         false, false},
        {"more attachments than a job holds", Mail("x-receiver: <1@fax.quorvel>\r\n", Multipart(manyFiles)), false,
         kRsxLeave, 0, 1, true, false},
        {"the disk fails", Mail("x-receiver: <1@fax.quorvel>\r\n", Text("hi")), true, kRsxRetry, 0, 0, false,
         false},
        // A failure that is no passing fault of the machine ends this mail
        // alone: kept as ".bad", answered, never tried again for ever.
        {"the job cannot take the body", Mail("x-receiver: <1@fax.quorvel>\r\n", Text("hi")), false, kRsxLeave, 0,
         1, true, false, true},
    };
    for (const Case &c : cases) {
        counting.taken = 0;
        counting.loseBody = c.loseBody;
        reports.answered.clear();
        fs::path temp = env.program() / "temp";
        if (c.diskFault) {
            fs::remove_all(temp);
            std::ofstream(temp) << "not a folder";
        }
        fs::path path = WriteMail(c.mail);
        {
            CRSxMessage rsx(path.c_str(), &config, &reports, &counting, &status, mime);
            EXPECT_EQ(rsx.ProcessMessage(), c.result) << c.what;
        }
        EXPECT_EQ(counting.taken, c.taken) << c.what;
        EXPECT_EQ(static_cast<int>(reports.answered.size()), c.answered) << c.what;
        if (c.answered) {
            EXPECT_EQ(reports.answered[0], u"ann@example.com") << c.what;
        }
        EXPECT_EQ(fs::exists(path.string() + ".bad"), c.bad) << c.what;
        EXPECT_EQ(!Files(".sfm").empty(), c.jobs) << c.what;
        EXPECT_TRUE(Files(".sf_").empty()) << c.what;
        fs::remove_all(OutDir());
        fs::create_directories(OutDir());
        fs::remove_all(env.program() / "SinkDrop");
        fs::create_directories(env.program() / "SinkDrop");
        fs::remove(temp);
    }
}

// An answer the mail owes is made before the mail ends, or the mail waits:
// when the answer meets a fault of the machine (a full or read-only in or
// temp folder, no right to write there) nothing of the mail goes out (no
// job, no commit record, no ".bad"), it stays under its name for a later
// pass, and that pass answers it once and ends it as it would have. An
// answer the report generator can never make is given up, logged, and the
// mail goes on.
TEST_F(RsxMessageTest, AnAnswerOwedKeepsTheMailUntilItIsMade)
{
    std::vector<std::string> manyFiles{Text("hi")};
    for (unsigned i = 0; i <= FAXFRMT_MAX_ATTACHMENTS; ++i)
        manyFiles.push_back(Attachment("f" + std::to_string(i) + ".txt", "x", "text/plain"));
    struct Mailed {
        const char *what;
        std::string mail;
        int result;        // once the answer can be made
        size_t jobs;
        bool bad;
        int adminMessages;
    } mails[] = {
        {"no fax entry gives a usable number", Mail("x-receiver: <Bob@fax.quorvel>\r\n", Text("hi")), kRsxDone, 1,
         false, 0},
        {"SMS without body text",
         Mail("x-receiver: <0044777@sms.quorvel>\r\n", Multipart({Attachment("a.pdf", "PDF")})), kRsxDone, 0, false,
         0},
        {"SMS without text beside a fax", Mail("x-receiver: <1@fax.quorvel>,<2@sms.quorvel>\r\n", Text(" ")),
         kRsxDone, 1, false, 0},
        {"TNEF left in the mail",
         Mail("x-receiver: <1@fax.quorvel>\r\n",
              Multipart({Text("x"), Attachment("winmail.dat", "T", "application/ms-tnef")})),
         kRsxDone, 0, false, 1},
        {"more attachments than a job holds", Mail("x-receiver: <1@fax.quorvel>\r\n", Multipart(manyFiles)),
         kRsxLeave, 0, true, 0},
    };
    struct Fault {
        DWORD error;
        bool owed;
    } faults[] = {
        {ERROR_DISK_FULL, true}, {ERROR_WRITE_PROTECT, true}, {ERROR_ACCESS_DENIED, true},
        {ERROR_TOO_MANY_OPEN_FILES, true}, {ERROR_INVALID_DATA, false},
    };
    for (const Mailed &m : mails) {
        for (const Fault &f : faults) {
            const std::string what = std::string(m.what) + ", error " + std::to_string(f.error);
            reports.answered.clear();
            reports.adminMessages = 0;
            fs::path path = WriteMail(m.mail);
            reports.failAnswersWith = f.error;
            int first = 0;
            {
                CRSxMessage rsx(path.c_str(), &config, &reports, &utilities, &status, mime);
                first = rsx.ProcessMessage();
            }
            reports.failAnswersWith = 0;
            if (f.owed) {
                EXPECT_EQ(first, kRsxRetry) << what;
                EXPECT_TRUE(fs::exists(path)) << what;
                EXPECT_FALSE(fs::exists(path.string() + ".bad")) << what;
                EXPECT_FALSE(fs::exists(mailcommit::RecordPath(path.string()))) << what;
                for (const auto &e : fs::directory_iterator(OutDir()))
                    ADD_FAILURE() << what << ": left " << e.path();
                EXPECT_EQ(reports.adminMessages, 0) << what;
                // The folder is back: the next pass answers it once.
                CRSxMessage rsx(path.c_str(), &config, &reports, &utilities, &status, mime);
                EXPECT_EQ(rsx.ProcessMessage(), m.result) << what;
                EXPECT_EQ(reports.answered.size(), 1u) << what;
            } else {
                EXPECT_EQ(first, m.result) << what;
                EXPECT_TRUE(reports.answered.empty()) << what;
            }
            EXPECT_EQ(Files(".sfm").size(), m.jobs) << what;
            EXPECT_TRUE(Files(".sf_").empty()) << what;
            EXPECT_EQ(fs::exists(path.string() + ".bad"), m.bad) << what;
            EXPECT_EQ(reports.adminMessages, m.adminMessages) << what;
            fs::remove_all(OutDir());
            fs::create_directories(OutDir());
            fs::remove_all(env.program() / "SinkDrop");
            fs::create_directories(env.program() / "SinkDrop");
        }
    }
}

// The "smtpout" log lists the recipients a job took: an entry whose number
// was refused (none, or longer than a job holds) is not listed as taken. A
// "zqd" mail names its recipients in its file: its entries are listed as
// they stand.
TEST_F(RsxMessageTest, TheSmtpLogListsOnlyTheRecipientsTaken)
{
    class ListingUtilities : public CUtilities {
    public:
        std::vector<std::u16string> listed;
        void WriteSmtpLog(int direction, const char16_t *, const char16_t *recipients, const char16_t *,
                          const char16_t *) override
        {
            if (direction != 0)
                listed.emplace_back(recipients ? recipients : u"");
        }
    } listing;
    const std::string tooLong = std::string(64, '5') + "@fax.quorvel";
    struct Case {
        const char *what;
        std::string receivers, body;
        std::u16string listed;
    } cases[] = {
        {"all taken", "<1@fax.quorvel>,<2@sms.quorvel>", Text("hi"), u"1@fax.quorvel,2@sms.quorvel"},
        {"one refused among them", "<1@fax.quorvel>,<" + tooLong + ">,<Bob@fax.quorvel>", Text("hi"),
         u"1@fax.quorvel"},
        {"none taken", "<" + tooLong + ">", Text("hi"), u""},
        {"a zqd mail", "<Bob@fax.quorvel>", Multipart({Text("x"), Attachment("j.zqd", "Z")}), u"Bob@fax.quorvel"},
    };
    for (const Case &c : cases) {
        listing.listed.clear();
        fs::path path = WriteMail(Mail("x-receiver: " + c.receivers + "\r\n", c.body));
        {
            CRSxMessage rsx(path.c_str(), &config, &reports, &listing, &status, mime);
            EXPECT_EQ(rsx.ProcessMessage(), kRsxDone) << c.what;
        }
        EXPECT_EQ(listing.listed, std::vector<std::u16string>{c.listed}) << c.what;
        fs::remove_all(OutDir());
        fs::create_directories(OutDir());
    }
}

TEST(RsxCharsetNames, OnlyCharsetNamesAreLookedUp)
{
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"utf-8", true}, {"ISO-2022-JP", true}, {"x-user_def{1}~", true}, {"", false}, {"a b", false},
        {"..\\Config", false}, {"a/b", false}, {std::string(40, 'a'), true}, {std::string(41, 'a'), false},
        {"caf\xC3\xA9", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsValidCharsetName(c.name), c.valid) << c.name;
}

}  // namespace
