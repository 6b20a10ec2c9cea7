// Black-box tests of what other accounts leave in the shared folders, through
// the running demo (zqmta, faxsim, the GSM simulator and the SMTP sink, as
// scripts/demo.sh starts them): in SinkDrop and in the storage of a result
// job in the in folder, links (to a private file, a folder, /dev/zero,
// nowhere), FIFOs, folders and hard links are never read into a job or a
// mail and never stall a thread: each is set aside with one log line, the
// mail dropped after them is answered, and the stop ends as always.
//
// Each test waits for what the processes publish (the answers in the sink,
// the entries renamed ".bad", faxsim's log), then stops the demo and waits
// for it to end.
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/unicode/utf8.h"
#include "tests/demo_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace demorig;
using velt::testing::CountOf;
using velt::testing::WaitFor;

// The secret another account must not get at: a root-only mail (which a link
// in SinkDrop would make a fax to its own number) and a key.
const std::string kPrivateMail = "x-receiver: <Eve.5550666@fax.quorvel>\r\nFrom: <eve@example.com>\r\n"
                                 "Subject: SECRET\r\n\r\nSECRET-TEXT\r\n";

// Kind - one kind of entry another account can leave, made at `at`. A file
// with a second name may be a file still being published: in SinkDrop it is
// left where it is (told of once) rather than renamed.
struct Kind {
    const char *what;
    std::function<void(const fs::path &at, const fs::path &outside)> make;
    bool leftInPlace = false;
};

std::vector<Kind> Kinds()
{
    return {
        {"link to a private file", [](const fs::path &at, const fs::path &o) { fs::create_symlink(o / "private", at); }},
        {"link to a folder", [](const fs::path &at, const fs::path &o) { fs::create_symlink(o, at); }},
        {"link to /dev/zero", [](const fs::path &at, const fs::path &) { fs::create_symlink("/dev/zero", at); }},
        {"dangling link", [](const fs::path &at, const fs::path &o) { fs::create_symlink(o / "none", at); }},
        {"FIFO", [](const fs::path &at, const fs::path &) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"folder", [](const fs::path &at, const fs::path &) { fs::create_directories(at); }},
        {"hard link", [](const fs::path &at, const fs::path &o) { fs::create_hard_link(o / "private", at); }, true},
    };
}

// SetAside - whether the entry at `path` is gone and renamed ".bad".
bool SetAside(const fs::path &path)
{
    std::error_code ec;
    return !fs::exists(fs::symlink_status(path, ec)) && fs::exists(fs::symlink_status(path.string() + ".bad", ec));
}

// AnyMailHolds - whether a message of the sink holds `text`.
bool AnyMailHolds(const fs::path &sink, const std::string &text) { return !MailHolding(sink, text).empty(); }

// The demo on a private folder, running, and a folder outside it with the
// private file.
class SharedFilesProcesses : public DemoTest {
protected:
    const fs::path outside = env.root() / "outside";

    void SetUp() override
    {
        fs::create_directories(outside);
        std::ofstream(outside / "private", std::ios::binary) << kPrivateMail;
        fs::permissions(outside / "private", fs::perms::owner_read | fs::perms::owner_write);
        Start();
    }

    static std::string FaxMail(const std::string &number, const std::string &subject)
    {
        return "x-receiver: <T." + number + "@fax.quorvel>\r\nFrom: <tester@example.com>\r\nSubject: " + subject +
               "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n";
    }

    // StopsAsAlways - the demo ends on SIGTERM (the wait is for its end, with
    // no ceiling of its own) and zqmta's threads all stopped.
    void StopsAsAlways()
    {
        EXPECT_EQ(run->End(SIGTERM), 143) << Read(log);
        run.reset();
        EXPECT_NE(ServiceLog().find("All threads stopped."), std::string::npos) << ServiceLog();
    }
};

// Every kind of entry under a mail file's name in SinkDrop, as ".eml" and as
// a POP3 file ".rsp": renamed ".bad" (a file with a second name: left in
// place) with one log line each, nothing of the
// private mail faxed or mailed; a mail dropped after them is faxed and
// answered; an entry whose ".bad" name is taken stays, told of once while
// later mail goes through; the stop ends as always.
TEST_F(SharedFilesProcesses, SinkDropEntriesThatAreNoMailAreSetAsideAndMailGoesOn)
{
    const fs::path drop = program / "SinkDrop";
    std::ofstream(drop / "stuck.eml.bad") << "an earlier bad mail";
    ASSERT_EQ(::mkfifo((drop / "stuck.eml").c_str(), 0600), 0);
    std::vector<fs::path> entries, left;
    int n = 0;
    for (const Kind &k : Kinds())
        for (const char *extension : {".eml", ".rsp"}) {
            fs::path entry = drop / ("kind" + std::to_string(n++) + extension);
            k.make(entry, outside);
            (k.leftInPlace ? left : entries).push_back(entry);
        }
    Drop("after", FaxMail("5550101", "after them"));

    EXPECT_TRUE(WaitFor([&] {
        return AnyMailHolds(sink, "Subject: Fax sent: after them") &&
               std::all_of(entries.begin(), entries.end(), SetAside);
    })) << Logs();
    // A later mail: the download thread took more passes over the FIFO left.
    Drop("later", FaxMail("5550102", "later still"));
    EXPECT_TRUE(WaitFor([&] { return AnyMailHolds(sink, "Subject: Fax sent: later still"); })) << Logs();
    StopsAsAlways();

    const std::string serviceLog = ServiceLog();
    for (const fs::path &entry : entries)
        EXPECT_EQ(CountOf(serviceLog, "[" + entry.string() + "] is "), 1) << entry << "\n" << serviceLog;
    for (const fs::path &entry : left) {
        // Both entries are names of one private file: three links in all.
        EXPECT_EQ(CountOf(serviceLog, "[" + entry.string() + "] is a file with 3 links, not a mail file: left in place"),
                  1)
            << entry << "\n" << serviceLog;
        EXPECT_TRUE(fs::exists(fs::symlink_status(entry)) && !fs::exists(fs::symlink_status(entry.string() + ".bad")));
    }
    EXPECT_EQ(CountOf(serviceLog, "[" + (drop / "stuck.eml").string() + "] is a FIFO, not a mail file: left in place"),
              1)
        << serviceLog;
    EXPECT_TRUE(fs::is_fifo(drop / "stuck.eml"));
    EXPECT_EQ(Read(demo / "faxsim.log").find("5550666"), std::string::npos) << Read(demo / "faxsim.log");
    EXPECT_FALSE(AnyMailHolds(sink, "SECRET"));
    EXPECT_EQ(Read(outside / "private"), kPrivateMail);
}

