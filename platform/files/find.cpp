// find.cpp - folder searches with the platform's wildcard rules.
#include "platform/core/lasterror.h"
#include "platform/core/textutil.h"
#include "platform/files/file_object.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_folders.h"
#include "platform/files/text_convert.h"
#include "platform/files/entry_names.h"
#include "platform/files/untaken_names.h"

#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>

using namespace velt::platform;

namespace {

// SearchObject - an open search: the folder being read and the pattern,
// or (for an exact name) nothing more to list.
class SearchObject : public KernelObject {
public:
    ~SearchObject() override
    {
        if (dir)
            closedir(dir);
    }
    DIR *dir = nullptr;
    std::u16string pattern;
    bool follow = true;   // false in a shared folder: a link there is listed as itself
    std::string folder;   // the folder searched, for the entries passed over
};

bool HasWildcards(const std::u16string &s) { return s.find_first_of(u"*?") != std::u16string::npos; }

// Entry - the search record for one entry, in wide form.
void Fill(const FileFacts &f, const std::u16string &name, WIN32_FIND_DATAW *data)
{
    *data = WIN32_FIND_DATAW{};
    data->dwFileAttributes = f.attributes;
    data->ftCreationTime = f.creation;
    data->ftLastAccessTime = f.lastAccess;
    data->ftLastWriteTime = f.lastWrite;
    data->nFileSizeHigh = static_cast<DWORD>(f.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(f.size);
    CopyToWide(name, data->cFileName, MAX_PATH);
}

void ToAnsi(const WIN32_FIND_DATAW &w, WIN32_FIND_DATAA *a)
{
    *a = WIN32_FIND_DATAA{};
    a->dwFileAttributes = w.dwFileAttributes;
    a->ftCreationTime = w.ftCreationTime;
    a->ftLastAccessTime = w.ftLastAccessTime;
    a->ftLastWriteTime = w.ftLastWriteTime;
    a->nFileSizeHigh = w.nFileSizeHigh;
    a->nFileSizeLow = w.nFileSizeLow;
    CopyToNarrow(Utf8FromUtf16(w.cFileName), a->cFileName, MAX_PATH);
}

// BirthOf - the creation time of a search record as one number.
uint64_t BirthOf(const FileFacts &f)
{
    return (static_cast<uint64_t>(f.creation.dwHighDateTime) << 32) | f.creation.dwLowDateTime;
}

/*
 * NextMatch - the next entry of the folder that matches; false at the end.
 * In a shared folder a matching name that is no plain text (another
 * account's choice: a line end, bytes that are no UTF-8) is never handed
 * out: it is passed over, told of once (untaken_names.h).
 */
bool NextMatch(SearchObject *s, WIN32_FIND_DATAW *data)
{
    while (dirent *e = readdir(s->dir)) {
        std::u16string name = Utf16FromUtf8(e->d_name);
        if (name.size() >= MAX_PATH || !MatchFileNamePattern(s->pattern.c_str(), name.c_str()))
            continue;
        if (!s->follow && !IsTakableName(e->d_name)) {
            FileFacts facts;
            if (StatPath(dirfd(s->dir), e->d_name, facts, false, false))
                PassOverUntakenName(s->folder + "/" + e->d_name, BirthOf(facts));
            continue;
        }
        // A symbolic link whose target is missing is still an entry of the
        // folder, listed with its own facts: whoever opens it must see it.
        FileFacts f;
        if (!StatPath(dirfd(s->dir), e->d_name, f, false, s->follow) &&
            (errno != ENOENT || !StatPath(dirfd(s->dir), e->d_name, f, false, false)))
            continue;  // gone since it was listed
        Fill(f, name, data);
        return true;
    }
    return false;
}

HANDLE FindFirst(const std::string &path, WIN32_FIND_DATAW *data)
{
    if (!data || path.empty()) {
        SetLastError(data ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::u16string pattern = Utf16FromUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto *s = new SearchObject;
    if (!HasWildcards(pattern)) {
        // An exact name: the one entry as named.
        FileFacts f;
        if (!StatPath(AT_FDCWD, path, f, false)) {
            delete s;
            SetLastError(ErrorForPath(errno, path));
            return INVALID_HANDLE_VALUE;
        }
        Fill(f, pattern, data);
        return MakeHandle(s);
    }
    s->pattern = pattern;
    s->dir = EntryListing(folder);
    s->follow = !IsBelowSharedFolder(folder);
    s->folder = folder;
    if (!s->dir) {
        DWORD e = errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
        delete s;
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    if (!NextMatch(s, data)) {
        delete s;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return MakeHandle(s);
}

}  // namespace

bool MatchFileNamePattern(const char16_t *pattern, const char16_t *name)
{
    /*
     * The whole-name cases first, then a table over (pattern position, name
     * position): ok[i][j] is true when pattern[i..] matches name[j..].
     * Quadratic, never exponential, whatever the pattern.
     */
    std::u16string p = pattern ? pattern : u"";
    std::u16string n = name ? name : u"";
    if (p == u"*" || p == u"*.*")
        return true;
    const size_t P = p.size(), N = n.size();
    std::vector<std::vector<char>> ok(P + 1, std::vector<char>(N + 1, 0));
    ok[P][N] = 1;
    for (size_t i = P; i-- > 0;) {
        for (size_t j = N + 1; j-- > 0;) {
            char16_t c = p[i];
            bool m = false;
            if (c == u'*') {
                m = ok[i + 1][j] || (j < N && ok[i][j + 1]);
            } else if (c == u'?') {
                // One character; at the end of the name or before its dot it may match none.
                m = (j < N && ok[i + 1][j + 1]) || ((j == N || n[j] == u'.') && ok[i + 1][j]);
            } else {
                m = j < N && ToLowerAscii(c) == ToLowerAscii(n[j]) && ok[i + 1][j + 1];
                // "name.*" also matches "name": a final ".*" may match nothing.
                if (!m && c == u'.' && i + 2 == P && p[i + 1] == u'*' && j == N)
                    m = true;
            }
            ok[i][j] = m;
        }
    }
    return ok[0][0];
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) { return FindFirst(NativePath(pattern), data); }

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    WIN32_FIND_DATAW w;
    HANDLE h = FindFirst(NativePath(pattern), data ? &w : nullptr);
    if (h != INVALID_HANDLE_VALUE)
        ToAnsi(w, data);
    return h;
}

BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data)
{
    SearchObject *s = ReferenceHandleAs<SearchObject>(search);
    if (!s)
        return FALSE;
    bool found = s->dir && data && NextMatch(s, data);
    ReleaseObject(s);
    if (!found) {
        SetLastError(data ? ERROR_NO_MORE_FILES : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data)
{
    WIN32_FIND_DATAW w;
    if (!FindNextFileW(search, data ? &w : nullptr))
        return FALSE;
    ToAnsi(w, data);
    return TRUE;
}

BOOL FindClose(HANDLE search)
{
    SearchObject *s = ReferenceHandleAs<SearchObject>(search);
    if (!s)
        return FALSE;
    ReleaseObject(s);
    return CloseHandle(search);
}
