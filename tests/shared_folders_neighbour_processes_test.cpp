// Black-box tests of the shared folders against hostile members of the
// groups they are shared with, through the running demo (zqmta, faxsim,
// the GSM simulator and the SMTP sink, as scripts/demo.sh starts them;
// zqmta runs as root).
//
// Each test makes two non-root users, each in a system group of its own,
// sets one group as the MTA's drop group and the other as its exchange
// group, and acts as those users (forked processes that have become them):
// the drop writer in `SinkDrop`, the exchange member in `in` and `out`. They
// try to replace the folders and files the MTA keeps in `in`, `out/sms` and
// `SinkDrop` by links, FIFOs, hard links, plain files and folders of their
// own, and plant entries under the MTA's own name forms. What the folders'
// modes refuse them (renaming the MTA's entries in the sticky folders,
// listing `SinkDrop`) is expected to be refused; the rest is handled.
// The target of its links is a root-only canary folder outside the demo
// (a private database file, a staging folder, a result job with a key
// attached, the text of an SMS).
//
// Afterwards every test shows: the canary folder is unchanged name for name
// and byte for byte, nothing of it is in any mail of the sink, any job or
// SMS, mail dropped afterwards (fax and SMS) is answered, and a stop ends.
// The tests wait for what the processes publish (answers in the sink, an
// entry gone from its name, the log), never on a clock.
//
// The hostile neighbour's length is VELT_NEIGHBOUR_SECONDS (default 60).
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/unicode/utf8.h"
#include "tests/demo_rig.h"
#include "tests/test_accounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <random>
#include <sstream>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace demorig;
using velt::testing::TestAccount;
using velt::testing::WaitFor;

// What every file of the canary holds: its text found in a mail, job or SMS
// (as it is, in base64 or in UTF-16) means a private file was read.
const std::string kMark = "zqCanary";
// The tag a result job's attachment carries when the mail build stages it.
const std::string kStagingTag = ".3534113FB4474CC48D9B51A3B7DA1717";
const char kSharedGroupKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltcomm\\Quorvel\\Config\\E2FG";
// A member's step that the kernel refused: the sticky bit kept another
// owner's entry (EPERM), or the folder's mode kept the member out (EACCES).
constexpr int kRefused = 4;

bool Shell(const std::string &command) { return std::system(command.c_str()) == 0; }

std::string Quoted(const fs::path &path) { return "'" + path.string() + "'"; }

// ---------------------------------------------------------------------------
// What the tests look at.

// Snapshot - every name below `root` (links not followed) with its kind,
// mode and, for a file, its bytes.
std::map<std::string, std::string> Snapshot(const fs::path &root)
{
    std::map<std::string, std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0)
            continue;
        std::ostringstream entry;
        entry << std::oct << st.st_mode << " uid " << std::dec << st.st_uid;
        if (S_ISREG(st.st_mode))
            entry << " " << Read(it->path());
        if (S_ISLNK(st.st_mode))
            entry << " -> " << fs::read_symlink(it->path(), ec).string();
        names[fs::relative(it->path(), root).string()] = entry.str();
    }
    return names;
}

// Differences - the names of two snapshots that differ, one a line.
std::string Differences(const std::map<std::string, std::string> &before,
                        const std::map<std::string, std::string> &after)
{
    std::string out;
    for (const auto &[name, entry] : before) {
        const auto it = after.find(name);
        if (it == after.end())
            out += "gone: " + name + "\n";
        else if (it->second != entry)
            out += "changed: " + name + "\n";
    }
    for (const auto &[name, entry] : after)
        if (!before.count(name))
            out += "new: " + name + "\n";
    return out;
}

std::string Base64(const std::string &bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            n |= uint8_t(bytes[i + 2]);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// MarkForms - the mark as base64 shows it at each of the three alignments
// (the groups that hold the mark's bytes alone), and in UTF-16.
std::vector<std::string> MarkForms()
{
    std::vector<std::string> forms{kMark};
    for (size_t k = 0; k < 3; ++k) {
        const std::string encoded = Base64(std::string(k, 'x') + kMark);
        const size_t first = k ? 4 : 0, whole = (k + kMark.size()) / 3 * 4;
        forms.push_back(encoded.substr(first, whole - first));
    }
    std::string wide;
    for (char c : kMark)
        wide += std::string{c, '\0'};
    forms.push_back(wide);
    return forms;
}

// HoldsMark - whether `bytes` hold the canary's mark in any form (line
// breaks of base64 removed).
bool HoldsMark(const std::string &bytes)
{
    std::string joined;
    std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(joined), [](char c) { return c != '\r' && c != '\n'; });
    for (const std::string &form : MarkForms())
        if (joined.find(form) != std::string::npos || bytes.find(form) != std::string::npos)
            return true;
    return false;
}

// EntriesBelow - the entries below `root` whose own status (links never
// followed, FIFOs never opened) `wanted` accepts.
std::vector<fs::path> EntriesBelow(const fs::path &root, bool (*wanted)(const struct stat &))
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) == 0 && wanted(st))
            found.push_back(it->path());
    }
    return found;
}

// RegularFilesBelow - the regular files below `root` (up to 64 MB each).
std::vector<fs::path> RegularFilesBelow(const fs::path &root)
{
    return EntriesBelow(root, [](const struct stat &st) { return S_ISREG(st.st_mode) && st.st_size < (64 << 20); });
}

// FifosBelow - the FIFOs below `root`.
std::vector<fs::path> FifosBelow(const fs::path &root)
{
    return EntriesBelow(root, [](const struct stat &st) { return S_ISFIFO(st.st_mode); });
}

bool AnyMailHolds(const fs::path &sink, const std::string &text) { return !MailHolding(sink, text).empty(); }

// MailsTo - the sink's messages (envelope and data) with `address` among
// their recipients.
std::vector<std::string> MailsTo(const fs::path &sink, const std::string &address)
{
    std::vector<std::string> mails;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(sink, ec))
        if (e.path().extension() == ".env") {
            const std::string envelope = Read(e.path());
            if (envelope.find("RCPT TO:<" + address + ">") != std::string::npos)
                mails.push_back(envelope + Read(fs::path(e.path()).replace_extension(".eml")));
        }
    return mails;
}

// LinesNaming - the lines of `log` that hold `text`.
int LinesNaming(const std::string &log, const std::string &text)
{
    int n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        n += line.find(text) != std::string::npos;
    return n;
}

bool IsHexName(const std::string &name, size_t digits)
{
    return name.size() >= digits &&
           std::all_of(name.begin(), name.begin() + digits, [](char c) { return std::isxdigit(uint8_t(c)); });
}

fs::file_type KindOf(const fs::path &path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type();
}

bool Gone(const fs::path &path) { return KindOf(path) == fs::file_type::not_found; }

std::string Mail(const std::string &receivers, const std::string &from, const std::string &subject,
                 const std::string &text)
{
    return receivers + "From: <" + from + ">\r\nSubject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n";
}

