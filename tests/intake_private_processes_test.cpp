// Black-box test of the drop intake's private folder through the running
// demo, with both groups set and the drop writer a non-root member of the
// drop group: the member drops a mail and keeps a descriptor open on it;
// once the kernel shows the mail's new name through that descriptor, the
// member tries every name of the claimed mail that it can learn (that name,
// the names the service log gives, the ".tmp.rsa" and ".bad" names of the
// same digits) and an Ignored folder of its own: the kernel refuses each
// step, the Ignored it made is never used, and every mail dropped
// meanwhile, the member's own included, is answered exactly once.
#include "tests/demo_rig.h"
#include "tests/test_accounts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace demorig;
using namespace demorig::flow;
using velt::testing::TestAccount;
using velt::testing::TestGroup;
using velt::testing::WaitFor;

// Attempt - one step of the member on a name; `result` is 0 when the step
// succeeded, else its errno.
struct Attempt {
    std::string what;
    int result;
};

// Tries - what the member does with `path`, a name of the MTA's claimed
// mail (or its folder's), each step a plain system call.
std::vector<Attempt> Tries(const std::string &path)
{
    std::vector<Attempt> out;
    auto step = [&](const std::string &what, int rc) { out.push_back({what + " " + path, rc < 0 ? errno : 0}); };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    step("read", fd);
    if (fd >= 0)
        ::close(fd);
    step("pre-make a folder at", ::mkdir(path.c_str(), 0770));
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    step("pre-make a file at", fd);
    if (fd >= 0)
        ::close(fd);
    step("rename", ::rename(path.c_str(), (path + ".mine").c_str()));
    step("remove", ::unlink(path.c_str()));
    return out;
}

class IntakePrivate : public DemoTest {
protected:
    TestGroup dropGroup{"zqid"}, exchangeGroup{"zqix"};
    std::unique_ptr<TestAccount> drop;
    fs::path dropHome;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "runs as root only: it makes groups and users and acts as them";
        drop = std::make_unique<TestAccount>("zqidw", dropGroup);
        ASSERT_TRUE(drop->made()) << "groupadd or useradd failed";
        fs::permissions(env.root(), fs::perms(0711));
        fs::create_directories(program);
        fs::permissions(demo, fs::perms(0755));
        fs::permissions(program, fs::perms(0755));
        dropHome = env.root() / drop->name();
        fs::create_directories(dropHome);
        ASSERT_EQ(chown(dropHome.c_str(), drop->uid(), drop->gid()), 0);
        ASSERT_TRUE(SetGroups(demo, exchangeGroup.name(), dropGroup.name()));
        Start();
    }
};

TEST_F(IntakePrivate, NoNameOfAClaimedMailIsTheMembers)
{
    const fs::path sinkDrop = program / "SinkDrop", report = dropHome / "tries.txt", ready = dropHome / "ready";
    const fs::path serviceLog = program / "logs" / "zqmta.csv";

    // The member makes an Ignored folder of its own where earlier versions
    // put loop mail, then drops a mail and keeps a descriptor open on it
    // until the kernel shows it under another name.
    const std::string held = FaxMail("held mail");
    const pid_t member = drop->Start([&] {
        if (::mkdir((sinkDrop / "Ignored").c_str(), 0770) != 0)
            return 2;
        const fs::path part = sinkDrop / "held.part", eml = sinkDrop / "held.eml";
        const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd < 0 || ::write(fd, held.data(), held.size()) != ssize_t(held.size()) ||
            ::rename(part.c_str(), eml.c_str()) != 0)
            return 3;
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        char link[4096];
        std::string now;
        for (;;) {
            const ssize_t n = ::readlink(self.c_str(), link, sizeof link - 1);
            if (n <= 0)
                return 4;
            now.assign(link, size_t(n));
            if (now.find("held.eml") == std::string::npos)
                break;
            ::usleep(1000);
        }
        const std::string deleted = " (deleted)";
        if (now.size() > deleted.size() && now.compare(now.size() - deleted.size(), deleted.size(), deleted) == 0)
            now.resize(now.size() - deleted.size());
        // Every name of the mail the member can learn: its descriptor's,
        // the other names of its digits, the folder's, and the names the
        // service log gives in that folder.
        std::set<std::string> names{now};
        const std::string folder = now.substr(0, now.find_last_of('/'));
        const std::string name = now.substr(now.find_last_of('/') + 1);
        const std::string digits = name.substr(0, name.find('.'));
        for (const std::string &other : {digits + ".tmp.rsa", "mta" + digits + ".tmp", digits + ".tmp.eml.bad",
                                         digits + ".tmp.rsa.cmt", digits + ".tmp.rsa.ans", std::string("held.eml.bad"),
                                         std::string("Ignored")})
            names.insert(folder + "/" + other);
        std::ifstream log(serviceLog);
        const std::regex named("\\[(" + folder + "/[^\\]]+)\\]");
        for (std::string line; std::getline(log, line);)
            for (std::sregex_iterator m(line.begin(), line.end(), named), end; m != end; ++m)
                names.insert((*m)[1]);
        std::ofstream out(report);
        out << "descriptor shows " << now << "\n";
        int succeeded = 0;
        for (const std::string &path : names)
            for (const Attempt &a : Tries(path)) {
                out << a.what << ": " << (a.result == 0 ? "done" : std::strerror(a.result)) << "\n";
                succeeded += a.result == 0 || a.result != EACCES;
            }
        out << "steps not refused by the kernel: " << succeeded << "\n";
        out.close();
        ::close(::open(ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660));
        ::close(fd);
        return succeeded == 0 ? 0 : 10;
    });
    ASSERT_GT(member, 0);

    // Mail dropped meanwhile: fax and SMS mail, and a loop mail.
    ASSERT_EQ(DropAs(*drop, "goodfax", FaxMail("good fax")), 0);
    ASSERT_EQ(DropAs(*drop, "goodsms", SmsMail("good sms")), 0);
    ASSERT_EQ(DropAs(*drop, "loop", Mail("T.5550123@fax.quorvel", "loop mail", "Hello.", "<robot@fax.quorvel>")), 0);

    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return waitpid(member, &status, WNOHANG) == member; }))
        << "the member's process did not end\n" << Read(report);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << "; the member's steps:\n" << Read(report);
    const std::string tries = Read(report);
    std::cout << tries.substr(0, tries.find('\n')) << "\n";
    EXPECT_NE(tries.find("descriptor shows " + (sinkDrop / "incoming").string() + "/"), std::string::npos) << tries;

    const std::vector<std::string> answers{FaxAnswer("good fax"), SmsAnswer("good sms"), FaxAnswer("held mail")};
    ASSERT_TRUE(WaitFor([&] {
        return AllAnswered(sink, answers) && ServiceLog().find("found possible loop mail") != std::string::npos;
    })) << ServiceLog();
    int stopStatus = -1;
    ASSERT_TRUE(run->EndWaiting(SIGTERM, stopStatus));
    run.reset();
    for (const std::string &a : answers)
        EXPECT_EQ(MailsHolding(sink, a), 1) << a;
    // The member's Ignored is never used; the loop mail is in the MTA's.
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(sinkDrop / "Ignored", ec));
    EXPECT_EQ(std::distance(fs::directory_iterator(sinkDrop / "incoming" / "Ignored", ec), fs::directory_iterator()),
              1);
    struct stat st {};
    ASSERT_EQ(::lstat((sinkDrop / "incoming").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(ServiceLog().find("kept as ["), std::string::npos) << ServiceLog();
}

}  // namespace
