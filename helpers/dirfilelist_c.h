// dirfilelist_c.h - velthlps::dirfilelist_c, a snapshot list of the entries
// of a folder that match a pattern, in ascending order of creation time.
//
// The pattern follows the platform's wildcard rules, matched without regard
// to case ("*.rs?", "*.*" every name). Folders and the dot entries are listed
// like files. Entries with equal creation times keep the order in which they
// were found. The list is taken once, at construction; later changes of the
// folder are seen only through addfile and purge.
//
// Each entry keeps its name in both forms: the wide name (used for paths and
// searches, never cut) and the ANSI record of 260 bytes that getrecord hands
// out (cut at a character boundary when the UTF-8 name is longer).
//
// Listing a folder of n entries costs O(n log n): the entries are gathered
// first and then sorted once (a stable sort keeps the order of equal times).
// A caller that leaves some entries of a folder in place for good (told of
// once, never taken) names them to the listing (dirfilefilter_t), so they
// neither count against the maximum nor crowd out the entries still to be
// taken, however many there are.
//
// Failure: false or empty results, never an exception. Two lists of one
// folder are independent. An object belongs to one thread at a time.
#pragma once

#include "helpers/string_c.h"
#include "helpers/stringw_c.h"
#include "platform/core/wintypes.h"

#include <functional>
#include <list>
#include <string>

namespace velthlps {

// dirfilerecord_t - one entry as a fixed record of 288 bytes: the name in
// ANSI (zero-padded), a word that is always zero, the three file times.
struct dirfilerecord_t {
    char name[260];
    DWORD reserved;
    FILETIME creation;
    FILETIME lastaccess;
    FILETIME lastwrite;
};
static_assert(sizeof(dirfilerecord_t) == 288, "the file record is 288 bytes");

// dirfilefilter_t - what a listing leaves out, and when it ends early.
struct dirfilefilter_t {
    // skip - true for an entry, by the path getpathA would give it and its
    // creation time (as in its record, 100 ns units), that the caller has
    // done with: it is not listed and not counted against the maximum.
    // Null: every matching entry is listed.
    std::function<bool(const std::string &path, ULONGLONG created)> skip;
    // stop - true when the caller must end now (a stop of its thread),
    // asked at every yield: the listing then ends with the entries found so
    // far. Null: the listing runs to the end.
    std::function<bool()> stop;
};

class dirfilelist_c {
public:
    // dirfilelist_c - list the entries of `folder` matching `pattern`, at
    // most maxCount of them (negative: 10000), leaving out what `filter`
    // skips. Nothing is listed for a null folder or pattern. While listing,
    // the thread yields briefly every 130 entries so a large folder does not
    // starve other threads.
    dirfilelist_c(const char16_t *folder, const char16_t *pattern, int maxCount);
    dirfilelist_c(const char *folder, const char *pattern, int maxCount);
    dirfilelist_c(const char *folder, const char *pattern, int maxCount, const dirfilefilter_t &filter);
    virtual ~dirfilelist_c();
    dirfilelist_c(const dirfilelist_c &) = delete;
    dirfilelist_c &operator=(const dirfilelist_c &) = delete;

    // purge - remove every entry whose file no longer exists.
    virtual void purge();
    // first - make the first entry current (false when empty); next - move
    // on (false at the end, nothing current then).
    virtual bool first();
    virtual bool next();
    // getpathA / getpathW - folder, separator and the current name, cut to
    // size - 1 at a character boundary; false without a current entry.
    virtual bool getpathA(char *buf, int size);
    // getrecord - a copy of the current entry's record.
    virtual bool getrecord(dirfilerecord_t *out);
    virtual bool getpathW(char16_t *buf, int size);
    virtual bool isempty() const;
    // clear - remove every entry.
    virtual void clear();
    // addfile - the name part of `path`, when it names an entry inside the
    // folder, inserted in creation order; false when there is none.
    virtual bool addfile(const char *path);
    // findpath / findname - make current the first entry whose full path /
    // name equals the text without regard to case; whether one was found.
    virtual bool findpath(const char *path);
    virtual bool findname(const char *name);
    // removecurrent - drop the current entry; its successor becomes current
    // (its predecessor when it was the last). False without a current entry.
    virtual bool removecurrent();
    virtual int count() const;
    // getfolder - the folder as given (ANSI).
    virtual const char *getfolder() const;

    // getnameW - the current entry's wide name (null without one).
    const char16_t *getnameW() const;
    // listerror - why the listing found nothing: 0 when it found entries,
    // else the search's last error (ERROR_FILE_NOT_FOUND: nothing matched;
    // ERROR_PATH_NOT_FOUND: no folder; a passing fault such as
    // ERROR_TOO_MANY_OPEN_FILES: the folder could not be read now).
    DWORD listerror() const { return m_listError; }

private:
    struct entry_t {
        dirfilerecord_t record;  // the ANSI record
        std::u16string wide;     // the full wide name
    };
    void list(const char16_t *pattern, int maxCount, const dirfilefilter_t &filter);
    void insert(entry_t &&entry);
    static entry_t makeentry(const void *finddata);
    std::u16string fullpathW(const entry_t &entry) const;

    string_c m_folder;            // folder in ANSI, as given
    std::u16string m_folderW;     // the same in wide text
    std::list<entry_t> m_entries; // ascending creation time
    std::list<entry_t>::iterator m_current;  // m_entries.end() when none
    DWORD m_listError = 0;        // see listerror
};

// CreateDirFileList - a dirfilelist_c on the heap (folder, pattern, maximum
// count, negative for 10000), null when memory runs out; DeleteDirFileList
// releases one (null is ignored).
dirfilelist_c *CreateDirFileList(const char *folder, const char *pattern, int maxCount);
void DeleteDirFileList(dirfilelist_c *list);

// dirfilelist_holder_c - one list made with CreateDirFileList, released when
// the holder goes out of scope (also when an exception passes).
class dirfilelist_holder_c {
public:
    dirfilelist_holder_c(const char *folder, const char *pattern, int maxCount)
        : m_list(CreateDirFileList(folder, pattern, maxCount)) {}
    ~dirfilelist_holder_c() { DeleteDirFileList(m_list); }
    dirfilelist_holder_c(const dirfilelist_holder_c &) = delete;
    dirfilelist_holder_c &operator=(const dirfilelist_holder_c &) = delete;

    // get - the list, null when it could not be made.
    dirfilelist_c *get() const { return m_list; }
    dirfilelist_c *operator->() const { return m_list; }

private:
    dirfilelist_c *m_list;
};

}  // namespace velthlps
