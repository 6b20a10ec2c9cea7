// decoders.cpp - the transfer decoders (see decoders.h).
#include "mime/decoders.h"

#include "mime/exceptions.h"
#include "mime/utils.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

// kB64 - alphabet index of each byte; 64 for "=", 255 for bytes to skip.
constexpr std::array<unsigned char, 256> MakeB64Table()
{
    std::array<unsigned char, 256> t{};
    for (auto &v : t)
        v = 255;
    const char *alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alpha[i])] = static_cast<unsigned char>(i);
    t['='] = 64;
    return t;
}
constexpr auto kB64 = MakeB64Table();

// kB64Shifted - for each place k of a group, every byte's 6 bits already
// moved to where they land in the group's 24 bits; kB64Stop (set for "="
// and bytes to skip) leaves the fast path.
constexpr uint32_t kB64Stop = 0x80000000u;
constexpr std::array<std::array<uint32_t, 256>, 4> MakeB64Shifted()
{
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 256; ++c)
            t[k][c] = kB64[c] < 64 ? uint32_t(kB64[c]) << (18 - 6 * k) : kB64Stop;
    return t;
}
constexpr auto kB64Shifted = MakeB64Shifted();

}  // namespace

// CBase64Decoder::Write - groups of 4 alphabet characters give 3 bytes; "="
// in the group's third or fourth place shortens it to 1 or 2 bytes, in an
// earlier place to none. Everything outside the alphabet is skipped. Runs
// of whole groups without "=" or stray characters (nearly all of a body:
// the lines between line breaks) are decoded a group per step through the
// shifted tables; everything else goes through the group one character at
// a time.
void CBase64Decoder::Write(const char *data, size_t len)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *end = p + len;
    unsigned char out[3 * 1024];
    size_t used = 0;
    while (p < end) {
        if (used > sizeof(out) - 3) {
            Out().Write(out, used);
            used = 0;
        }
        if (count_ == 0) {
            size_t groups = std::min<size_t>(static_cast<size_t>(end - p) / 4, (sizeof(out) - used) / 3);
            const unsigned char *stop = p + 4 * groups;
            while (p < stop) {
                uint32_t v = kB64Shifted[0][p[0]] | kB64Shifted[1][p[1]] | kB64Shifted[2][p[2]] |
                             kB64Shifted[3][p[3]];
                if (v & kB64Stop)
                    break;
                out[used] = static_cast<unsigned char>(v >> 16);
                out[used + 1] = static_cast<unsigned char>(v >> 8);
                out[used + 2] = static_cast<unsigned char>(v);
                used += 3;
                p += 4;
            }
            if (p == end || used > sizeof(out) - 3)
                continue;
        }
        Take(kB64[*p++], out, used);
    }
    if (used)
        Out().Write(out, used);
}

void CBase64Decoder::Put(char c)
{
    unsigned char out[3];
    size_t used = 0;
    Take(kB64[static_cast<unsigned char>(c)], out, used);
    if (used)
        Out().Write(out, used);
}

// Take - one character's alphabet index into the group; a full group adds
// its bytes at out + used.
void CBase64Decoder::Take(unsigned char v, unsigned char *out, size_t &used)
{
    if (v == 255)
        return;
    group_[count_++] = v;
    if (count_ < 4)
        return;
    count_ = 0;
    int bytes = 3;
    for (int k = 0; k < 4; ++k) {
        if (group_[k] == 64) {
            bytes = k < 2 ? 0 : k - 1;
            break;
        }
    }
    unsigned a = group_[0] & 63, b = group_[1] & 63, c = group_[2] & 63, d = group_[3] & 63;
    if (bytes > 0)
        out[used++] = static_cast<unsigned char>((a << 2) | (b >> 4));
    if (bytes > 1)
        out[used++] = static_cast<unsigned char>((b << 4) | (c >> 2));
    if (bytes > 2)
        out[used++] = static_cast<unsigned char>((c << 6) | d);
}

