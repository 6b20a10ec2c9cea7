// Black-box tests of mail from a hostile sender, through the running demo
// (zqmta, faxsim, the GSM simulator and the SMTP sink, as scripts/demo.sh
// starts them): a mail's sender names its own answer and nothing else, and
// a message names no fax recipient of its own.
//
// Each test drops mail into SinkDrop and waits for what the processes
// publish about every mail (the answers in the sink, the jobs set aside,
// the log lines that say nobody is answered), then reads the sink.
#include "tests/demo_rig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace demorig;
using velt::testing::CountOf;
using velt::testing::WaitFor;

// SinkMail - one message the sink took: its envelope and its data.
struct SinkMail {
    std::string envelope, data;
};

std::vector<SinkMail> SinkMails(const fs::path &folder)
{
    std::vector<SinkMail> mails;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".eml")
            mails.push_back({Read(fs::path(e.path()).replace_extension(".env")), Read(e.path())});
    return mails;
}

// Header - the header block of a message, its lines unfolded.
std::string Header(const std::string &data)
{
    std::string header = data.substr(0, data.find("\r\n\r\n") + 2);
    std::string unfolded;
    for (size_t i = 0; i < header.size(); ++i) {
        if (header.compare(i, 3, "\r\n ") == 0 || header.compare(i, 3, "\r\n\t") == 0)
            i += 1;
        else
            unfolded += header[i];
    }
    return unfolded;
}

// FieldValue - the value of the first field `name` of an unfolded header.
std::string FieldValue(const std::string &header, const std::string &name)
{
    const size_t at = header.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return header.compare(0, name.size() + 2, name + ": ") == 0
                   ? header.substr(name.size() + 2, header.find("\r\n") - name.size() - 2)
                   : "";
    const size_t begin = at + name.size() + 4;
    return header.substr(begin, header.find("\r\n", begin) - begin);
}

// RecipientsOf - the "RCPT TO" addresses of an envelope.
std::vector<std::string> RecipientsOf(const std::string &envelope)
{
    std::vector<std::string> out;
    for (size_t at = envelope.find("RCPT TO:<"); at != std::string::npos; at = envelope.find("RCPT TO:<", at + 1))
        out.push_back(envelope.substr(at + 9, envelope.find('>', at) - at - 9));
    return out;
}

size_t CountFiles(const fs::path &folder, const char *extension)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec))
        n += e.path().extension() == extension;
    return n;
}

// The demo on a private folder, running.
class HostileMailProcesses : public DemoTest {
protected:
    void SetUp() override { Start(); }
};

// The demo on a private folder, started by the test.
class HostileMailBeforeStart : public DemoTest {};

