// Black-box tests, through the running demo (scripts/demo.sh: zqmta, faxsim
// as a non-root member of the exchange group, the SMTP sink, the GSM
// simulator), that every mail, SMS and result job taken is answered or told
// of exactly once:
//
// AnsweredProcesses.ReceivedSmsRoutedToNoUserIsLoggedOnce: received SMS put
//   into the simulator's inbox while the users table is empty (the demo's
//   default) each get one line in smsin.csv (no recipient) and one line in
//   the service log, and no record is left behind.
// AnsweredProcesses.MailSetAsideAtIntakeAnswersItsSenderOnce: mails whose
//   TNEF the intake cannot read (a text part beside it, alone, or as a
//   "winmail.dat") are kept as ".bad" in the intake folder, each named by
//   one line, each sender answered once. (The MIME reader and the reader of
//   the "x-receiver" block refuse no content, only a failed read, which no
//   mail file on a sound disk gives: the TNEF converter is the route a
//   mail's content takes to this end.)
// AnsweredProcesses.AnswerMadeBeforeAStopIsNotMadeAgain: answers owed on a
//   full in (a small file system of its own); in recovers while the mails
//   cannot be ended (immutable, so the answer is made and marked but the
//   mail stays); SIGTERM and a restart: each sender answered once.
// AnsweredProcesses.ResultJobsOutsideTheirStorageAreSetAsideOnce: result
//   jobs of the fax server whose body or attachment path is absolute or
//   leaves the storage are renamed ".sfm.bad" with one line each; the good
//   job beside them is mailed once.
#include "tests/demo_rig.h"
#include "tests/e2e/small_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/fs.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace demorig;
using namespace demorig::flow;
using velt::testing::WaitFor;

// Lines - how many lines of `text` hold `part`.
int Lines(const std::string &text, const std::string &part)
{
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        n += line.find(part) != std::string::npos;
    return n;
}

// Named - the entries of `folder` (not below it) whose name ends in `ending`.
std::vector<fs::path> Named(const fs::path &folder, const std::string &ending)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            found.push_back(e.path());
    }
    return found;
}

// MailsTo - how many messages the sink took for the envelope recipient
// `address`.
int MailsTo(const fs::path &sink, const std::string &address)
{
    int n = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(sink, ec))
        n += e.path().extension() == ".env" && Lines(Read(e.path()), "RCPT TO:<" + address + ">") == 1;
    return n;
}

// SetImmutable - the immutable flag of `path` set or cleared (the kernel
// then refuses to rename or remove it); false when that was not done.
bool SetImmutable(const fs::path &path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

class AnsweredProcesses : public DemoTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "runs as root only: it makes a group and a user and acts as them";
    }

    fs::path Intake() const { return program / "SinkDrop" / "incoming"; }

    // MailFrom - a mail from `sender` for `receiver`, `body` its MIME part
    // (Content-Type onwards).
    static std::string MailFrom(const std::string &sender, const std::string &receiver, const std::string &subject,
                                const std::string &body)
    {
        return "x-receiver: <" + receiver + ">\r\nFrom: <" + sender + ">\r\nSubject: " + subject +
               "\r\nMIME-Version: 1.0\r\n" + body;
    }

    // AllReportsMailed - no result or report job waits in `in`.
    bool AllReportsMailed() const { return Named(program / "in", ".sfm").empty(); }
};

TEST_F(AnsweredProcesses, ReceivedSmsRoutedToNoUserIsLoggedOnce)
{
    constexpr int kSms = 6;
    Start();
    const fs::path inbox = demo / "sms-inbox", records = program / "data" / "smsreceived";
    const fs::path smsin = program / "logs" / "smsin.csv";
    std::vector<std::string> numbers;
    for (int k = 0; k < kSms; ++k) {
        numbers.push_back("+4477009001" + std::to_string(10 + k));
        const fs::path part = inbox / ("r" + std::to_string(k) + ".part");
        std::ofstream(part, std::ios::binary) << numbers.back() << "\nReceived text " << k << "\n";
        fs::rename(part, inbox / ("r" + std::to_string(k) + ".sms"));
    }
    const auto routedToNobody = [](const std::string &number) {
        return "the SMS received from [" + number + "] is logged, not reported: it is routed to no user";
    };
    ASSERT_TRUE(WaitFor([&] {
        const std::string log = ServiceLog(), csv = Read(smsin);
        for (const std::string &n : numbers)
            if (Lines(log, routedToNobody(n)) == 0 || Lines(csv, n) == 0)
                return false;
        return Named(inbox, ".sms").empty() && Named(records, "").empty();
    })) << Read(smsin) << ServiceLog();
    ASSERT_EQ(run->End(SIGTERM), 143);
    run.reset();

    const std::string log = ServiceLog(), csv = Read(smsin);
    for (const std::string &n : numbers) {
        EXPECT_EQ(Lines(csv, n), 1) << n << "\n" << csv;
        EXPECT_EQ(Lines(log, routedToNobody(n)), 1) << n;
    }
    // The header and one line per SMS: none lost, none twice.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), kSms + 1) << csv;
    EXPECT_TRUE(fs::is_directory(records)) << "no record folder: the check below would see nothing";
    EXPECT_TRUE(Named(records, "").empty()) << "a record of a received SMS left behind";
}

