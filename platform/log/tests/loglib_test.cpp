// loglib_test.cpp - the log library: init formats, levels, CSV lines, limits.
#include "platform/log/loglib.h"
#include "platform/log/tests/log_test_util.h"
#include "platform/log/zqlogger.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using velt::log::testing::Lines;
using velt::log::testing::MessageOf;

// Passes level and level + 1 as the level pair. Only the first number decides whether a line is
// written; the second only has to be present.
void Write(DWORD h, int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogLibWriteVA(h, level, level + 1, 0, 0, fmt, ap);
    va_end(ap);
}

// The UTF-16 twin of Write: the same level pair, passed on to LogLibWriteVW.
void WriteW(DWORD h, int level, const char16_t *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogLibWriteVW(h, level, level + 1, 0, 0, fmt, ap);
    va_end(ap);
}

// Packs the values that follow the format into one va_list, because LogLibOpenVW takes them only
// in that form.
void OpenW(DWORD *h, const char16_t *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogLibOpenVW(h, fmt, ap);
    va_end(ap);
}

TEST(LogLib, LeveledLinesGoToTheCsvFileOfTheName)
{
    velt::testing::TempEnv env;
    DWORD h = 0;
    // Loglevel 1 writes errors (0) and warnings (1) and drops information (2). The name already
    // has the extension ".log", so ".csv" is not added.
    LogLibOpenA(&h, "%source;%csvlogname;%locking;%loglevel;%csvlimit", "SMS_THREAD", "MTA_SMSThread.log", 1, 1,
                0x500000);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(velt::log::LogFilePath(h), (env.program() / "logs" / "MTA_SMSThread.log").string());
    // The quote in the argument is doubled in the file. MessageOf undoes the doubling, so the
    // expected message holds a single quote.
    Write(h, 0, "error %d [%s]", 7, "x\"y");
    // In a narrow format %S takes a UTF-16 text; the é comes out as the two UTF-8 bytes C3 A9.
    Write(h, 1, "warning %S", u"w\u00e9");
    Write(h, 2, "information is above level 1");
    LogLibClose(h);
    // The handle is closed, so this write adds nothing.
    Write(h, 0, "after close");

    auto lines = Lines((env.program() / "logs/MTA_SMSThread.log").string());
    // The header, the error line and the warning line make 3; the information line was above
    // loglevel 1.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Date,Time,Level,Thread,Source,Message");
    EXPECT_NE(lines[1].find(",Error,"), std::string::npos);
    EXPECT_NE(lines[1].find(",\"SMS_THREAD\","), std::string::npos);
    EXPECT_EQ(MessageOf(lines[1]), "error 7 [x\"y]");
    EXPECT_EQ(MessageOf(lines[2]), "warning w\xc3\xa9");
}

TEST(LogLib, WideOpenWithoutLevelWritesEveryLevel)
{
    velt::testing::TempEnv env;
    DWORD h = 0;
    // There is no %loglevel, so level 3 (debug) is written too. The name "zqmta" has no extension,
    // so the file is zqmta.csv.
    OpenW(&h, u"%source;%csvlogname;%locking;%csvlimit", u"zqmta", u"zqmta", 1, 0x500000);
    ASSERT_NE(h, 0u);
    // In a wide format %s takes a UTF-16 text.
    WriteW(h, 2, u"OnFileExit _ %s %d", u"in.", 1);
    // CR and LF each become a blank, which gives the two spaces expected below.
    WriteW(h, 3, u"line\r\nbreak");
    LogLibClose(h);
    auto lines = Lines((env.program() / "logs/zqmta.csv").string());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(MessageOf(lines[1]), "OnFileExit _ in. 1");
    EXPECT_EQ(MessageOf(lines[2]), "line  break");  // one file line per write
}

