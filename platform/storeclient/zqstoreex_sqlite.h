// zqstoreex_sqlite.h - zqstoreex_c, the store client: fixed-size records
// and one header block in a store file, kept as an SQLite database.
//
// The file holds the store's description (the fixed value, header size,
// record size and database name given at creation), the header block and
// the records, each under an index that stays the same until the record is
// removed (indexes are never reused). Every change is one SQLite
// transaction, synchronous FULL: a crash keeps a record whole or leaves it
// out, never half-written.
//
// Sessions: each thread that uses the object has its own session (its own
// sizes from initialise, its own open file and its own walk position), so
// the SMS thread and the receive thread walk the one process-wide object
// without disturbing each other and see each other's changes at once.
// initialise ends the thread's session and starts a new one; close ends it.
//
// Results as izqstoreex_c says: nonzero for done, 0 for failed; next gives
// -1 at the end (and on failure). A file that is not a store, or one made
// with another fixed value or other sizes, does not open. create refuses
// an existing file and makes a missing folder.
#pragma once

#include "platform/storeclient/zqstoreex.h"

#include <map>
#include <mutex>
#include <thread>

struct sqlite3;

class zqstoreex_c : public izqstoreex_c {
public:
    zqstoreex_c() = default;
    ~zqstoreex_c() override;
    zqstoreex_c(const zqstoreex_c &) = delete;
    zqstoreex_c &operator=(const zqstoreex_c &) = delete;

    int initialise(DWORD headerSize, DWORD recordSize, DWORD fixed, DWORD reserved1, DWORD reserved2) override;
    int create(const char *path, const char *database, int mode, DWORD fixed) override;
    int open(const char *path, int mode, DWORD fixed) override;
    void rewind() override;
    int next(void *record, int flags) override;
    int append(const void *record, int flags) override;
    int remove(int index) override;
    int update(const void *record, int index, int flags, int reserved) override;
    int writeheader(const void *header) override;
    void close() override;

private:
    struct Session {
        DWORD headerSize = 0;
        DWORD recordSize = 0;
        DWORD fixed = 0;
        sqlite3 *db = nullptr;
        long long walkedTo = 0;  // index of the last record walked
    };

    Session *Mine();       // this thread's session, or null (lock held)
    Session *OpenMine();   // ... when its file is open (lock held)
    static void CloseSession(Session &s);

    std::mutex lock_;
    std::map<std::thread::id, Session> sessions_;
};
