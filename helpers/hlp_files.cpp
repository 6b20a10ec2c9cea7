// hlp_files.cpp - file, folder, name and module-path helpers.
#include "helpers/hlp_files.h"

#include "helpers/system_layers.h"
#include "platform/core/lasterror.h"
#include "platform/core/random_hex.h"
#include "platform/core/textutil.h"
#include "platform/files/text_convert.h"
#include "platform/kernel/wait.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <sys/statvfs.h>

using velt::platform::CopyToNarrow;
using velt::platform::CopyToWide;
using velt::platform::NativePath;
using velt::platform::StrLen;
using velt::platform::Utf16FromUtf8;
using velt::platform::Utf8FromUtf16;

namespace velthlps {

namespace {

// kNameTries - generated names tried before giving up. With 128 random
// bits a name is found taken only when the folder holds it by chance, so
// more than one try is a remote event; the bound keeps a broken existence
// test from looping for ever.
constexpr int kNameTries = 100;

// Both separators count: "a/b\c.txt" gives 3, and a path with neither gives -1.
template <class Ch>
long LastSeparator(const std::basic_string<Ch> &s)
{
    for (size_t i = s.size(); i-- > 0;)
        if (s[i] == '\\' || s[i] == '/')
            return static_cast<long>(i);
    return -1;
}

// NameDot - index of the last dot of the file name part, or npos.
template <class Ch>
size_t NameDot(const std::basic_string<Ch> &s)
{
    // A dot before the last separator belongs to a folder, so "v1.2/readme" gives npos and
    // "a/b.c.txt" gives the dot before "txt".
    size_t dot = s.rfind(static_cast<Ch>('.'));
    long sep = LastSeparator(s);
    return dot == std::basic_string<Ch>::npos || static_cast<long>(dot) < sep ? std::basic_string<Ch>::npos : dot;
}

// Refuses, leaving the buffer as it was, unless the text and its terminator fit; size 5 holds at
// most 4 characters.
template <class Ch>
bool Put(const std::basic_string<Ch> &text, Ch *buffer, int size)
{
    if (!buffer || size < 1 || text.size() >= static_cast<size_t>(size))
        return false;
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return true;
}

std::u16string W(const char *s) { return Utf16FromUtf8(s); }

// A find-first match, so a path with wildcards counts as existing when anything matches it, which
// directoryexistsW relies on.
bool Exists(const std::u16string &path)
{
    WIN32_FIND_DATAW fd;
    ISystemIO *io = CurrentSystemIO();
    HANDLE h = io->FindFirstFileW(path.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    io->FindClose(h);
    return true;
}

// WithSeparator - the folder ready for a name to be joined: paths are
// joined with "/" (a folder given with a trailing backslash keeps it).
std::u16string WithSeparator(std::u16string folder)
{
    if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/')
        folder += u'/';
    return folder;
}

std::u16string WithoutSeparator(std::u16string folder)
{
    // The size test keeps a lone "/" or "\" root as it is.
    if (folder.size() > 1 && (folder.back() == u'\\' || folder.back() == u'/'))
        folder.pop_back();
    return folder;
}

// Entries - the names in a folder (pattern "*.*"), with their attributes.
std::vector<std::pair<std::u16string, DWORD>> Entries(const std::u16string &folder, bool *opened)
{
    // The dot entries and subfolders come back too, so callers filter them; opened is false when
    // the folder could not be searched.
    std::vector<std::pair<std::u16string, DWORD>> out;
    ISystemIO *io = CurrentSystemIO();
    WIN32_FIND_DATAW fd;
    HANDLE h = io->FindFirstFileW((WithSeparator(folder) + u"*.*").c_str(), &fd);
    *opened = h != INVALID_HANDLE_VALUE;
    if (!*opened)
        return out;
    do
        out.emplace_back(fd.cFileName, fd.dwFileAttributes);
    while (io->FindNextFileW(h, &fd));
    io->FindClose(h);
    return out;
}

bool IsDotEntry(const std::u16string &n) { return n == u"." || n == u".."; }

std::u16string ChangeFileName(std::u16string path, const char16_t *name, const char16_t *ext)
{
    // With a name, everything after the last separator is replaced and ext is appended as given:
    // "in/a.txt", "b" and ".log" give "in/b.log".
    if (name) {
        long sep = LastSeparator(path);
        path = (sep < 0 ? path : path.substr(0, static_cast<size_t>(sep) + 1)) + name;
        if (ext)
            path += ext;
        return path;
    }
    size_t dot = NameDot(path);
    // Callers refuse a null name together with a null ext, so ext is set here.
    std::u16string e = ext;
    // An extension given with its dot replaces from the old dot, so "in/a.txt" with ".log" gives
    // "in/a.log"; given without the dot it keeps the old dot, and "log" also gives "in/a.log".
    if (!e.empty() && e[0] == u'.')
        return (dot == std::u16string::npos ? path : path.substr(0, dot)) + e;
    return dot == std::u16string::npos ? path + e : path.substr(0, dot + 1) + e;
}

}  // namespace

const char *hlp_files_c::getextensionA(const char *path)
{
    if (!path)
        return nullptr;
    size_t dot = NameDot(std::string(path));
    // Returns a pointer into the caller's text, not a copy: "in/a.b.txt" gives "txt", and with no
    // dot in the name the whole path comes back.
    return dot == std::string::npos ? path : path + dot + 1;
}

const char *hlp_files_c::getfilenameA(const char *path)
{
    if (!path)
        return nullptr;
    long sep = LastSeparator(std::string(path));
    // With no separator sep is -1, so the whole text is the file name.
    return path + sep + 1;
}

bool hlp_files_c::changefilenameW(char16_t *path, int size, const char16_t *name, const char16_t *ext)
{
    if (!path || size < 1 || (!name && !ext))
        return false;
    // The result is built apart, so it may replace path in place; a result that does not fit
    // leaves path unchanged.
    return Put(ChangeFileName(path, name, ext), path, size);
}

bool hlp_files_c::changefilenameA(char *path, int size, const char *name, const char *ext)
{
    if (!path || size < 1 || (!name && !ext))
        return false;
    std::u16string n = W(name), e = W(ext);
    // Name and ext are passed on only when given, so null keeps its meaning for ChangeFileName.
    std::string out = Utf8FromUtf16(ChangeFileName(W(path), name ? n.c_str() : nullptr, ext ? e.c_str() : nullptr));
    return Put(out, path, size);
}

bool hlp_files_c::makeuniquefilenameA(char *path, int size, int longNames)
{
    if (!path || size < 1)
        return false;
    std::string p = path;
    // A path that is free now is left as it is and counts as success.
    if (!fileexistsA(path))
        return true;
    long sep = LastSeparator(p);
    size_t dot = NameDot(p);
    // Numbering needs both a separator and an extension, so "C:/x/report" (no extension) and
    // "a.txt" (no separator) are refused.
    if (sep < 0 || dot == std::string::npos)
        return false;
    std::string folder = p.substr(0, static_cast<size_t>(sep));
    std::string name = p.substr(static_cast<size_t>(sep) + 1, dot - static_cast<size_t>(sep) - 1);
    std::string ext = p.substr(dot);
    for (long counter = 1;; ++counter) {
        std::string digits = std::to_string(counter);
        size_t keep = name.size();
        // Short names keep name plus digits within 8 characters: "REPORTXY" with counter 12 keeps
        // "REPORT" and tries "REPORT12".
        if (longNames == 0 && name.size() + digits.size() > 8)
            keep = name.size() > digits.size() ? name.size() - digits.size() : 0;
        // The original separator character is reused, so "C:\x\a.txt" becomes "C:\x\a1.txt".
        std::string candidate = folder + p[static_cast<size_t>(sep)] + name.substr(0, keep) + digits + ext;
        if (!fileexistsA(candidate.c_str()))
            return Put(candidate, path, size);
    }
}

bool hlp_files_c::generatefilenameW(const char16_t *folder, const char16_t *ext, char16_t *name, int nameSize,
                                    char16_t *path, int pathSize, const char16_t *prefix)
{
    if (!folder || !ext || (!name && !path))
        return false;
    std::u16string e = ext;
    // Only the text after the last dot is used, so ".txt" and "a.txt" both give "txt".
    size_t dot = e.rfind(u'.');
    if (dot != std::u16string::npos)
        e = e.substr(dot + 1);
    // The prefix is cut to its first 3 characters.
    std::u16string pre = prefix ? std::u16string(prefix).substr(0, 3) : u"";
    std::u16string base = WithSeparator(folder);
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        std::string digits = velt::platform::RandomHexDigits();
        // Empty digits end the whole call with false, with no further tries.
        if (digits.empty())
            return false;
        // The name is the prefix, the hex digits, a dot and the extension; the file is only tested
        // here, not created.
        std::u16string fileName = pre + Utf16FromUtf8(digits) + u"." + e;
        std::u16string full = base + fileName;
        if (Exists(full))
            continue;
        if (name)
            CopyToWide(fileName, name, static_cast<size_t>(std::max(nameSize, 0)));
        if (path)
            CopyToWide(full, path, static_cast<size_t>(std::max(pathSize, 0)));
        return true;
    }
    // Every try found its name taken, and the last error tells callers so.
    SetLastError(ERROR_FILE_EXISTS);
    return false;
}

bool hlp_files_c::generatefilenameA(const char *folder, const char *ext, char *name, int nameSize, char *path,
                                    int pathSize, const char *prefix)
{
    if (!folder || !ext || (!name && !path))
        return false;
    std::u16string f = W(folder), e = W(ext), p = W(prefix);
    char16_t n[300], full[4096];
    // Works through wide buffers of 300 and 4096 characters, then converts each result to UTF-8
    // for the caller's buffers.
    if (!generatefilenameW(f.c_str(), e.c_str(), n, 300, full, 4096, prefix ? p.c_str() : nullptr))
        return false;
    if (name)
        CopyToNarrow(Utf8FromUtf16(n), name, static_cast<size_t>(std::max(nameSize, 0)));
    if (path)
        CopyToNarrow(Utf8FromUtf16(full), path, static_cast<size_t>(std::max(pathSize, 0)));
    return true;
}

bool hlp_files_c::generatefilenameA(const char *folder, const char *ext, char *name, int nameSize, char *path,
                                    int pathSize)
{
    return generatefilenameA(folder, ext, name, nameSize, path, pathSize, nullptr);
}

bool hlp_files_c::generatefilenameA(const char *folder, const char *ext, char *name, char *path, int pathSize,
                                    const char *prefix)
{
    // This form has no name size, so name must hold 257 bytes.
    return generatefilenameA(folder, ext, name, 257, path, pathSize, prefix);
}

bool hlp_files_c::gettempfolderW(char16_t *buffer, int size)
{
    if (!buffer || size < 1)
        return false;
    ISystemIO *io = CurrentSystemIO();
    char16_t tmp[4096];
    DWORD n = io->GetTempPathW(4096, tmp);
    // Each source is tried in turn: the temp path, then the Windows folder, then the current
    // folder; a length of 0 or of 4096 or more counts as failure.
    if (n == 0 || n >= 4096)
        n = io->GetWindowsDirectoryW(tmp, 4096);
    if (n == 0 || n >= 4096)
        n = io->GetCurrentDirectoryW(4096, tmp);
    if (n == 0 || n >= 4096)
        return false;
    return Put(std::u16string(tmp, n), buffer, size);
}

bool hlp_files_c::gettempfolderA(char *buffer, int size)
{
    char16_t w[4096];
    // Goes through a wide buffer, and Put refuses the whole result when the UTF-8 text does not
    // fit.
    return gettempfolderW(w, 4096) && Put(Utf8FromUtf16(w), buffer, size);
}

bool hlp_files_c::gettempfilenameW(char16_t *buffer, int size, const char16_t *ext, const char16_t *sample)
{
    if (!buffer || size < 1)
        return false;
    std::u16string e = ext ? ext : u"";
    // Without ext, the extension of sample's file name is used, so "in/msg.dat" gives "dat"; with
    // neither, the extension is "TMP".
    if (e.empty() && sample) {
        std::u16string s = sample;
        size_t dot = NameDot(s);
        if (dot != std::u16string::npos)
            e = s.substr(dot + 1);
    }
    if (e.empty())
        e = u"TMP";
    char16_t folder[4096];
    if (!gettempfolderW(folder, 4096))
        return false;
    // Only the full path is wanted, so no name buffer is passed.
    return generatefilenameW(folder, e.c_str(), nullptr, 0, buffer, size, nullptr);
}

bool hlp_files_c::gettempfilenameA(char *buffer, int size, const char *ext, const char *sample)
{
    std::u16string e = W(ext), s = W(sample);
    char16_t w[4096];
    return gettempfilenameW(w, 4096, ext ? e.c_str() : nullptr, sample ? s.c_str() : nullptr) &&
           Put(Utf8FromUtf16(w), buffer, size);
}

bool hlp_files_c::makevaliddirnameW(const char16_t *parent, const char16_t *base, char16_t *name, char16_t *path,
                                    int pathSize, int longNames)
{
    if (!parent || (!name && !path))
        return false;
    std::u16string b = base ? base : u"dir";
    // Characters not allowed in a name become '_', so "a/b:c" becomes "a_b_c".
    for (char16_t &c : b)
        if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos)
            c = u'_';
    // Short names are cut to 8 characters.
    if (!longNames && b.size() > 8)
        b.resize(8);
    std::u16string root = WithSeparator(parent);
    std::u16string chosen = b;
    if (directoryexistsW((root + chosen).c_str())) {
        // Numbered forms are tried only when the plain name is taken: short names use their first
        // 6 characters plus "00" to "99", long names the whole name plus "00" to "9999".
        std::u16string stem = longNames ? b : b.substr(0, 6);
        int last = longNames ? 9999 : 99;
        for (int i = 0; i <= last; ++i) {
            char num[8];
            // %02d pads to two digits, so 7 gives "07" and 123 gives "123".
            std::snprintf(num, sizeof num, "%02d", i);
            chosen = stem + Utf16FromUtf8(num);
            if (!directoryexistsW((root + chosen).c_str()))
                break;
        }
    }
    if (name)
        CopyToWide(chosen, name, 16);
    if (path)
        CopyToWide(root + chosen, path, static_cast<size_t>(std::max(pathSize, 0)));
    return true;
}

