// builtin_codecs.cpp - the converters of UTF-8, windows-1252, us-ascii and
// the "unknown" charset (UTF-8 when valid, else windows-1252).
#include "platform/charset/builtin_codecs.h"

#include "platform/unicode/utf8.h"

namespace velt::charset {

namespace {

// The windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same
// value, so that no byte is lost and encoding gives the byte back.
const char16_t kWin1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// SurrogateReader - the encoders' shared handling of a surrogate pair
// split across blocks: Next returns the next code point (or -1 when a high
// surrogate is held for the next block), lone surrogates as -2.
class SurrogateReader {
public:
    // Next - the code point at text[*i] (advancing *i), -1 = held, -2 = lone.
    long Next(const char16_t *text, size_t n, size_t *i)
    {
        char16_t c = text[(*i)++];
        if (held_) {
            char16_t high = held_;
            held_ = 0;
            if (c >= 0xDC00 && c <= 0xDFFF)
                return 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00);
            --*i;  // the held one was lone; read c again next time
            return -2;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (*i == n) {
                held_ = c;
                return -1;
            }
            if (text[*i] >= 0xDC00 && text[*i] <= 0xDFFF)
                return 0x10000 + ((c - 0xD800) << 10) + (text[(*i)++] - 0xDC00);
            return -2;
        }
        if (c >= 0xDC00 && c <= 0xDFFF)
            return -2;
        return c;
    }
    // Flush - true when a held surrogate was dropped (it is lone).
    bool Flush()
    {
        bool had = held_ != 0;
        held_ = 0;
        return had;
    }

private:
    char16_t held_ = 0;
};

class Utf8Decoder : public Decoder {
public:
    void Decode(const char *data, size_t n, std::u16string &out) override
    {
        if (held_.empty()) {
            DecodeFrom(std::string_view(data, n), out);
            return;
        }
        held_.append(data, n);
        std::string all;
        all.swap(held_);
        DecodeFrom(all, out);
    }
    void Finish(std::u16string &out) override
    {
        if (!held_.empty()) {
            out.push_back(kReplacementChar);
            ++substitutions_;
            held_.clear();
        }
    }

private:
    // DecodeFrom - decode s, holding a valid but cut sequence at its end.
    void DecodeFrom(std::string_view s, std::u16string &out)
    {
        size_t keep = s.size();
        for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
            auto b = static_cast<unsigned char>(s[s.size() - back]);
            if ((b & 0xC0) != 0x80) {
                char32_t cp;
                if (b >= 0xC0 &&
                    DecodeUtf8Sequence(reinterpret_cast<const unsigned char *>(s.data()) + s.size() - back,
                                       back, &cp) == 0)
                    keep = s.size() - back;
                break;
            }
        }
        substitutions_ += AppendUtf8AsUtf16(s.substr(0, keep), out);
        held_.assign(s.substr(keep));
    }

    std::string held_;  // a valid sequence cut by the block end (at most 3 bytes)
};

class Utf8Encoder : public Encoder {
public:
    void Encode(const char16_t *text, size_t n, std::string &out) override
    {
        for (size_t i = 0; i < n;) {
            long cp = reader_.Next(text, n, &i);
            if (cp == -1)
                break;
            if (cp == -2) {
                ++substitutions_;
                cp = kReplacementChar;
            }
            AppendCodePointAsUtf8(static_cast<char32_t>(cp), out);
        }
    }
    void Finish(std::string &out) override
    {
        if (reader_.Flush()) {
            ++substitutions_;
            AppendCodePointAsUtf8(kReplacementChar, out);
        }
    }

private:
    SurrogateReader reader_;
};

class Windows1252Decoder : public Decoder {
public:
    void Decode(const char *data, size_t n, std::u16string &out) override
    {
        for (size_t i = 0; i < n; ++i)
            out.push_back(DecodeWindows1252Byte(static_cast<unsigned char>(data[i])));
    }
    void Finish(std::u16string &) override {}
};

