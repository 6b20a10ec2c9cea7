// passing_faults.h - whose fault a failure is: this machine's (a full
// disk, an I/O error, too many open files, no memory), the entry's own
// state that another account controls (in use, locked, refused), or the
// mail's; and the retry gate of a pass that met a fault of the machine.
//
// A mail that fails on a passing fault stays under its name and is tried
// again: only mail that the parser or the job library refuses is kept as
// ".bad". So that an outage neither fills the log nor hammers a failing
// disk, a pass that meets a passing fault stops, logs the outage once, and
// is tried again only after a delay that doubles with every failing try (up
// to a limit); the first success ends the outage with one line.
//
// An entry that is in use, locked or refused is no fault of the machine:
// the shared folders are writable by other accounts, which can open and
// lock what lies there (a lock of theirs is held for as long as they
// like). Such an entry waits alone (CWaitingEntries, told of once) and the
// pass goes on with every other mail and job; it is never kept as ".bad"
// for it, and it is taken on a later pass once it is free.
//
// The same once-per-outage telling serves a step that is not a pass (the
// report generator): it names its own texts and ignores the delay.
//
// One RetryGate belongs to one pass of one thread (or is used under its
// owner's lock).
#pragma once

#include "platform/core/wintypes.h"

#include <cstdint>
#include <string>

class IStatusInterface;

// FaultKind - whose a failure is.
enum class FaultKind {
    kMail,      // the mail or job itself (or a failure not named below)
    kMachine,   // this machine: no space, no descriptors, no memory, an I/O error
    kEntry,     // the entry's state: in use, locked, refused (access denied)
};

// KindOfFault - the kind of `hr` (a Win32 error as HRESULT_FROM_WIN32, a
// storage or COM error).
FaultKind KindOfFault(HRESULT hr);

// IsPassingFault - whether `hr` is a fault of the machine: the pass stops.
bool IsPassingFault(HRESULT hr);
// IsEntryHeld - whether `hr` is the entry's own state (in use, locked,
// refused): that entry waits, the pass goes on.
bool IsEntryHeld(HRESULT hr);
// IsMailFault - neither: the mail or job is refused for what it is.
bool IsMailFault(HRESULT hr);

// IsOwnWriteFault - whether `hr`, met while writing a file of the MTA's own
// (a job, a report, a temporary file) in a folder of its own, is the
// machine's: a passing fault, or a folder that cannot be written now (a
// read-only file system, no right to write). Such a failure is waited out,
// never taken as a fault of the mail. Not for a file another account
// gives: its lasting refusal is that entry's business.
bool IsOwnWriteFault(HRESULT hr);

// FaultText - `hr` as a person reads it in a log line: the system's text of
// a Win32 error with its number ("There is not enough space on the disk.
// [112]"), else the HRESULT's text with it in hex.
std::string FaultText(HRESULT hr);

// OutageTexts - the lines that tell an outage. Formats: `serviceStarted`
// takes the name, what failed, the path and the fault's text (%s each);
// `statusStarted` what failed (%s, or nothing); the two ended lines the
// name (%s, or nothing).
struct OutageTexts {
    const char *serviceStarted;
    const char *statusStarted;
    const char *serviceEnded;
    const char *statusEnded;
};
// kMailIntakeOutage - the texts of the download thread's passes.
extern const OutageTexts kMailIntakeOutage;

class RetryGate {
public:
    // `name` names the pass in the log lines ("drop intake", ...).
    RetryGate(const char *name, uint64_t firstDelayMs, uint64_t maxDelayMs,
              const OutageTexts &texts = kMailIntakeOutage);

    // Due - whether the pass may run at `nowMs` (monotonic milliseconds).
    bool Due(uint64_t nowMs) const { return nowMs >= m_retryAtMs; }
    // Fault - the pass met a passing fault: the first of an outage is logged
    // (service log and, when given, status log) with `what` and `path`; the
    // next try waits. True when this fault began the outage.
    bool Fault(uint64_t nowMs, const std::string &what, const std::string &path, HRESULT hr,
               IStatusInterface *status);
    // Cleared - a mail went through: an outage ends, logged once in the
    // logs its start was told in.
    void Cleared();
    bool InOutage() const { return m_outage; }

private:
    std::string m_name;
    OutageTexts m_texts;
    IStatusInterface *m_status = nullptr;   // the status log the outage was told in
    uint64_t m_firstDelayMs, m_maxDelayMs;
    uint64_t m_delayMs = 0;
    uint64_t m_retryAtMs = 0;
    bool m_outage = false;
};
