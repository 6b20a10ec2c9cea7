// Tests of the one test that tells a passing fault of the machine from a
// fault of the mail or job: faults that retrying can mend are passing, in
// every form the system layer and the stream library report them.
#include "gateway/passing_faults.h"

#include "gateway/tests/recording_status.h"
#include "platform/com/comerror.h"
#include "platform/core/lasterror.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"
#include "service/service_log.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(PassingFaults, FaultsOfTheMachineAreRetriedOthersAreNot)
{
    struct Case {
        int e;
        bool passing;
    } cases[] = {
        {ENOSPC, true}, {EDQUOT, true}, {EIO, true},     {EMFILE, true},        {ENFILE, true},
        {ENOMEM, true}, {ENOENT, false}, {EACCES, false}, {EINVAL, false},      {EEXIST, false},
        {ENAMETOOLONG, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsPassingFault(HRESULT_FROM_WIN32(Win32ErrorFromErrno(c.e))), c.passing) << "errno " << c.e;
    EXPECT_TRUE(IsPassingFault(E_OUTOFMEMORY));
    EXPECT_TRUE(IsPassingFault(STG_E_MEDIUMFULL));
    EXPECT_FALSE(IsPassingFault(E_FAIL));
    EXPECT_FALSE(IsPassingFault(S_OK));
    EXPECT_FALSE(IsPassingFault(static_cast<HRESULT>(0x80040070)));  // 112 in another facility
}

// Whose a failure is decides what waits: a fault of the machine stops the
// pass; an entry in use, locked or refused (another account's lock or
// rights, in every form the file layer and the stream library give them)
// waits alone; anything else is the mail's.
TEST(PassingFaults, AnEntryInUseLockedOrRefusedIsItsOwnBusinessNotTheMachines)
{
    constexpr HRESULT kStgAccessDenied = static_cast<HRESULT>(0x80030005);
    constexpr HRESULT kStgSharingViolation = static_cast<HRESULT>(0x80030020);
    constexpr HRESULT kStgLockViolation = static_cast<HRESULT>(0x80030021);
    struct Case {
        HRESULT hr;
        FaultKind kind;
    } cases[] = {
        {HRESULT_FROM_WIN32(Win32ErrorFromErrno(EWOULDBLOCK)), FaultKind::kEntry},   // a lock held elsewhere
        {HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), FaultKind::kEntry},
        {HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION), FaultKind::kEntry},
        {HRESULT_FROM_WIN32(Win32ErrorFromErrno(EACCES)), FaultKind::kEntry},
        {kStgAccessDenied, FaultKind::kEntry},
        {kStgSharingViolation, FaultKind::kEntry},
        {kStgLockViolation, FaultKind::kEntry},
        {HRESULT_FROM_WIN32(Win32ErrorFromErrno(ENOSPC)), FaultKind::kMachine},
        {HRESULT_FROM_WIN32(Win32ErrorFromErrno(EIO)), FaultKind::kMachine},
        {HRESULT_FROM_WIN32(Win32ErrorFromErrno(EROFS)), FaultKind::kMachine},   // a read-only mount
        {HRESULT_FROM_WIN32(Win32ErrorFromErrno(EMFILE)), FaultKind::kMachine},
        {E_OUTOFMEMORY, FaultKind::kMachine},
        {HRESULT_FROM_WIN32(Win32ErrorFromErrno(ENOENT)), FaultKind::kMail},
        {E_FAIL, FaultKind::kMail},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.hr));
        EXPECT_EQ(KindOfFault(c.hr), c.kind);
        EXPECT_EQ(IsPassingFault(c.hr), c.kind == FaultKind::kMachine);
        EXPECT_EQ(IsEntryHeld(c.hr), c.kind == FaultKind::kEntry);
        EXPECT_EQ(IsMailFault(c.hr), c.kind == FaultKind::kMail);
    }
}

// Writing a file of the MTA's own into a folder of its own, a folder that
// cannot be written now (read-only, no right to write) is the machine's
// fault as much as a full disk: waited out, never blamed on the mail.
TEST(PassingFaults, AFolderThatCannotBeWrittenIsTheMachinesForOurOwnFiles)
{
    struct Case {
        int e;
        bool own;
    } cases[] = {
        {ENOSPC, true}, {EIO, true}, {EMFILE, true}, {EROFS, true}, {EACCES, true}, {EPERM, true},
        {ENOENT, false}, {EINVAL, false}, {EEXIST, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsOwnWriteFault(HRESULT_FROM_WIN32(Win32ErrorFromErrno(c.e))), c.own) << "errno " << c.e;
    EXPECT_FALSE(IsOwnWriteFault(E_FAIL));
    EXPECT_FALSE(IsOwnWriteFault(HRESULT_FROM_WIN32(ERROR_INVALID_DATA)));
}

// An outage is told once as it starts and once as it ends, in the service
// log and the status log, however many faults it holds; the next outage is
// told again. The lines are the gate's own texts.
TEST(PassingFaults, AnOutageIsToldOnceAsItStartsAndOnceAsItEnds)
{
    velt::testing::TempEnv env;
    RecordingStatus status;
    const OutageTexts texts = {"T: %s stopped: %s [%s], %s", "started: %s", "T: %s goes on", "ended"};
    RetryGate gate("the pass", 5000, 60000, texts);
    OpenServiceLog();
    for (int outage = 0; outage < 2; ++outage) {
        uint64_t now = 0;
        for (int n = 0; n < 50; ++n) {
            EXPECT_EQ(gate.Fault(now, "a write", "/f", HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT), &status), n == 0);
            EXPECT_FALSE(gate.Due(now));
            now += 60000;
            EXPECT_TRUE(gate.Due(now));
        }
        gate.Cleared();
        gate.Cleared();
    }
    CloseServiceLog();
    EXPECT_EQ(status.lines, (std::vector<std::string>{"started: a write", "ended", "started: a write", "ended"}));
    const std::string log = velt::testing::FileBytes(env.program() / "logs" / "zqmta.csv");
    EXPECT_EQ(velt::testing::Count(log, "T: the pass stopped: a write [/f], The medium is write protected. [19]"), 2u)
        << log;
    EXPECT_EQ(velt::testing::Count(log, "T: the pass goes on"), 2u) << log;
}

// A fault in a log line reads as the system says it: a Win32 error by its
// text and number, any other HRESULT by its text and its number in hex.
TEST(PassingFaults, AFaultReadsAsTheSystemSaysIt)
{
    struct Case {
        HRESULT hr;
        const char *text;
    } cases[] = {
        {HRESULT_FROM_WIN32(ERROR_DISK_FULL), "There is not enough space on the disk. [112]"},
        {HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES), "Too many files are open. [4]"},
        {E_OUTOFMEMORY, "Not enough memory is available to complete this operation. [14]"},
        {STG_E_MEDIUMFULL, "There is insufficient disk space to complete operation [0x80030070]"},
        {E_FAIL, "Unspecified error [0x80004005]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FaultText(c.hr), c.text);
}

}  // namespace
