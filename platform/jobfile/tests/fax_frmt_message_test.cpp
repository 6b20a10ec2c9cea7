// Tests of the job-file library: fields through a real file, ownership of the
// stored files, commits and moves, and files it must refuse.
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/jobfile/tests/job_test_files.h"

#include "platform/core/lasterror.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"
#include "platform/unicode/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using velt::testing::FileBytes;

namespace {

using velt::jobfile::testing::NewJob;
using velt::jobfile::testing::WriteFile;

// A text of `n` characters outside the Basic Multilingual Plane (2n units).
std::u16string Astral(size_t n)
{
    std::u16string s;
    for (size_t i = 0; i < n; ++i)
        s += u"\U0001F600";
    return s;
}

void SetWideField(char16_t *field, const std::u16string &text)
{
    std::memcpy(field, text.data(), text.size() * sizeof(char16_t));
}

class JobFileTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    fs::path dir = env.root() / "out";
    void SetUp() override { fs::create_directories(dir); }
    std::string Path(const char *name) const { return (dir / name).string(); }
};

// Every field written by a setter comes back from the file, with text
// outside the BMP, control characters and XML's own characters intact.
TEST_F(JobFileTest, EveryFieldSurvivesCloseAndOpen)
{
    const std::u16string text = u"A <b> & \"q\" 'x'\r\n\t\x01 " + Astral(3) + u" \u00e9";
    personalinfo_s sender{};
    SetWideField(sender.szText1, u"Sender " + Astral(1));
    std::strcpy(sender.szFaxNumber, "+44 20 1234");
    faxmessage_s fax{};
    std::strcpy(fax.szRemoteNumber, "+1 555 0100");
    {
        auto job = NewJob();
        ASSERT_TRUE(job->Create(Path("a.sf_").c_str()));
        job->SetFlags(0x81800);
        job->SetSubmissionType(1);
        job->SetPriority(2);
        job->SetSender(text.c_str());
        job->SetSubject((u"Subject " + text).c_str());
        job->SetReportType(9);
        job->SetReportFlags(0x100);
        job->SetCustomLong(-7);
        job->SetCustomString(u"custom \U0001F4E0");
        job->SetFaxLine(u"line 2");
        job->SetSenderInfo(&sender);
        job->SetFaxMessage(&fax);
        EXPECT_EQ(job->Close(), S_OK);
    }
    auto job = NewJob();
    ASSERT_TRUE(job->Open(Path("a.sf_").c_str()));
    EXPECT_EQ(job->GetFlags(), 0x81800u);
    EXPECT_EQ(job->GetSubmissionType(), 1u);
    EXPECT_EQ(job->GetPriority(), 2u);
    EXPECT_EQ(std::u16string(job->GetSender()), text);
    EXPECT_EQ(std::u16string(job->GetSubject()), u"Subject " + text);
    EXPECT_EQ(job->GetReportType(), 9u);
    EXPECT_EQ(job->GetReportFlags(), 0x100u);
    EXPECT_EQ(job->GetCustomLong(), -7);
    EXPECT_EQ(std::u16string(job->GetCustomString()), u"custom \U0001F4E0");
    EXPECT_EQ(std::u16string(job->GetFaxLine()), u"line 2");
    EXPECT_EQ(std::u16string(job->GetSenderInfo()->szText1), u"Sender " + Astral(1));
    EXPECT_STREQ(job->GetSenderInfo()->szFaxNumber, "+44 20 1234");
    EXPECT_STREQ(job->GetFaxMessage()->szRemoteNumber, "+1 555 0100");
    EXPECT_EQ(job->GetBodyFile(), nullptr);
    EXPECT_EQ(job->GetAttachmentPath(0), nullptr);
    EXPECT_FALSE(job->RecipFindInit());
}

