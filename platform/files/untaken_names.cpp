// untaken_names.cpp - the memory of entries passed over for their names
// (contract in untaken_names.h).
#include "platform/files/untaken_names.h"

#include "platform/files/entry_names.h"
#include "platform/files/left_entries.h"

#include <atomic>
#include <mutex>

namespace velt::platform {

namespace {

struct Untaken {
    std::mutex lock;
    CLeftEntries left;   // under lock
    std::atomic<UntakenNameTeller> teller{nullptr};
    std::atomic<uint64_t> told{0};
};

Untaken &Memory()
{
    static Untaken memory;
    return memory;
}

}  // namespace

void SetUntakenNameTeller(UntakenNameTeller teller) { Memory().teller = teller; }

/*
 * PassOverUntakenName - an entry already told of passes; one not yet known,
 * or a new entry under a known name, is remembered with its birth and told
 * of.
 */
void PassOverUntakenName(const std::string &path, uint64_t birth)
{
    Untaken &memory = Memory();
    {
        std::lock_guard<std::mutex> hold(memory.lock);
        if (memory.left.Passes(path, birth))
            return;
        memory.left.Remember(path);
        memory.left.Passes(path, birth);
    }
    ++memory.told;
    if (UntakenNameTeller teller = memory.teller.load())
        teller(EscapedName(path));
}

uint64_t UntakenNamesTold() { return Memory().told.load(); }

}  // namespace velt::platform