void CBase64Decoder::Flush()
{
    if (count_ >= 2) {
        // Pad the group and decode it as a whole one.
        static const char pad[] = "==";
        Write(pad, static_cast<size_t>(4 - count_));
    }
    count_ = 0;
    CBaseDecoder::Flush();
}

// CQDecoder::Write - "=" and two hexadecimal digits give one byte; "=" at
// the end of a line, also with blanks between (padding that transports
// add), is a soft line break; any other escape stays as it stands.
void CQDecoder::Write(const char *data, size_t len)
{
    const char *p = data;
    const char *end = data + len;
    while (p < end) {
        if (!escape_) {
            const char *eq = static_cast<const char *>(std::memchr(p, '=', end - p));
            if (!eq) {
                Out().Write(p, end - p);
                return;
            }
            Out().Write(p, eq - p);
            p = eq + 1;
            escape_ = true;
            count_ = blankCount_ = 0;
            continue;
        }
        char c = *p++;
        if (count_ == 0 && (c == ' ' || c == '\t') && blankCount_ < static_cast<int>(sizeof(blanks_))) {
            blanks_[blankCount_++] = c;
            continue;
        }
        pair_[count_++] = c;
        if (count_ == 1) {
            // A blank run ended by anything but CR was no padding.
            if (blankCount_ > 0 && c != '\r') {
                Out().Put('=');
                Out().Write(blanks_, blankCount_);
                escape_ = false;
                --p;  // the byte is taken again as plain text
            }
            continue;
        }
        escape_ = false;
        if (pair_[0] == '\r' && pair_[1] == '\n')
            continue;  // soft line break
        int byte = CUtils::HexPairToByte(pair_[0], pair_[1]);
        if (byte >= 0 && blankCount_ == 0) {
            Out().Put(static_cast<char>(byte));
            continue;
        }
        Out().Put('=');
        Out().Write(blanks_, blankCount_);
        // The second byte may start the next escape or line; take it again.
        Out().Put(pair_[0]);
        --p;
    }
}

bool IsUULine(const char *line, size_t len)
{
    if (len == 0)
        return false;
    unsigned char first = static_cast<unsigned char>(line[0]);
    if (first < 0x20 || first > 0x60)
        return false;
    size_t n = (first - 32) & 63;
    // Trailing blanks are padding unless the groups still need them.
    size_t m = len - 1;
    size_t full = (n + 2) / 3 * 4;
    size_t need = (n * 4 + 2) / 3;
    while (m > full && line[m] == ' ')
        --m;
    if (n == 0)
        return m == 0 || (m == 1 && line[1] == '`');
    if (m < need || m > full + 1)
        return false;
    for (size_t i = 1; i <= m; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c > 0x60)
            return false;
    }
    return true;
}

// CUUDecoder::Write - decode one valid line; other lines (begin, end, the
// closing backquote, damaged lines) are dropped.
void CUUDecoder::Write(const char *data, size_t len)
{
    if (!IsUULine(data, len))
        return;
    size_t n = (static_cast<unsigned char>(data[0]) - 32) & 63;
    unsigned char out[64];
    size_t used = 0;
    for (size_t i = 1; used < n; i += 4) {
        unsigned v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = (i + k < len) ? ((static_cast<unsigned char>(data[i + k]) - 32) & 63) : 0;
        unsigned char b[3] = {static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)),
                              static_cast<unsigned char>((v[1] << 4) | (v[2] >> 2)),
                              static_cast<unsigned char>((v[2] << 6) | v[3])};
        for (int k = 0; k < 3 && used < n; ++k)
            out[used++] = b[k];
    }
    Out().Write(out, used);
}

void CUUDecoder::Put(char c)
{
    if (c != '\r' && c != '\n')
        throw CNotImplException(u"UUDecoder does not support writing on byte basis");
}