// Texts of blanks only, or with blanks around them, come back as they were
// written (a text of blanks is no formatting to drop).
TEST_F(JobFileTest, BlankTextsSurviveCloseAndOpen)
{
    const std::u16string texts[] = {u" ", u"   ", u" \t ", u"\r\n", u"  a  ", u""};
    for (const std::u16string &text : texts) {
        SCOPED_TRACE(velt::charset::Utf16ToUtf8(text));
        fs::remove(dir / "b.sf_");
        {
            auto job = NewJob();
            ASSERT_TRUE(job->Create(Path("b.sf_").c_str()));
            job->SetSender(text.c_str());
            job->SetSubject(text.c_str());
            job->SetCustomString(text.c_str());
            job->SetFaxLine(text.c_str());
            personalinfo_s to{};
            ASSERT_TRUE(job->RecipAdd((u"a@b" + text).c_str(), &to));
            EXPECT_EQ(job->Close(), S_OK);
        }
        auto job = NewJob();
        ASSERT_TRUE(job->Open(Path("b.sf_").c_str()));
        EXPECT_EQ(std::u16string(job->GetSender()), text);
        EXPECT_EQ(std::u16string(job->GetSubject()), text);
        EXPECT_EQ(std::u16string(job->GetCustomString()), text);
        EXPECT_EQ(std::u16string(job->GetFaxLine()), text);
        char16_t address[512];
        ASSERT_TRUE(job->RecipFindInit());
        ASSERT_TRUE(job->RecipFindNext(address, 512, nullptr));
        EXPECT_EQ(std::u16string(address), u"a@b" + text);
        job->Close();
    }
}

// Recipient fields are cut at their limits (63 characters, 255 for the
// third text field) without splitting a character, whether or not the caller
// terminated them; the rest of each field is kept intact.
TEST_F(JobFileTest, RecipientFieldsAreCutAtTheirLimits)
{
    struct Case {
        const char *what;
        std::u16string text;   // put in every text field
        std::string number;    // put in both numbers
        std::u16string expectShort, expectThird;
        std::string expectNumber;
    };
    const std::u16string sixtyThree(63, u'x');
    const Case cases[] = {
        {"short", u"Anna", "0123", u"Anna", u"Anna", "0123"},
        {"exactly 63", sixtyThree, std::string(63, '7'), sixtyThree, sixtyThree, std::string(63, '7')},
        {"unterminated 64", sixtyThree + u"y", std::string(64, '8'), sixtyThree, sixtyThree + u"y",
         std::string(63, '8')},
        {"astral at the cut", std::u16string(62, u'z') + Astral(1), "1", std::u16string(62, u'z'),
         std::u16string(62, u'z') + Astral(1), "1"},
        {"255 astral units", Astral(40), std::string(62, '1') + "\xc3\xa9", Astral(31), Astral(40),
         std::string(62, '1')},
    };
    auto job = NewJob();
    ASSERT_TRUE(job->Create(Path("r.sf_").c_str()));
    for (const Case &c : cases) {
        personalinfo_s info{};
        auto fill = [&](char16_t *field, size_t room) {
            std::memcpy(field, c.text.data(), std::min(c.text.size(), room) * sizeof(char16_t));
        };
        fill(info.szText1, 64);
        fill(info.szText2, 64);
        fill(info.szText3, 320);
        fill(info.szText4, 64);
        fill(info.szText5, 76);
        std::memcpy(info.szFaxNumber, c.number.data(), std::min<size_t>(c.number.size(), 64));
        std::memcpy(info.szNumber2, c.number.data(), std::min<size_t>(c.number.size(), 64));
        info.dwRecipType = 2;
        ASSERT_TRUE(job->RecipAdd(nullptr, &info)) << c.what;
    }
    const personalinfo_s empty{};
    ASSERT_TRUE(job->RecipAdd(u"someone@example.org", &empty));
    ASSERT_EQ(job->Close(), S_OK);

    ASSERT_TRUE(job->Open(Path("r.sf_").c_str()));
    ASSERT_TRUE(job->RecipFindInit());
    for (const Case &c : cases) {
        char16_t text[256];
        personalinfo_s info{};
        ASSERT_TRUE(job->RecipFindNext(text, 256, &info)) << c.what;
        EXPECT_EQ(std::u16string(info.szText1), c.expectShort) << c.what;
        EXPECT_EQ(std::u16string(info.szText2), c.expectShort) << c.what;
        EXPECT_EQ(std::u16string(info.szText3), c.expectThird) << c.what;
        EXPECT_EQ(std::u16string(info.szText4), c.expectShort) << c.what;
        EXPECT_EQ(std::u16string(info.szText5), c.expectShort) << c.what;
        EXPECT_EQ(std::string(info.szFaxNumber), c.expectNumber) << c.what;
        EXPECT_EQ(std::string(info.szNumber2), c.expectNumber) << c.what;
        EXPECT_EQ(info.dwRecipType, 2u) << c.what;
        // Without an address the recipient's text is its number.
        EXPECT_EQ(std::u16string(text), std::u16string(c.expectNumber.begin(), c.expectNumber.end())) << c.what;
    }
    char16_t text[8];
    ASSERT_TRUE(job->RecipFindNext(text, 8, nullptr));
    EXPECT_EQ(std::u16string(text), u"someone");   // cut to the caller's buffer
    EXPECT_FALSE(job->RecipFindNext(text, 8, nullptr));

    // The typed enumeration: a zero type reads as a normal recipient.
    ASSERT_TRUE(job->RecipFindInit());
    faxrecip_s recip{};
    ASSERT_TRUE(job->RecipFindNextEx(&recip));
    EXPECT_EQ(recip.dwType, 2u);
    EXPECT_STREQ(recip.szNumber, "0123");
    for (size_t i = 1; i < std::size(cases); ++i)
        ASSERT_TRUE(job->RecipFindNextEx(&recip));
    ASSERT_TRUE(job->RecipFindNextEx(&recip));
    EXPECT_EQ(recip.dwType, 1u);
    EXPECT_EQ(std::u16string(recip.szAddress), u"someone@example.org");
    EXPECT_FALSE(job->RecipFindNextEx(&recip));
    job->Close();
}

