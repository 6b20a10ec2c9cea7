// A file held by another process without sharing is "in use" (error 32)
// until that process closes it or dies; a lock another account holds on it
// is never waited for.
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/foreign_lock.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Holder - opens the file named by its argument for writing without sharing,
// reports "held", and waits to be killed.
VELT_CHILD_ROLE(ExclusiveHolder)
{
    HANDLE h = CreateFileA(velt::testing::ChildArg().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    velt::testing::ChildSay(h == INVALID_HANDLE_VALUE ? "failed " + std::to_string(GetLastError()) : "held");
    for (;;)
        pause();
}

TEST(ShareModeProcesses, ConflictGives32UntilTheHolderDies)
{
    velt::testing::TempEnv env;
    std::string path = (env.root() / "job.sfm").string();
    std::ofstream(path) << "data";
    {
        velt::testing::ChildProcess holder("ExclusiveHolder", path);
        ASSERT_EQ(holder.ReadLine(), "held");

        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(DeleteFileA(path.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

        holder.Kill();
        holder.Wait();
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

// Any account that can open a file can lock it for as long as it likes: a
// shared flock (the share-mode gate's own lock), or a read lock on a
// share-mode byte that denies reading or deleting. Nothing waits for it: an
// open or a rename it conflicts with is refused at once as in use (32),
// through every opener of the file layer, and the file stays where it is;
// once the holder is gone both go through.
TEST(ShareModeProcesses, AForeignLockIsInUseAndNeverWaitedFor)
{
    using velt::testing::ForeignLockKind;
    struct Case {
        ForeignLockKind kind;
        bool readRefused, renameRefused;
    } cases[] = {
        {ForeignLockKind::kFlockShared, true, true},
        {ForeignLockKind::kDenyRead, true, false},
        {ForeignLockKind::kDenyDelete, false, true},
    };
    velt::testing::TempEnv env;
    const std::string path = (env.root() / "x.eml").string(), moved = (env.root() / "y.eml").string();
    auto read = [&] {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD err = GetLastError();
        std::string refusal;
        HANDLE shared = velt::platform::OpenSharedFileHandle(path, FILE_SHARE_READ, refusal);
        DWORD sharedErr = GetLastError();
        EXPECT_EQ(h == INVALID_HANDLE_VALUE, shared == INVALID_HANDLE_VALUE);   // both openers agree
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        if (shared != INVALID_HANDLE_VALUE)
            CloseHandle(shared);
        else
            EXPECT_EQ(sharedErr, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        return h == INVALID_HANDLE_VALUE ? err : DWORD(ERROR_SUCCESS);
    };
    auto rename = [&] {
        if (!MoveFileA(path.c_str(), moved.c_str()))
            return GetLastError();
        EXPECT_TRUE(MoveFileA(moved.c_str(), path.c_str()));
        return DWORD(ERROR_SUCCESS);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(velt::testing::ForeignLockName(c.kind));
        std::ofstream(path) << "data";
        velt::testing::ForeignLock lock(path, c.kind);
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(read(), c.readRefused ? DWORD(ERROR_SHARING_VIOLATION) : DWORD(ERROR_SUCCESS));
        EXPECT_EQ(rename(), c.renameRefused ? DWORD(ERROR_SHARING_VIOLATION) : DWORD(ERROR_SUCCESS));
        EXPECT_FALSE(DeleteFileA(moved.c_str()));   // nothing was moved for good
        lock.Release();
        EXPECT_EQ(read(), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(rename(), DWORD(ERROR_SUCCESS));
    }
}

}  // namespace
