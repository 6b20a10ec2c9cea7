// dirfilelist_c.cpp - velthlps::dirfilelist_c.

#include "helpers/dirfilelist_c.h"

#include "helpers/layer_calls.h"
#include "platform/core/lasterror.h"
#include "platform/core/textutil.h"
#include "platform/files/text_convert.h"
#include "platform/kernel/wait.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velthlps {

namespace {

using velt::platform::Utf16FromUtf8;

// Joins the two 32-bit halves into one count of 100 ns units, so times compare as plain integers.
ULONGLONG timeof(const FILETIME &t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// samenocase - equal without regard to ASCII case (either separator counts
// as the same).
bool samenocase(std::u16string a, std::u16string b)
{
    std::replace(a.begin(), a.end(), u'\\', u'/');
    std::replace(b.begin(), b.end(), u'\\', u'/');
    // Sizes are compared first, so the case-blind comparison over a.size() characters covers the
    // whole of both strings.
    return a.size() == b.size() && velt::platform::StrNICmpAscii(a.c_str(), b.c_str(), a.size()) == 0;
}

std::u16string joined(const std::u16string &folder, const std::u16string &name)
{
    // An empty folder, or one ending in either separator, takes the name as it is; otherwise "/"
    // goes between, so "in" and "a.txt" give "in/a.txt".
    if (folder.empty() || folder.back() == u'/' || folder.back() == u'\\')
        return folder + name;
    return folder + u"/" + name;
}

}  // namespace

// m_entries is declared before m_current, so it exists when end() is taken here; every constructor
// starts with nothing current.
dirfilelist_c::dirfilelist_c(const char16_t *folder, const char16_t *pattern, int maxCount)
    : m_current(m_entries.end())
{
    // With a null folder or pattern the list stays empty and listerror stays 0.
    if (!folder || !pattern)
        return;
    m_folderW = folder;
    m_folder.assign_wide(folder);
    list(pattern, maxCount, dirfilefilter_t{});
}

dirfilelist_c::dirfilelist_c(const char *folder, const char *pattern, int maxCount)
    : dirfilelist_c(folder, pattern, maxCount, dirfilefilter_t{})
{
}

dirfilelist_c::dirfilelist_c(const char *folder, const char *pattern, int maxCount, const dirfilefilter_t &filter)
    : m_current(m_entries.end())
{
    if (!folder || !pattern)
        return;
    // The narrow constructors read folder and pattern as UTF-8 and keep the wide form for every
    // search and path.
    m_folderW = Utf16FromUtf8(folder);
    m_folder.assign(folder);
    list(Utf16FromUtf8(pattern).c_str(), maxCount, filter);
}

dirfilelist_c::~dirfilelist_c() = default;

dirfilelist_c::entry_t dirfilelist_c::makeentry(const void *finddata)
{
    const auto &data = *static_cast<const WIN32_FIND_DATAW *>(finddata);
    entry_t entry{};
    entry.wide = data.cFileName;
    velt::platform::CopyToNarrow(velt::platform::Utf8FromUtf16(data.cFileName), entry.record.name,
                                 sizeof(entry.record.name));
    entry.record.reserved = 0;
    entry.record.creation = data.ftCreationTime;
    entry.record.lastaccess = data.ftLastAccessTime;
    entry.record.lastwrite = data.ftLastWriteTime;
    return entry;
}

/*
 * list - find the matching entries, yielding every 130 of them, then sort
 * them by creation time once. Inserting each entry in order would cost a
 * walk of the list per entry, which for a folder filled with many thousands
 * of entries in an order the folder chose took minutes a pass.
 */
void dirfilelist_c::list(const char16_t *pattern, int maxCount, const dirfilefilter_t &filter)
{
    // Any negative maximum means 10000, while 0 lists nothing, because the check in the loop runs
    // before the first entry is taken.
    if (maxCount < 0)
        maxCount = 10000;
    WIN32_FIND_DATAW data;
    HANDLE search = layer::FindFirstFileW(joined(m_folderW, pattern).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        // Only a failed first search records an error, and it is taken at once, before later calls
        // can change the thread's last error.
        m_listError = GetLastError();
        return;
    }
    int found = 0, seen = 0;
    do {
        if (found >= maxCount)
            break;
        // seen also counts skipped entries, so the thread yields at the 130th, 260th and each
        // later 130th entry looked at; stop is asked only at these points.
        if (++seen % 130 == 0) {
            Sleep(1);
            Sleep(0);
            if (filter.stop && filter.stop())
                break;
        }
        // A skipped entry takes no slot of maxCount: with maxCount 5 and the first 3 matches
        // skipped, the 4th to 8th matches are listed.
        if (filter.skip && filter.skip(velt::platform::Utf8FromUtf16(joined(m_folderW, std::u16string(data.cFileName))),
                                       timeof(data.ftCreationTime)))
            continue;
        ++found;
        m_entries.push_back(makeentry(&data));
    } while (layer::FindNextFileW(search, &data));
    layer::FindClose(search);
    // std::list::sort is a stable merge sort: equal times keep the order found.
    m_entries.sort([](const entry_t &a, const entry_t &b) {
        return timeof(a.record.creation) < timeof(b.record.creation);
    });
    // Sorting keeps list iterators valid, but nothing is made current, so callers start with
    // first().
    m_current = m_entries.end();
}

// insert - behind every entry created at the same time or earlier (addfile:
// one entry, one walk).
void dirfilelist_c::insert(entry_t &&entry)
{
    // Walks from the back, where the entries newer than the new one sit; for times 1, 3, 3, 5 a
    // new 3 goes between the second 3 and the 5.
    ULONGLONG created = timeof(entry.record.creation);
    auto at = m_entries.end();
    while (at != m_entries.begin()) {
        auto before = std::prev(at);
        if (timeof(before->record.creation) <= created)
            break;
        at = before;
    }
    m_entries.insert(at, std::move(entry));
}

std::u16string dirfilelist_c::fullpathW(const entry_t &entry) const { return joined(m_folderW, entry.wide); }

void dirfilelist_c::purge()
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // An entry is dropped whenever its full path gives no attributes, whatever the reason the
        // query fails.
        if (layer::GetFileAttributesW(fullpathW(*it).c_str()) != INVALID_FILE_ATTRIBUTES) {
            ++it;
            continue;
        }
        // m_current is moved off an entry before that entry is erased; it becomes end(), not the
        // successor.
        if (it == m_current)
            m_current = m_entries.end();
        it = m_entries.erase(it);
    }
}

