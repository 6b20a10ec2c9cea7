// Tests of the sent record: what a record left behind names is exactly the
// noted jobs still in place as the same files in the record's folder,
// whatever else the record holds (names that could pass for other lines or
// paths, lines cut or too long); a write that runs out of room leaves the
// lines before it readable and refuses every later job; a record that
// ends keeps the jobs still in place and goes when there are none.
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

std::string Read(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// IdentityOf - the first two fields of a record line naming `path`.
std::string IdentityOf(const fs::path &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return std::to_string(st.st_ino) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ctim.tv_sec) * 1000000000ull + st.st_ctim.tv_nsec);
}

std::vector<std::string> Jobs(const fs::path &record, const fs::path &folder, size_t *refused = nullptr)
{
    CSentRecord::Reading reading;
    EXPECT_TRUE(CSentRecord::Recorded(record.string(), folder.string(), reading));
    if (refused)
        *refused = reading.refused;
    return reading.jobs;
}

}  // namespace

TEST(SentRecord, NamesOnlyTheNotedJobsStillInPlaceAsTheSameFiles)
{
    velt::testing::TempEnv env;
    const fs::path folder = env.root() / "in";
    fs::create_directories(folder);
    const fs::path record = env.root() / "sent.list";
    auto job = [&](const char *name) { return (folder / name).string(); };
    for (const char *name : {"kept.sfm", "gone.sfm", "renewed.sfm", "twice.sfm", "last.SFM"})
        Write(folder / name, name);

    CSentRecord sent;
    ASSERT_TRUE(sent.Start(record.string(), folder.string()));
    for (const char *name : {"kept.sfm", "gone.sfm", "renewed.sfm", "twice.sfm", "twice.sfm", "last.SFM"})
        ASSERT_TRUE(sent.Note(job(name))) << name;
    errno = 0;
    EXPECT_FALSE(sent.Note(job("missing.sfm")));
    EXPECT_EQ(errno, ENOENT);
    // Lines hold names, relative to the record's folder.
    EXPECT_EQ(Read(record).substr(0, Read(record).find('\n')), IdentityOf(folder / "kept.sfm") + " kept.sfm");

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
        << "x1 2 kept.sfm\n"
        << IdentityOf(folder / "last.SFM") << "\n"
        << " last.SFM\n"
        << kept.st_ino << " kept.sfm\n"                                // no change time
        << kept.st_ino << " 1 kept.sfm\n"                              // another change time
        << IdentityOf(folder / "kept.sfm") << " kept.sfm\n"            // named already
        << IdentityOf(folder / "renewed.sfm") << " renewed.sfm";       // cut short

    EXPECT_EQ(Jobs(record, folder), (std::vector<std::string>{job("kept.sfm"), job("twice.sfm"), job("last.SFM")}));

    // The end keeps the lines of the jobs still in place, and only those.
    ASSERT_TRUE(sent.End());
    EXPECT_EQ(Read(record), IdentityOf(folder / "kept.sfm") + " kept.sfm\n" + IdentityOf(folder / "twice.sfm") +
                                " twice.sfm\n" + IdentityOf(folder / "last.SFM") + " last.SFM\n");
    // A new run adds its lines after them.
    Write(folder / "next.sfm", "next");
    ASSERT_TRUE(sent.Start(record.string(), folder.string()));
    ASSERT_TRUE(sent.Note(job("next.sfm")));
    EXPECT_EQ(Jobs(record, folder),
              (std::vector<std::string>{job("kept.sfm"), job("twice.sfm"), job("last.SFM"), job("next.sfm")}));
    // Once every job is taken apart, the record goes.
    for (const char *name : {"kept.sfm", "twice.sfm", "last.SFM", "next.sfm"})
        fs::remove(folder / name);
    ASSERT_TRUE(sent.End());
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(Jobs(record, folder).empty());
}

