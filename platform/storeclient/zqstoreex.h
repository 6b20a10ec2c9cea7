// zqstoreex.h - izqstoreex_c, the interface of the store client.
//
// The store client keeps fixed-size records in a file (the SMS auto-route
// database is its user). Its implementation, zqstoreex_c, is supplied by the
// store library (zqstoreex_sqlite.h). The operations are those its callers
// use, in the slot order of the store library's table (slot numbers in the
// comments); the slots nothing calls are not declared. Copying an interface
// copies nothing but its table of operations.
#pragma once

#include "platform/core/wintypes.h"

class izqstoreex_c {
public:
    izqstoreex_c() = default;
    izqstoreex_c(const izqstoreex_c &) = default;
    izqstoreex_c &operator=(const izqstoreex_c &) = default;
    virtual ~izqstoreex_c() = default;  // slot 0

    // 1: header size, record size, a fixed value of the implementation; nonzero = ready.
    virtual int initialise(DWORD headerSize, DWORD recordSize, DWORD fixed, DWORD reserved1, DWORD reserved2) = 0;
    // 2: create the store file; nonzero = created.
    virtual int create(const char *path, const char *database, int mode, DWORD fixed) = 0;
    // 3: open an existing store file; nonzero = open.
    virtual int open(const char *path, int mode, DWORD fixed) = 0;
    // 7: start a walk over the records.
    virtual void rewind() = 0;
    // 8: copy the next record; its index, -1 at the end.
    virtual int next(void *record, int flags) = 0;
    // 9: add a record; nonzero = added.
    virtual int append(const void *record, int flags) = 0;
    // 10: remove the record at `index`; nonzero = removed.
    virtual int remove(int index) = 0;
    // 12: rewrite the record at `index`; nonzero = written.
    virtual int update(const void *record, int index, int flags, int reserved) = 0;
    // 19: write the header block (headerSize bytes).
    virtual int writeheader(const void *header) = 0;
    // 24: end the use of the store.
    virtual void close() = 0;
};