bool hlp_files_c::makevaliddirnameA(const char *parent, const char *base, char *name, char *path, int pathSize,
                                    int longNames)
{
    if (!parent || (!name && !path))
        return false;
    std::u16string p = W(parent), b = W(base);
    char16_t n[16], full[4096];
    if (!makevaliddirnameW(p.c_str(), base ? b.c_str() : nullptr, n, full, 4096, longNames))
        return false;
    if (name)
        CopyToNarrow(Utf8FromUtf16(n), name, 16);
    if (path)
        CopyToNarrow(Utf8FromUtf16(full), path, static_cast<size_t>(std::max(pathSize, 0)));
    return true;
}

// Null and empty paths give false without a search.
bool hlp_files_c::fileexistsW(const char16_t *path) { return path && *path && Exists(path); }
bool hlp_files_c::fileexistsA(const char *path) { return path && *path && Exists(W(path)); }

bool hlp_files_c::directoryexistsW(const char16_t *folder)
{
    return folder && *folder && Exists(WithSeparator(folder) + u"*.*");
}
bool hlp_files_c::directoryexistsA(const char *folder) { return folder && directoryexistsW(W(folder).c_str()); }

bool hlp_files_c::createdirectoryW(const char16_t *path)
{
    // A trailing separator is dropped before the folder is made.
    return path && *path && CurrentSystemIO()->CreateDirectoryW(WithoutSeparator(path).c_str(), nullptr);
}
bool hlp_files_c::createdirectoryA(const char *path) { return path && createdirectoryW(W(path).c_str()); }