// The fax server names result jobs. No name it can choose makes a record
// line name a file outside the record's folder, a second job, or a file
// that is no job; a record of an earlier version (paths) still names the
// jobs of its folder.
TEST(SentRecord, OnlyPlainJobNamesOfTheFolderAreRead)
{
    velt::testing::TempEnv env;
    const fs::path folder = env.root() / "in";
    fs::create_directories(folder / "sub");
    const fs::path record = env.root() / "sent.list";
    // What a hostile line may point at: files beside the folder, in it
    // under names no job has, below it, and links.
    Write(env.root() / "victim.txt", "root's");
    Write(env.root() / "victim.sfm", "root's");
    Write(folder / "notes.txt", "not a job");
    Write(folder / "sub" / "inner.sfm", "below");
    Write(folder / "job.sfm", "a job");
    fs::create_symlink(env.root() / "victim.sfm", folder / "link.sfm");
    const std::string u8bad = "bad\xff.sfm";
    Write(folder / u8bad, "a name that is no UTF-8");
    Write(folder / "tab\t.sfm", "a tab");

    struct Case {
        const char *what;
        std::string line;   // without its "\n"
    } cases[] = {
        {"a path beside the folder", IdentityOf(env.root() / "victim.sfm") + " ../victim.sfm"},
        {"an absolute path outside", IdentityOf(env.root() / "victim.sfm") + " " + (env.root() / "victim.sfm").string()},
        {"no job name", IdentityOf(folder / "notes.txt") + " notes.txt"},
        {"a path below the folder", IdentityOf(folder / "sub" / "inner.sfm") + " sub/inner.sfm"},
        {"a backslash", IdentityOf(folder / "job.sfm") + " sub\\..\\job.sfm"},
        {"a link", IdentityOf(folder / "link.sfm") + " link.sfm"},
        {"the folder itself", IdentityOf(folder) + " ."},
        {"bytes that are no UTF-8", IdentityOf(folder / u8bad) + " " + u8bad},
        {"a control character", IdentityOf(folder / "tab\t.sfm") + " tab\t.sfm"},
        {"a line too long", IdentityOf(folder / "job.sfm") + " " + std::string(4000, 'x') + "job.sfm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Write(record, c.line + "\n");
        size_t refused = 0;
        EXPECT_TRUE(Jobs(record, folder, &refused).empty());
        EXPECT_EQ(refused, std::string(c.what) == "a link" ? 0u : 1u);
        // Settling forgets the line, and touches nothing it seemed to name.
        ASSERT_TRUE(CSentRecord::Settle(record.string(), folder.string()));
        EXPECT_FALSE(fs::exists(record));
    }
    EXPECT_TRUE(fs::exists(env.root() / "victim.sfm"));
    EXPECT_TRUE(fs::exists(folder / "sub" / "inner.sfm"));

    // The name as the fax server wrote it: a line end and a forged line
    // inside one name. Read whole, it names no file (the parts are no
    // lines of the record's own: the forged one is refused as a path).
    Write(record, IdentityOf(folder / "job.sfm") + " a\n" + IdentityOf(env.root() / "victim.txt") +
                      " ../victim.txt\nz.sfm\n");
    size_t refused = 0;
    EXPECT_TRUE(Jobs(record, folder, &refused).empty());
    EXPECT_EQ(refused, 3u);

    // A record of an earlier version: "<identity> <path>" in the folder.
    Write(record, IdentityOf(folder / "job.sfm") + " " + (folder / "job.sfm").string() + "\n");
    EXPECT_EQ(Jobs(record, folder), std::vector<std::string>{(folder / "job.sfm").string()});

    // A job name of no plain form is never noted.
    CSentRecord sent;
    ASSERT_TRUE(sent.Start(record.string(), folder.string()));
    for (const std::string &bad : {(folder / "tab\t.sfm").string(), (folder / "notes.txt").string(),
                                   (env.root() / "victim.sfm").string(), (folder / "sub" / "inner.sfm").string()}) {
        errno = 0;
        EXPECT_FALSE(sent.Note(bad)) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
    ASSERT_TRUE(sent.Note((folder / "job.sfm").string()));   // the record still takes lines
}

// A file size limit stands in for a full disk: the line that does not fit
// is cut, the record refuses the jobs after it, and what it held before
// still names its job; the next run's first line is whole all the same.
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
    ASSERT_TRUE(sent.Start(record.string(), folder.string()));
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
    EXPECT_EQ(Jobs(record, folder), std::vector<std::string>{first});

    // A run that starts on the record as the fault left it (it could not
    // be settled) ends the cut line first: its own lines are read whole.
    CSentRecord next;
    ASSERT_TRUE(next.Start(record.string(), folder.string()));
    ASSERT_TRUE(next.Note(third));
    EXPECT_EQ(Jobs(record, folder), (std::vector<std::string>{first, third}));
}
