// waiting_entries.h - CWaitingEntries: the entries of a shared folder that
// cannot be taken now because of their own state, which another account
// controls (in use, locked, refused: IsEntryHeld), each told of once for as
// long as it stays so.
//
// Such an entry waits alone: the pass goes on with every other mail and
// job, and the entry is taken on a later pass once it is free. It is never
// kept as ".bad" for it. Waits logs the first time an entry is found held;
// Taken logs when a waiting entry goes through, and forgets it, so a later
// hold is told of again. An entry that is gone from its folder is forgotten
// at the end of a pass (EndPass), so memory stays bounded by the entries
// that are held now.
//
// Safe to call from several threads of one component.
#pragma once

#include "platform/core/wintypes.h"

#include <mutex>
#include <set>
#include <string>

// The log lines (service log): component, entry, what could not be done,
// the fault; component, entry.
inline constexpr char kEntryWaitsLog[] =
    "%s: [%s] waits: %s: %s; it is in use, locked or refused by its owner, and is taken once it is free; the other "
    "mail and jobs go on";
inline constexpr char kEntryFreeLog[] = "%s: [%s] no longer waits";

class CWaitingEntries {
public:
    // `component` begins every log line ("DloadThread", ...).
    explicit CWaitingEntries(const char *component) : component_(component) {}

    // Waits - `path` could not be taken for `hr` (IsEntryHeld) while trying
    // `what`: logged unless it waits already; true when it was logged now.
    bool Waits(const std::string &path, const char *what, HRESULT hr);
    // Taken - `path` went through (or is gone): a waiting entry is logged
    // free and forgotten.
    void Taken(const std::string &path);
    // EndPass - a pass ended: waiting entries that are gone are forgotten.
    void EndPass();

private:
    const char *component_;
    std::mutex lock_;
    std::set<std::string> waiting_;   // told of, not taken since
};