TEST_F(AnsweredProcesses, MailSetAsideAtIntakeAnswersItsSenderOnce)
{
    // Bytes that are no TNEF stream, in base64.
    const std::string noTnef = "Content-Transfer-Encoding: base64\r\n\r\nTm8gVE5FRiBzdHJlYW0gaGVyZS4=\r\n";
    struct Case {
        const char *name;
        std::string body;
    } cases[] = {
        {"text-and-tnef", "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain; "
                          "charset=us-ascii\r\n\r\nSee the attachment.\r\n--b1\r\nContent-Type: application/ms-tnef; "
                          "name=\"winmail.dat\"\r\n" + noTnef + "--b1--\r\n"},
        {"tnef-alone", "Content-Type: application/ms-tnef\r\n" + noTnef},
        {"winmail-dat", "Content-Type: application/octet-stream; name=\"winmail.dat\"\r\n" + noTnef},
    };
    Start();
    for (const Case &c : cases)
        Drop(c.name, MailFrom(std::string(c.name) + "@example.com", "T.5550123@fax.quorvel", c.name, c.body));
    // A good mail beside them goes its way.
    Drop("good", FaxMail("good beside tnef"));

    ASSERT_TRUE(WaitFor([&] {
        for (const Case &c : cases)
            if (MailsTo(sink, std::string(c.name) + "@example.com") == 0)
                return false;
        return MailsHolding(sink, FaxAnswer("good beside tnef")) == 1 && Named(Intake(), ".bad").size() == 3 &&
               AllReportsMailed();
    })) << ServiceLog();
    ASSERT_EQ(run->End(SIGTERM), 143);
    run.reset();

    const std::string log = ServiceLog();
    for (const Case &c : cases) {
        EXPECT_EQ(MailsTo(sink, std::string(c.name) + "@example.com"), 1) << c.name;
        EXPECT_EQ(Named(Intake(), std::string(c.name) + ".eml.bad").size() +
                      Named(Intake(), std::string(c.name) + ".bad").size(),
                  1u)
            << c.name;
    }
    for (const fs::path &bad : Named(Intake(), ".bad"))
        EXPECT_EQ(Lines(log, "kept as [" + bad.string() + "]"), 1) << bad << "\n" << log;
    EXPECT_EQ(MailsHolding(sink, FaxAnswer("good beside tnef")), 1);
    EXPECT_TRUE(Named(program / "SinkDrop", ".eml").empty());
    EXPECT_TRUE(Named(Intake(), ".rsa").empty());
    EXPECT_TRUE(Named(Intake(), ".ans").empty());
}

TEST_F(AnsweredProcesses, AnswerMadeBeforeAStopIsNotMadeAgain)
{
    constexpr int kMails = 4;
    e2e::SmallDisk in(program / "in", 256 * 1024);
    if (!in.why().empty())
        GTEST_SKIP() << in.why();
    // The intake on a file system of its own that takes the immutable flag.
    e2e::SmallDisk sinkDrop(program / "SinkDrop", 16 << 20);
    if (!sinkDrop.why().empty())
        GTEST_SKIP() << sinkDrop.why();
    Start();
    ASSERT_TRUE(in.Fill());
    // SMS mails without text: each ends with its sender answered, no job.
    const auto sender = [](int k) { return "owed-" + std::to_string(k) + "@example.com"; };
    const std::string noText =
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: application/pdf\r\n"
        "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\nPDF\r\n--b1--\r\n";
    for (int k = 0; k < kMails; ++k)
        Drop("owed" + std::to_string(k), MailFrom(sender(k), "07700900123@sms.quorvel", "owed", noText));

    // The answers are owed: every mail waits claimed; the pass stops at the
    // first, whose answer is marked "answering".
    ASSERT_TRUE(WaitFor([&] {
        return Named(program / "SinkDrop", ".eml").empty() && Named(Intake(), ".rsa").size() == size_t(kMails) &&
               Named(Intake(), ".ans").size() == 1 && Lines(ServiceLog(), "DloadThread: conversion stopped") == 1;
    })) << ServiceLog();
    std::vector<fs::path> mails = Named(Intake(), ".rsa");
    for (const fs::path &m : mails)
        ASSERT_TRUE(SetImmutable(m, true)) << m << ": " << std::strerror(errno);
    in.Free();

    // in takes files again: each answer is made, but no mail can be ended.
    ASSERT_TRUE(WaitFor([&] {
        for (int k = 0; k < kMails; ++k)
            if (MailsTo(sink, sender(k)) == 0)
                return false;
        const std::string log = ServiceLog();
        for (const fs::path &m : mails)
            if (Lines(log, "failed to delete input file[" + m.string() + "]") == 0)
                return false;
        return AllReportsMailed();
    })) << ServiceLog();
    ASSERT_EQ(run->End(SIGTERM), 143);
    run.reset();
    for (const fs::path &m : mails) {
        EXPECT_TRUE(fs::exists(m)) << m;
        ASSERT_TRUE(SetImmutable(m, false)) << m;
    }

    // The restart ends every mail without a second answer.
    Start();
    ASSERT_TRUE(WaitFor([&] {
        return Named(Intake(), ".rsa").empty() && Named(Intake(), ".ans").empty() && AllReportsMailed();
    })) << ServiceLog();
    ASSERT_EQ(run->End(SIGTERM), 143);
    run.reset();
    for (int k = 0; k < kMails; ++k)
        EXPECT_EQ(MailsTo(sink, sender(k)), 1) << sender(k);
    EXPECT_TRUE(Named(program / "SinkDrop", ".eml").empty());
    EXPECT_TRUE(Named(Intake(), ".bad").empty());
    // The full in is one outage of each pass, told as it starts and ends.
    const std::string log = ServiceLog();
    for (const char *line : {"DloadThread: conversion stopped", "DloadThread: conversion goes on",
                             "CReports: report mail stopped", "CReports: report mail goes on"})
        EXPECT_EQ(Lines(log, line), 1) << line;
}