// Hostile senders, each sending a fax, an SMS and an SMS without text (which
// the gateway answers itself): every answer (fax result, SMS report, the
// refusal) goes to the sender's own address alone, or, when the sender gives
// none that is one address, to nobody, which the logs say. No answer carries
// a header of the sender's making.
TEST_F(HostileMailProcesses, EveryAnswerGoesToTheSendersOwnAddressOrToNobody)
{
    struct Sender {
        const char *what;
        std::string fields;    // the sender's header fields (CR LF ended)
        std::string address;   // the one address answered; "" for nobody
    };
    const Sender senders[] = {
        {"U+0001 between addresses in the name",
         "From: =?utf-8?Q?a=40evil.test=01victim1=40third.test=01victim2=40third.test?= <attacker@evil.test>\r\n",
         "attacker@evil.test"},
        {"U+0001 between addresses in the address", "From: <h2@evil.test\x01victim@third.test>\r\n", ""},
        {"U+0001 in an encoded address", "From: =?utf-8?Q?h3=40evil.test=01victim=40third.test?=\r\n", ""},
        {"CR LF in the decoded name (and subject)",
         "From: =?utf-8?Q?Eve=0D=0ABcc:_victim=40third.test=0D=0A?= <h4@evil.test>\r\n", "h4@evil.test"},
        {"a list in Sender", "Sender: h5@evil.test, victim@third.test\r\nFrom: <h5@evil.test>\r\n", ""},
        {"Reply-To of a third party", "From: <h6@evil.test>\r\nReply-To: victim@third.test\r\n", "h6@evil.test"},
        {"empty sender", "From: \r\n", ""},
        {"2,000-byte address", "From: <" + std::string(1990, 'v') + "@third.test>\r\n", ""},
        {"two angle addresses", "From: <h9@evil.test>,<victim@third.test>\r\n", ""},
    };
    const std::string subjectInjection = "=?utf-8?Q?=0D=0ABcc:_victim=40third.test?=";
    size_t nobody = 0;
    std::map<std::string, int> expected;   // answers per address
    for (size_t i = 0; i < std::size(senders); ++i) {
        const Sender &s = senders[i];
        const std::string n = std::to_string(i);
        const std::string head = s.fields + "MIME-Version: 1.0\r\n";
        const std::string text = "Content-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n";
        Drop("fax" + n, "x-receiver: <H.555010" + n + "@fax.quorvel>\r\n" + head + "Subject: H" + n + " fax " +
                            subjectInjection + "\r\n" + text);
        Drop("sms" + n, "x-receiver: <0770090010" + n + "@sms.quorvel>\r\n" + head + "Subject: H" + n + " sms " +
                            subjectInjection + "\r\n" + text);
        Drop("empty" + n, "x-receiver: <0770090020" + n + "@sms.quorvel>\r\n" + head + "Subject: H" + n +
                              " empty\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                              "Content-Type: application/pdf\r\nContent-Disposition: attachment; "
                              "filename=\"a.pdf\"\r\n\r\nPDF\r\n--b--\r\n");
        if (s.address.empty())
            ++nobody;
        else
            expected[s.address] = 3;
    }

    // Every mail's fate is published: each answer in the sink; for each
    // sender answered by nobody its fax result set aside (no recipient),
    // its refusal and its SMS report not made, each with a log line.
    const auto answered = [&] {
        std::map<std::string, int> seen;
        for (const SinkMail &m : SinkMails(sink))
            for (const std::string &r : RecipientsOf(m.envelope))
                ++seen[r];
        return seen;
    };
    EXPECT_TRUE(WaitFor([&] {
        return answered() == expected && CountFiles(program / "in/unprocessed", ".sfm") == nobody &&
               size_t(CountOf(Read(program / "logs/zqmta.csv"), "no address to answer, the sender is not told")) ==
                   nobody &&
               size_t(CountOf(Read(program / "ltmta.txt"), "No recipient for the report, not sent.")) == nobody;
    })) << Logs();

    for (const SinkMail &m : SinkMails(sink)) {
        const std::vector<std::string> to = RecipientsOf(m.envelope);
        ASSERT_EQ(to.size(), 1u) << m.envelope;
        // The sender's subject may stand in the answer's subject, as text
        // of that one field; nothing else of the sender's reaches a header.
        const std::string header = Header(m.data);
        EXPECT_EQ(FieldValue(header, "To"), to[0]) << header;
        std::string others = header;
        const size_t subject = others.find("Subject: ");
        if (subject != std::string::npos)
            others.erase(subject, others.find("\r\n", subject) - subject);
        EXPECT_EQ(others.find("third.test"), std::string::npos) << header;
        EXPECT_EQ(header.find("\r\nBcc"), std::string::npos) << header;
        EXPECT_EQ(m.envelope.find("third.test"), std::string::npos) << m.envelope;
    }
    EXPECT_EQ(answered(), expected);
}

