// scrambler.cpp - the stored-password scrambler (see scrambler.h).
//
// Scrambling one byte: v = byte + key byte (mod 256) is split into
// h = v / 90 (0, 1 or 2) and l = v % 90. The first output character is a
// random multiple of 4 below 90 with h in its two low bits (for h = 2 the
// bit 0 is random too, so the two low bits read 2 or 3), plus 33; the second
// is l + 33. Reading back: b = low two bits of (first character - 1), which
// are those of the first character - 33 since 32 is a multiple of 4; 3 reads
// as 2; v = l + 90 * b (mod 256), minus the key byte.
//
// The old form built the result in a buffer of 256 bytes and overflowed it
// for texts longer than 127 bytes; the result here grows as needed.
#include "service/db/scrambler.h"

#include <random>

namespace {

// The program's key, in brace-GUID form (38 characters). Values already
// stored depend on it: it cannot change.
constexpr std::string_view kKey = "{5A1C7E20-9B3D-4F68-A2C4-71E0D9B38F56}";

constexpr char kMark = 0x01;

// RandomNumber - a random number for the scrambled form's free bits. One
// generator per thread, so no lock is needed.
unsigned RandomNumber()
{
    thread_local std::minstd_rand engine{std::random_device{}()};
    return static_cast<unsigned>(engine());
}

}  // namespace

// ScrambleKeyed - two printable characters per byte of text.
std::string ScrambleKeyed(std::string_view key, std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    size_t k = 0;
    for (unsigned char c : text) {
        unsigned v = c;
        if (!key.empty()) {
            v = (v + static_cast<unsigned char>(key[k])) % 256;
            k = (k + 1) % key.size();
        }
        unsigned h = v / 90, l = v % 90;
        unsigned first = ((RandomNumber() % 90) & ~3u) | h;
        if (h == 2)
            first |= RandomNumber() % 2;
        out.push_back(static_cast<char>(first + 33));
        out.push_back(static_cast<char>(l + 33));
    }
    return out;
}

// UnscrambleKeyed - the reverse of ScrambleKeyed.
std::string UnscrambleKeyed(std::string_view key, std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 2);
    size_t k = 0;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        unsigned char first = static_cast<unsigned char>(text[i]);
        unsigned char second = static_cast<unsigned char>(text[i + 1]);
        if (first == 0 || second == 0)
            break;
        unsigned b = (first - 1u) & 3u;
        if (b == 3)
            b = 2;
        unsigned v = (second - 33u + 90u * b) % 256;
        if (!key.empty()) {
            v = (v + 256 - static_cast<unsigned char>(key[k])) % 256;
            k = (k + 1) % key.size();
        }
        out.push_back(static_cast<char>(v));
    }
    return out;
}

std::string ScrambleString(std::string_view text) { return ScrambleKeyed(kKey, text); }

std::string UnscrambleString(std::string_view text) { return UnscrambleKeyed(kKey, text); }

std::string ScrambleMarked(std::string_view text) { return kMark + ScrambleString(text); }

std::string UnscrambleMarked(std::string_view text)
{
    if (!text.empty() && text.front() == kMark)
        return UnscrambleString(text.substr(1));
    return std::string(text);
}
