// sms_state.h - CSmsState, the shared state of one SMS job with several
// numbers: how many results are still awaited, how many failed, and the
// details file that collects the failures for the summary report.
//
// The job holds one reference while it sends; each send record holds one
// more until its result has been handled. The last Release closes and
// removes the details file when it has not gone yet. Results may be handled
// on the SMS thread and on the receive thread at once: the counts are
// atomic, the failures and the details file change under the state's lock.
//
// The details file lies in the in folder, which other accounts write to: it
// is created new (never over an entry, never through a link), held open for
// as long as the job lasts, and known by its file identity. An entry found
// at its name that is not that file (replaced by a link, a FIFO or another
// file) is never appended to, read or removed: the report steps that know
// the file by its name reach it through the held descriptor
// (platform/files/held_entries.h), and the state stops using the name once
// it names another entry.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

// SmsFailureDetails - one failure of a job, as its summary's details file
// lists it.
struct SmsFailureDetails {
    std::string number;
    std::string status;
    std::string details;
    int code = 0;
};

class CSmsState {
public:
    CSmsState(long total, bool noReports) : pending(total), total(total), noReports(noReports) {}
    CSmsState(const CSmsState &) = delete;
    CSmsState &operator=(const CSmsState &) = delete;

    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Release - the last one removes the details file (DropDetailsFile) and
    // deletes the state.
    void Release();

    // HoldDetailsFile (lock held) - the details file at `path` was created on
    // `fd`: it is kept open and known by its identity from now on.
    void HoldDetailsFile(const std::string &path, int fd);
    // DetailsFileIsOurs (lock held) - the entry at the details file's name is
    // still the file created there (a regular file, not a link to it).
    bool DetailsFileIsOurs() const;
    // DropDetailsFile (lock held) - close the details file and remove its
    // name when the entry there is still ours; false when another entry
    // holds the name (it is left as it is). Afterwards no details file is
    // held; `detailsFile` keeps its name.
    bool DropDetailsFile();
    // DetailsSize / CutDetailsBack (lock held) - the held details file's
    // length, and the file cut back to such a length (an append that failed
    // half-way leaves nothing); -1 / false when no file is held.
    off_t DetailsSize() const;
    bool CutDetailsBack(off_t size);

    std::atomic<long> pending;  // results still awaited
    const long total;           // numbers of the job
    const bool noReports;       // results make no e-mail report
    std::mutex lock;            // guards failures and the details file
    long failures = 0;          // counting the unknown ones
    long unknown = 0;           // failures whose result is not known
    std::string detailsFile;    // empty until the first failure
    // Failures counted whose details are not yet in the details file (no
    // room, the in folder not writable): written, in order, before the
    // summary is made.
    std::vector<SmsFailureDetails> unwritten;
    bool detailsReplaced = false;  // the entry at detailsFile is no longer ours: no more details

private:
    ~CSmsState();
    std::atomic<long> refs_{1};
    // The details file, open from its creation to its removal: while it is
    // open its identity cannot pass to a file made after it.
    int detailsFd_ = -1;
    dev_t detailsDev_ = 0;
    ino_t detailsIno_ = 0;
};
