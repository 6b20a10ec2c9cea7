// left_entries.h - CLeftEntries, the entries of folders that a component
// has left in place for good (could not set aside, will not take) and told
// of, so that each is told of once for as long as it stays.
//
// The memory holds every such entry, never forgotten all at once: a folder
// filled with entries that cannot be set aside would otherwise have them
// all told of again, pass after pass. It follows what the folders hold
// instead: whenever the number remembered has doubled since the last look,
// the entries that are gone (looked at without following them, through the
// file layer) are forgotten, so memory stays within twice the entries left
// in place that still exist, at a cost of one look per entry remembered.
//
// Entries are named by path, as the component names them. A listing that
// passes over the entries left in place (Passes) tells them apart by their
// birth time as well: the first listing after an entry was left notes it,
// and should another entry take the name later (the one left renamed away,
// a file put in its place), that one is new, looked at and told of anew.
// One user at a time (no lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace velt::platform {

class CLeftEntries {
public:
    // Remember - add `path`; true when it was not known (tell of it now).
    bool Remember(const std::string &path);
    // Knows - whether `path` is remembered.
    bool Knows(const std::string &path) const { return paths_.count(path) != 0; }
    // Passes - whether a listing may pass over the entry it found at `path`,
    // born at `birth` (the creation time the listing gives): true when the
    // entry left there is that one (noted on the first look); an entry
    // born at another time is another entry, and the name is forgotten.
    bool Passes(const std::string &path, uint64_t birth);
    // Forget - `path` is no longer left in place (taken, set aside).
    void Forget(const std::string &path) { paths_.erase(path); }
    // Count - how many entries are remembered.
    size_t Count() const { return paths_.size(); }

private:
    // ForgetGone - forget every remembered entry that no longer exists.
    void ForgetGone();

    static constexpr size_t kFirstLook = 1024;  // no look below this many
    std::unordered_map<std::string, uint64_t> paths_;   // path -> birth of the entry left (0: not looked at yet)
    size_t nextLook_ = kFirstLook;   // look for gone entries once this many are remembered
};

}  // namespace velt::platform