// The job owns copies of its body and attachments: the caller's files may go
// at once; names (and a tag after the extension) stay as they were; discard
// and move take the copies along.
TEST_F(JobFileTest, TheJobOwnsItsFilesThroughDiscardAndMove)
{
    fs::path src = env.root() / "src";
    fs::create_directories(src);
    WriteFile(src / "body.bdy", "body text");
    WriteFile(src / "report.pdf.3534113FB4474CC48D9B51A3B7DA1717", "pdf bytes");
    fs::create_directories(src / "other");
    WriteFile(src / "other" / "report.pdf.3534113FB4474CC48D9B51A3B7DA1717", "second pdf");
    {
        auto job = NewJob();
        ASSERT_TRUE(job->Create(Path("j.sf_").c_str()));
        ASSERT_TRUE(job->SetBodyFile((src / "body.bdy").c_str()));
        EXPECT_EQ(job->AddAttachment((src / "report.pdf.3534113FB4474CC48D9B51A3B7DA1717").c_str()), 0);
        EXPECT_EQ(job->AddAttachment((src / "other" / "report.pdf.3534113FB4474CC48D9B51A3B7DA1717").c_str()), 1);
        EXPECT_EQ(job->AddAttachment((src / "missing.txt").c_str()), -1);
        EXPECT_EQ(job->AddAttachment(src.c_str()), -1);   // a folder is no attachment
        ASSERT_EQ(job->Close(), S_OK);
    }
    fs::remove_all(src);

    // Committed by a rename of the extension: the storage stays valid.
    ASSERT_TRUE(MoveFaxFrmtFile(Path("j.sf_").c_str(), Path("j.sfm").c_str()));
    EXPECT_TRUE(DiscardFaxFrmtFile(Path("j.sf_").c_str()));   // the old name: nothing to do
    auto job = NewJob();
    ASSERT_TRUE(job->Open(Path("j.sfm").c_str()));
    EXPECT_EQ(FileBytes(job->GetBodyFile()), "body text");
    EXPECT_EQ(fs::path(job->GetAttachmentPath(0)).filename(), "report.pdf.3534113FB4474CC48D9B51A3B7DA1717");
    EXPECT_EQ(FileBytes(job->GetAttachmentPath(0)), "pdf bytes");
    EXPECT_EQ(FileBytes(job->GetAttachmentPath(1)), "second pdf");
    EXPECT_EQ(job->GetAttachmentPath(2), nullptr);
    job->Close();

    // Moved to another folder (as to "undeliverable"), with its files.
    fs::create_directories(env.root() / "undeliverable");
    std::string moved = (env.root() / "undeliverable" / "mta0000ABCD.sfm").string();
    ASSERT_TRUE(MoveFaxFrmtFile(Path("j.sfm").c_str(), moved.c_str()));
    EXPECT_FALSE(fs::exists(Path("j.sfm")));
    EXPECT_FALSE(fs::exists(Path("j.d")));
    ASSERT_TRUE(job->Open(moved.c_str()));
    EXPECT_EQ(FileBytes(job->GetBodyFile()), "body text");
    EXPECT_EQ(FileBytes(job->GetAttachmentPath(1)), "second pdf");
    job->Close();

    // Discarded: nothing of it is left.
    ASSERT_TRUE(DiscardFaxFrmtFile(moved.c_str()));
    EXPECT_TRUE(fs::is_empty(env.root() / "undeliverable"));
}

