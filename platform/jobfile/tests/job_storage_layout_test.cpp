// Tests of where a job's stored files lie: straight in the storage folder
// while their names are free there, in a subfolder when a name is taken (by
// a file or a folder), each with its own bytes; a replaced body goes, and
// only it, once the job naming the new one is written; jobs whose every
// file has a subfolder of its own read, change, move and go as before.
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/jobfile/tests/job_test_files.h"

#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using velt::testing::FileBytes;

namespace {

using velt::jobfile::testing::NewJob;
using velt::jobfile::testing::WriteFile;

// Entries - every entry under `folder`, relative, folders with a slash.
std::vector<std::string> Entries(const fs::path &folder)
{
    std::vector<std::string> entries;
    for (const auto &e : fs::recursive_directory_iterator(folder))
        entries.push_back(fs::relative(e.path(), folder).string() + (e.is_directory() ? "/" : ""));
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Relative - a path handed out by the job, relative to its storage folder.
std::string Relative(const char *path, const fs::path &storage)
{
    return path ? fs::relative(path, storage).string() : std::string("(none)");
}

class JobStorageLayout : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    fs::path dir = env.root() / "out";
    fs::path src = env.root() / "src";
    void SetUp() override { fs::create_directories(dir); }
    // Source - a file `name` holding `bytes`, in a source folder of its own.
    std::string Source(const std::string &name, const std::string &bytes)
    {
        static int n = 0;
        fs::path path = src / std::to_string(n++) / name;
        WriteFile(path, bytes);
        return path.string();
    }
};

}  // namespace

// Each case stores files one after another: copied attachments ('a'),
// attachments written in place ('w') and bodies ('b', each replacing the
// one before). Every file lands where the case says, keeps its own bytes
// through Close and Open, and the storage holds exactly the listed entries
// (a replaced body gone, nothing else with it).
TEST_F(JobStorageLayout, EachFileLiesFlatUnlessItsNameIsTaken)
{
    struct Op {
        char kind;
        const char *name;
        const char *where;  // relative to the storage folder
    };
    struct Case {
        const char *what;
        std::vector<Op> ops;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"distinct names: one entry per file",
         {{'a', "a.pdf", "a.pdf"}, {'w', "scan.tif", "scan.tif"}, {'b', "body.txt", "body.txt"}},
         {"a.pdf", "body.txt", "scan.tif"}},
        {"one name three times",
         {{'w', "scan.tif", "scan.tif"}, {'a', "scan.tif", "1/scan.tif"}, {'b', "scan.tif", "body/scan.tif"}},
         {"1/", "1/scan.tif", "body/", "body/scan.tif", "scan.tif"}},
        {"a name taken by a subfolder, a subfolder's name taken by a file",
         {{'w', "x", "x"},
          {'w', "x", "1/x"},
          {'a', "1", "2/1"},
          {'b', "body", "body"},
          {'b', "x", "body.1/x"}},
         {"1/", "1/x", "2/", "2/1", "body.1/", "body.1/x", "x"}},
        {"an attachment's subfolder name taken by a file",
         {{'w', "a", "a"}, {'w', "2", "2"}, {'a', "a", "2.1/a"}},
         {"2", "2.1/", "2.1/a", "a"}},
        {"a replaced body of the same name",
         {{'b', "b.txt", "b.txt"}, {'b', "b.txt", "body/b.txt"}, {'b', "b.txt", "body.1/b.txt"}},
         {"body.1/", "body.1/b.txt"}},
    };
    int jobNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string jobPath = (dir / ("j" + std::to_string(jobNumber) + ".sf_")).string();
        fs::path storage = dir / ("j" + std::to_string(jobNumber++) + ".d");
        std::vector<std::string> attachmentBytes;
        std::string bodyBytes;
        {
            auto job = NewJob();
            ASSERT_TRUE(job->Create(jobPath.c_str()));
            for (size_t i = 0; i < c.ops.size(); ++i) {
                const Op &op = c.ops[i];
                std::string bytes = std::string(c.what) + " #" + std::to_string(i);
                const char *stored = nullptr;
                if (op.kind == 'b') {
                    ASSERT_TRUE(job->SetBodyFile(Source(op.name, bytes).c_str())) << i;
                    bodyBytes = bytes;
                    stored = job->GetBodyFile();
                } else {
                    int index = op.kind == 'a'
                                    ? job->AddAttachment(Source(op.name, bytes).c_str())
                                    : job->AddAttachmentWritten(op.name, [&](int fd) {
                                          return ::write(fd, bytes.data(), bytes.size()) ==
                                                 static_cast<ssize_t>(bytes.size());
                                      });
                    ASSERT_EQ(index, static_cast<int>(attachmentBytes.size())) << i;
                    attachmentBytes.push_back(bytes);
                    stored = job->GetAttachmentPath(index);
                }
                EXPECT_EQ(Relative(stored, storage), op.where) << i;
            }
            ASSERT_EQ(job->Close(), S_OK);
        }
        auto job = NewJob();
        ASSERT_TRUE(job->Open(jobPath.c_str()));
        for (size_t i = 0; i < attachmentBytes.size(); ++i)
            EXPECT_EQ(FileBytes(job->GetAttachmentPath(static_cast<int>(i))), attachmentBytes[i]) << i;
        if (!bodyBytes.empty()) {
            EXPECT_EQ(FileBytes(job->GetBodyFile()), bodyBytes);
        }
        job->Close();
        EXPECT_EQ(Entries(storage), c.entries);
        ASSERT_TRUE(DiscardFaxFrmtFile(jobPath.c_str()));
        EXPECT_FALSE(fs::exists(storage));
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

