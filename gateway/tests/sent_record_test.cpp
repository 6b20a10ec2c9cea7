// Tests of the sent record: what a record left behind names is exactly the
// noted jobs still in place as the same files, whatever else the record
// holds; a write that runs out of room leaves the lines before it readable
// and refuses every later job; a record that ends goes.
#include "gateway/sent_record.h"

#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Write(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// IdentityOf - the first two fields of a record line naming `path`.
std::string IdentityOf(const fs::path &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return std::to_string(st.st_ino) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ctim.tv_sec) * 1000000000ull + st.st_ctim.tv_nsec);
}

}  // namespace

TEST(SentRecord, NamesOnlyTheNotedJobsStillInPlaceAsTheSameFiles)
{
    velt::testing::TempEnv env;
    const fs::path folder = env.root() / "in";
    fs::create_directories(folder);
    const fs::path record = env.root() / "sent.list";
    auto job = [&](const char *name) { return (folder / name).string(); };
    for (const char *name : {"kept.sfm", "gone.sfm", "renewed.sfm", "twice.sfm", "last.sfm"})
        Write(folder / name, name);

    CSentRecord sent;
    ASSERT_TRUE(sent.Start(record.string()));
    for (const char *name : {"kept.sfm", "gone.sfm", "renewed.sfm", "twice.sfm", "twice.sfm", "last.sfm"})
        ASSERT_TRUE(sent.Note(job(name))) << name;
    errno = 0;
    EXPECT_FALSE(sent.Note(job("missing.sfm")));
    EXPECT_EQ(errno, ENOENT);

    // After the run: one job removed, one replaced by a new file of its
    // name (made before the old one goes, so it cannot get its inode).
    fs::remove(folder / "gone.sfm");
    Write(folder / "renewed.new", "new");
    fs::rename(folder / "renewed.new", folder / "renewed.sfm");
    // Lines no record of ours holds, and a last line cut short.
    struct stat kept {};
    ASSERT_EQ(stat((folder / "kept.sfm").c_str(), &kept), 0);
    std::ofstream(record, std::ios::app)
        << "\n"
        << "x1 2 " << job("kept.sfm") << "\n"
        << IdentityOf(folder / "last.sfm") << "\n"
        << " " << job("last.sfm") << "\n"
        << kept.st_ino << " " << job("kept.sfm") << "\n"                  // no change time
        << kept.st_ino << " 1 " << job("kept.sfm") << "\n"                // another change time
        << IdentityOf(folder / "kept.sfm") << " " << job("kept.sfm") << "\n"  // named already
        << IdentityOf(folder / "renewed.sfm") << " " << job("renewed.sfm");   // cut short

    EXPECT_EQ(CSentRecord::Recorded(record.string()),
              (std::vector<std::string>{job("kept.sfm"), job("twice.sfm"), job("last.sfm")}));
    sent.End();
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(CSentRecord::Recorded(record.string()).empty());

    // A new record starts empty, even over one left behind.
    Write(record, IdentityOf(folder / "kept.sfm") + " " + job("kept.sfm") + "\n");
    ASSERT_TRUE(sent.Start(record.string()));
    EXPECT_TRUE(CSentRecord::Recorded(record.string()).empty());
    sent.End();
}

// A file size limit stands in for a full disk: the line that does not fit
// is cut, the record refuses the jobs after it, and what it held before
// still names its job.
TEST(SentRecord, AWriteWithoutRoomRefusesEveryLaterJobAndKeepsTheLinesBefore)
{
    velt::testing::TempEnv env;
    const fs::path folder = env.root() / "in";
    fs::create_directories(folder);
    const fs::path record = env.root() / "sent.list";
    const std::string first = (folder / "first.sfm").string(), second = (folder / "second.sfm").string(),
                      third = (folder / "third.sfm").string();
    for (const std::string &path : {first, second, third})
        Write(path, "job");

    CSentRecord sent;
    ASSERT_TRUE(sent.Start(record.string()));
    ASSERT_TRUE(sent.Note(first));
    const off_t used = static_cast<off_t>(fs::file_size(record));

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
    struct rlimit small = saved;
    small.rlim_cur = static_cast<rlim_t>(used + 10);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool secondNoted = sent.Note(second);
    const int err = errno;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    sigaction(SIGXFSZ, &before, nullptr);

    EXPECT_FALSE(secondNoted);
    EXPECT_NE(err, 0);
    EXPECT_EQ(fs::file_size(record), static_cast<uintmax_t>(used + 10));   // a part of the line
    EXPECT_FALSE(sent.Note(third));   // room again, but the record is closed
    EXPECT_EQ(CSentRecord::Recorded(record.string()), std::vector<std::string>{first});
    sent.End();
}