// A batch discard over two folders removes each listed job with its files
// and nothing else; a name that does not exist is nothing to do; a null name
// fails the batch without stopping the other discards.
TEST_F(JobFileTest, ABatchDiscardRemovesEachListedJobWithItsFiles)
{
    fs::path other = env.root() / "undeliverable";
    fs::create_directories(other);
    WriteFile(env.root() / "a.txt", "attached");
    std::vector<std::string> jobs = {Path("1.sfm"), Path("2.sfm"), (other / "3.sfm").string(), Path("keep.sfm")};
    for (const std::string &path : jobs) {
        auto job = NewJob();
        ASSERT_TRUE(job->Create(path.c_str()));
        ASSERT_EQ(job->AddAttachment((env.root() / "a.txt").c_str()), 0);
        ASSERT_EQ(job->Close(), S_OK);
    }
    std::string missing = Path("never-was.sfm");
    const char *batch[] = {jobs[0].c_str(), jobs[1].c_str(), missing.c_str(), jobs[2].c_str()};
    ASSERT_TRUE(DiscardFaxFrmtFiles(batch, 4));
    for (const char *name : {"1.sfm", "1.d", "2.sfm", "2.d"})
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_empty(other));
    auto kept = NewJob();
    ASSERT_TRUE(kept->Open(jobs[3].c_str()));
    EXPECT_EQ(FileBytes(kept->GetAttachmentPath(0)), "attached");
    kept->Close();

    const char *withNull[] = {nullptr, jobs[3].c_str()};
    EXPECT_FALSE(DiscardFaxFrmtFiles(withNull, 2));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_TRUE(DiscardFaxFrmtFiles(nullptr, 0));
}

