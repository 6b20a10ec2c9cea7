// sms_auto_routes.h - the SMS auto-route store: which users sent an SMS to
// which number, so that a reply from that number reaches them.
//
// File "data/smsautoroute.fst" beside the program: a 40-byte header (the
// store's name "SMSAutoRouteDB", its format version and the record size),
// then records of 656 bytes, little-endian:
//   0 flags (bit 0: marked to expire)   4 zero
//   8 creation time, 12 expiry time (seconds since 1970, unsigned 32-bit)
//   16 user (511 bytes of text, NUL-terminated)
//   528 number (127 bytes of text, NUL-terminated)
// Records are read and written with pread/pwrite; a removed record is
// replaced by the last one and the file shortened, so the file never holds
// a hole. Every operation that changed the file has it on the disk
// (fdatasync) before it reports success. A file that ends in part of a
// record (a write cut short by a crash or a full disk) keeps its whole
// records: only the torn end is dropped, with a log line. A file whose
// header does not fit is renamed to ".bad" (with a log line) and a new one
// is started.
//
// Threads: one mutex guards every whole operation, so the SMS thread and
// the receive thread never interleave their walks.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

constexpr uint32_t kAutoRouteHeaderSize = 40;
constexpr uint32_t kAutoRouteRecordSize = 656;
constexpr uint32_t kAutoRouteExpireFlag = 1;

struct AutoRoute {
    uint32_t flags = 0;
    uint32_t created = 0;
    uint32_t expires = 0;
    std::string user;
    std::string number;
};

class CAutoRouteStore {
public:
    using Matcher = std::function<bool(const std::string &, const std::string &)>;
    // UserExists - 1 found, 0 not found, -1 the lookup failed (counts as
    // not found).
    using UserExists = std::function<int(const std::string &user)>;

    // SetPath - the store file (its folder is made when needed).
    void SetPath(const std::string &path);
    // SetLog - where the store says what it repaired (a torn end dropped,
    // an unreadable file set aside).
    void SetLog(std::function<void(const std::string &)> log);

    // StoreRoute - after a sent SMS: a matching route of the same user
    // (without regard to case) is removed, one of another user marked to
    // expire; then the new route is appended and expired routes purged.
    // False when the file cannot be used or written.
    bool StoreRoute(const std::string &number, const std::string &user, uint32_t lifetimeMinutes, int64_t now,
                    const Matcher &match);
    // UsersFromNumber - the users of the routes matching `number`, in file
    // order (a user twice when two routes match); routes whose user does not
    // exist are marked to expire. False when the store cannot be opened or
    // a mark cannot be written (`users` then holds nothing).
    bool UsersFromNumber(const std::string &number, const Matcher &match, const UserExists &exists,
                         std::vector<std::string> &users);
    // All - every record (for tests and diagnostics); false without a store.
    bool All(std::vector<AutoRoute> &routes);
    // LastError - what went wrong last, for the caller's log.
    std::string LastError();
    // Why the last operation failed: no store file yet (nothing stored so
    // far), the store could not be used, or a route could not be marked.
    enum Failure { kNone, kNoStore, kUnusable, kCannotMark };
    Failure LastFailure();

private:
    int OpenLocked(bool create);
    bool Purge(int fd, int64_t now);

    std::mutex lock_;
    std::string path_;
    std::string lastError_;
    Failure failure_ = kNone;
    std::function<void(const std::string &)> log_;
};
