// encoders.cpp - the Base64 and uuencode body encoders used while saving.
#include "mime/lazy_writer.h"
#include "mime/stream_reader.h"
#include "mime/utils.h"

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// EncodeBase64 - 57 bytes make one line of 76 characters and CR LF; the
// last line gets no line break unless it is full. Blocks of whole lines are
// encoded at a time.
void CUtils::EncodeBase64(CStreamTextReader &reader, CLazyWriter &writer)
{
    constexpr size_t kLines = 256;
    char in[57 * kLines];
    char out[78 * kLines];
    for (;;) {
        size_t got = reader.Read(in, sizeof(in));
        if (got == 0)
            return;
        size_t used = 0;
        for (size_t line = 0; line < got; line += 57) {
            size_t n = got - line < 57 ? got - line : 57;
            const unsigned char *p = reinterpret_cast<const unsigned char *>(in + line);
            size_t i = 0;
            for (; i + 3 <= n; i += 3) {
                unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
                out[used++] = kAlphabet[v >> 18];
                out[used++] = kAlphabet[(v >> 12) & 63];
                out[used++] = kAlphabet[(v >> 6) & 63];
                out[used++] = kAlphabet[v & 63];
            }
            if (i < n) {
                unsigned v = p[i] << 16;
                if (n - i == 2)
                    v |= p[i + 1] << 8;
                out[used++] = kAlphabet[v >> 18];
                out[used++] = kAlphabet[(v >> 12) & 63];
                out[used++] = n - i == 2 ? kAlphabet[(v >> 6) & 63] : '=';
                out[used++] = '=';
            }
            if (n == 57) {
                out[used++] = '\r';
                out[used++] = '\n';
            }
        }
        writer.Write(out, used);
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
