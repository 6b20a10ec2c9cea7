// zqstoreex.cpp - the process-wide store object.
#include "helpers/zqstoreex.h"

#include <atomic>

namespace {
// Holds the published store; release on store and acquire on load let readers see the fully built
// object.
std::atomic<izqstoreex_c *> g_store{nullptr};
}

izqstoreex_c *GetStoreEx() { return g_store.load(std::memory_order_acquire); }

void SetStoreEx(izqstoreex_c *store) { g_store.store(store, std::memory_order_release); }
