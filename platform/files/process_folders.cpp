// process_folders.cpp - the current, temporary and Windows folders and
// temporary file names (see fileapi.h).
#include "platform/files/fileapi.h"

#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/security/private_files.h"
#include "platform/files/file_object.h"
#include "platform/files/text_convert.h"
#include "platform/kernel/wait.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace velt::platform;

namespace {

// PutWide - copy text into a caller's buffer the way the folder queries do:
// the length without terminator, or the size needed with it.
DWORD PutWide(const std::string &text, LPWSTR buffer, DWORD size)
{
    std::u16string w = Utf16FromUtf8(text);
    // No buffer, or one that cannot also fit the terminator, returns the size needed: five
    // characters with size 5 return 6.
    if (!buffer || size <= w.size())
        return static_cast<DWORD>(w.size() + 1);
    CopyToWide(w, buffer, size);
    return static_cast<DWORD>(w.size());
}

}  // namespace

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer)
{
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        SetLastErrorFromErrno();
        return 0;
    }
    return PutWide(cwd, buffer, size);
}

BOOL SetCurrentDirectoryW(LPCWSTR path)
{
    std::string p = NativePath(path);
    return chdir(p.c_str()) == 0 ? TRUE : Fail(ErrorForPath(errno, p));
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer)
{
    const char *tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, and a slash is appended, so "/var/tmp" comes
    // back as "/var/tmp/".
    std::string t = tmp && *tmp ? tmp : "/tmp";
    if (t.back() != '/')
        t += '/';
    return PutWide(t, buffer, size);
}

DWORD GetWindowsDirectoryW(LPWSTR buffer, UINT size)
{
    std::string w = MachineRoot() + "/windows";
    MakePrivateFolder(w);
    return PutWide(w, buffer, size);
}

UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR tempFileName)
{
    if (!folder || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string base = folder;
    if (!base.empty() && base.back() != u'\\' && base.back() != u'/')
        base += u'/';
    // Only the first three characters of the prefix are used.
    std::u16string pre = prefix ? std::u16string(prefix).substr(0, 3) : u"";
    auto nameFor = [&](UINT n) {
        char hex[16];
        // Only the low 16 bits of the number appear, as unpadded uppercase hex: 0x1A2B3 gives
        // "A2B3".
        std::snprintf(hex, sizeof hex, "%X", n & 0xFFFF);
        return base + pre + Utf16FromUtf8(hex) + u".TMP";
    };
    UINT n = unique;
    if (unique == 0) {
        // Find a free number and create the file, so no one else takes it.
        UINT start = (GetTickCount() ^ static_cast<UINT>(getpid())) & 0xFFFF;
        for (UINT i = 0; i < 0x10000; ++i) {
            // Zero is never used: with start 0xFFFF and i 1 the sum masks to 0, which becomes 1,
            // so 1 may be tried twice.
            n = ((start + i) & 0xFFFF) ? (start + i) & 0xFFFF : 1;
            std::u16string name = nameFor(n);
            // The name and its terminator must fit the MAX_PATH buffer it is copied into.
            if (name.size() >= MAX_PATH) {
                SetLastError(ERROR_FILENAME_EXCED_RANGE);
                return 0;
            }
            // CREATE_NEW fails when the name exists, so creating the file claims the number.
            HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
                CopyToWide(name, tempFileName, MAX_PATH);
                return n;
            }
            // Any failure other than an existing file ends the search with that error left set.
            if (GetLastError() != ERROR_FILE_EXISTS)
                return 0;
        }
        // Every one of the 65535 usable numbers was taken.
        SetLastError(ERROR_FILE_EXISTS);
        return 0;
    }
    // A given number only forms the name; no file is created or checked.
    std::u16string name = nameFor(n);
    if (name.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    CopyToWide(name, tempFileName, MAX_PATH);
    return n;
}