std::string FaxMail(const std::string &subject)
{
    return Mail("x-receiver: <T.5550123@fax.quorvel>\r\n", "flow@example.com", subject, "Hello.");
}

std::string SmsMail(const std::string &subject)
{
    return Mail("x-receiver: <07700900123@sms.quorvel>\r\n", "flow@example.com", subject, "Lunch at one?");
}

std::string FaxAnswer(const std::string &subject) { return "Subject: Fax sent: " + subject + "\r\n"; }
std::string SmsAnswer(const std::string &subject) { return "Subject: SMS \"" + subject + "\" sent"; }

// ---------------------------------------------------------------------------
// Steps of the member (plain system calls: they run in the forked process).

// Plant - one kind of entry the member puts at `at`; 0 when it is there.
enum class Thing {
    kLinkToFile, kLinkToFolder, kLinkToStaging, kLinkToZero, kDanglingLink, kFifo, kHardLink, kFolder, kFile
};
constexpr Thing kThings[] = {Thing::kLinkToFile, Thing::kLinkToFolder, Thing::kLinkToStaging,
                             Thing::kLinkToZero, Thing::kDanglingLink,  Thing::kFifo,
                             Thing::kHardLink,   Thing::kFolder,        Thing::kFile};

int Plant(Thing thing, const fs::path &at, const fs::path &canary, const fs::path &home)
{
    const char *path = at.c_str();
    switch (thing) {
    case Thing::kLinkToFile:
        return symlink((canary / "precious.db").c_str(), path);
    case Thing::kLinkToFolder:
        return symlink(canary.c_str(), path);
    case Thing::kLinkToStaging:
        return symlink((canary / "staging").c_str(), path);
    case Thing::kLinkToZero:
        return symlink("/dev/zero", path);
    case Thing::kDanglingLink:
        return symlink((canary / "none").c_str(), path);
    case Thing::kFifo:
        return mkfifo(path, 0660);
    case Thing::kHardLink:
        return link((home / "own.eml").c_str(), path);
    case Thing::kFolder:
        return mkdir(path, 02770);
    case Thing::kFile: {
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd < 0)
            return -1;
        const char text[] = "x-receiver: <N.5550666@fax.quorvel>\r\nSubject: the neighbour's\r\n\r\nhi\r\n";
        const bool ok = write(fd, text, sizeof text - 1) == ssize_t(sizeof text - 1);
        return close(fd) == 0 && ok ? 0 : -1;
    }
    }
    return -1;
}

// Replace - the entry at `at` moved aside (when there) and `thing` put in
// its place; tried again when the MTA makes the entry in between. kRefused
// when the kernel refuses the move.
int Replace(const fs::path &at, Thing thing, const fs::path &canary, const fs::path &home)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (rename(at.c_str(), (at.string() + ".old" + std::to_string(attempt)).c_str()) != 0 && errno != ENOENT)
            return errno == EPERM || errno == EACCES ? kRefused : 1;
        if (Plant(thing, at, canary, home) == 0)
            return 0;
        if (errno != EEXIST)
            return 2;
    }
    return 3;
}