TEST(LogLib, ProductRegistryFieldIsTakenInItsPlace)
{
    velt::testing::TempEnv env;
    DWORD h = 0;
    // The registry key sits between the name and the locking mode in both the format and the
    // values. The open succeeds only when 2 and 0x500000 are still read in their own places.
    LogLibOpenA(&h, "%source;%csvlogname;%productregistry;%locking;%csvlimit", "xmlarchiver", "xmlarchiver",
                "SOFTWARE\\Veltcomm", 2, 0x500000);
    ASSERT_NE(h, 0u);
    Write(h, 2, "archived");
    LogLibClose(h);
    EXPECT_EQ(Lines((env.program() / "logs/xmlarchiver.csv").string()).size(), 2u);
}

TEST(LogLib, UnknownFieldOrZeroHandleOpensAndWritesNothing)
{
    velt::testing::TempEnv env;
    // Starts at 99 to show that a failed open writes 0 into the handle.
    DWORD h = 99;
    // %mystery is not a known field, so the types of the values after it are unknown and nothing
    // opens.
    LogLibOpenA(&h, "%source;%mystery", "a", 1);
    EXPECT_EQ(h, 0u);
    Write(0, 0, "nothing");
    // 12345 was never returned by an open, so it counts as an unknown handle and is ignored.
    Write(12345, 0, "nothing");
    LogLibClose(0);
    EXPECT_FALSE(std::filesystem::exists(env.program() / "logs" / "a.csv"));
}

TEST(LogLib, OverlongMessagesAreCutAtACharacterBoundary)
{
    velt::testing::TempEnv env;
    DWORD h = 0;
    // No %csvlimit is given, so the default limit of 0x500000 bytes applies.
    LogLibOpenA(&h, "%source;%csvlogname", "long", "long");
    std::string narrow = "a";
    for (int i = 0; i < 2000; ++i)
        narrow += "\xc3\xa9";  // 2 bytes each: the cut at 2047 must not split one
    Write(h, 0, "%s", narrow.c_str());
    std::u16string wide(2046, u'x');
    // The x's fill units 0 to 2045, and the pair takes units 2046 and 2047. A cut at 2047 units
    // would split the pair, so the whole pair is dropped and 2046 x's remain.
    wide += u"\U0001F600";  // a surrogate pair across the limit
    wide += std::u16string(3000, u'y');
    WriteW(h, 0, u"%s", wide.c_str());
    LogLibClose(h);

    auto lines = Lines((env.program() / "logs/long.csv").string());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(MessageOf(lines[1]), narrow.substr(0, 2047));
    EXPECT_EQ(MessageOf(lines[2]), std::string(2046, 'x'));
}

TEST(LogLib, RollsOverAtTheLimitKeepingWholeLines)
{
    velt::testing::TempEnv env;
    DWORD h = 0;
    // The 600-byte limit is reached after a few lines. The older lines then move to roll.1.csv and
    // a new roll.csv begins with its own header.
    LogLibOpenA(&h, "%source;%csvlogname;%locking;%csvlimit", "roll", "roll", 1, 600);
    for (int i = 0; i < 40; ++i)
        Write(h, 0, "line %03d", i);
    LogLibClose(h);

    auto current = Lines((env.program() / "logs/roll.csv").string());
    auto previous = Lines((env.program() / "logs/roll.1.csv").string());
    ASSERT_FALSE(previous.empty());
    EXPECT_EQ(current[0], "Date,Time,Level,Thread,Source,Message");
    EXPECT_EQ(previous[0], "Date,Time,Level,Thread,Source,Message");
    EXPECT_LE(std::filesystem::file_size(env.program() / "logs/roll.csv"), 600u);
    EXPECT_LE(std::filesystem::file_size(env.program() / "logs/roll.1.csv"), 600u);
    // The newest lines are in the current file, in order, directly after the
    // previous file's last one.
    EXPECT_EQ(MessageOf(current.back()), "line 039");
    // substr(5) skips "line " so stoi reads the three-digit number.
    int first = std::stoi(MessageOf(current[1]).substr(5));
    int last = std::stoi(MessageOf(previous.back()).substr(5));
    // Only the last rollover is checked: roll.1.csv must end with the line just before the first
    // line of roll.csv.
    EXPECT_EQ(last + 1, first);
}