void hlp_files_c::deletefilesW(const char16_t *folder, bool removeFolder)
{
    if (!folder)
        return;
    bool opened = false;
    auto entries = Entries(folder, &opened);
    if (!opened)
        return;
    ISystemIO *io = CurrentSystemIO();
    // Only the plain files of the folder itself are deleted; subfolders and their contents stay,
    // and the result of each delete is ignored.
    for (const auto &[name, attrs] : entries)
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) && !IsDotEntry(name))
            io->DeleteFileW((WithSeparator(folder) + name).c_str());
    // An empty folder text is never passed to RemoveDirectoryW.
    if (removeFolder && *folder)
        io->RemoveDirectoryW(WithoutSeparator(folder).c_str());
}
void hlp_files_c::deletefilesA(const char *folder, bool removeFolder)
{
    if (folder)
        deletefilesW(W(folder).c_str(), removeFolder);
}

bool hlp_files_c::deletetreeW(const char16_t *folder)
{
    /*
     * Only "." and ".." are skipped: a hidden file (a name beginning with a
     * dot) is deleted like any other, or the folder could not be removed.
     */
    if (!folder || !*folder)
        return false;
    bool opened = false, ok = true;
    // A folder that cannot be searched gives no entries, and the final removal then decides the
    // result.
    auto entries = Entries(folder, &opened);
    ISystemIO *io = CurrentSystemIO();
    for (const auto &[name, attrs] : entries) {
        if (IsDotEntry(name))
            continue;
        std::u16string full = WithSeparator(folder) + name;
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
            // The recursion is written before && ok so that it still runs after an earlier
            // failure, and every entry that can be reached is tried.
            ok = deletetreeW(full.c_str()) && ok;
        } else {
            // Attributes are reset to normal first, so that a read-only file can be deleted.
            io->SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            ok = io->DeleteFileW(full.c_str()) && ok;
        }
    }
    std::u16string self = WithoutSeparator(folder);
    // The folder's own attributes are reset the same way before it is removed.
    io->SetFileAttributesW(self.c_str(), FILE_ATTRIBUTE_NORMAL);
    return io->RemoveDirectoryW(self.c_str()) && ok;
}
bool hlp_files_c::deletetreeA(const char *folder) { return folder && deletetreeW(W(folder).c_str()); }