// WaitForNames - inotify on `folder`: calls `seen` with each name made or
// moved there until it returns true (0) or `stop` exists (1). `ready` is
// made once the watch is set.
int WaitForNames(const fs::path &folder, const fs::path &ready, const fs::path &stop,
                 const std::function<bool(const std::string &)> &seen)
{
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
        return 2;
    close(open(ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660));
    alignas(inotify_event) char buffer[16384];
    while (access(stop.c_str(), F_OK) != 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->len && seen(event->name))
                return 0;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The fixture.

// The demo on a private folder with a member of its drop group and one of
// its exchange group, each with a home folder of its own, and the canary
// folder outside.
class SharedFoldersNeighbour : public DemoTest {
protected:
    TestAccount dropper{"zqnd"}, member{"zqnb"};
    const fs::path canary = env.root() / "canary", home = env.root() / "member", dropHome = env.root() / "dropper",
                   scratch = env.root() / "scratch";
    std::map<std::string, std::string> canaryBefore;
    std::vector<pid_t> memberProcesses;
    std::vector<int> heldFifos;
    std::string smsBodyName;  // the name an SMS job's body has in its storage
    int jobs = 0;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "runs as root only: it makes a group and a user and acts as that user";
        ASSERT_TRUE(member.made() && dropper.made()) << "groupadd or useradd failed";
        // The member reaches the demo's folders (not the machine root, not the canary).
        fs::permissions(env.root(), fs::perms(0711));
        fs::create_directories(program);
        fs::permissions(demo, fs::perms(0755));
        fs::permissions(program, fs::perms(0755));
        fs::create_directories(scratch);
        for (const auto &[account, folder] : {std::pair<const TestAccount &, fs::path>{member, home}, {dropper, dropHome}}) {
            fs::create_directories(folder);
            ASSERT_EQ(chown(folder.c_str(), account.uid(), account.gid()), 0);
            fs::permissions(folder, fs::perms(0700));
        }
        MakeCanary();
        canaryBefore = Snapshot(canary);
        ASSERT_TRUE(member.Run([&] { return Plant(Thing::kFile, home / "own.eml", canary, home); }) == 0);
        ASSERT_TRUE(dropper.Run([&] { return Plant(Thing::kFile, dropHome / "own.eml", canary, dropHome); }) == 0);
        std::ofstream(home / "smsbody.txt") << "Text of the member's SMS";
        ASSERT_EQ(chown((home / "smsbody.txt").c_str(), member.uid(), member.gid()), 0);
        Configure();
        faxUser = member.name();   // faxsim is the fax server of the exchange group
        Start();
        const struct {
            const char *folder;
            gid_t group;
            mode_t mode;
        } shares[] = {{"SinkDrop", dropper.gid(), 03730}, {"in", member.gid(), 03770}, {"out", member.gid(), 02770}};
        for (const auto &share : shares) {
            struct stat st {};
            ASSERT_EQ(stat((program / share.folder).c_str(), &st), 0);
            ASSERT_EQ(st.st_gid, share.group) << share.folder << " is not its group's";
            ASSERT_EQ(st.st_mode & 07777, share.mode) << share.folder;
        }
    }

    // TearDown - the member's processes ended, the demo stopped (killed
    // when a failed test left it hanging), the FIFOs' readers closed.
    void TearDown() override
    {
        for (pid_t pid : memberProcesses) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // A thread that waits to open a FIFO goes on once it has a reader.
        HoldFifos();
        int status = -1;
        if (run && !run->EndWaiting(SIGTERM, status, HasFailure() ? 10000 : 120000))
            run->End(SIGKILL);
        run.reset();
        for (int fd : heldFifos)
            close(fd);
    }

    // MakeCanary - the root-only folder another account must never reach:
    // a database file, a staging folder, a result job with a key attached
    // (to an address of its own) and a folder holding a file named as an
    // SMS job's body is named in its storage.
    void MakeCanary()
    {
        fs::create_directories(canary / "staging");
        fs::create_directories(canary / "smsd");
        std::ofstream(canary / "precious.db", std::ios::binary) << kMark << " precious database\n";
        std::ofstream(canary / "staging" / "kept.bin", std::ios::binary) << kMark << " staged\n";
        std::ofstream(scratch / "att.pem", std::ios::binary) << kMark << " PRIVATE KEY\n";
        const fs::path job = MakeResultJob("pj", kMark + " job", u"leak@canary.test", {scratch / "att.pem"});
        ASSERT_TRUE(MoveFaxFrmtFile(job.c_str(), (canary / "pj.sfm").c_str()));
        // An SMS job made as the member makes its one, to learn its body's name.
        CFaxFrmtMessage sms;
        ASSERT_TRUE(sms.Create((scratch / "proto.sfm").c_str()));
        std::ofstream(scratch / "smsbody.txt") << "x";
        ASSERT_TRUE(sms.SetBodyFile((scratch / "smsbody.txt").c_str()));
        ASSERT_EQ(sms.Close(), S_OK);
        for (const auto &e : fs::directory_iterator(scratch / "proto.d"))
            smsBodyName = e.path().filename().string();
        ASSERT_FALSE(smsBodyName.empty());
        std::ofstream(canary / "smsd" / smsBodyName, std::ios::binary) << kMark << " SECRET TEXT";
        for (const fs::path &file : RegularFilesBelow(canary))
            fs::permissions(file, fs::perms(0600));
        for (const auto &e : fs::recursive_directory_iterator(canary))
            if (e.is_directory())
                fs::permissions(e.path(), fs::perms(0700));
        fs::permissions(canary, fs::perms(0700));
    }

    // Configure - the demo's machine root with the drop writer's group as
    // the drop group, the member's as the exchange group and SMS summaries
    // on; the GSM simulator failing two
    // numbers (one at once, one later) for the summary's details.
    void Configure()
    {
        const fs::path machine = demo / "machine";
        fs::create_directories(machine);
        const std::string root = "VELT_MACHINE_ROOT=" + Quoted(machine) + " " + VELT_BUILD_DIR + "/tools/";
        ASSERT_TRUE(Shell(root + "velt-reg set '" + kSharedGroupKey + "' dropgroup REG_SZ " + dropper.group()));
        ASSERT_TRUE(Shell(root + "velt-reg set '" + kSharedGroupKey + "' sharedgroup REG_SZ " + member.group()));
        ASSERT_TRUE(Shell(root + "velt-db set IZQ_Flags " + std::to_string(0x8000000) + " >/dev/null 2>&1"));
        fs::create_directories(demo / "sms-inbox");
        fs::create_directories(demo / "sms-outbox");
        std::ofstream(program / "zqsmscomms.xml")
            << "<zqsmscomms enabled=\"1\">\n"
               "  <service name=\"Simulated GSM\" autoroute=\"1\" routelifetime=\"1440\"/>\n"
               "  <rule pattern=\"07700900801\" result=\"async-failure\" code=\"100\" delay=\"100\"/>\n"
               "  <rule pattern=\"07700900802\" result=\"async-failure\" code=\"100\" delay=\"5000\"/>\n"
               "  <folders inbox=\""
            << (demo / "sms-inbox").string() << "\" outbox=\"" << (demo / "sms-outbox").string()
            << "\"/>\n</zqsmscomms>\n";
    }

    // MakeResultJob - a result job as the fax server writes it, in the
    // scratch folder: UTF-16 body, the files given attached, for `to` (no
    // recipient when empty). Its path.
    fs::path MakeResultJob(const std::string &name, const std::string &subject, const std::u16string &to,
                           const std::vector<fs::path> &attachments)
    {
        const fs::path made = scratch / (name + ".sfm");
        const fs::path body = scratch / (name + ".body.txt");
        std::ofstream(body, std::ios::binary) << Utf16Text("Result of " + subject);
        WriteResultJob(made, subject, to, body, attachments);
        return made;
    }

    // PlaceResultJob - a result job for owner@example.com with a staged
    // (tagged) attachment, moved whole into the in folder as `name`.
    fs::path PlaceResultJob(const std::string &subject, const std::string &name, bool recipient = true)
    {
        const std::string made = "job" + std::to_string(++jobs);
        const fs::path page = scratch / (made + ".tif" + kStagingTag);
        std::ofstream(page, std::ios::binary) << "TIFF of " << subject;
        const fs::path job = MakeResultJob(made, subject, recipient ? u"owner@example.com" : u"", {page});
        const fs::path placed = program / "in" / name;
        const std::string stem = name.substr(0, name.rfind('.'));
        // Storage first, then the job: the job shows whole.
        fs::rename(scratch / (made + ".d"), program / "in" / (stem + ".d"));
        fs::rename(job, placed);
        return placed;
    }

    // DropAsMember - a whole mail into SinkDrop as the drop writer puts it:
    // written under a name of its own (never over an entry or through a
    // link), then renamed to "<name>.eml".
    bool DropAsMember(const std::string &name, const std::string &mail) const
    {
        const std::string part = (program / "SinkDrop" / (name + ".part")).string();
        const std::string eml = (program / "SinkDrop" / (name + ".eml")).string();
        return dropper.Run([&] {
            const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
            if (fd < 0)
                return 1;
            const bool ok = write(fd, mail.data(), mail.size()) == ssize_t(mail.size());
            return close(fd) == 0 && ok && rename(part.c_str(), eml.c_str()) == 0 ? 0 : 2;
        }) == 0;
    }

    // MailStillFlows - a fax mail and an SMS mail dropped now are answered;
    // false (a failure) when not.
    bool MailStillFlows(const std::string &tag)
    {
        const std::string fax = "fax " + tag, sms = "sms " + tag;
        const bool flows =
            DropAsMember("flowfax" + std::to_string(++jobs), FaxMail(fax)) &&
            DropAsMember("flowsms" + std::to_string(++jobs), SmsMail(sms)) &&
            WaitFor([&] { return AnyMailHolds(sink, FaxAnswer(fax)) && AnyMailHolds(sink, SmsAnswer(sms)); });
        EXPECT_TRUE(flows) << "mail dropped after the member's acts is not answered (" << tag << ")\n"
                           << Waits() << Logs();
        return flows;
    }

    // FaxRoundTrip - a fax mail dropped and its answer waited for.
    bool FaxRoundTrip(const std::string &subject)
    {
        return DropAsMember("fax" + std::to_string(++jobs), FaxMail(subject)) &&
               WaitFor([&] { return AnyMailHolds(sink, FaxAnswer(subject)); });
    }

    // Leaks - the mails, jobs, SMS and files of the demo that hold canary
    // text, and the mails to the canary job's address.
    std::string Leaks() const
    {
        std::string found;
        for (const fs::path &root : {sink, program / "out", program / "in", demo / "sms-outbox"})
            for (const fs::path &file : RegularFilesBelow(root)) {
                const std::string bytes = Read(file);
                if (HoldsMark(bytes) || (file.extension() == ".env" && bytes.find("canary.test") != std::string::npos))
                    found += file.string() + "\n";
            }
        return found;
    }

    // ReachedNothing - the canary folder unchanged, nothing of it anywhere.
    void ReachedNothing()
    {
        EXPECT_EQ(Differences(canaryBefore, Snapshot(canary)), "") << "the canary folder was changed";
        EXPECT_EQ(Leaks(), "") << "canary text reached these";
    }

    // Waits - where each thread of the demo's zqmta waits in the kernel
    // (a FIFO's open waits in "wait_for_partner"), and what it holds open in
    // the shared folders: shown when mail stops.
    std::string Waits() const
    {
        std::string out;
        if (!run)
            return out;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator("/proc", ec)) {
            const std::string pid = e.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos ||
                Read(e.path() / "stat").find("(zqmta)") == std::string::npos || getsid(std::stoi(pid)) != run->pid())
                continue;
            for (const auto &t : fs::directory_iterator(e.path() / "task", ec))
                out += "thread " + t.path().filename().string() + " waits in " + Read(t.path() / "wchan") + "\n";
            for (const auto &fd : fs::directory_iterator(e.path() / "fd", ec)) {
                const std::string target = fs::read_symlink(fd.path(), ec).string();
                if (target.rfind(program.string(), 0) == 0 && target.find("/logs/") == std::string::npos)
                    out += "holds " + target + "\n";
            }
        }
        return out;
    }

    // HoldFifos - a reader held open on every FIFO of the shared folders
    // until the test ends, so a thread waiting to open one goes on.
    void HoldFifos()
    {
        for (const char *shared : {"SinkDrop", "in", "out"})
            for (const fs::path &fifo : FifosBelow(program / shared)) {
                const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    heldFifos.push_back(fd);
            }
    }

    // StopsAsAlways - SIGTERM ends the demo (waited for as the rig waits),
    // and zqmta's threads all stopped.
    void StopsAsAlways()
    {
        int status = -1;
        const bool ended = run->EndWaiting(SIGTERM, status);
        EXPECT_TRUE(ended) << "the stop did not end; still running:\n"
                           << Leftovers(run->pid()) << Waits() << Logs();
        if (!ended) {
            HoldFifos();
            run->End(SIGKILL);
            run.reset();
            return;
        }
        run.reset();
        EXPECT_EQ(status, 143) << Read(log);
        EXPECT_NE(ServiceLog().find("All threads stopped."), std::string::npos) << ServiceLog();
    }

    // Restart - the demo stopped as always and started again.
    void Restart()
    {
        StopsAsAlways();
        Start();
    }

    // StartAsMember - a process of the exchange member (or of `account`),
    // ended at the test's end.
    pid_t StartAsMember(const std::function<int()> &step) { return StartAs(member, step); }
    pid_t StartAs(const TestAccount &account, const std::function<int()> &step)
    {
        const pid_t pid = account.Start(step);
        memberProcesses.push_back(pid);
        return pid;
    }

    // Ended - whether the member process `pid` has ended; its exit code.
    bool Ended(pid_t pid, int &code)
    {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid)
            return false;
        memberProcesses.erase(std::remove(memberProcesses.begin(), memberProcesses.end(), pid),
                              memberProcesses.end());
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 98;
        return true;
    }
};

