// mail_codepages.cpp - the code pages that mail uses beyond UTF-8,
// windows-1252 and us-ascii, converted through the C library's iconv:
// ISO-8859-x, the other windows-125x, KOI8, DOS and Mac code pages, the
// Japanese, Chinese and Korean encodings (ISO-2022-JP included), UTF-7 and
// UTF-16. Keyed by their Windows code-page numbers.
//
// Decoding never fails a text: a byte that is invalid in the code page
// becomes U+FFFD and decoding goes on with the next byte; a sequence cut
// at the end of a block is held for the next one (a stateful encoding such
// as ISO-2022-JP keeps its shift state across blocks too). Encoding writes
// '?' for a character that the code page cannot hold.
#include "platform/charset/charset.h"

#include <cerrno>
#include <iconv.h>
#include <string>

namespace {

struct MailCodePage {
    UINT cp;
    const char *decodeAs;  // iconv name used for decoding
    const char *encodeAs;  // iconv name used for encoding
};

// Decoding takes the widest superset a label is used for in practice
// (Shift_JIS mail is written by Windows as CP932, GB2312 as GBK, ...).
const MailCodePage kCodePages[] = {
    {1200, "UTF-16LE", "UTF-16LE"},       {1201, "UTF-16BE", "UTF-16BE"},
    {65000, "UTF-7", "UTF-7"},
    {28591, "ISO-8859-1", "ISO-8859-1"},  {28592, "ISO-8859-2", "ISO-8859-2"},
    {28593, "ISO-8859-3", "ISO-8859-3"},  {28594, "ISO-8859-4", "ISO-8859-4"},
    {28595, "ISO-8859-5", "ISO-8859-5"},  {28596, "ISO-8859-6", "ISO-8859-6"},
    {28597, "ISO-8859-7", "ISO-8859-7"},  {28598, "ISO-8859-8", "ISO-8859-8"},
    {38598, "ISO-8859-8", "ISO-8859-8"},  {28599, "ISO-8859-9", "ISO-8859-9"},
    {28603, "ISO-8859-13", "ISO-8859-13"}, {28605, "ISO-8859-15", "ISO-8859-15"},
    {1250, "CP1250", "CP1250"},           {1251, "CP1251", "CP1251"},
    {1253, "CP1253", "CP1253"},           {1254, "CP1254", "CP1254"},
    {1255, "CP1255", "CP1255"},           {1256, "CP1256", "CP1256"},
    {1257, "CP1257", "CP1257"},           {1258, "CP1258", "CP1258"},
    {874, "CP874", "CP874"},              {20866, "KOI8-R", "KOI8-R"},
    {21866, "KOI8-U", "KOI8-U"},          {437, "CP437", "CP437"},
    {850, "CP850", "CP850"},              {866, "CP866", "CP866"},
    {10000, "MACINTOSH", "MACINTOSH"},
    {932, "CP932", "CP932"},              {50220, "ISO-2022-JP-2", "ISO-2022-JP"},
    {50221, "ISO-2022-JP-2", "ISO-2022-JP"}, {50222, "ISO-2022-JP-2", "ISO-2022-JP"},
    {51932, "EUC-JP", "EUC-JP"},
    {936, "GBK", "GBK"},                  {51936, "GBK", "EUC-CN"},
    {54936, "GB18030", "GB18030"},        {950, "BIG5-HKSCS", "CP950"},
    {949, "CP949", "CP949"},              {51949, "CP949", "EUC-KR"},
    {50225, "ISO-2022-KR", "ISO-2022-KR"},
};

const MailCodePage *Find(UINT cp)
{
    for (const auto &e : kCodePages)
        if (e.cp == cp)
            return &e;
    return nullptr;
}

// IconvDecoder - bytes to UTF-16 through iconv, with substitution.
class IconvDecoder : public velt::charset::Decoder {
public:
    explicit IconvDecoder(iconv_t cd) : cd_(cd) {}
    ~IconvDecoder() override { iconv_close(cd_); }