TEST_F(AnsweredProcesses, ResultJobsOutsideTheirStorageAreSetAsideOnce)
{
    struct Case {
        const char *name;
        const char *element;   // "body" or "attachment"
        const char *path;      // what the job names as that file
    } cases[] = {
        {"absolute-body", "body", "/etc/passwd"},
        {"escaping-body", "body", "../../x"},
        {"absolute-attachment", "attachment", "/etc/passwd"},
        {"escaping-attachment", "attachment", "../../x"},
    };
    Start();
    ASSERT_FALSE(faxUser.empty()) << "the fax server's account could not be made";
    const fs::path home = env.root() / "faxhome", in = program / "in";
    fs::create_directories(home);
    auto make = [&](const std::string &name) {
        const fs::path body = home / (name + ".body.txt"), page = home / (name + ".tif");
        std::ofstream(body, std::ios::binary) << Utf16Text("Result of " + name);
        std::ofstream(page, std::ios::binary) << "TIFF of " << name;
        WriteResultJob(home / (name + ".sfm"), name, u"owner@example.com", body, {page});
        fs::remove(body);
        fs::remove(page);
        return home / (name + ".sfm");
    };
    make("good-result");
    for (const Case &c : cases) {
        const fs::path job = make(c.name);
        std::string xml = Read(job);
        const std::regex file(std::string("<") + c.element + " file=\"[^\"]*\"");
        ASSERT_TRUE(std::regex_search(xml, file)) << xml;
        xml = std::regex_replace(xml, file, std::string("<") + c.element + " file=\"" + c.path + "\"");
        std::ofstream(job, std::ios::binary | std::ios::trunc) << xml;
    }
    ASSERT_EQ(std::system(("chown -R " + faxUser + ": '" + home.string() + "'").c_str()), 0);
    // As the fax server: each storage first, then its job.
    ASSERT_EQ(faxAccount->Run([&] {
        for (const char *ext : {".d", ".sfm"})
            for (const fs::path &p : Named(home, ext))
                if (::rename(p.c_str(), (in / p.filename()).c_str()) != 0)
                    return errno;
        return 0;
    }),
              0);

    ASSERT_TRUE(WaitFor([&] {
        for (const Case &c : cases)
            if (!fs::exists(in / (std::string(c.name) + ".sfm.bad")))
                return false;
        return MailsHolding(sink, "Subject: good-result") == 1 && AllReportsMailed();
    })) << ServiceLog();
    ASSERT_EQ(run->End(SIGTERM), 143);
    run.reset();

    const std::string log = ServiceLog();
    for (const Case &c : cases) {
        const std::string job = (in / (std::string(c.name) + ".sfm")).string();
        EXPECT_EQ(Lines(log, "[" + job + "] is no result job that can be used"), 1) << c.name << "\n" << log;
        EXPECT_EQ(Lines(log, job), 1) << c.name << "\n" << log;
        EXPECT_FALSE(fs::exists(job)) << c.name;
        EXPECT_EQ(MailsHolding(sink, "Subject: " + std::string(c.name)), 0) << c.name;
    }
    EXPECT_EQ(MailsHolding(sink, "Subject: good-result"), 1);
}

}  // namespace