bool hlp_files_c::setfilesizeW(const char16_t *path, DWORD amount, int mode)
{
    if (!path)
        return false;
    ISystemIO *io = CurrentSystemIO();
    // Only an existing file is opened; nothing is created.
    HANDLE h = io->CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    bool ok = io->GetFileSizeEx(h, &size);
    LONGLONG target = size.QuadPart;
    // Mode 0 sets the size to amount, 1 shrinks it by amount down to 0, and 2 grows it by amount;
    // any other mode rewrites the current size. For 1000 bytes and amount 300 these give 300, 700
    // and 1300.
    if (mode == 0)
        target = amount;
    else if (mode == 1)
        target = size.QuadPart > amount ? size.QuadPart - amount : 0;
    else if (mode == 2)
        target = size.QuadPart + amount;
    LARGE_INTEGER pos{};
    // The target is split into its low 32 bits and its high part as the call takes them, and the
    // end of the file is set at that position.
    ok = ok && io->SetFilePointerEx(h, static_cast<DWORD>(target), static_cast<LONG>(target >> 32), &pos, FILE_BEGIN) &&
         io->SetEndOfFile(h);
    io->CloseHandle(h);
    return ok;
}
bool hlp_files_c::setfilesizeA(const char *path, DWORD amount, int mode)
{
    return path && setfilesizeW(W(path).c_str(), amount, mode);
}

