// charset.cpp - the tables of charset names and converters, and whole-text
// conversion.
#include "platform/charset/charset.h"

#include "platform/charset/builtin_codecs.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace velt::charset {

namespace {

// A null factory means that direction is not available for the code page.
struct Converters {
    DecoderFactory decoder = nullptr;
    EncoderFactory encoder = nullptr;
};

// Tables - the process-wide tables, built on first use (registrars run
// during static initialisation, in any order).
struct Tables {
    // Every read and write of the three maps below takes this lock.
    std::mutex lock;
    std::unordered_map<UINT, Converters> converters;
    // Keys are stored as NormaliseName returns them, so a lookup matches whatever case and
    // surrounding quotes a header used.
    std::unordered_map<std::string, UINT> byName;  // lower-case name -> cp
    // Filled with emplace, which never overwrites, so the first name given for a code page stays
    // its name.
    std::map<UINT, std::string> preferred;         // cp -> first name registered
};

// The names every mail program meets, with the Windows code pages. Modules
// that add converters may add more names with RegisterCharsetName.
struct NameEntry {
    const char *name;
    UINT cp;
};
// Within a code page the first entry becomes the name CharsetFromCodePage returns, so "utf-8" must
// stay above "utf8".
const NameEntry kNames[] = {
    {"utf-8", 65001}, {"utf8", 65001}, {"unicode-1-1-utf-8", 65001},
    {"utf-7", 65000}, {"unicode-1-1-utf-7", 65000},
    {"utf-16", 1200}, {"utf-16le", 1200}, {"unicode", 1200}, {"utf-16be", 1201}, {"unicodefffe", 1201},
    {"us-ascii", 20127}, {"ascii", 20127}, {"ansi_x3.4-1968", 20127}, {"iso646-us", 20127},
    {"us", 20127}, {"cp367", 20127}, {"ibm367", 20127},
    {"windows-1252", 1252}, {"cp1252", 1252}, {"x-ansi", 1252},
    {"iso-8859-1", 28591}, {"latin1", 28591}, {"l1", 28591}, {"iso_8859-1", 28591},
    {"iso8859-1", 28591}, {"cp819", 28591}, {"ibm819", 28591},
    {"iso-8859-2", 28592}, {"latin2", 28592}, {"iso_8859-2", 28592},
    {"iso-8859-3", 28593}, {"latin3", 28593},
    {"iso-8859-4", 28594}, {"latin4", 28594},
    {"iso-8859-5", 28595}, {"cyrillic", 28595},
    {"iso-8859-6", 28596}, {"arabic", 28596},
    {"iso-8859-7", 28597}, {"greek", 28597},
    {"iso-8859-8", 28598}, {"hebrew", 28598}, {"iso-8859-8-i", 38598},
    {"iso-8859-9", 28599}, {"latin5", 28599},
    {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"latin-9", 28605}, {"latin9", 28605},
    {"windows-1250", 1250}, {"cp1250", 1250}, {"windows-1251", 1251}, {"cp1251", 1251},
    {"windows-1253", 1253}, {"cp1253", 1253}, {"windows-1254", 1254}, {"cp1254", 1254},
    {"windows-1255", 1255}, {"cp1255", 1255}, {"windows-1256", 1256}, {"cp1256", 1256},
    {"windows-1257", 1257}, {"cp1257", 1257}, {"windows-1258", 1258}, {"cp1258", 1258},
    {"windows-874", 874}, {"tis-620", 874},
    {"koi8-r", 20866}, {"koi8-u", 21866}, {"koi8-ru", 21866},
    {"ibm437", 437}, {"cp437", 437}, {"ibm850", 850}, {"cp850", 850}, {"ibm866", 866}, {"cp866", 866},
    {"shift_jis", 932}, {"shift-jis", 932}, {"sjis", 932}, {"x-sjis", 932}, {"ms_kanji", 932},
    {"csshiftjis", 932}, {"windows-31j", 932}, {"cp932", 932},
    {"iso-2022-jp", 50220}, {"csiso2022jp", 50221},
    {"euc-jp", 51932}, {"x-euc-jp", 51932},
    {"gb2312", 936}, {"gbk", 936}, {"cp936", 936}, {"x-gbk", 936}, {"gb18030", 54936}, {"hz-gb-2312", 52936},
    {"euc-cn", 51936}, {"x-euc-cn", 51936},
    {"big5", 950}, {"cp950", 950}, {"big5-hkscs", 950},
    {"ks_c_5601-1987", 949}, {"euc-kr", 51949}, {"korean", 949}, {"cp949", 949}, {"iso-2022-kr", 50225},
};

Tables &GetTables()
{
    // A function-local static is built once, on the first call from any thread, so registrars that
    // run before any other use still find the tables ready.
    static Tables *tables = [] {
        auto *t = new Tables;  // never destroyed: registrars and late callers may outlive statics
        for (const auto &e : kNames) {
            t->byName.emplace(e.name, e.cp);
            t->preferred.emplace(e.cp, e.name);
        }
        return t;
    }();
    return *tables;
}

// NormaliseName - lower case (ASCII), without blanks and quotes around it.
std::string NormaliseName(std::string_view name)
{
    // Junk is trimmed only at the ends; inside a name it stays, so "utf 8" does not match "utf-8".
    auto junk = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\r' || c == '\n'; };
    while (!name.empty() && junk(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && junk(name.back()))
        name.remove_suffix(1);
    std::string out(name);
    // Only A-Z are lowered, so the result does not depend on the locale.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Converters Lookup(UINT cp)
{
    Tables &t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.converters.find(cp);
    // A copy is returned, so the factories are called after the lock is released.
    return it == t.converters.end() ? Converters() : it->second;
}

}  // namespace

bool RegisterCodePage(UINT cp, DecoderFactory decoder, EncoderFactory encoder)
{
    // Zero is refused, which lets 0 mean "no code page" in CodePageFromCharset and MakeDecoder.
    if (cp == 0)
        return false;
    Tables &t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    // A later registration for the same code page replaces the earlier one.
    t.converters[cp] = Converters{decoder, encoder};
    return true;
}

bool RegisterCharsetName(std::string_view name, UINT cp)
{
    std::string key = NormaliseName(name);
    if (key.empty() || cp == 0)
        return false;
    Tables &t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    // A name can be moved to another code page, but that code page gains a preferred name only
    // when it has none.
    t.byName[key] = cp;
    t.preferred.emplace(cp, key);
    return true;
}

UINT CodePageFromCharset(std::string_view name)
{
    std::string key = NormaliseName(name);
    Tables &t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.byName.find(key);
    // 0 for an unknown name; MakeDecoder turns that into the unknown decoder.
    return it == t.byName.end() ? 0 : it->second;
}

std::string CharsetFromCodePage(UINT cp)
{
    Tables &t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.preferred.find(cp);
    return it == t.preferred.end() ? std::string() : it->second;
}

bool IsCodePageConvertible(UINT cp, bool encode)
{
    Converters c = Lookup(cp);
    // Encoding counts as possible only when both directions exist; a code page with only an
    // encoder is reported as not convertible.
    return encode ? c.decoder && c.encoder : c.decoder != nullptr;
}

std::unique_ptr<Decoder> MakeDecoder(UINT cp)
{
    Converters c = cp ? Lookup(cp) : Converters();
    std::unique_ptr<Decoder> d = c.decoder ? c.decoder(cp) : nullptr;
    // A missing factory, or one returning null, falls back to the unknown decoder, so DecodeText
    // always has a decoder and never fails.
    return d ? std::move(d) : MakeUnknownDecoder(cp);
}

std::unique_ptr<Encoder> MakeEncoder(UINT cp)
{
    // CP_ACP and CP_OEMCP encode as UTF-8 without a lookup; any other code page without a
    // registered encoder gives null.
    if (cp == CP_ACP || cp == CP_OEMCP)
        return MakeUtf8Encoder(CP_UTF8);
    Converters c = Lookup(cp);
    return c.encoder ? c.encoder(cp) : nullptr;
}

std::u16string DecodeText(UINT cp, std::string_view bytes, size_t *substitutions)
{
    std::unique_ptr<Decoder> d = MakeDecoder(cp);
    std::u16string out;
    d->Decode(bytes.data(), bytes.size(), out);
    // Finish flushes what a decoder holds back (a cut UTF-8 sequence, or the unknown decoder's
    // whole 8-bit tail); without it those bytes would be lost.
    d->Finish(out);
    // For the built-in decoders this counts the U+FFFD characters they put in for bad input.
    if (substitutions)
        *substitutions = d->substitutions();
    return out;
}

bool EncodeText(UINT cp, std::u16string_view text, std::string *out, size_t *substitutions)
{
    std::unique_ptr<Encoder> e = MakeEncoder(cp);
    // On failure out is left untouched; a null out is a failure too.
    if (!e || !out)
        return false;
    std::string result;
    e->Encode(text.data(), text.size(), result);
    e->Finish(result);
    // The result is built apart and swapped in, so out changes only on success.
    out->swap(result);
    // For the built-in encoders this counts characters written as '?' or U+FFFD.
    if (substitutions)
        *substitutions = e->substitutions();
    return true;
}

}  // namespace velt::charset