// SingleByteEncoder - windows-1252 or us-ascii; '?' for what they lack.
class SingleByteEncoder : public Encoder {
public:
    explicit SingleByteEncoder(bool ascii) : ascii_(ascii) {}
    void Encode(const char16_t *text, size_t n, std::string &out) override
    {
        for (size_t i = 0; i < n;) {
            long cp = reader_.Next(text, n, &i);
            if (cp == -1)
                break;
            int b = cp < 0 ? -1 : ascii_ ? (cp < 0x80 ? static_cast<int>(cp) : -1) : EncodeWindows1252(cp);
            if (b < 0) {
                ++substitutions_;
                b = '?';
            }
            out.push_back(static_cast<char>(b));
        }
    }
    void Finish(std::string &out) override
    {
        if (reader_.Flush()) {
            ++substitutions_;
            out.push_back('?');
        }
    }

private:
    static int EncodeWindows1252(long cp)
    {
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
            return static_cast<int>(cp);
        for (int i = 0; i < 32; ++i)
            if (kWin1252High[i] == cp)
                return 0x80 + i;
        return -1;
    }

    bool ascii_;
    SurrogateReader reader_;
};

// UnknownDecoder - ASCII passes at once; from the first 8-bit byte on the
// bytes are held until Finish decides: UTF-8 when they are valid UTF-8,
// else windows-1252. (ASCII reads the same in both.)
class UnknownDecoder : public Decoder {
public:
    void Decode(const char *data, size_t n, std::u16string &out) override
    {
        size_t i = 0;
        if (held_.empty()) {
            while (i < n && static_cast<unsigned char>(data[i]) < 0x80)
                out.push_back(static_cast<char16_t>(data[i++]));
        }
        held_.append(data + i, n - i);
    }
    void Finish(std::u16string &out) override
    {
        if (IsValidUtf8(held_)) {
            AppendUtf8AsUtf16(held_, out);
        } else {
            for (unsigned char b : held_)
                out.push_back(DecodeWindows1252Byte(b));
        }
        held_.clear();
    }

private:
    std::string held_;
};

}  // namespace

char16_t DecodeWindows1252Byte(unsigned char b)
{
    return b >= 0x80 && b < 0xA0 ? kWin1252High[b - 0x80] : static_cast<char16_t>(b);
}

std::unique_ptr<Decoder> MakeUnknownDecoder(UINT) { return std::make_unique<UnknownDecoder>(); }

std::unique_ptr<Decoder> MakeUtf8Decoder(UINT) { return std::make_unique<Utf8Decoder>(); }

std::unique_ptr<Encoder> MakeUtf8Encoder(UINT) { return std::make_unique<Utf8Encoder>(); }

namespace {

std::unique_ptr<Decoder> MakeWindows1252Decoder(UINT) { return std::make_unique<Windows1252Decoder>(); }
std::unique_ptr<Encoder> MakeWindows1252Encoder(UINT) { return std::make_unique<SingleByteEncoder>(false); }
std::unique_ptr<Encoder> MakeAsciiEncoder(UINT) { return std::make_unique<SingleByteEncoder>(true); }

// The built-in code pages register themselves the way every other module's
// code pages do.
void RegisterBuiltins()
{
    RegisterCodePage(CP_UTF8, MakeUtf8Decoder, MakeUtf8Encoder);
    RegisterCodePage(CP_WINDOWS_1252, MakeWindows1252Decoder, MakeWindows1252Encoder);
    // us-ascii: 8-bit bytes in "us-ascii" mail are read as the unknown charset.
    RegisterCodePage(CP_US_ASCII, MakeUnknownDecoder, MakeAsciiEncoder);
}

}  // namespace

}  // namespace velt::charset

extern "C" {
// velt_builtin_code_pages - registers the built-in code pages before main.
// Nothing refers to it: programs keep this object file by its symbol (the
// platform library's link options name it).
extern const velt::charset::CodePageRegistrar velt_builtin_code_pages;
const velt::charset::CodePageRegistrar velt_builtin_code_pages(velt::charset::RegisterBuiltins);
}