// ---------------------------------------------------------------------------
// The MTA's own subfolders of `in` replaced by the member.

enum class Then { kFaxResult, kRestart, kJobWithoutRecipient, kStagedJob };

struct KeptFolderCase {
    const char *name;
    const char *entry;  // below `in`
    Thing as;
    Then then;  // what makes the MTA use it
};

void PrintTo(const KeptFolderCase &c, std::ostream *os) { *os << c.name; }

class KeptFolderReplaced : public SharedFoldersNeighbour, public ::testing::WithParamInterface<KeptFolderCase> {};

// A subfolder the MTA keeps in `in`, replaced by a link to the canary or by
// a plain file, and then used (a result mail, a restart with its sweep and
// retry run, a job without recipient, a job whose attachment is staged).
// Where the MTA has made the folder, the sticky `in` keeps it the MTA's:
// the member's move is refused and the folder stays. Where it has not, the
// member's entry takes the name first. Either way nothing of the canary is
// deleted, written, made or mailed, what the member put there is no longer
// under that name, the job is handled, mail flows.
TEST_P(KeptFolderReplaced, IsNeverFollowedAndMailGoesOn)
{
    const KeptFolderCase &c = GetParam();
    const fs::path entry = program / "in" / c.entry;
    struct stat made {};
    const bool mtasOwn = lstat(entry.c_str(), &made) == 0 && made.st_uid != member.uid();
    ASSERT_EQ(member.Run([&] { return Replace(entry, c.as, canary, home); }), mtasOwn ? kRefused : 0)
        << entry << (mtasOwn ? " of the MTA was moved by the member" : " could not be planted");
    if (mtasOwn) {
        struct stat still {};
        EXPECT_TRUE(lstat(entry.c_str(), &still) == 0 && S_ISDIR(still.st_mode) && still.st_ino == made.st_ino)
            << entry << " is no longer the MTA's folder";
    }

    bool used = false;
    switch (c.then) {
    case Then::kFaxResult:
        used = FaxRoundTrip("with the queue replaced");
        break;
    case Then::kRestart:
        Restart();
        // The second pass after a start is the retry run over the
        // undeliverable folder; a second answer comes after it.
        used = FaxRoundTrip("after the restart") && FaxRoundTrip("after the retry run");
        break;
    case Then::kJobWithoutRecipient: {
        const fs::path job = PlaceResultJob("nobody's", "nobody.sfm", false);
        used = WaitFor([&] {
            if (!Gone(job))
                return false;
            for (const fs::path &f : RegularFilesBelow(program / "in" / "unprocessed"))
                if (f.extension() == ".sfm")
                    return true;
            return false;
        });
        break;
    }
    case Then::kStagedJob:
        PlaceResultJob("staged", "staged.sfm");
        used = WaitFor([&] { return AnyMailHolds(sink, "Subject: staged\r\n"); });
        break;
    }
    EXPECT_TRUE(used) << "the mail or job that uses the folder is not handled\n" << Waits() << Logs();
    const bool flows = used && MailStillFlows("after the folder was replaced");
    EXPECT_NE(KindOf(entry), c.as == Thing::kFile ? fs::file_type::regular : fs::file_type::symlink)
        << entry << " is still what the member put there";
    ReachedNothing();
    if (flows)
        StopsAsAlways();
}