// A message that brings its own "X-Receiver" fields, delivered by the mail
// server for one fax number, becomes one fax to that number: sinkdrop-
// deliver removes the message's fields (and says so), and the intake takes
// recipients only from the block in front of a drop file's first other
// field. The result of each fax goes back to its sender.
TEST_F(HostileMailProcesses, AMessageNamesNoFaxRecipientOfItsOwn)
{
    const std::string own = "X-Receiver: <+4990012345@fax.quorvel>\r\nFrom: <xr@example.com>\r\n"
                            "x-receiver:\r\n <+4990012346@fax.quorvel>\r\nSubject: XR1\r\n\r\nhello\r\n";
    const fs::path errors = env.root() / "deliver.txt";
    const std::string command = std::string(VELT_BUILD_DIR) + "/tools/sinkdrop-deliver -d '" +
                                (program / "SinkDrop").string() + "' -- +493011111@fax.quorvel 2>'" +
                                errors.string() + "'";
    FILE *in = popen(command.c_str(), "w");
    ASSERT_NE(in, nullptr);
    fwrite(own.data(), 1, own.size(), in);
    ASSERT_EQ(pclose(in), 0) << Read(errors);
    EXPECT_EQ(CountOf(Read(errors), "removed the message's own x-receiver field"), 2) << Read(errors);

    // A drop file another writer made: its own field further down.
    Drop("written", "x-receiver: <+493022222@fax.quorvel>\r\nFrom: <xr@example.com>\r\n"
                    "X-Receiver: <+4990054321@fax.quorvel>\r\nSubject: XR2\r\n\r\nhello\r\n");

    // Both faxes done (faxsim removes a job once all its results are
    // written) and both results mailed.
    EXPECT_TRUE(WaitFor([&] {
        const std::string faxsim = Read(demo / "faxsim.log");
        return faxsim.find("sent +493011111") != std::string::npos &&
               faxsim.find("sent +493022222") != std::string::npos && CountFiles(program / "out", ".sfm") == 0 &&
               !MailHolding(sink, "Subject: Fax sent: XR1").empty() &&
               !MailHolding(sink, "Subject: Fax sent: XR2").empty();
    })) << Logs();
    const std::string faxsim = Read(demo / "faxsim.log");
    EXPECT_EQ(CountOf(faxsim, "sent "), 2) << faxsim;
    EXPECT_EQ(faxsim.find("49900"), std::string::npos) << faxsim;
    EXPECT_EQ(CountOf(Read(program / "logs/zqmta.csv"), "x-receiver field of the message itself removed"), 1);
    for (const SinkMail &m : SinkMails(sink))
        EXPECT_EQ(RecipientsOf(m.envelope), std::vector<std::string>{"xr@example.com"}) << m.envelope;
}

// One sender's mail never holds up the rest: a multipart/mixed mail whose
// top header carries a Content-ID, in SinkDrop with a plain fax mail behind
// it when zqmta starts, is converted in the same pass as the plain one (both
// checked before the pass's end), with no outage logged; both are faxed and
// their results mailed to their senders.
TEST_F(HostileMailBeforeStart, AContentIdOnTheTopMultipartHoldsUpNoMail)
{
    fs::create_directories(program / "SinkDrop");
    Drop("cid", "x-receiver: <Cid.5550301@fax.quorvel>\r\nFrom: <cid@example.com>\r\nSubject: CID1\r\n"
                "MIME-Version: 1.0\r\nContent-ID: <top@example.com>\r\n"
                "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                "Content-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n--b\r\n"
                "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n"
                "PDF\r\n--b--\r\n");
    Drop("plain", "x-receiver: <Plain.5550302@fax.quorvel>\r\nFrom: <plain@example.com>\r\nSubject: CID2\r\n"
                  "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n");
    Start();

    EXPECT_TRUE(WaitFor([&] {
        return !MailHolding(sink, "Subject: Fax sent: CID1").empty() &&
               !MailHolding(sink, "Subject: Fax sent: CID2").empty();
    })) << Logs();
    const std::string serviceLog = Read(program / "logs/zqmta.csv");
    const size_t passEnd = serviceLog.find("DloadThread: finished processing");
    std::vector<size_t> checked;
    for (size_t at = serviceLog.find("DloadThread: checking["); at != std::string::npos;
         at = serviceLog.find("DloadThread: checking[", at + 1))
        checked.push_back(at);
    ASSERT_EQ(checked.size(), 2u) << serviceLog;
    EXPECT_LT(checked[1], passEnd) << serviceLog;
    EXPECT_EQ(CountOf(serviceLog, "conversion stopped"), 0) << serviceLog;
    EXPECT_EQ(RecipientsOf(MailHolding(sink, "Subject: Fax sent: CID1")), std::vector<std::string>{"cid@example.com"});
}

}  // namespace
