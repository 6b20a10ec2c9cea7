// hlp_scramble.cpp - rolling-key scrambling of texts in letter pairs.
#include "helpers/hlp_scramble.h"

#include "platform/unicode/utf8.h"
#include "platform/core/textutil.h"

#include <cstring>
#include <string>

namespace velthlps {

namespace {

// The key's constants; stored files depend on them.
constexpr unsigned kKeyStart = 0x5A;
constexpr unsigned kKeyLow = 0x21;
constexpr unsigned kKeyHigh = 0xF0;

// The key wraps before it reaches kKeyHigh: 0xEF steps to 0x21, so keys stay within 0x21..0xEF.
unsigned NextKey(unsigned key) { return key + 1 >= kKeyHigh ? kKeyLow : key + 1; }

std::string Scramble(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    unsigned key = kKeyStart;
    for (unsigned char c : text) {
        // Worked example: the first byte 'A' (0x41) with key 0x5A gives 0x1B, written as 'b'
        // ('a'+1) then 'm' ('b'+11).
        unsigned v = (c ^ key) & 0xFF;
        out.push_back(static_cast<char>('a' + (v >> 4)));
        out.push_back(static_cast<char>('b' + (v & 0x0F)));
        key = NextKey(key);
    }
    return out;
}

// Unscramble - false for a letter outside its range.
bool Unscramble(std::string_view text, std::string *out)
{
    std::string result;
    unsigned key = kKeyStart;
    // The test i + 1 < size drops an unpaired last letter instead of reading past the end.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        int high = text[i] - 'a', low = text[i + 1] - 'b';
        if (high < 0 || high > 15 || low < 0 || low > 15)
            return false;
        result.push_back(static_cast<char>(((static_cast<unsigned>(high) << 4) | static_cast<unsigned>(low)) ^ key));
        key = NextKey(key);
    }
    // The result is swapped in only after every pair has been checked, so on failure *out keeps
    // its old contents.
    out->swap(result);
    return true;
}

template <class Ch>
bool Deliver(const std::basic_string<Ch> &text, Ch *out, int size)
{
    // The terminator counts toward size. The copy is all or nothing, so out stays untouched when
    // the text does not fit.
    if (text.size() + 1 > static_cast<size_t>(size))
        return false;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(Ch));
    return true;
}

}  // namespace

bool hlp_scramble_c::scramble(const char *text, char *out, int size)
{
    if (!text || !out || size < 1)
        return false;
    return Deliver(Scramble(text), out, size);
}

bool hlp_scramble_c::unscramble(const char *text, char *out, int size)
{
    std::string plain;
    if (!text || !out || size < 1 || !Unscramble(text, &plain))
        return false;
    return Deliver(plain, out, size);
}

bool hlp_scramble_c::scrambleW(const char16_t *text, char16_t *out, int size)
{
    if (!text || !out || size < 1)
        return false;
    // Scrambling the UTF-8 bytes yields only ASCII letters. Converting back therefore gives one
    // char16_t per letter, twice the UTF-8 byte count.
    return Deliver(velt::charset::Utf8ToUtf16(Scramble(velt::charset::Utf16ToUtf8(text))), out, size);
}

bool hlp_scramble_c::unscrambleW(const char16_t *text, char16_t *out, int size)
{
    std::string plain;
    // The plain bytes are UTF-8 and are converted before Deliver checks the size, so size counts
    // UTF-16 units.
    if (!text || !out || size < 1 || !Unscramble(velt::charset::Utf16ToUtf8(text), &plain))
        return false;
    return Deliver(velt::charset::Utf8ToUtf16(plain), out, size);
}

}  // namespace velthlps