TEST(LogLib, ALimitBelowOneLineStillKeepsEveryLine)
{
    velt::testing::TempEnv env;
    DWORD h = 0;
    // A limit of 60 bytes is smaller than the header plus one line, so each write rolls the file
    // over.
    LogLibOpenA(&h, "%source;%csvlogname;%locking;%csvlimit", "tiny", "tiny", 1, 60);
    for (int i = 0; i < 3; ++i)
        Write(h, 0, "a line far longer than the limit of this log, number %d", i);
    LogLibClose(h);

    // Each file holds the header and exactly one line; the newest is current.
    auto current = Lines((env.program() / "logs/tiny.csv").string());
    auto previous = Lines((env.program() / "logs/tiny.1.csv").string());
    // After three writes, each file holds the header and one line, and the two newest lines are
    // the ones kept.
    ASSERT_EQ(current.size(), 2u);
    ASSERT_EQ(previous.size(), 2u);
    EXPECT_EQ(MessageOf(current[1]), "a line far longer than the limit of this log, number 2");
    EXPECT_EQ(MessageOf(previous[1]), "a line far longer than the limit of this log, number 1");
}

TEST(LogLib, TwoProcessesShareOneFileAndItsRollover)
{
    velt::testing::TempEnv env;
    // The fork comes before the open, so each process opens its own handle on the same shared.csv.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    DWORD h = 0;
    // Each process gets its own source name, and the 4000-byte limit forces several rollovers
    // while both are writing.
    LogLibOpenA(&h, "%source;%csvlogname;%locking;%csvlimit", child ? "parent" : "child", "shared", 1, 4000);
    for (int i = 0; i < 300; ++i)
        Write(h, 0, "message number %d from one of two processes", i);
    LogLibClose(h);
    // The child leaves with _exit, so it runs none of the rest of the test and none of the exit
    // handlers.
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));

    for (const char *name : {"logs/shared.csv", "logs/shared.1.csv"}) {
        auto lines = Lines((env.program() / name).string());
        ASSERT_FALSE(lines.empty()) << name;
        EXPECT_EQ(lines[0], "Date,Time,Level,Thread,Source,Message");
        for (size_t i = 1; i < lines.size(); ++i)
            EXPECT_EQ(MessageOf(lines[i]).rfind("message number ", 0), 0u) << lines[i];
        EXPECT_LE(std::filesystem::file_size(env.program() / name), 4000u);
    }
}

TEST(ZQLogger, HeaderLinesAndClose)
{
    velt::testing::TempEnv env;
    // Creating the logger opens nothing, so WriteLine before Init returns ERROR_INVALID_HANDLE.
    IZQLogger *log = CreateZQLogger(u"smtpin", u"Date, Time, Subject, Sender, Recipient");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->WriteLine(u"before init"), static_cast<int>(ERROR_INVALID_HANDLE));
    ASSERT_EQ(log->Init(), 0);
    // Init of a new file writes the header and nothing else.
    EXPECT_EQ(Lines((env.program() / "logs/smtpin.csv").string()).size(), 1u);  // header only
    // The tab and the LF become blanks, which gives the two trailing spaces. The line is written
    // as given, with no quoting or Date/Time fields.
    EXPECT_EQ(log->WriteLine(u"2024-01-02,03-04-05, subj, a@b, c@d\t\n"), 0);
    EXPECT_EQ(log->Close(), 0);
    EXPECT_EQ(log->WriteLine(u"after close"), static_cast<int>(ERROR_INVALID_HANDLE));
    DestroyZQLogger(log);
    auto lines = Lines((env.program() / "logs/smtpin.csv").string());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Date, Time, Subject, Sender, Recipient");
    EXPECT_EQ(lines[1], "2024-01-02,03-04-05, subj, a@b, c@d  ");
    // An empty name gives no logger.
    EXPECT_EQ(CreateZQLogger(u"", u"h"), nullptr);
}

}  // namespace