bool dirfilelist_c::first()
{
    m_current = m_entries.begin();
    return m_current != m_entries.end();
}

bool dirfilelist_c::next()
{
    // At the end next stays there, so repeated calls keep returning false until first() is called.
    if (m_current == m_entries.end())
        return false;
    ++m_current;
    return m_current != m_entries.end();
}

bool dirfilelist_c::getpathA(char *buf, int size)
{
    if (!buf || size < 1)
        return false;
    // The buffer is emptied before the other checks, so a caller with a usable buffer sees ""
    // whenever false comes back.
    buf[0] = 0;
    if (m_current == m_entries.end())
        return false;
    velt::platform::CopyToNarrow(velt::platform::Utf8FromUtf16(fullpathW(*m_current)), buf,
                                 static_cast<size_t>(size));
    return true;
}

bool dirfilelist_c::getrecord(dirfilerecord_t *out)
{
    if (!out || m_current == m_entries.end())
        return false;
    *out = m_current->record;
    return true;
}

bool dirfilelist_c::getpathW(char16_t *buf, int size)
{
    if (!buf || size < 1)
        return false;
    buf[0] = 0;
    if (m_current == m_entries.end())
        return false;
    velt::platform::CopyToWide(fullpathW(*m_current), buf, static_cast<size_t>(size));
    return true;
}

bool dirfilelist_c::isempty() const { return m_entries.empty(); }

void dirfilelist_c::clear()
{
    m_entries.clear();
    m_current = m_entries.end();
}

bool dirfilelist_c::addfile(const char *path)
{
    if (!path)
        return false;
    std::u16string name = Utf16FromUtf8(path);
    // Only the part after the last separator is kept, so a path into another folder still looks
    // the name up in this folder.
    size_t sep = name.find_last_of(u"/\\");
    if (sep != std::u16string::npos)
        name = name.substr(sep + 1);
    // Wildcards are refused so that the search below can name one entry only.
    if (name.empty() || name.find_first_of(u"*?") != std::u16string::npos)
        return false;
    WIN32_FIND_DATAW data;
    HANDLE search = layer::FindFirstFileW(joined(m_folderW, name).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    layer::FindClose(search);
    // The entry goes in by creation time through insert rather than by a new sort, so one addition
    // costs one walk.
    insert(makeentry(&data));
    return true;
}

bool dirfilelist_c::findpath(const char *path)
{
    if (!path)
        return false;
    std::u16string wanted = Utf16FromUtf8(path);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        // Separators are made equal before comparing, so "in\A.TXT" finds the entry whose path is
        // "in/a.txt".
        if (samenocase(fullpathW(*it), wanted)) {
            m_current = it;
            return true;
        }
    }
    return false;
}

bool dirfilelist_c::findname(const char *name)
{
    if (!name)
        return false;
    std::u16string wanted = Utf16FromUtf8(name);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        // Only the wide name is compared here, not the folder; the first match in creation order
        // wins.
        if (samenocase(it->wide, wanted)) {
            m_current = it;
            return true;
        }
    }
    return false;
}

bool dirfilelist_c::removecurrent()
{
    if (m_current == m_entries.end())
        return false;
    auto after = m_entries.erase(m_current);
    // For A, B, C, removing B makes C current, removing C makes B current, and removing the only
    // entry leaves nothing current.
    if (after != m_entries.end() || m_entries.empty())
        m_current = after;
    else
        m_current = std::prev(after);
    return true;
}

int dirfilelist_c::count() const { return static_cast<int>(m_entries.size()); }

const char *dirfilelist_c::getfolder() const { return m_folder.c_str(); }

const char16_t *dirfilelist_c::getnameW() const
{
    return m_current == m_entries.end() ? nullptr : m_current->wide.c_str();
}

dirfilelist_c *CreateDirFileList(const char *folder, const char *pattern, int maxCount)
{
    // nothrow new gives null instead of throwing when memory runs out; DeleteDirFileList releases
    // the result.
    return new (std::nothrow) dirfilelist_c(folder, pattern, maxCount);
}

void DeleteDirFileList(dirfilelist_c *list) { delete list; }

}  // namespace velthlps
