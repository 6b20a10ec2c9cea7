// rtf_decompress.cpp - LZFu decompression of stored RTF bodies.
#include "gateway/rtf_decompress.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char kPreamble[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr uint32_t kTypeCompressed = 0x75465A4C;   // "LZFu"
constexpr uint32_t kTypeStored = 0x414C454D;       // "MELA"
constexpr size_t kRing = 4096;

// Reads four bytes little-endian from `at`: the bytes 01 02 03 04 give 0x04030201. The caller must
// keep at + 3 inside `b`; the 16-byte minimum in DecompressRtf covers the three header reads.
uint32_t U32(std::string_view b, size_t at)
{
    // The top byte is widened to uint32_t before the shift by 24, because a byte of 0x80 or more
    // shifted as an int would run into the sign bit.
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

void Put32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

bool DecompressRtf(std::string_view stored, std::string &out)
{
    out.clear();
    if (stored.size() < 16)
        return false;
    uint32_t compSize = U32(stored, 0);
    uint32_t rawSize = U32(stored, 4);
    uint32_t type = U32(stored, 8);
    // The compressed size counts the 12 header bytes after itself.
    size_t end = compSize >= 12 && compSize - 12 <= stored.size() - 16 ? 16 + (compSize - 12) : stored.size();
    // The data runs from byte 16 to `end`. For example, compSize 20 with 30 bytes stored gives end
    // 24 and 8 data bytes, while a compSize below 12 or beyond the stored bytes takes everything
    // after the header.
    std::string_view data = stored.substr(16, end - 16);
    size_t limit = std::min<size_t>(rawSize, kRtfMaxOutput);
    if (type == kTypeStored) {
        out.assign(data.substr(0, std::min(limit, data.size())));
        // The stored form succeeds only when it holds at least the whole raw size, or
        // kRtfMaxOutput when that is smaller.
        return data.size() >= limit;
    }
    if (type != kTypeCompressed)
        return false;

    char ring[kRing];
    // The terminating zero is dropped, so the first written byte goes right after the preamble and
    // the rest of the ring starts zeroed.
    size_t preamble = sizeof kPreamble - 1;
    std::memcpy(ring, kPreamble, preamble);
    std::memset(ring + preamble, 0, kRing - preamble);
    size_t write = preamble;
    size_t pos = 0;
    while (pos < data.size()) {
        uint8_t control = static_cast<uint8_t>(data[pos++]);
        for (int bit = 0; bit < 8; ++bit) {
            if (out.size() >= limit)
                return true;
            // Control bits are read from the lowest up; a clear bit means one literal byte.
            if (!(control & (1 << bit))) {
                if (pos >= data.size())
                    return false;
                char c = data[pos++];
                out += c;
                ring[write] = c;
                write = (write + 1) % kRing;
                continue;
            }
            if (pos + 1 >= data.size())
                return false;
            // The reference is big-endian. The bytes 0x12 0x34 give ref 0x1234, so offset 0x123
            // and length 4 + 2 = 6.
            unsigned ref = static_cast<uint8_t>(data[pos]) << 8 | static_cast<uint8_t>(data[pos + 1]);
            pos += 2;
            size_t offset = ref >> 4;
            size_t length = (ref & 0xF) + 2;
            if (offset == write)
                return true;   // the end marker
            for (size_t i = 0; i < length && out.size() < limit; ++i) {
                // Copying one byte at a time lets a reference that reaches the write position
                // repeat the bytes it has just written.
                char c = ring[(offset + i) % kRing];
                out += c;
                ring[write] = c;
                write = (write + 1) % kRing;
            }
        }
    }
    // Running out of input counts as success only once the limit has been reached.
    return out.size() >= limit;
}

std::string CompressRtfStored(std::string_view rtf)
{
    std::string out;
    // The first size counts the three header words after it; the fourth word, the CRC, is left
    // zero.
    Put32(out, static_cast<uint32_t>(rtf.size() + 12));
    Put32(out, static_cast<uint32_t>(rtf.size()));
    Put32(out, kTypeStored);
    Put32(out, 0);
    out.append(rtf);
    return out;
}
