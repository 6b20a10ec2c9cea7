// logging_handler_test.cpp - CLoggingHandler and the free logging functions.
#include "helpers/logging_handler.h"
#include "platform/log/loglib.h"
#include "platform/log/tests/log_test_util.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using velt::log::testing::Lines;
using velt::log::testing::MessageOf;

// Each call on an unopened handler or a zero or null handle returns without effect, and no logs
// directory is ever created.
TEST(LoggingHandler, UnopenedHandlerAndZeroHandleWriteNothing)
{
    velt::testing::TempEnv env;
    CLoggingHandler log;
    log.LogErrorA("nothing %d", 1);
    log.LogInfoW(u"nothing");
    EXPECT_EQ(log.GetHandle(), 0u);
    DWORD zero = 0;
    LogErrorA(&zero, "nothing");
    LogInfoW(nullptr, u"nothing");
    CloseLog(&zero);
    CloseLog(nullptr);
    EXPECT_FALSE(std::filesystem::exists(env.program() / "logs"));
}

// Each level gets its own TempEnv, so each run reads a fresh file. Error lines appear at every
// level and warnings at every level but 0. Info lines appear only at 2 and 3, so 5 and -1 filter
// like 1.
TEST(LoggingHandler, LevelsAreMappedAndFilter)
{
    struct Case {
        int given;
        bool infoWritten;     // level >= 2
        bool warningWritten;  // level >= 1
    };
    const Case cases[] = {{0, false, false}, {1, false, true}, {2, true, true}, {3, true, true},
                          {5, false, true},  {-1, false, true}};
    for (const Case &c : cases) {
        velt::testing::TempEnv env;
        CLoggingHandler log;
        log.Open("MTA_SMSThread.log", "SMS_THREAD", c.given);
        log.LogErrorA("error %d", c.given);
        log.LogWarningW(u"warning %s", u"w");
        log.LogInfoA("info");
        log.Close();
        auto lines = Lines((env.program() / "logs/MTA_SMSThread.log").string());
        ASSERT_FALSE(lines.empty());
        // The 2 counts the file's first line plus the error line; for level 1 that gives 2 + 1 + 0
        // = 3 lines.
        size_t expected = 2 + (c.warningWritten ? 1 : 0) + (c.infoWritten ? 1 : 0);
        EXPECT_EQ(lines.size(), expected) << "level " << c.given;
        EXPECT_EQ(MessageOf(lines[1]), "error " + std::to_string(c.given));
    }
}

// A second Open on an open handler is ignored. The handle and file stay those of the first Open,
// and no file for the second name is created.
TEST(LoggingHandler, SecondOpenKeepsTheFirstLog)
{
    velt::testing::TempEnv env;
    CLoggingHandler log;
    log.Open("first", "first", 3);
    DWORD h = log.GetHandle();
    log.Open("second", "second", 3);
    EXPECT_EQ(log.GetHandle(), h);
    log.LogInfoA("to the first");
    log.Close();
    EXPECT_EQ(log.GetHandle(), 0u);
    // Two lines: the file's first line and the one info message.
    EXPECT_EQ(Lines((env.program() / "logs/first.csv").string()).size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(env.program() / "logs/second.csv"));
}

// The handle filled in by OpenLogW is shared. A handler attached to it writes into the same file,
// and destroying that handler leaves the log open, so the free functions keep writing until
// CloseLog zeroes the handle.
TEST(LoggingHandler, AttachedHandleAndServiceLog)
{
    velt::testing::TempEnv env;
    DWORD service = 0;
    OpenLogW(&service, u"%source;%csvlogname;%locking;%csvlimit", u"zqmta", u"zqmta", 1, 0x500000);
    ASSERT_NE(service, 0u);
    LogInfoW(&service, u"InitInstance: %s", u"started");
    LogErrorA(&service, "InitInstance: failed to initialize mta config[0x%X]", 0x80004005u);
    {
        CLoggingHandler attached;
        attached.AttachHandle(service);
        attached.LogWarningA("through the handler");
    }  // destruction does not close the log
    LogInfoA(&service, "still open");
    CloseLog(&service);
    EXPECT_EQ(service, 0u);
    auto lines = Lines((env.program() / "logs/zqmta.csv").string());
    // Five lines: the first line, two service messages, the handler's warning and "still open".
    // lines[2] shows the %X argument expanded.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(MessageOf(lines[2]), "InitInstance: failed to initialize mta config[0x80004005]");
    EXPECT_EQ(MessageOf(lines[4]), "still open");
}

}  // namespace
