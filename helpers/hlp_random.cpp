// hlp_random.cpp - the repeatable helper sequence and the runtime seeder.
#include "helpers/hlp_random.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace velthlps {

namespace {

// The compare-exchange loop below relies on this being atomic. If another thread steps the seed
// between the load and the exchange, `old` is refreshed with the new value and the step is
// computed again, so no step is lost or repeated.
std::atomic<DWORD> g_seed{1234};
std::once_flag g_seeded;

// Step - one step of the sequence (unsigned 32-bit arithmetic).
DWORD Step(DWORD seed) { return (((seed * 34049u + 34050u) / 5u) + 1u) & 0xFFFFu; }

const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

int hlp_random_c::random(int n)
{
    DWORD old = g_seed.load(), next;
    do {
        next = Step(old);
    } while (!g_seed.compare_exchange_weak(old, next));
    // The seed advances even when n is below 1. From the start seed 1234, the first next is 21496,
    // so a first random(10) returns 6.
    return n < 1 ? 0 : static_cast<int>(next % static_cast<DWORD>(n));
}

void hlp_random_c::setrandomseed(DWORD seed) { g_seed.store(seed); }

CRandomSeed::CRandomSeed()
{
    // Because of call_once, only the first constructor seeds rand. Later objects leave the runtime
    // sequence where it is.
    std::call_once(g_seeded, [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::srand(static_cast<unsigned>(ts.tv_nsec) ^ static_cast<unsigned>(ts.tv_sec));
    });
}

int CRandomSeed::RandomNumber() { return std::rand() % 65535; }

short CRandomSeed::RandomShort() { return static_cast<short>(std::rand() % 32767); }

int CRandomSeed::RandomValue() { return std::rand(); }

void CRandomSeed::GenerateRandomString(char *buf, int n)
{
    if (!buf || n < 0)
        return;
    for (int i = 0; i < n; ++i)
        buf[i] = kAlphabet[RandomNumber() % 62];
    buf[n] = 0;
}

}  // namespace velthlps
