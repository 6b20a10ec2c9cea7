// sms_state.h - CSmsState, the shared state of one SMS job with several
// numbers: how many results are still awaited, how many failed, and the
// details file that collects the failures for the summary report.
//
// The job holds one reference while it sends; each send record holds one
// more until its result has been handled. The last Release deletes the
// details file. Results may be handled on the SMS thread and on the receive
// thread at once: the counts are atomic, the failures and the details file
// change under the state's lock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

class CSmsState {
public:
    CSmsState(long total, bool noReports) : pending(total), total(total), noReports(noReports) {}
    CSmsState(const CSmsState &) = delete;
    CSmsState &operator=(const CSmsState &) = delete;

    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Release - the last one deletes the details file and the state.
    void Release();

    std::atomic<long> pending;  // results still awaited
    const long total;           // numbers of the job
    const bool noReports;       // results make no e-mail report
    std::mutex lock;            // guards failures and detailsFile
    long failures = 0;
    std::string detailsFile;    // empty until the first failure

private:
    ~CSmsState() = default;
    std::atomic<long> refs_{1};
};
