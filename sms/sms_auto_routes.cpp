// sms_auto_routes.cpp - the SMS auto-route store (see sms_auto_routes.h).
#include "sms/sms_auto_routes.h"

#include "platform/files/shared_folders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kStoreName[] = "SMSAutoRouteDB";
constexpr uint32_t kStoreVersion = 1;

// Writes v least significant byte first, whatever the host's byte order: 0x01020304 is stored as
// 04 03 02 01, and Get32 puts it back together the same way.
void Put32(unsigned char *at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t Get32(const unsigned char *at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The name fills the first bytes without its NUL and the rest of the 40 bytes stay zero apart from
// the version and the record size, so OpenLocked can compare a whole file header with this one
// byte for byte.
void Header(unsigned char *h)
{
    std::memset(h, 0, kAutoRouteHeaderSize);
    std::memcpy(h, kStoreName, sizeof kStoreName - 1);
    Put32(h + 32, kStoreVersion);
    Put32(h + 36, kAutoRouteRecordSize);
}

// Reads a NUL-terminated text from a fixed field of `size` bytes; with no NUL in the field it
// keeps size - 1 bytes, so a 512-byte user field yields at most 511 characters, the same limit
// Encode writes.
std::string Text(const unsigned char *at, size_t size)
{
    const void *end = std::memchr(at, 0, size);
    return std::string(reinterpret_cast<const char *>(at),
                       end ? static_cast<const unsigned char *>(end) - at : size - 1);
}

void Encode(const AutoRoute &r, unsigned char *rec)
{
    // Zeroed first, so bytes 4 to 7 stay zero and each text field keeps at least one NUL after its
    // text: at most 511 of 512 bytes for the user, 127 of 128 for the number, which ends the
    // record at byte 656.
    std::memset(rec, 0, kAutoRouteRecordSize);
    Put32(rec, r.flags);
    Put32(rec + 8, r.created);
    Put32(rec + 12, r.expires);
    std::memcpy(rec + 16, r.user.data(), std::min<size_t>(r.user.size(), 511));
    std::memcpy(rec + 528, r.number.data(), std::min<size_t>(r.number.size(), 127));
}

AutoRoute Decode(const unsigned char *rec)
{
    AutoRoute r;
    r.flags = Get32(rec);
    r.created = Get32(rec + 8);
    r.expires = Get32(rec + 12);
    r.user = Text(rec + 16, 512);
    r.number = Text(rec + 528, 128);
    return r;
}

// Walk - the records of an open store, by index.
struct Walk {
    int fd;
    uint64_t count = 0;
    explicit Walk(int f) : fd(f)
    {
        struct stat st{};
        // Only whole records are counted: a file of 40 + 2 * 656 + 10 bytes gives count 2, and a
        // file shorter than the header gives 0.
        if (fstat(fd, &st) == 0 && st.st_size >= kAutoRouteHeaderSize)
            count = (st.st_size - kAutoRouteHeaderSize) / kAutoRouteRecordSize;
    }
    static off_t At(uint64_t i) { return off_t(kAutoRouteHeaderSize + i * kAutoRouteRecordSize); }
    bool Read(uint64_t i, AutoRoute &r)
    {
        unsigned char rec[kAutoRouteRecordSize];
        // A short read, including one past the end of the file, fails rather than decoding part of
        // a record.
        if (pread(fd, rec, sizeof rec, At(i)) != ssize_t(sizeof rec))
            return false;
        r = Decode(rec);
        return true;
    }
    bool Write(uint64_t i, const AutoRoute &r)
    {
        unsigned char rec[kAutoRouteRecordSize];
        Encode(r, rec);
        // Writing at index count extends the file by one record, which is how StoreRoute appends.
        return pwrite(fd, rec, sizeof rec, At(i)) == ssize_t(sizeof rec);
    }
    // Each - calls visit(i, record) for every record in order; false when a
    // record cannot be read or visit returns false (the walk stops there).
    template <class Visit> bool Each(Visit visit)
    {
        for (uint64_t i = 0; i < count; ++i) {
            AutoRoute r;
            if (!Read(i, r) || !visit(i, r))
                return false;
        }
        return true;
    }
    // Remove - the last record takes the place of record i.
    bool Remove(uint64_t i)
    {
        AutoRoute last;
        // When i is already the last record nothing is copied; either way the file is cut to count
        // - 1 records, so removal changes the order of the records and a caller walking by index
        // must look at slot i again rather than move on.
        if (i + 1 < count && (!Read(count - 1, last) || !Write(i, last)))
            return false;
        if (ftruncate(fd, At(count - 1)) != 0)
            return false;
        --count;
        return true;
    }
};

struct Fd {
    int fd = -1;
    // Sync - what was written is on the disk before the operation reports
    // success (a crash then loses no stored route).
    bool Sync() { return fsync(fd) == 0; }
    // Closes the descriptor on every return path of an operation, so the early returns of
    // StoreRoute and the others need no close of their own.
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

}  // namespace

void CAutoRouteStore::SetPath(const std::string &path)
{
    std::lock_guard<std::mutex> g(lock_);
    path_ = path;
}

void CAutoRouteStore::SetLog(std::function<void(const std::string &)> log)
{
    std::lock_guard<std::mutex> g(lock_);
    log_ = std::move(log);
}

std::string CAutoRouteStore::LastError()
{
    std::lock_guard<std::mutex> g(lock_);
    return lastError_;
}

CAutoRouteStore::Failure CAutoRouteStore::LastFailure()
{
    std::lock_guard<std::mutex> g(lock_);
    return failure_;
}

int CAutoRouteStore::OpenLocked(bool create)
{
    // Set before anything is tried, so every failure return below except the missing store one
    // reports kUnusable.
    failure_ = kUnusable;
    int fd = velt::platform::EntryOpen(path_, O_RDWR);
    // Without create a missing file is not a fault of the store: nothing has been stored yet, and
    // callers can tell this case apart by kNoStore.
    if (fd < 0 && errno == ENOENT && !create) {
        failure_ = kNoStore;
        lastError_ = "no store " + path_ + " yet";
        return -1;
    }
    if (fd < 0 && errno == ENOENT && create) {
        const size_t slash = path_.rfind('/');
        if (slash != std::string::npos && slash > 0)
            velt::platform::MakeFolders(path_.substr(0, slash), 0700);   // numbers and users: the MTA's alone
        // O_EXCL makes the create fail if the file appeared since the first open; that case then
        // ends below as "cannot open" with EEXIST.
        fd = velt::platform::EntryOpen(path_, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            unsigned char h[kAutoRouteHeaderSize];
            Header(h);
            // A header that cannot be written or synced is removed again, so the next open finds
            // no file rather than one with a bad header that would be set aside as unreadable.
            if (pwrite(fd, h, sizeof h, 0) != ssize_t(sizeof h) || fsync(fd) != 0) {
                lastError_ = "cannot write the header of " + path_;
                close(fd);
                velt::platform::EntryUnlink(path_);
                return -1;
            }
            return fd;
        }
    }
    if (fd < 0) {
        lastError_ = "cannot open " + path_ + ": " + std::strerror(errno);
        return -1;
    }
    unsigned char h[kAutoRouteHeaderSize], want[kAutoRouteHeaderSize];
    Header(want);
    struct stat st{};
    // The header must match the one Header builds exactly, name, version and record size alike;
    // any other file, or one shorter than 40 bytes, counts as unreadable.
    const bool fits = pread(fd, h, sizeof h, 0) == ssize_t(sizeof h) && std::memcmp(h, want, sizeof h) == 0 &&
                      fstat(fd, &st) == 0;
    if (fits) {
        // A write cut short (a crash, a full disk) leaves part of a record
        // at the end: the whole records are kept, only that part goes.
        const uint64_t torn = uint64_t(st.st_size - kAutoRouteHeaderSize) % kAutoRouteRecordSize;
        if (torn == 0)
            return fd;
        if (ftruncate(fd, st.st_size - off_t(torn)) == 0 && fsync(fd) == 0) {
            if (log_)
                log_("dropped a torn record of " + std::to_string(torn) + " bytes at the end of " + path_ + ", " +
                     std::to_string((st.st_size - kAutoRouteHeaderSize) / kAutoRouteRecordSize) + " routes kept");
            return fd;
        }
        lastError_ = "cannot drop the torn end of " + path_ + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    close(fd);
    // Keep what cannot be read for a look by hand and start afresh.
    const std::string bad = path_ + ".bad";
    velt::platform::EntryRename(path_, bad, 0);
    lastError_ = "unreadable store kept as " + bad;
    if (log_)
        log_(lastError_);
    // With create, the second call finds no file at the old path and starts a new store there;
    // without create, the caller gets -1 with kUnusable.
    return create ? OpenLocked(true) : -1;
}

bool CAutoRouteStore::Purge(int fd, int64_t now)
{
    Walk w(fd);
    // Only routes marked to expire are removed, and only once their expiry time is at or before
    // now; an unmarked route stays whatever its expiry time. After a removal i is not advanced,
    // since the slot now holds the former last record, which still has to be checked.
    for (uint64_t i = 0; i < w.count;) {
        AutoRoute r;
        if (!w.Read(i, r))
            return false;
        if ((r.flags & kAutoRouteExpireFlag) && int64_t(r.expires) <= now) {
            if (!w.Remove(i))
                return false;
            continue;
        }
        ++i;
    }
    return true;
}

bool CAutoRouteStore::StoreRoute(const std::string &number, const std::string &user, uint32_t lifetimeMinutes,
                                 int64_t now, const Matcher &match)
{
    // The lock is held for the whole operation, so no other operation sees the file between the
    // walk, the append and the sync.
    std::lock_guard<std::mutex> g(lock_);
    Fd f;
    f.fd = OpenLocked(true);
    if (f.fd < 0)
        return false;
    Walk w(f.fd);
    for (uint64_t i = 0; i < w.count;) {
        AutoRoute r;
        if (!w.Read(i, r))
            return false;
        // Matching is left to the caller's match, called with the stored number first and the new
        // one second.
        if (match(r.number, number)) {
            if (strcasecmp(r.user.c_str(), user.c_str()) == 0) {
                if (!w.Remove(i))
                    return false;
                continue;
            }
            // Another user's matching route is only marked here; Purge below removes it in this
            // same call if its expiry time has already passed.
            r.flags |= kAutoRouteExpireFlag;
            if (!w.Write(i, r))
                return false;
        }
        ++i;
    }
    AutoRoute added;
    // Times are cut to 32 bits; example: now 1000 and a lifetime of 60 minutes give expires 4600.
    // The new route's flags are 0, so Purge leaves it until something marks it.
    added.created = static_cast<uint32_t>(now);
    added.expires = static_cast<uint32_t>(now + int64_t(lifetimeMinutes) * 60);
    added.user = user.substr(0, 511);
    added.number = number.substr(0, 127);
    // w.count is still the count before the append, so the write lands just past the last record;
    // Purge opens its own Walk, which counts the new record from the file's size.
    if (!w.Write(w.count, added)) {
        lastError_ = "cannot append to " + path_;
        return false;
    }
    if (!Purge(f.fd, now))
        return false;
    // One sync covers the removals, the marks, the append and the purge together.
    if (!f.Sync()) {
        lastError_ = "cannot write " + path_ + " to the disk: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CAutoRouteStore::UsersFromNumber(const std::string &number, const Matcher &match, const UserExists &exists,
                                      std::vector<std::string> &users)
{
    std::lock_guard<std::mutex> g(lock_);
    users.clear();
    Fd f;
    f.fd = OpenLocked(false);
    if (f.fd < 0)
        return false;
    Walk w(f.fd);
    bool marked = false;
    const bool walked = w.Each([&](uint64_t i, AutoRoute &r) {
        if (!match(r.number, number))
            return true;
        // Only 1 adds the user; 0 and -1 both mark the route to expire.
        if (exists(r.user) == 1) {
            users.push_back(r.user);
            return true;
        }
        r.flags |= kAutoRouteExpireFlag;
        // A failed mark ends the walk with users emptied and kCannotMark; marks written before it
        // stay in the file unsynced.
        if (!w.Write(i, r)) {
            users.clear();
            lastError_ = "failed to set expiry";
            failure_ = kCannotMark;
            return false;
        }
        marked = true;
        return true;
    });
    // The sync is needed only when a mark was written; a walk that only read returns without
    // touching the disk.
    if (walked && marked && !f.Sync()) {
        users.clear();
        lastError_ = "failed to set expiry";
        failure_ = kCannotMark;
        return false;
    }
    return walked;
}

bool CAutoRouteStore::All(std::vector<AutoRoute> &routes)
{
    std::lock_guard<std::mutex> g(lock_);
    routes.clear();
    Fd f;
    f.fd = OpenLocked(false);
    if (f.fd < 0)
        return false;
    Walk w(f.fd);
    // Records come in file order, which Remove may have changed from the order they were stored
    // in.
    return w.Each([&](uint64_t, AutoRoute &r) {
        routes.push_back(r);
        return true;
    });
}