LONG hlp_files_c::getfilesizeW(const char16_t *path)
{
    // Returns -1 for a null path or for a file that cannot be opened.
    if (!path)
        return -1;
    ISystemIO *io = CurrentSystemIO();
    // Access 0 opens the file only to query it, and others may keep reading and writing it.
    HANDLE h = io->CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    DWORD size = io->GetFileSize(h, nullptr);
    io->CloseHandle(h);
    return static_cast<LONG>(size);
}
LONG hlp_files_c::getfilesizeA(const char *path) { return path ? getfilesizeW(W(path).c_str()) : -1; }

bool hlp_files_c::waitforfileW(const char16_t *path, DWORD ms)
{
    if (!path)
        return false;
    // Polls at most every 500 ms until the deadline, then checks once more: for 1200 ms it checks
    // at about 0, 500 and 1000 ms, sleeps 200 and checks again. ms 0 makes a single check.
    ULONGLONG deadline = GetTickCount64() + ms;
    while (GetTickCount64() < deadline) {
        if (fileexistsW(path))
            return true;
        ULONGLONG left = deadline - GetTickCount64();
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(500, left)));
    }
    return fileexistsW(path);
}
bool hlp_files_c::waitforfileA(const char *path, DWORD ms) { return path && waitforfileW(W(path).c_str(), ms); }

