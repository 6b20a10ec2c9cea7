// Tests of the one test that tells a passing fault of the machine from a
// fault of the mail or job: faults that retrying can mend are passing, in
// every form the system layer and the stream library report them.
#include "gateway/passing_faults.h"

#include "platform/com/comerror.h"
#include "platform/core/lasterror.h"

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

}  // namespace