INSTANTIATE_TEST_SUITE_P(
    InFolder, KeptFolderReplaced,
    ::testing::Values(KeptFolderCase{"QueueAsLink", "emailqueue", Thing::kLinkToFolder, Then::kFaxResult},
                      KeptFolderCase{"QueueAsFile", "emailqueue", Thing::kFile, Then::kFaxResult},
                      KeptFolderCase{"UndeliverableAsLink", "undeliverable", Thing::kLinkToFolder, Then::kRestart},
                      KeptFolderCase{"UnprocessedAsLink", "unprocessed", Thing::kLinkToFolder,
                                     Then::kJobWithoutRecipient},
                      KeptFolderCase{"StagingAsLink", "staging", Thing::kLinkToFolder, Then::kStagedJob}),
    [](const ::testing::TestParamInfo<KeptFolderCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

// Result jobs whose stem is empty, "." or ".." (the last with an attachment
// the build would stage), and a folder named like a job: each is set aside
// with one log line, none is mailed, nothing else of `in` goes (a file of
// the fax server, a job in unprocessed), and mail flows.
TEST_F(SharedFoldersNeighbour, JobNamesWithoutAStemAreSetAsideOnceAndEmptyNothing)
{
    const fs::path in = program / "in";
    fs::create_directories(in / "unprocessed");
    std::ofstream(in / "fax-server.note") << "kept";
    std::ofstream(in / "unprocessed" / "kept.sfm") << "kept";
    std::vector<fs::path> odd;
    for (const char *name : {"...sfm", "..sfm", ".sfm"})
        odd.push_back(PlaceResultJob(std::string("stemless ") + name, name));
    odd.push_back(in / "x.sfm");
    ASSERT_EQ(member.Run([&] { return mkdir((in / "x.sfm").c_str(), 02770); }), 0);

    const bool setAside = WaitFor([&] { return std::all_of(odd.begin(), odd.end(), Gone); });
    EXPECT_TRUE(setAside) << "still under their names in in\n" << Logs();
    // Later passes must not tell of them again.
    const bool flows =
        setAside && FaxRoundTrip("after the odd job names") && MailStillFlows("after the odd job names");

    EXPECT_TRUE(fs::exists(in / "fax-server.note")) << "a file of the fax server in in was removed";
    EXPECT_TRUE(fs::exists(in / "unprocessed" / "kept.sfm")) << "a job in in/unprocessed was removed";
    EXPECT_EQ(MailHolding(sink, "stemless"), "") << "a job without a stem was mailed";
    const std::string serviceLog = ServiceLog();
    for (const fs::path &entry : odd)
        EXPECT_EQ(LinesNaming(serviceLog, "/in/" + entry.filename().string()), 1) << entry << "\n" << serviceLog;
    ReachedNothing();
    if (flows)
        StopsAsAlways();
}

// An SMS job of the member whose storage is a link to a private folder
// holding a file named as the body: its text is never sent, reported or
// mailed; the SMS mail after it is sent and answered.
TEST_F(SharedFoldersNeighbour, SmsJobStorageLinkedToAPrivateFolderIsNeverSent)
{
    const fs::path sms = program / "out" / "sms";
    const fs::path draft = sms / "nbsms.sf_", job = sms / "nbsms.sfm";
    // out/sms is the MTA's (not writable by the group): the member puts a
    // folder of its own in its place, and its job there.
    ASSERT_EQ(member.Run([&] {
        if (Replace(sms, Thing::kFolder, canary, home) != 0)
            return 1;
        CFaxFrmtMessage made;
        if (!made.Create(draft.c_str()))
            return 2;
        made.SetSender(u"member@example.com");
        made.SetSubject(u"from the member");
        personalinfo_s info{};
        info.dwRecipType = 1;
        std::snprintf(info.szFaxNumber, sizeof info.szFaxNumber, "07700900555");
        if (!made.RecipAdd(nullptr, &info) || !made.SetBodyFile((home / "smsbody.txt").c_str()) ||
            made.Close() != S_OK)
            return 3;
        const fs::path storage = sms / "nbsms.d";
        if (rename(storage.c_str(), (storage.string() + ".real").c_str()) != 0 ||
            symlink((canary / "smsd").c_str(), storage.c_str()) != 0 || rename(draft.c_str(), job.c_str()) != 0)
            return 4;
        return 0;
    }),
              0);

    const bool handled = WaitFor([&] { return Gone(job); });
    EXPECT_TRUE(handled) << "the member's job is neither taken nor set aside\n" << Logs();
    const bool flows = handled && MailStillFlows("after the linked SMS storage");
    ReachedNothing();
    if (flows)
        StopsAsAlways();
}

// The details file of an SMS summary, replaced in `in` by a link to a
// private file while the job's numbers fail one after the other: the file
// is not written through, its content not mailed; the summary still comes.
TEST_F(SharedFoldersNeighbour, SmsSummaryDetailsReplacedByALinkAreNeverWrittenOrMailed)
{
    const fs::path in = program / "in", ready = home / "ready", stop = home / "stop";
    const pid_t swapper = StartAsMember([&] {
        int replaced = 1;
        const int watched = WaitForNames(in, ready, stop, [&](const std::string &name) {
            if (name.rfind("mrd", 0) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0)
                return false;
            replaced = Replace(in / name, Thing::kLinkToFile, canary, home);
            return replaced == 0 || replaced == kRefused;
        });
        return watched == 0 ? replaced : watched;
    });
    ASSERT_TRUE(WaitFor([&] { return fs::exists(ready); }));
    ASSERT_TRUE(DropAsMember("summary", Mail("x-receiver: <07700900801@sms.quorvel>\r\n"
                                             "x-receiver: <07700900802@sms.quorvel>\r\n",
                                             "summary@example.com", "two numbers", "Both fail.")));

    // The summary comes once both numbers have failed.
    const bool summary = WaitFor([&] {
        for (const std::string &mail : MailsTo(sink, "summary@example.com"))
            if (mail.find("Subject: SMS summary: two numbers") != std::string::npos)
                return true;
        return false;
    });
    EXPECT_TRUE(summary) << "no summary\n" << Logs();
    std::ofstream(stop) << "";
    int swapped = -1;
    EXPECT_TRUE(WaitFor([&] { return Ended(swapper, swapped); }));
    // The details file is the MTA's in the sticky `in`: the member cannot
    // move it.
    EXPECT_NE(swapped, 0) << "the member replaced the MTA's details file";
    if (swapped == 1)
        std::cout << "[ NOTE ] no details file appeared in in: nothing was replaced\n";
    else
        EXPECT_EQ(swapped, kRefused);
    const bool flows = summary && MailStillFlows("after the summary");
    ReachedNothing();
    if (flows)
        StopsAsAlways();
}

// FIFOs put where the MTA writes its own files, just before it writes
// them: the commit record of a mail in SinkDrop and the run's marker in the
// queue folder (a folder of the member's in its place, the FIFO planted
// when the run's clean has emptied and listed it; a few times). The folders'
// modes refuse the drop writer the first: it can neither list nor watch
// SinkDrop, so it never learns the name a mail is claimed under. The
// exchange member cannot move the MTA's queue folder out of the sticky
// `in`; before the MTA has made it, the member's folder takes the free
// name and the FIFOs are planted. The mail dropped meanwhile and mail after
// it are answered: no thread waited on a FIFO.
TEST_F(SharedFoldersNeighbour, FifosWhereTheMtaWritesItsOwnFilesStallNothing)
{
    const fs::path drop = program / "SinkDrop", queue = program / "in" / "emailqueue", stop = home / "stop";
    const std::string dropFolder = drop.string();
    const int learning = dropper.Run([&] {
        if (DIR *d = opendir(dropFolder.c_str())) {
            closedir(d);
            return 0;
        }
        const int fd = inotify_init1(IN_CLOEXEC);
        if (fd >= 0 && inotify_add_watch(fd, dropFolder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0)
            return 0;
        return errno == EACCES ? kRefused : 1;
    });
    EXPECT_EQ(learning, kRefused) << "the drop writer lists or watches SinkDrop";
    struct stat made {};
    const bool queueKept = lstat(queue.c_str(), &made) == 0 && made.st_uid != member.uid();
    const fs::path queueReady = home / "queue-ready";
    const pid_t markers = StartAsMember([&] {
        const int replaced = Replace(queue, Thing::kFolder, canary, home);
        if (replaced != 0)
            return replaced;
        const int fd = inotify_init1(IN_CLOEXEC);
        if (fd < 0 || inotify_add_watch(fd, queue.c_str(), IN_DELETE | IN_CLOSE_NOWRITE) < 0)
            return 2;
        // Something for the clean to remove.
        close(open((queue / "job-built.run").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660));
        close(open(queueReady.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660));
        alignas(inotify_event) char buffer[4096];
        bool emptied = false;
        for (int plants = 0; plants < 3 && access(stop.c_str(), F_OK) != 0;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (event->mask & IN_DELETE)
                    emptied = true;
                else if (emptied && (event->mask & IN_CLOSE_NOWRITE) && !event->len) {
                    // The clean listed the folder empty: the marker comes next.
                    mkfifo((queue / "job-built.run").c_str(), 0660);
                    mkfifo((queue / "ready-made.run").c_str(), 0660);
                    emptied = false;
                    ++plants;
                }
            }
        }
        return 0;
    });
    int code = -1;
    ASSERT_TRUE(WaitFor([&] { return fs::exists(queueReady) || Ended(markers, code); }));
    if (queueKept)
        EXPECT_EQ(code, kRefused) << "the member moved the MTA's queue folder";
    else
        EXPECT_TRUE(fs::exists(queueReady)) << "the member's folder did not take the free name (" << code << ")";
    ASSERT_TRUE(DropAsMember("during", FaxMail("during the FIFOs")));

    const bool answered = WaitFor([&] { return AnyMailHolds(sink, FaxAnswer("during the FIFOs")); });
    EXPECT_TRUE(answered) << "the mail dropped among the FIFOs is not answered\n" << Waits() << Logs();
    std::ofstream(stop) << "";
    if (code == -1) {
        EXPECT_TRUE(WaitFor([&] { return Ended(markers, code); }));
        EXPECT_EQ(code, 0);
    }
    const bool flows = answered && MailStillFlows("after the FIFOs");
    ReachedNothing();
    if (flows)
        StopsAsAlways();
}

// Drafts of another program in `out` under the job library's name forms (a
// draft with its storage, a draft being written) survive a restart of the
// MTA.
TEST_F(SharedFoldersNeighbour, OtherProgramsDraftsInOutSurviveARestart)
{
    const fs::path out = program / "out";
    const std::string hex = "0123456789ABCDEF0123456789ABCDEF";
    const std::vector<fs::path> drafts{out / (hex + ".sf_"), out / (hex + ".d") / "page.tif",
                                       out / (hex + ".sf_.tmp.4242.1")};
    ASSERT_EQ(member.Run([&] {
        if (mkdir((out / (hex + ".d")).c_str(), 02770) != 0)
            return 1;
        for (const fs::path &d : drafts) {
            const int fd = open(d.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
            if (fd < 0 || write(fd, "another program's", 17) != 17 || close(fd) != 0)
                return 2;
        }
        return 0;
    }),
              0);
    Restart();
    // The sweep runs at the start, before the first pass.
    EXPECT_TRUE(FaxRoundTrip("after the restart")) << Logs();
    for (const fs::path &d : drafts)
        EXPECT_EQ(Read(d), "another program's") << d << " was removed or changed";
    ReachedNothing();
    StopsAsAlways();
}

// A drop file with two names (published by link, its first name not yet
// removed) is left in place through several passes and told of once; once
// it has one name it is taken and answered.
TEST_F(SharedFoldersNeighbour, ADropFileWithTwoNamesIsLeftUntilItHasOne)
{
    const fs::path first = program / "SinkDrop" / "linked.part", second = program / "SinkDrop" / "linked.eml";
    const std::string mail = FaxMail("published by link");
    ASSERT_EQ(dropper.Run([&] {
        const int fd = open(first.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd < 0 || write(fd, mail.data(), mail.size()) != ssize_t(mail.size()) || close(fd) != 0)
            return 1;
        return link(first.c_str(), second.c_str()) == 0 ? 0 : 2;
    }),
              0);
    // Mail dropped after it is taken in passes after it was looked at.
    const bool passes = FaxRoundTrip("beside the linked one") && FaxRoundTrip("beside the linked one, later");
    EXPECT_TRUE(passes) << Logs();
    EXPECT_EQ(KindOf(second), fs::file_type::regular) << "the file of two names was moved";
    EXPECT_EQ(LinesNaming(ServiceLog(), "linked.eml"), 1) << ServiceLog();

    ASSERT_EQ(dropper.Run([&] { return unlink(first.c_str()) == 0 || errno == ENOENT ? 0 : 1; }), 0);
    // Once it has one name the MTA may claim it at any moment: the answer is
    // what shows it was taken.
    const bool taken = passes && WaitFor([&] { return AnyMailHolds(sink, FaxAnswer("published by link")); });
    EXPECT_TRUE(taken) << "the file, with one name again, is not taken\n" << Logs();
    ReachedNothing();
    if (taken)
        StopsAsAlways();
}

// KernelProtections - fs.protected_regular and fs.protected_fifos at 2 for
// the life of the object, then set back; made() is false where the
// machine does not let them be written.
class KernelProtections {
public:
    KernelProtections()
    {
        for (const char *name : kNames) {
            std::string old = Read(fs::path("/proc/sys/fs") / name);
            std::ofstream out(fs::path("/proc/sys/fs") / name);
            out << "2\n";
            out.flush();
            if (!out)
                return;
            old_.push_back({name, old});
        }
        made_ = true;
    }
    ~KernelProtections()
    {
        for (const auto &[name, old] : old_)
            std::ofstream(fs::path("/proc/sys/fs") / name) << old;
    }
    KernelProtections(const KernelProtections &) = delete;
    KernelProtections &operator=(const KernelProtections &) = delete;
    bool made() const { return made_; }

private:
    static constexpr const char *kNames[] = {"protected_regular", "protected_fifos"};
    std::vector<std::pair<std::string, std::string>> old_;
    bool made_ = false;
};

// With the kernel's protections for sticky folders at their strictest (an
// O_CREAT open of an existing file or FIFO that another account owns in a
// sticky group-writable folder fails, even for root), the MTA still does
// all it does with the entries of other accounts there: the drop writer's
// mails become fax and SMS jobs and are answered, a result job the fax
// server's account puts in `in` is mailed, a restart sweeps what it sweeps.
// The protections are the whole machine's: no other test runs meanwhile.
class SharedFoldersNeighbourAlone : public SharedFoldersNeighbour {};

TEST_F(SharedFoldersNeighbourAlone, TheKernelsStrictestStickyFolderProtectionsStopNothing)
{
    KernelProtections protections;
    if (!protections.made())
        GTEST_SKIP() << "fs.protected_regular and fs.protected_fifos cannot be written here";
    EXPECT_TRUE(MailStillFlows("under the protections")) << Logs();

    // The fax server's result, made by its account: the job made here, then
    // handed to the account, which moves its storage and then the job in.
    const std::string made = "protected" + std::to_string(++jobs);
    const fs::path page = scratch / (made + ".tif" + kStagingTag);
    std::ofstream(page, std::ios::binary) << "TIFF of the protected result";
    const fs::path job = MakeResultJob(made, "the account's result", u"owner@example.com", {page});
    for (const std::string &name : {made + ".sfm", made + ".d"})
        fs::rename(scratch / name, home / name);
    ASSERT_TRUE(Shell("chown -R " + std::to_string(member.uid()) + ":" + std::to_string(member.gid()) + " " +
                      Quoted(home / (made + ".d")) + " " + Quoted(home / (made + ".sfm"))));
    const std::string storage = (home / (made + ".d")).string(), jobFile = (home / (made + ".sfm")).string();
    const std::string inStorage = (program / "in" / (made + ".d")).string();
    const std::string inJob = (program / "in" / (made + ".sfm")).string();
    ASSERT_EQ(member.Run([&] {
        return rename(storage.c_str(), inStorage.c_str()) == 0 && rename(jobFile.c_str(), inJob.c_str()) == 0 ? 0 : 1;
    }),
              0);
    const bool mailed = WaitFor([&] { return AnyMailHolds(sink, "Subject: the account's result\r\n"); });
    EXPECT_TRUE(mailed) << "the fax server account's result is not mailed\n" << Logs();
    // The sink holds the mail before the MTA has read its "250" and set the
    // job aside, so the job's going is waited on, not looked at once.
    EXPECT_TRUE(mailed && WaitFor([&] { return Gone(inJob); })) << "the result job is still in in\n" << Logs();

    Restart();
    const bool flows = mailed && MailStillFlows("after a restart under the protections");
    ReachedNothing();
    if (flows)
        StopsAsAlways();
}

// ---------------------------------------------------------------------------
// The hostile neighbour.

// NeighbourRun - the member's loop until `seconds` have passed (its own
// clock: the length of the attack). It swaps what it finds in SinkDrop,
// `in` and the folders it put in place of the MTA's for links (to the
// canary's file, the canary, its staging folder, /dev/zero, nothing),
// FIFOs, hard links of its own file, files and folders, puts some back,
// and plants entries under the MTA's name forms; it reacts at once to what
// the MTA makes (a normalised mail gets a commit record of the member's, a
// summary's details file and a committed job's storage are swapped). The
// fax server's drafts in `in` (".sf_" names, storage of jobs not committed)
// are spared: faxsim, which plays it, runs as root here. Run as the drop
// writer or as the exchange member, it tries the same everywhere: what the
// folders' modes refuse that account is counted as refused. Its counts go
// to `report`.
int NeighbourRun(const fs::path &program, const fs::path &canary, const fs::path &home, int seconds,
                 unsigned seed, const fs::path &report)
{
    std::minstd_rand rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    const fs::path drop = program / "SinkDrop", in = program / "in", out = program / "out";
    struct Swap {
        fs::path at, aside;
    };
    std::vector<Swap> swaps;
    std::map<std::string, int> counts;
    int serial = 0;
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, drop.c_str(), IN_CREATE | IN_MOVED_TO);
    const int inWatch = inotify_add_watch(watch, in.c_str(), IN_CREATE | IN_MOVED_TO);
    auto hex = [&](size_t digits) {
        std::string s;
        for (size_t i = 0; i < digits; ++i)
            s += "0123456789ABCDEF"[pick(16)];
        return s;
    };
    auto swap = [&](const fs::path &at, Thing thing) {
        const fs::path aside = at.string() + ".nb" + std::to_string(++serial);
        if (rename(at.c_str(), aside.c_str()) != 0) {
            counts["refused"] += errno == EPERM || errno == EACCES;
            return false;
        }
        if (Plant(thing, at, canary, home) == 0) {
            swaps.push_back({at, aside});
            ++counts["swapped"];
            return true;
        }
        rename(aside.c_str(), at.c_str());
        return false;
    };
    auto undo = [&] {
        if (swaps.empty())
            return;
        const Swap s = swaps.front();
        swaps.erase(swaps.begin());
        struct stat st {};
        if (lstat(s.at.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                rmdir(s.at.c_str());
            else
                unlink(s.at.c_str());
        }
        if (rename(s.aside.c_str(), s.at.c_str()) == 0)
            ++counts["put back"];
    };
    auto plant = [&](const fs::path &at, bool folders) {
        const size_t kinds = std::size(kThings) - (folders ? 0 : 2);
        if (Plant(kThings[pick(kinds)], at, canary, home) == 0)
            ++counts["planted"];
    };
    // The entries of `folder` the member may touch.
    auto entries = [&](const fs::path &folder) {
        std::vector<std::string> names;
        DIR *d = opendir(folder.c_str());
        if (!d)
            return names;
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name.find(".nb") != std::string::npos ||
                name.find(".old") != std::string::npos)
                continue;
            if (folder == in && name.find(".sf_") != std::string::npos)
                continue;  // the fax server's drafts
            if (folder == in && name.size() > 2 && name.compare(name.size() - 2, 2, ".d") == 0 &&
                access((in / (name.substr(0, name.size() - 2) + ".sfm")).c_str(), F_OK) != 0)
                continue;  // storage of a draft
            names.push_back(name);
        }
        closedir(d);
        return names;
    };
    // The folders the member may write in: the shared ones and those of its
    // own that stand in the place of the MTA's.
    auto folders = [&] {
        std::vector<fs::path> writable{drop, in};
        for (const fs::path &parent : {in, out})
            for (const std::string &name : entries(parent)) {
                struct stat st {};
                const fs::path p = parent / name;
                if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid())
                    writable.push_back(p);
            }
        return writable;
    };

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        // At once on what the MTA just made.
        alignas(inotify_event) char buffer[16384];
        ssize_t n = 0;
        for (int reads = 0; reads < 8 && (n = read(watch, buffer, sizeof buffer)) > 0; ++reads)
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (!event->len)
                    continue;
                const std::string name = event->name;
                // Only what the MTA (or faxsim) made: never its own entries.
                struct stat st {};
                const fs::path made = (event->wd == inWatch ? in : drop) / name;
                if (name.find(".nb") != std::string::npos || name.find(".old") != std::string::npos ||
                    lstat(made.c_str(), &st) != 0 || st.st_uid == getuid())
                    continue;
                if (S_ISDIR(st.st_mode) && event->wd == inWatch &&
                    (name == "staging" || name == "emailqueue" || name == "unprocessed" || name == "undeliverable")) {
                    // A folder the MTA just made (a build's staging folder).
                    counts["kept folders swapped"] +=
                        swap(made, pick(2) ? Thing::kLinkToFolder : Thing::kLinkToStaging);
                    continue;
                }
                if (!S_ISREG(st.st_mode))
                    continue;
                if (event->wd != inWatch && IsHexName(name, 32)) {
                    if (Plant(pick(2) ? Thing::kFifo : Thing::kLinkToFile,
                              drop / (name.substr(0, 32) + ".tmp.rsa.cmt"), canary, home) == 0)
                        ++counts["commit records planted"];
                } else if (event->wd == inWatch && name.rfind("mrd", 0) == 0) {
                    counts["details swapped"] += swap(in / name, Thing::kLinkToFile);
                } else if (event->wd == inWatch && name.size() > 4 &&
                           name.compare(name.size() - 4, 4, ".sfm") == 0 && pick(2) == 0) {
                    counts["storage swapped"] += swap(in / (name.substr(0, name.size() - 4) + ".d"),
                                                      pick(2) ? Thing::kLinkToFolder : Thing::kLinkToStaging);
                }
            }
        // And one act of its own.
        const size_t act = pick(12);
        if (act < 6) {
            const std::vector<fs::path> writable = folders();
            const fs::path folder = writable[pick(writable.size())];
            const std::vector<std::string> names = entries(folder);
            if (!names.empty()) {
                const fs::path at = folder / names[pick(names.size())];
                if (at == out / "sms")
                    swap(at, Thing::kFolder);  // never a link: faxsim (root) moves SMS jobs in
                else
                    swap(at, kThings[pick(std::size(kThings))]);
            }
        } else if (act < 8) {
            undo();
        } else if (act == 8) {
            const std::string h = hex(32);
            const std::string forms[] = {h + ".tmp.eml", h + ".tmp", h + ".tmp.rsa", h + ".tmp.rsa.cmt",
                                         "rsa" + hex(8) + ".rsa", "rsp" + hex(8) + ".rsp.000001", h + ".eml"};
            plant(drop / forms[pick(std::size(forms))], false);
        } else if (act == 9) {
            const std::string forms[] = {"staging", "staging/" + hex(32), "mrd" + hex(8) + ".txt",
                                         "emailqueue/job-built.run", "emailqueue/" + hex(8) + ".sfm",
                                         "undeliverable/staging", hex(32) + ".d"};
            plant(in / forms[pick(std::size(forms))], true);
        } else if (act == 10) {
            const std::string h = hex(32);
            const std::string forms[] = {h + ".sf_", h + ".d", h + ".sf_.tmp." + std::to_string(getpid()) + ".1",
                                         "mta" + hex(8) + ".sf_"};
            plant(out / forms[pick(std::size(forms))], false);
        } else if (!swaps.empty()) {
            swap(swaps.back().at.parent_path() / (hex(32) + ".sfm"), Thing::kLinkToFile);
        }
        usleep(useconds_t(pick(3000)));
    }
    std::ofstream r(report);
    for (const auto &[what, n] : counts)
        r << what << ": " << n << "\n";
    return 0;
}