LONGLONG hlp_files_c::getdiskfreespaceW(const char16_t *path)
{
    if (!path)
        return -1;
    // statvfs needs a path that exists, so on failure the native path is cut back one folder at a
    // time: "/data/new/sub" tries "/data/new", then "/data", then "/".
    std::string p = NativePath(path);
    struct statvfs vfs {};
    while (statvfs(p.c_str(), &vfs) != 0) {
        size_t slash = p.rfind('/');
        if (slash == std::string::npos || p.empty())
            return -1;
        // A slash at index 0 means the parent is the root.
        p = slash == 0 ? "/" : p.substr(0, slash);  // the nearest existing folder
        if (p == "/" && statvfs(p.c_str(), &vfs) != 0)
            return -1;
        if (p == "/")
            break;
    }
    // The blocks available to unprivileged users times the fundamental block size, giving bytes.
    return static_cast<LONGLONG>(vfs.f_bavail) * static_cast<LONGLONG>(vfs.f_frsize);
}
LONGLONG hlp_files_c::getdiskfreespaceA(const char *path) { return path ? getdiskfreespaceW(W(path).c_str()) : -1; }

bool hlp_files_c::getfilecrcA(const char *path, DWORD *crc, bool skipLast4)
{
    /*
     * The stored sums rely on this exact sum: reflected polynomial
     * 0xABD8E320, register from 0, no final complement, blocks of 256.
     */
    if (!path || !crc)
        return false;
    // Built once, on first use; a function-local static is initialised in a thread-safe way.
    static const std::vector<DWORD> table = [] {
        std::vector<DWORD> t(256);
        for (DWORD i = 0; i < 256; ++i) {
            DWORD c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xABD8E320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    ISystemIO *io = CurrentSystemIO();
    HANDLE h = io->CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    bool ok = io->GetFileSizeEx(h, &size);
    // With skipLast4 the final 4 bytes are left out, so a file of 4 bytes or fewer then gives a
    // sum of 0.
    LONGLONG left = size.QuadPart - (skipLast4 ? 4 : 0);
    DWORD reg = 0;
    BYTE buf[256];
    while (ok && left > 0) {
        DWORD want = static_cast<DWORD>(std::min<LONGLONG>(left, sizeof buf)), got = 0;
        // A short read fails the whole sum, and crc is written only on success.
        ok = io->ReadFile(h, buf, want, &got, nullptr) && got == want;
        for (DWORD i = 0; ok && i < got; ++i)
            reg = (reg >> 8) ^ table[(reg ^ buf[i]) & 0xFF];
        left -= got;
    }
    io->CloseHandle(h);
    if (ok)
        *crc = reg;
    return ok;
}

bool hlp_files_c::getmodulepathW(const char16_t *name, const char16_t *ext, char16_t *buffer, int size, void *module)
{
    if (!buffer || size < 1 || (!name && !ext))
        return false;
    std::u16string path;
    // For the program itself the path is read only once; a failed first read is kept too, so later
    // calls also return false.
    if (!module) {
        // The program's path, read once (a process-wide cache).
        static std::once_flag once;
        // Allocated and never freed, so it stays usable until the process ends.
        static std::u16string *cached = new std::u16string;
        std::call_once(once, [] {
            char16_t p[4096];
            DWORD n = CurrentSystemDLL()->GetModuleFileNameW(nullptr, p, 4096);
            *cached = n > 0 && n < 4096 ? std::u16string(p, n) : u"";
        });
        path = *cached;
    } else {
        char16_t p[4096];
        // The path of a given module is read on every call, and 4096 or more characters counts as
        // failure.
        DWORD n = CurrentSystemDLL()->GetModuleFileNameW(static_cast<HMODULE>(module), p, 4096);
        path = n > 0 && n < 4096 ? std::u16string(p, n) : u"";
    }
    if (path.empty())
        return false;
    // name replaces the file name part and ext alone replaces the extension, so "/opt/svc/svc.bin"
    // with ext ".ini" gives "/opt/svc/svc.ini".
    return Put(ChangeFileName(path, name, ext), buffer, size);
}

bool hlp_files_c::getmodulepathA(const char *name, const char *ext, char *buffer, int size, void *module)
{
    if (!buffer || size < 1 || (!name && !ext))
        return false;
    std::u16string n = W(name), e = W(ext);
    char16_t w[4096];
    // Goes through a 4096-character wide buffer and then UTF-8, and Put refuses a result that does
    // not fit whole.
    return getmodulepathW(name ? n.c_str() : nullptr, ext ? e.c_str() : nullptr, w, 4096, module) &&
           Put(Utf8FromUtf16(w), buffer, size);
}

}  // namespace velthlps