// An attachment written in place holds what the writer wrote, under the
// file-name part of its name, beside copied ones; a writer that fails (or a
// name that cannot be made) leaves no file and no index taken, and the
// writer's error is the job's.
TEST_F(JobFileTest, AnAttachmentWrittenInPlaceOrNotAtAll)
{
    WriteFile(env.root() / "copied.pdf", "copied");
    std::string job = Path("w.sfm");
    {
        auto j = NewJob();
        ASSERT_TRUE(j->Create(job.c_str()));
        auto writeText = [](const char *text) {
            return [text](int fd) {
                return ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
            };
        };
        EXPECT_EQ(j->AddAttachmentWritten("scan.tif", writeText("written")), 0);
        EXPECT_EQ(j->AddAttachmentWritten("..\\up/../evil.txt", writeText("named")), 1);
        std::string failedPath;
        EXPECT_EQ(j->AddAttachmentWritten("broken.bin",
                                          [&](int fd) {
                                              failedPath = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
                                              EXPECT_EQ(::write(fd, "half", 4), 4);
                                              SetLastError(ERROR_DISK_FULL);
                                              return false;
                                          }),
                  -1);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
        EXPECT_FALSE(fs::exists(failedPath));
        std::vector<std::string> left;
        for (const auto &e : fs::recursive_directory_iterator(dir / "w.d"))
            left.push_back(fs::relative(e.path(), dir / "w.d").string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"evil.txt", "scan.tif"}));
        EXPECT_EQ(j->AddAttachmentWritten("", writeText("x")), -1);
        EXPECT_EQ(j->AddAttachment((env.root() / "copied.pdf").c_str()), 2);
        ASSERT_EQ(j->Close(), S_OK);
    }
    auto j = NewJob();
    ASSERT_TRUE(j->Open(job.c_str()));
    EXPECT_EQ(fs::path(j->GetAttachmentPath(0)).filename(), "scan.tif");
    EXPECT_EQ(FileBytes(j->GetAttachmentPath(0)), "written");
    EXPECT_EQ(fs::path(j->GetAttachmentPath(1)).filename(), "evil.txt");
    EXPECT_EQ(fs::path(j->GetAttachmentPath(1)).parent_path(), dir / "w.d");
    EXPECT_EQ(FileBytes(j->GetAttachmentPath(1)), "named");
    EXPECT_EQ(FileBytes(j->GetAttachmentPath(2)), "copied");
    EXPECT_EQ(j->GetAttachmentPath(3), nullptr);
    j->Close();
}

// A replaced body leaves one body behind; delete-on-close leaves nothing.
TEST_F(JobFileTest, ReplacedBodyAndDeleteOnClose)
{
    WriteFile(env.root() / "b.txt", "first");
    auto job = NewJob();
    ASSERT_TRUE(job->Create(Path("k.sfm").c_str()));
    ASSERT_TRUE(job->SetBodyFile((env.root() / "b.txt").c_str()));
    WriteFile(env.root() / "b.txt", "second");
    ASSERT_TRUE(job->SetBodyFile((env.root() / "b.txt").c_str()));
    ASSERT_EQ(job->Close(), S_OK);
    ASSERT_TRUE(job->Open(Path("k.sfm").c_str()));
    EXPECT_EQ(FileBytes(job->GetBodyFile()), "second");
    size_t files = 0;
    for (auto &e : fs::recursive_directory_iterator(Path("k.d")))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    job->DeleteOnClose();
    ASSERT_EQ(job->Close(), S_OK);
    EXPECT_FALSE(fs::exists(Path("k.sfm")));
    EXPECT_FALSE(fs::exists(Path("k.d")));
}

