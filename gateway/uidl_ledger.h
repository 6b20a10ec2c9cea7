// uidl_ledger.h - CUidlLedger, the unique ids (UIDL) of the POP3 messages
// already taken from one mailbox, so that a scan fetches only new mail when
// the messages stay on the server ("deletefromserver" off), and a message
// whose deletion did not take effect is not fetched twice.
//
// A message refused for its size is kept too, with the size it was refused
// at: it stays on the server, is never deleted, and is fetched only once the
// limit has grown past that size.
//
// One file per account and mailbox under the machine root
// ("pop3uidl/<hex of server, port and mailbox>.txt"), one id per line, a
// refused one followed by a blank and its size in decimal. Add rewrites the
// whole file under a temporary name, flushes it and renames it over the old
// one (folder flushed): a crash leaves the old or the new list, never a mix.
// Ids are what the POP3 component accepted (printable, no blanks), so a
// line is an id, or an id and a size.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

class CUidlLedger {
public:
    CUidlLedger(const std::string &server, unsigned port, const std::string &mailbox);

    // Load - read the list (none yet is an empty list); false when it
    // exists but cannot be read or is not a list of ids (not a regular
    // file, a read error, a line that is no id): the caller then fetches
    // nothing that has an id, and Why says what is wrong.
    bool Load();
    // Contains - whether the message was taken (fetched), not refused.
    bool Contains(const std::string &uid) const { return m_taken.count(uid) != 0; }
    // RefusedAt - the size a message was refused at for being too large;
    // false when it was not refused.
    bool RefusedAt(const std::string &uid, uint64_t &size) const;
    // Add - keep the id for good; false when the list could not be written,
    // and always when it was not loaded (a list that could not be read is
    // never overwritten).
    bool Add(const std::string &uid);
    // AddRefused - keep the id as refused for its size (replacing a mark of
    // taken or refused); false as Add.
    bool AddRefused(const std::string &uid, uint64_t size);
    // KeepOnly - forget every id not in `present` (messages gone from the
    // server), so the list does not grow for ever; false on a write failure
    // or when the list was not loaded.
    bool KeepOnly(const std::set<std::string> &present);

    const std::string &Path() const { return m_path; }
    // Why - what the last Load found wrong ("" after a good one).
    const std::string &Why() const { return m_why; }

private:
    bool Save();

    std::string m_path;
    std::set<std::string> m_taken;
    std::map<std::string, uint64_t> m_refused;   // id -> size it was refused at
    bool m_loaded = false;   // the last Load read the list whole
    std::string m_why;
};
