// Tests of the file layer: share modes, searches, moves, pointers.
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/misc/system_misc.h"
#include "platform/files/text_convert.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// Fixture for the Win32-style file calls: each test gets its own TempEnv, and Path places every
// name below its root. Write and Read use plain standard streams rather than the calls under test,
// so content checks do not depend on the layer being tested.
class Files : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    std::string Path(const std::string &name) const { return (env.root() / name).string(); }
    void Write(const std::string &name, const std::string &text) const { std::ofstream(Path(name)) << text; }
    // The whole file as one string; a file that cannot be opened reads as empty, because the
    // iterator over an unopened stream ends at once.
    std::string Read(const std::string &name) const
    {
        std::ifstream f(Path(name));
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // Opens with no security attributes and no template; on failure it returns
    // INVALID_HANDLE_VALUE and the reason is left in GetLastError for the caller to check.
    HANDLE Open(const std::string &name, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) const
    {
        return CreateFileA(Path(name).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
};

// Each case holds a first handle open while a second is tried on the same file. The second open
// succeeds only when each handle's share flags cover the other handle's data access.
TEST_F(Files, ShareModesBetweenHandles)
{
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    struct Case {
        DWORD access1, share1, access2, share2;
        bool second;
    } cases[] = {
        {R, SR, R, SR, true},           // readers that share reading
        {R, SR, W, SR | SW, false},     // first does not share writing
        {R, SR | SW, W, SR | SW, true},
        {R, SR | SW, W, SW, false},     // second does not share the first's reading
        {W, 0, R, SR | SW, false},      // exclusive writer
        {R | W, SR, R, SR, false},      // second does not share the first's writing
        {R | W, SR, R, SR | SW, true},
        {0, 0, R | W, 0, true},         // an open without data access takes no part
    };
    Write("f", "x");
    // b is closed before a in every round, so no handle outlives its case and each case starts
    // with the file free.
    for (const Case &c : cases) {
        HANDLE a = Open("f", c.access1, c.share1);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        HANDLE b = Open("f", c.access2, c.share2);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second) << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
        // A refused second open must fail as a sharing violation, not with some other error.
        if (b == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        else
            CloseHandle(b);
        CloseHandle(a);
    }
}

TEST_F(Files, FileInUseKeepsContentAndCannotBeDeletedOrMoved)
{
    Write("busy", "content");
    HANDLE a = Open("busy", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS is tried against an open reader that does not share writing: it is refused
    // before it can truncate the file.
    EXPECT_EQ(Open("busy", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(Read("busy"), "content");  // the refused create did not truncate
    EXPECT_FALSE(DeleteFileA(Path("busy").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileA(Path("busy").c_str(), Path("moved").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(a);

    // With FILE_SHARE_DELETE the name can be deleted while the handle is open. The second delete,
    // made after the close, finds nothing, which shows the first delete removed the name.
    HANDLE shared = Open("busy", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    EXPECT_TRUE(DeleteFileA(Path("busy").c_str()));
    CloseHandle(shared);
    EXPECT_FALSE(DeleteFileA(Path("busy").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, DispositionsAndErrors)
{
    HANDLE h = Open("n", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A successful CREATE_NEW clears the last error to 0.
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(h);
    EXPECT_EQ(Open("n", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // OPEN_ALWAYS on an existing file still succeeds, but it reports ERROR_ALREADY_EXISTS so the
    // caller can tell an opened file from a created one.
    h = Open("n", GENERIC_WRITE, 0, OPEN_ALWAYS);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(h);
    EXPECT_EQ(Open("missing", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A missing folder on the path gives ERROR_PATH_NOT_FOUND, which is kept distinct from a
    // missing final name.
    EXPECT_EQ(Open("nofolder/x", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // Opening a folder as if it were a file is refused with ERROR_ACCESS_DENIED.
    EXPECT_EQ(Open(".", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // Backslashes from configuration are folder separators.
    ASSERT_TRUE(CreateDirectoryA(Path("sub").c_str(), nullptr));
    std::string windowsStyle = Path("sub") + "\\file.txt";
    h = CreateFileA(windowsStyle.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_NE(GetFileAttributesA(Path("sub/file.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(CreateDirectoryA(Path("sub").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(RemoveDirectoryW(u"/nonexistent-velt"));
}

TEST_F(Files, ReadWriteAndPointers)
{
    HANDLE h = Open("rw", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "abcdef", 6, &n, nullptr));
    EXPECT_EQ(n, 6u);
    // SetFilePointer returns the new position's low 32 bits. Reading from offset 2 of "abcdef"
    // then yields "cdef".
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "cdef");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);  // end of file: success, nothing read
    // The pointer is at 6 after the reads, and moving it by -10 would give -4. The move is refused
    // with ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));

    // A high part of 1 with a low part of 0 asks for offset 1 << 32. The returned 0 is also a
    // valid low part, so only a last error of 0 shows that the call succeeded.
    LONG high = 1;  // 4 GiB
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_BEGIN), 0u);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(high, 1);
    // Ends the file at 4 GiB; GetFileSize then splits that size into low 0 and high 1.
    ASSERT_TRUE(SetEndOfFile(h));
    DWORD sizeHigh = 0;
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 0u);
    EXPECT_EQ(sizeHigh, 1u);
    CloseHandle(h);

    HANDLE ro = Open("rw", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_FALSE(WriteFile(ro, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(ro);
}

TEST_F(Files, ByteRangeLocks)
{
    Write("l", "0123456789");
    HANDLE a = Open("l", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE b = Open("l", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    // The arguments are offset low/high and length low/high, so a locks bytes 0-4. b's lock on
    // byte 2 overlaps that range, while its lock on bytes 5-9 only touches it and is granted.
    ASSERT_TRUE(LockFile(a, 0, 0, 5, 0));
    EXPECT_FALSE(LockFile(b, 2, 0, 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    EXPECT_TRUE(LockFile(b, 5, 0, 5, 0));
    ASSERT_TRUE(UnlockFile(a, 0, 0, 5, 0));
    OVERLAPPED ov{};
    ov.Offset = 2;
    // Once a unlocks, b can take byte 2 exclusively. FAIL_IMMEDIATELY makes a lock that is still
    // held fail at once instead of blocking the test.
    EXPECT_TRUE(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov));
    CloseHandle(a);
    CloseHandle(b);
}

// The cases pin down several matching rules: a trailing ? also matches no character ("x.rs"),
// matching ignores case, "*.*" and "name.*" match names without a dot, and a trailing extension
// must match whole ("a.eml.tmp").
TEST_F(Files, PatternRules)
{
    struct Case {
        const char16_t *pattern, *name;
        bool match;
    } cases[] = {
        {u"*.rs?", u"x.rsa", true},       {u"*.rs?", u"X.RSP", true},     {u"*.rs?", u"x.rs", true},
        {u"*.rs?", u"x.rsab", false},     {u"*.rs?", u"x.eml", false},    {u"*.*", u"noext", true},
        {u"*.*", u".", true},             {u"*.eml", u"A.EML", true},     {u"*.eml", u"a.eml.tmp", false},
        {u"*.sfm", u"job.SFM", true},     {u"a?c", u"abc", true},         {u"a?c", u"ac", false},
        {u"name.*", u"name", true},       {u"name.*", u"name.x", true},   {u"*.queued", u"1.queued", true},
        {u"*x*y*z*", u"axxbyyyczz", true}, {u"*x*y*z*", u"axxbyyyc", false},
        {u"gr\u00FC*", u"gr\u00FCn", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchFileNamePattern(c.pattern, c.name), c.match) << velt::platform::Utf8FromUtf16(c.pattern) << " " << velt::platform::Utf8FromUtf16(c.name);
}

TEST_F(Files, FolderSearchListsMatchesWithoutRegardToCase)
{
    CreateDirectoryA(Path("drop").c_str(), nullptr);
    for (const char *n : {"a.rsa", "B.RSP", "c.eml", "d.rsx.tmp", "e.Rsa"})
        Write(std::string("drop/") + n, "x");
    auto list = [&](const std::string &pattern) {
        std::set<std::string> names;
        WIN32_FIND_DATAA fd;
        // The pattern is joined with a backslash, which the search must treat as a separator. When
        // nothing matches, the lambda returns an empty set.
        HANDLE h = FindFirstFileA((Path("drop") + "\\" + pattern).c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE)
            return names;
        do
            names.insert(fd.cFileName);
        while (FindNextFileA(h, &fd));
        // A search that ends normally leaves ERROR_NO_MORE_FILES, which tells a finished search
        // apart from a failed one.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        FindClose(h);
        return names;
    };
    EXPECT_EQ(list("*.rs?"), (std::set<std::string>{"a.rsa", "B.RSP", "e.Rsa"}));
    EXPECT_EQ(list("*.RSA"), (std::set<std::string>{"a.rsa", "e.Rsa"}));
    // "*.*" lists the "." and ".." entries too, and it also lists names whose last extension is
    // not matched by narrower patterns, such as "d.rsx.tmp".
    EXPECT_EQ(list("*.*"), (std::set<std::string>{".", "..", "a.rsa", "B.RSP", "c.eml", "d.rsx.tmp", "e.Rsa"}));
    EXPECT_EQ(list("c.eml"), (std::set<std::string>{"c.eml"}));
    WIN32_FIND_DATAW w;
    EXPECT_EQ(FindFirstFileW(u"/nonexistent-velt/*.*", &w), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(FindFirstFileA((Path("drop") + "/*.none").c_str(), nullptr), INVALID_HANDLE_VALUE);
}

// A symbolic link is listed with what it names; one that names nothing is
// listed all the same, as the entry it is (whoever opens it must see it).
TEST_F(Files, FolderSearchListsLinksThatNameNothing)
{
    CreateDirectoryA(Path("drop").c_str(), nullptr);
    Write("target", "x");
    ASSERT_EQ(symlink(Path("target").c_str(), Path("drop/live.eml").c_str()), 0);
    ASSERT_EQ(symlink(Path("none").c_str(), Path("drop/dangling.eml").c_str()), 0);
    std::map<std::string, DWORD> found;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((Path("drop") + "/*.eml").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do
        found[fd.cFileName] = fd.nFileSizeLow;
    while (FindNextFileA(h, &fd));
    FindClose(h);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found["live.eml"], 1u);   // the size of what it names
    // The dangling link reports its own size, which is the length of the target path it holds.
    EXPECT_EQ(found["dangling.eml"], static_cast<DWORD>(Path("none").size()));   // its own
}

TEST_F(Files, MovesDoNotReplaceUnlessAsked)
{
    Write("from", "new");
    Write("to", "old");
    // Without MOVEFILE_REPLACE_EXISTING, a move onto an existing name fails and leaves the
    // target's content as it was.
    EXPECT_FALSE(MoveFileA(Path("from").c_str(), Path("to").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Read("to"), "old");
    EXPECT_TRUE(MoveFileExA(Path("from").c_str(), Path("to").c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(Read("to"), "new");
    // With the fail-if-exists flag TRUE, the first copy succeeds and the second fails with
    // ERROR_FILE_EXISTS, leaving the first copy unchanged.
    EXPECT_TRUE(CopyFileA(Path("to").c_str(), Path("copy").c_str(), TRUE));
    EXPECT_FALSE(CopyFileA(Path("to").c_str(), Path("copy").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(Read("copy"), "new");
}

TEST_F(Files, UnprovidedCallsFailWith120)
{
    // Each of these calls returns its usual failure value and sets ERROR_CALL_NOT_IMPLEMENTED
    // (120).
    EXPECT_EQ(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_EQ(CreateMailslotW(u"\\\\.\\mailslot\\x", 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_FALSE(ReadDirectoryChangesW(nullptr, nullptr, 0, FALSE, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

TEST_F(Files, TempFileNamesAreCreatedFree)
{
    std::u16string folder = velt::platform::Utf16FromUtf8(env.root().string());
    WCHAR a[MAX_PATH], b[MAX_PATH];
    // A unique number of 0 makes the call choose a free name and create the file. Two calls with
    // the same prefix therefore yield two different existing files.
    UINT na = GetTempFileNameW(folder.c_str(), u"abcd", 0, a);
    UINT nb = GetTempFileNameW(folder.c_str(), u"abcd", 0, b);
    ASSERT_NE(na, 0u);
    ASSERT_NE(nb, 0u);
    EXPECT_NE(std::u16string(a), std::u16string(b));
    EXPECT_NE(GetFileAttributesW(a), INVALID_FILE_ATTRIBUTES);
    // Only the prefix's first three characters are used, so the name is the folder, then "/abc":
    // "/abc" is found at index folder.size().
    EXPECT_EQ(std::u16string(a).find(u"/abc"), folder.size());
}

}  // namespace