// A committed job whose body is replaced: until the job naming the new body
// is written, the job on the disk still finds its old body whole (a crash
// or a failed write before then loses nothing); once written, the old body
// goes with its subfolder, and the attachment whose name it shared stays.
TEST_F(JobStorageLayout, AReplacedBodyGoesOnlyOnceTheJobNamesTheNewOne)
{
    std::string jobPath = (dir / "c.sfm").string();
    {
        auto job = NewJob();
        ASSERT_TRUE(job->Create(jobPath.c_str()));
        ASSERT_EQ(job->AddAttachment(Source("b.txt", "attached").c_str()), 0);
        ASSERT_TRUE(job->SetBodyFile(Source("b.txt", "old body").c_str()));
        ASSERT_EQ(job->Close(), S_OK);
    }
    EXPECT_EQ(Entries(dir / "c.d"), (std::vector<std::string>{"b.txt", "body/", "body/b.txt"}));

    auto job = NewJob();
    ASSERT_TRUE(job->Open(jobPath.c_str()));
    ASSERT_TRUE(job->SetBodyFile(Source("c.txt", "new body").c_str()));
    {
        auto reader = NewJob();
        ASSERT_TRUE(reader->Open(jobPath.c_str()));
        EXPECT_EQ(FileBytes(reader->GetBodyFile()), "old body");
        reader->Close();
    }
    ASSERT_EQ(job->Close(), S_OK);
    EXPECT_EQ(Entries(dir / "c.d"), (std::vector<std::string>{"b.txt", "c.txt"}));
    ASSERT_TRUE(job->Open(jobPath.c_str()));
    EXPECT_EQ(FileBytes(job->GetBodyFile()), "new body");
    EXPECT_EQ(FileBytes(job->GetAttachmentPath(0)), "attached");
    job->Close();
}

// A job written with a subfolder for every file (by hand here, as earlier
// versions wrote them) reads; it takes a new attachment and body beside its
// files, loses only its replaced body, moves with all of them to another
// folder, and is discarded leaving nothing.
TEST_F(JobStorageLayout, AJobWithASubfolderPerFileReadsMovesAndGoes)
{
    fs::path storage = dir / "old.d";
    WriteFile(storage / "0" / "a.pdf", "first pdf");
    WriteFile(storage / "1" / "a.pdf", "second pdf");
    WriteFile(storage / "body" / "b.txt", "old body");
    WriteFile(dir / "old.sfm", R"(<?xml version="1.0" encoding="UTF-8"?>)"
                               R"(<job version="1"><subject>s</subject><body file="body/b.txt"/>)"
                               R"(<attachment file="0/a.pdf"/><attachment file="1/a.pdf"/></job>)");
    auto job = NewJob();
    ASSERT_TRUE(job->Open((dir / "old.sfm").c_str()));
    EXPECT_EQ(FileBytes(job->GetBodyFile()), "old body");
    EXPECT_EQ(FileBytes(job->GetAttachmentPath(0)), "first pdf");
    EXPECT_EQ(FileBytes(job->GetAttachmentPath(1)), "second pdf");
    EXPECT_EQ(job->AddAttachment(Source("a.pdf", "third pdf").c_str()), 2);
    ASSERT_TRUE(job->SetBodyFile(Source("b.txt", "new body").c_str()));
    ASSERT_EQ(job->Close(), S_OK);
    EXPECT_EQ(Entries(storage), (std::vector<std::string>{"0/", "0/a.pdf", "1/", "1/a.pdf", "a.pdf", "b.txt"}));

    fs::create_directories(env.root() / "undeliverable");
    std::string moved = (env.root() / "undeliverable" / "old.sfm").string();
    ASSERT_TRUE(MoveFaxFrmtFile((dir / "old.sfm").c_str(), moved.c_str()));
    EXPECT_TRUE(fs::is_empty(dir));
    ASSERT_TRUE(job->Open(moved.c_str()));
    EXPECT_EQ(FileBytes(job->GetBodyFile()), "new body");
    const char *expected[] = {"first pdf", "second pdf", "third pdf"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FileBytes(job->GetAttachmentPath(i)), expected[i]) << i;
    EXPECT_EQ(job->GetAttachmentPath(3), nullptr);
    job->Close();

    ASSERT_TRUE(DiscardFaxFrmtFile(moved.c_str()));
    EXPECT_TRUE(fs::is_empty(env.root() / "undeliverable"));
}