    void Decode(const char *data, size_t n, std::u16string &out) override
    {
        held_.append(data, n);
        Run(out, false);
    }
    void Finish(std::u16string &out) override
    {
        Run(out, true);
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }

private:
    // Run - convert held_; at the end a cut sequence becomes U+FFFD.
    void Run(std::u16string &out, bool final)
    {
        char *in = held_.data();
        size_t inLeft = held_.size();
        char16_t buf[2048];
        while (inLeft > 0) {
            char *o = reinterpret_cast<char *>(buf);
            size_t oLeft = sizeof(buf);
            size_t r = iconv(cd_, &in, &inLeft, &o, &oLeft);
            out.append(buf, (sizeof(buf) - oLeft) / sizeof(char16_t));
            if (r != static_cast<size_t>(-1))
                continue;
            if (errno == E2BIG)
                continue;
            if (errno == EINVAL && !final)
                break;  // a sequence cut at the block's end: wait for more
            // An invalid (or, at the end, incomplete) byte: substitute it.
            out.push_back(0xFFFD);
            ++substitutions_;
            ++in;
            --inLeft;
        }
        held_.erase(0, held_.size() - inLeft);
        if (final)
            held_.clear();
    }

    iconv_t cd_;
    std::string held_;  // bytes not yet converted
};

// IconvEncoder - UTF-16 to bytes through iconv; '?' for what cannot be held.
class IconvEncoder : public velt::charset::Encoder {
public:
    explicit IconvEncoder(iconv_t cd) : cd_(cd) {}
    ~IconvEncoder() override { iconv_close(cd_); }

    void Encode(const char16_t *text, size_t n, std::string &out) override
    {
        held_.append(text, n);
        Run(out, false);
    }
    void Finish(std::string &out) override
    {
        Run(out, true);
        // Return a stateful encoding (ISO-2022-JP, UTF-7) to its initial state.
        char buf[64];
        char *o = buf;
        size_t oLeft = sizeof(buf);
        iconv(cd_, nullptr, nullptr, &o, &oLeft);
        out.append(buf, sizeof(buf) - oLeft);
    }

private:
    void Run(std::string &out, bool final)
    {
        char *in = reinterpret_cast<char *>(held_.data());
        size_t inLeft = held_.size() * sizeof(char16_t);
        char buf[4096];
        while (inLeft > 0) {
            char *o = buf;
            size_t oLeft = sizeof(buf);
            size_t r = iconv(cd_, &in, &inLeft, &o, &oLeft);
            out.append(buf, sizeof(buf) - oLeft);
            if (r != static_cast<size_t>(-1) || errno == E2BIG)
                continue;
            if (errno == EINVAL && !final)
                break;  // a high surrogate waiting for its pair
            // A character the code page lacks (or a lone surrogate).
            char16_t c = *reinterpret_cast<char16_t *>(in);
            size_t skip = (c >= 0xD800 && c < 0xDC00 && inLeft >= 4) ? 4 : 2;
            out.push_back('?');
            ++substitutions_;
            in += skip;
            inLeft -= skip < inLeft ? skip : inLeft;
        }
        held_.erase(0, held_.size() - inLeft / sizeof(char16_t));
        if (final)
            held_.clear();
    }

    iconv_t cd_;
    std::u16string held_;
};

std::unique_ptr<velt::charset::Decoder> MakeDecoder(UINT cp)
{
    const MailCodePage *e = Find(cp);
    iconv_t cd = e ? iconv_open("UTF-16LE", e->decodeAs) : reinterpret_cast<iconv_t>(-1);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return std::make_unique<IconvDecoder>(cd);
}

std::unique_ptr<velt::charset::Encoder> MakeEncoder(UINT cp)
{
    const MailCodePage *e = Find(cp);
    iconv_t cd = e ? iconv_open(e->encodeAs, "UTF-16LE") : reinterpret_cast<iconv_t>(-1);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return std::make_unique<IconvEncoder>(cd);
}

// RegisterMailCodePages - every code page whose converters the C library has.
void RegisterMailCodePages()
{
    for (const auto &e : kCodePages) {
        iconv_t d = iconv_open("UTF-16LE", e.decodeAs);
        iconv_t n = iconv_open(e.encodeAs, "UTF-16LE");
        bool ok = d != reinterpret_cast<iconv_t>(-1) && n != reinterpret_cast<iconv_t>(-1);
        if (d != reinterpret_cast<iconv_t>(-1))
            iconv_close(d);
        if (n != reinterpret_cast<iconv_t>(-1))
            iconv_close(n);
        if (ok)
            velt::charset::RegisterCodePage(e.cp, MakeDecoder, MakeEncoder);
    }
    velt::charset::RegisterCharsetName("iso-2022-jp-2", 50220);
}

}  // namespace

extern "C" {
// velt_mail_code_pages - registers these code pages before main. Nothing
// refers to it: programs keep this object file by its symbol (the platform
// library's link options name it).
extern const velt::charset::CodePageRegistrar velt_mail_code_pages;
const velt::charset::CodePageRegistrar velt_mail_code_pages(RegisterMailCodePages);
}