// Every kind of entry in place of a result job's body or attachment in the
// in folder: the job is renamed ".bad" with one log line and never mailed,
// nothing of the private file leaves, and the job written after them is
// mailed; the stop ends as always.
TEST_F(SharedFilesProcesses, JobStorageEntriesThatAreNoFileAreNeverMailed)
{
    // Jobs are made beside the in folder and moved in whole, spoiled.
    const fs::path scratch = program / "scratch";
    fs::create_directories(scratch);
    std::ofstream(scratch / "body.txt", std::ios::binary) << Utf16Text("Result");
    std::ofstream(scratch / "page.tif", std::ios::binary) << "TIFF";
    int jobs = 0;
    auto makeJob = [&](const std::string &subject, const std::function<void(const fs::path &storage)> &spoil) {
        const std::string name = "result" + std::to_string(++jobs);
        const fs::path made = scratch / (name + ".sfm"), placed = program / "in" / (name + ".sfm");
        WriteResultJob(made, subject, u"owner@example.com", scratch / "body.txt", {scratch / "page.tif"});
        spoil(scratch / (name + ".d"));
        EXPECT_TRUE(MoveFaxFrmtFile(made.c_str(), placed.c_str()));
        return placed;
    };
    std::vector<fs::path> spoiled;
    for (const Kind &k : Kinds()) {
        for (const char *stored : {"body.txt", "page.tif"})
            spoiled.push_back(makeJob(std::string("spoiled ") + k.what, [&](const fs::path &storage) {
                fs::remove(storage / stored);
                k.make(storage / stored, outside);
            }));
    }
    makeJob("written after them", [](const fs::path &) {});

    EXPECT_TRUE(WaitFor([&] {
        return AnyMailHolds(sink, "Subject: written after them") &&
               std::all_of(spoiled.begin(), spoiled.end(), SetAside);
    })) << Logs();
    StopsAsAlways();

    const std::string serviceLog = ServiceLog();
    for (const fs::path &job : spoiled)
        EXPECT_EQ(CountOf(serviceLog, "job [" + job.string() + "] stores "), 1) << job << "\n" << serviceLog;
    EXPECT_FALSE(AnyMailHolds(sink, "spoiled"));
    EXPECT_FALSE(AnyMailHolds(sink, "SECRET"));
    EXPECT_EQ(Read(outside / "private"), kPrivateMail);
}

// Commit records in SinkDrop that are none of the MTA's stop nothing and
// delete no mail: a FIFO under a record's name whose ".bad" name is taken is
// left, told of once; a whole record another user wrote beside a mail is
// set aside and the mail converted (acting on it would delete the mail
// unconverted). The mail beside it and the mail dropped after them are
// faxed and answered; the stop ends as always.
TEST_F(SharedFilesProcesses, CommitRecordsNoneOfOursStopNothingAndDeleteNoMail)
{
    const fs::path drop = program / "SinkDrop";
    const fs::path stuck = drop / "Z.rsa.cmt";
    std::ofstream(stuck.string() + ".bad") << "taken";
    ASSERT_EQ(::mkfifo(stuck.c_str(), 0660), 0);

    // Another user's record, whole, naming a draft of the MTA's form; then
    // the mail it stands beside.
    const fs::path record = drop / "victim.rsa.cmt";
    std::ofstream(record.string() + ".part") << (program / "out" / "0123456789ABCDEF0123456789ABCDEF.sf_").string()
                                             << "\nend\n";
    ASSERT_EQ(::chown((record.string() + ".part").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0)
        << "needs root";
    fs::rename(record.string() + ".part", record);
    std::ofstream(drop / "victim.rsa.part", std::ios::binary) << FaxMail("5550201", "beside a record");
    fs::rename(drop / "victim.rsa.part", drop / "victim.rsa");
    Drop("after", FaxMail("5550202", "after the records"));

    EXPECT_TRUE(WaitFor([&] {
        return AnyMailHolds(sink, "Subject: Fax sent: beside a record") &&
               AnyMailHolds(sink, "Subject: Fax sent: after the records");
    })) << Logs();
    StopsAsAlways();

    const std::string serviceLog = ServiceLog();
    EXPECT_EQ(CountOf(serviceLog, "[" + stuck.string() + "] is no commit record of this MTA and cannot be set aside"),
              1)
        << serviceLog;
    EXPECT_EQ(CountOf(serviceLog, "[" + record.string() + "] is no commit record of this MTA: renamed to .bad"), 1)
        << serviceLog;
    EXPECT_EQ(CountOf(serviceLog, "conversion stopped"), 0) << serviceLog;
    EXPECT_TRUE(fs::is_fifo(stuck));
    EXPECT_EQ(Read(stuck.string() + ".bad"), "taken");
    EXPECT_TRUE(fs::exists(record.string() + ".bad"));
}

}  // namespace