// A reader that changes nothing never writes: the file stays the same file
// (the fax server or another reader may hold it meanwhile).
TEST_F(JobFileTest, ReadingNeverWrites)
{
    auto job = NewJob();
    ASSERT_TRUE(job->Create(Path("r.sfm").c_str()));
    job->SetSubject(u"s");
    ASSERT_EQ(job->Close(), S_OK);
    struct stat before {}, after {};
    ASSERT_EQ(stat(Path("r.sfm").c_str(), &before), 0);
    ASSERT_TRUE(job->Open(Path("r.sfm").c_str()));
    char16_t text[16];
    job->RecipFindInit();
    job->RecipFindNext(text, 16, nullptr);
    job->GetBodyFile();
    ASSERT_EQ(job->Close(), S_OK);
    ASSERT_EQ(stat(Path("r.sfm").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    // A change is written: a new file takes the name.
    ASSERT_TRUE(job->Open(Path("r.sfm").c_str()));
    job->SetCustomLong(1);
    ASSERT_EQ(job->Close(), S_OK);
    ASSERT_EQ(stat(Path("r.sfm").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
}

// Names are taken once: Create refuses an existing job, an existing storage
// folder, and a missing folder; a move never replaces a job.
TEST_F(JobFileTest, NothingIsEverReplaced)
{
    auto job = NewJob();
    WriteFile(dir / "x.sfm", "someone else's");
    EXPECT_FALSE(job->Create(Path("x.sfm").c_str()));
    EXPECT_EQ(FileBytes(dir / "x.sfm"), "someone else's");
    fs::create_directories(dir / "y.d");
    EXPECT_FALSE(job->Create(Path("y.sf_").c_str()));
    EXPECT_FALSE(job->Create((dir / "no-folder" / "z.sf_").c_str()));

    ASSERT_TRUE(job->Create(Path("new.sf_").c_str()));
    job->SetSubject(u"new");
    ASSERT_EQ(job->Close(), S_OK);
    EXPECT_FALSE(MoveFaxFrmtFile(Path("new.sf_").c_str(), Path("x.sfm").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(FileBytes(dir / "x.sfm"), "someone else's");
    EXPECT_TRUE(fs::exists(Path("new.sf_")));
    EXPECT_TRUE(DiscardFaxFrmtFile(Path("never-was.sfm").c_str()));
}

// A Close that cannot write leaves the new job empty, and an empty job is
// neither opened nor committed.
TEST_F(JobFileTest, AFailedCloseIsNeverCommitted)
{
    auto job = NewJob();
    ASSERT_TRUE(job->Create(Path("f.sf_").c_str()));
    job->SetSubject(u"will not be written");
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    tiny.rlim_cur = 64;   // the job's XML is longer: its write fails
    setrlimit(RLIMIT_FSIZE, &tiny);
    HRESULT hr = job->Close();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(hr, S_OK);
    EXPECT_EQ(fs::file_size(Path("f.sf_")), 0u);
    EXPECT_FALSE(MoveFaxFrmtFile(Path("f.sf_").c_str(), Path("f.sfm").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_FALSE(fs::exists(Path("f.sfm")));
    EXPECT_FALSE(job->Open(Path("f.sf_").c_str()));
    // Only the job itself is in the folder: no temporary file was left.
    size_t entries = 0;
    for ([[maybe_unused]] auto &e : fs::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

// Job files come from another program: whatever is wrong with one, Open
// fails cleanly and leaves the file as it was.
TEST_F(JobFileTest, HostileOrBrokenFilesDoNotOpen)
{
    struct Case {
        const char *what;
        std::string bytes;
    };
    const std::string good = R"(<job version="1" flags="1"><subject>s</subject><attachment file="0/a.pdf"/></job>)";
    const Case cases[] = {
        {"empty", ""},
        {"not XML", "MAIL FROM:<x@y>\r\n"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"other root", R"(<jobs version="1"/>)"},
        {"no version", R"(<job/>)"},
        {"future version", R"(<job version="2"/>)"},
        {"negative flags", R"(<job version="1" flags="-1"/>)"},
        {"flags too large", R"(<job version="1" flags="4294967296"/>)"},
        {"flags with text", R"(<job version="1" flags="12abc"/>)"},
        {"attachment climbs out", R"(<job version="1"><attachment file="../../etc/passwd"/></job>)"},
        {"attachment absolute", R"(<job version="1"><attachment file="/etc/passwd"/></job>)"},
        {"attachment too deep", R"(<job version="1"><attachment file="0/a/b"/></job>)"},
        {"attachment empty", R"(<job version="1"><attachment file=""/></job>)"},
        {"body with backslash", R"(<job version="1"><body file="..\x"/></job>)"},
        {"body with control", "<job version=\"1\"><body file=\"0/a&#10;b\"/></job>"},
        {"recipient type", R"(<job version="1"><recipient type="x"/></job>)"},
        // A text holding the character 0 would be read cut short at it.
        {"NUL reference in a text", "<job version=\"1\"><subject> &#x000; more</subject></job>"},
        {"NUL reference in an address", "<job version=\"1\"><recipient address=\"a&#0;@b\"/></job>"},
    };
    auto job = NewJob();
    ASSERT_TRUE(job->Open([&] {
        WriteFile(dir / "good.sfm", good);
        return Path("good.sfm");
    }().c_str()));
    EXPECT_EQ(std::string(job->GetAttachmentPath(0)), Path("good.d") + "/0/a.pdf");
    job->Close();
    for (const Case &c : cases) {
        WriteFile(dir / "bad.sfm", c.bytes);
        EXPECT_FALSE(job->Open(Path("bad.sfm").c_str())) << c.what;
        EXPECT_EQ(FileBytes(dir / "bad.sfm"), c.bytes) << c.what;
        EXPECT_EQ(job->Close(), S_OK) << c.what;
    }
    // Too large to be a job.
    WriteFile(dir / "big.sfm", std::string(FAXFRMT_MAX_FILE_BYTES + 1, ' '));
    EXPECT_FALSE(job->Open(Path("big.sfm").c_str()));
}

// The in folder is written by another account: a job file that is a link,
// a FIFO, a folder or a hard link does not open (and never waits), and a
// move across file systems copies no link of a storage: the move fails and
// keeps the job where it was.
TEST_F(JobFileTest, EntriesThatAreNoJobFileDoNotOpenAndLinksDoNotMove)
{
    fs::path outside = env.root() / "outside";
    fs::create_directories(outside);
    const std::string good = R"(<job version="1" flags="1"><subject>s</subject></job>)";
    WriteFile(outside / "job.sfm", good);
    WriteFile(outside / "key.pem", "private");
    fs::create_symlink(outside / "job.sfm", dir / "link.sfm");
    ASSERT_EQ(::mkfifo(Path("fifo.sfm").c_str(), 0600), 0);
    fs::create_directories(dir / "folder.sfm");
    fs::create_hard_link(outside / "job.sfm", dir / "hard.sfm");
    auto job = NewJob();
    // Nor is a body or attachment copied through a link or from a FIFO.
    ASSERT_TRUE(job->Create(Path("new.sf_").c_str()));
    EXPECT_FALSE(job->SetBodyFile(Path("link.sfm").c_str()));
    EXPECT_LT(job->AddAttachment(Path("fifo.sfm").c_str()), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(job->Close(), S_OK);
    EXPECT_FALSE(fs::exists(dir / "new.d"));
    for (const char *name : {"link.sfm", "fifo.sfm", "folder.sfm", "hard.sfm"}) {
        EXPECT_FALSE(job->Open(Path(name).c_str())) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << name;
        EXPECT_EQ(job->Close(), S_OK) << name;
    }

    std::string pattern = "/dev/shm/velt-test-XXXXXX";
    struct stat here {}, there {};
    if (!mkdtemp(pattern.data()) || ::stat(dir.c_str(), &here) != 0 || ::stat(pattern.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system";
    fs::path target = fs::path(pattern) / "moved.sfm";
    WriteFile(dir / "linked.sfm", good);
    fs::create_directories(dir / "linked.d");
    fs::create_symlink(outside / "key.pem", dir / "linked.d" / "a.txt");
    EXPECT_FALSE(MoveFaxFrmtFile(Path("linked.sfm").c_str(), target.c_str()));
    EXPECT_TRUE(fs::exists(dir / "linked.sfm"));
    EXPECT_TRUE(fs::is_symlink(dir / "linked.d" / "a.txt"));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(fs::path(pattern) / "moved.d"));
    fs::remove_all(pattern);
}

TEST(CreateFileName, ThirtyTwoHexDigitsADotAndTheText)
{
    char a[256], b[256];
    ASSERT_TRUE(CreateFileNameA("sf_", a, sizeof a));
    ASSERT_TRUE(CreateFileNameA("sf_", b, sizeof b));
    std::string name = a;
    ASSERT_EQ(name.size(), 36u);
    EXPECT_EQ(name.substr(32), ".sf_");
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF"), 32u);
    EXPECT_STRNE(a, b);
    char small[36];
    EXPECT_FALSE(CreateFileNameA("sf_", small, sizeof small));
}

}  // namespace
