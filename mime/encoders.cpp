// encoders.cpp - the Base64 and uuencode body encoders used while saving.
#include "mime/lazy_writer.h"
#include "mime/stream_reader.h"
#include "mime/utils.h"

#include <cstdint>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// PairTable - the two Base64 characters of every 12-bit value: three bytes
// become two lookups.
struct PairTable {
    char pairs[4096][2];
    PairTable()
    {
        for (unsigned v = 0; v < 4096; ++v) {
            pairs[v][0] = kAlphabet[v >> 6];
            pairs[v][1] = kAlphabet[v & 63];
        }
    }
};

// EncodeGroups - n (a multiple of 3) bytes into 4 * n / 3 characters.
char *EncodeGroups(const unsigned char *in, size_t n, char *out)
{
    static const PairTable table;
    for (size_t i = 0; i < n; i += 3, out += 4) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(out, table.pairs[v >> 12], 2);
        std::memcpy(out + 2, table.pairs[v & 0xFFF], 2);
    }
    return out;
}

}  // namespace

// EncodeBase64 - 57 bytes make one line of 76 characters and CR LF; the
// last line gets no line break unless it is full. Blocks of whole lines are
// encoded at a time, straight into the writer's buffer.
void CUtils::EncodeBase64(CStreamTextReader &reader, CLazyWriter &writer)
{
    constexpr size_t kLines = 256;
    char in[57 * kLines];
    for (;;) {
        size_t got = reader.Read(in, sizeof(in));
        if (got == 0)
            return;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
        char *out = writer.Space(78 * kLines);
        char *o = out;
        size_t whole = got / 57 * 57;
        for (size_t line = 0; line < whole; line += 57) {
            o = EncodeGroups(p + line, 57, o);
            *o++ = '\r';
            *o++ = '\n';
        }
        size_t rest = got - whole;
        o = EncodeGroups(p + whole, rest / 3 * 3, o);
        if (rest % 3) {
            const unsigned char *t = p + whole + rest / 3 * 3;
            uint32_t v = uint32_t(t[0]) << 16;
            if (rest % 3 == 2)
                v |= uint32_t(t[1]) << 8;
            *o++ = kAlphabet[v >> 18];
            *o++ = kAlphabet[(v >> 12) & 63];
            *o++ = rest % 3 == 2 ? kAlphabet[(v >> 6) & 63] : '=';
            *o++ = '=';
        }
        writer.Commit(size_t(o - out));
        if (got < sizeof(in))
            return;
    }
}

// EncodeUU - each line: the length character, 4 characters per 3 bytes
// (zero bits as "`"), CR LF. The begin, end and closing "`" lines are the
// entity writer's.
void CUtils::EncodeUU(CStreamTextReader &reader, CLazyWriter &writer)
{
    auto enc = [](unsigned v) { return v == 0 ? '`' : static_cast<char>(v + 32); };
    for (;;) {
        unsigned char in[45 + 2] = {};
        size_t n = reader.Read(reinterpret_cast<char *>(in), 45);
        if (n == 0)
            return;
        char out[1 + 60 + 2];
        size_t used = 0;
        out[used++] = enc(n & 63);
        for (size_t i = 0; i < n; i += 3) {
            unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
            out[used++] = enc(v >> 18);
            out[used++] = enc((v >> 12) & 63);
            out[used++] = enc((v >> 6) & 63);
            out[used++] = enc(v & 63);
        }
        out[used++] = '\r';
        out[used++] = '\n';
        writer.Write(out, used);
        if (n < 45)
            return;
    }
}