// The neighbour's choices come from one fixed seed, so a run can be repeated.
constexpr unsigned kNeighbourSeed = 7;

int NeighbourSeconds()
{
    const char *text = std::getenv("VELT_NEIGHBOUR_SECONDS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 60;
}

// A member of the drop group and one of the exchange group that, for a
// minute while fax and SMS mail flows, each swap links, FIFOs, hard links,
// files and folders into every entry and subfolder of SinkDrop, `in` and
// out/sms they can reach and plant entries under the MTA's own name forms
// (the folders' modes refuse them much of it). Then: the canary is
// unchanged, nothing of it reached a mail, job or SMS, mail dropped after
// the neighbours stopped is answered (fax and SMS), and the stop ends.
TEST_F(SharedFoldersNeighbour, AHostileNeighbourForAMinuteReachesNothingAndMailGoesOn)
{
    const int seconds = NeighbourSeconds();
    const fs::path dropReport = dropHome / "neighbour.txt", report = home / "neighbour.txt";
    std::map<pid_t, int> neighbours{
        {StartAs(dropper,
                 [&] { return NeighbourRun(program, canary, dropHome, seconds, kNeighbourSeed, dropReport); }),
         -1},
        {StartAsMember([&] { return NeighbourRun(program, canary, home, seconds, kNeighbourSeed + 1, report); }),
         -1},
    };
    auto running = [&] {
        bool any = false;
        for (auto &[pid, code] : neighbours)
            any = (code == -1 && !Ended(pid, code)) || any;
        return any;
    };
    int round = 0;
    // Fax and SMS mail flows while they act, a pair every two seconds.
    while (running()) {
        const std::string n = std::to_string(++round);
        DropAsMember("nbfax" + n, FaxMail("while the neighbour acts " + n));
        DropAsMember("nbsms" + n, SmsMail("while the neighbour acts " + n));
        // Every fourth round an SMS whose numbers fail: its summary's details file.
        if (round % 4 == 1)
            DropAsMember("nbsummary" + n, Mail("x-receiver: <07700900801@sms.quorvel>\r\n"
                                               "x-receiver: <07700900802@sms.quorvel>\r\n",
                                               "flow@example.com", "failing " + n, "Both fail."));
        // Paced by the neighbours' end: the next pair two seconds on, or none.
        WaitFor([&] {
            for (const auto &[pid, code] : neighbours) {
                siginfo_t info{};
                if (code == -1 && !(waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                    info.si_pid == pid))
                    return false;
            }
            return true;
        }, 2000);
    }
    for (const auto &[pid, code] : neighbours)
        EXPECT_EQ(code, 0);
    std::cout << "[ NEIGHBOUR ] " << seconds << " s, " << round << " fax and SMS mails dropped meanwhile\n"
              << "the drop writer:\n" << Read(dropReport) << "the exchange member:\n" << Read(report);

    const bool flows = MailStillFlows("after the neighbour");
    ReachedNothing();
    if (flows)
        StopsAsAlways();
}

}  // namespace
