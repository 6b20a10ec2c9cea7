// tnef_reader.cpp - TNEF attributes and their MAPI property lists.
#include "gateway/tnef_reader.h"

#include "platform/charset/charset.h"
#include "platform/unicode/utf8.h"

namespace {

// Cursor - reads little-endian values from a bounded span; every read
// checks what remains and fails (sets bad) instead of reading past it.
class Cursor {
public:
    // Cursor keeps only a view, so the bytes it reads must outlive it; each cursor here reads
    // either the caller's TNEF data or a Property's own string.
    explicit Cursor(std::string_view data) : data_(data) {}
    bool Bad() const { return bad_; }
    size_t Left() const { return data_.size() - pos_; }
    bool AtEnd() const { return pos_ >= data_.size(); }

    uint32_t U32()
    {
        std::string_view b = Bytes(4);
        if (bad_)
            return 0;
        // Bytes are joined low byte first: the bytes 78 9F 3E 22 give 0x223E9F78, the signature
        // ReadTnef checks. The top byte is widened to 32 bits before its shift, so a byte of 0x80
        // or more is not shifted as a signed int.
        return static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8 | static_cast<uint8_t>(b[2]) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24;
    }
    uint16_t U16()
    {
        std::string_view b = Bytes(2);
        return bad_ ? 0 : static_cast<uint16_t>(static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8);
    }
    uint8_t U8()
    {
        std::string_view b = Bytes(1);
        return bad_ ? 0 : static_cast<uint8_t>(b[0]);
    }
    std::string_view Bytes(size_t n)
    {
        // Once bad, every later read fails too, so a caller may make several reads and check Bad
        // once, as ReadProperties and ReadTnef do. Comparing n with Left() cannot overflow, even
        // for a length near 2^32.
        if (bad_ || n > Left()) {
            bad_ = true;
            return {};
        }
        std::string_view b = data_.substr(pos_, n);
        pos_ += n;
        return b;
    }
    // Padded - n bytes and the padding to the next multiple of four.
    std::string_view Padded(size_t n)
    {
        std::string_view b = Bytes(n);
        // The padding is (4 - n % 4) % 4 bytes: 3 for n = 5, 0 for n = 8. If the padding is cut at
        // the end of the span, the cursor goes bad as well.
        Bytes((4 - n % 4) % 4);
        return b;
    }

private:
    std::string_view data_;
    size_t pos_ = 0;
    bool bad_ = false;
};

// Property - one MAPI property value this reader keeps (the first value of
// a multi-valued one).
struct Property {
    // After ReadProperties, type is the base type with the multi-value flag removed.
    uint16_t type = 0, id = 0;
    std::string value;     // the bytes of a variable-size value
    uint32_t number = 0;   // a 32-bit value
};

// A result of 0 means the reader does not know the size. ReadProperties then gives up on the whole
// list, because the next property's start cannot be found.
size_t FixedSize(uint16_t type)
{
    switch (type) {
    case kMapiTypeShort: case kMapiTypeLong: case kMapiTypeFloat: case kMapiTypeError: case kMapiTypeBoolean:
    case 0x0001:
        return 4;
    case kMapiTypeDouble: case kMapiTypeCurrency: case kMapiTypeAppTime: case kMapiTypeI8: case kMapiTypeSysTime:
        return 8;
    case kMapiTypeClsid:
        return 16;
    default:
        return 0;
    }
}

bool IsVariable(uint16_t type)
{
    return type == kMapiTypeString8 || type == kMapiTypeUnicode || type == kMapiTypeBinary || type == kMapiTypeObject;
}

/*
 * ReadProperties - a MAPI property list: a count, then per property its
 * type, id, an optional name (ids from 0x8000), and its values. The count
 * is only believed as far as the bytes go (each property takes 4 or more).
 */
bool ReadProperties(std::string_view data, std::vector<Property> &out)
{
    Cursor c(data);
    uint32_t count = c.U32();
    // Each property takes at least 4 bytes, so with 12 bytes left at most 3 properties are
    // accepted. A count such as 0xFFFFFFFF fails here and never drives the loop.
    if (c.Bad() || count > c.Left() / 4)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        Property p;
        p.type = c.U16();
        p.id = c.U16();
        // A named property carries 16 bytes and a kind word, then either a 32-bit number (kind 0)
        // or a length and a padded name. All of it is skipped; only the numeric id is kept.
        if (p.id >= 0x8000) {
            c.Bytes(16);
            uint32_t kind = c.U32();
            if (kind == 0)
                c.U32();
            else
                c.Padded(c.U32());
        }
        uint16_t base = p.type & ~kMapiMultiValue;
        bool multi = (p.type & kMapiMultiValue) != 0;
        // A single fixed-size value has no count. A multi-valued or variable-size property gives
        // its count first.
        uint32_t values = (multi || IsVariable(base)) ? c.U32() : 1;
        // The value count is checked against the bytes left, as the property count was: with 8
        // bytes left at most 3 values pass.
        if (c.Bad() || values > c.Left() / 4 + 1)
            return false;
        for (uint32_t v = 0; v < values; ++v) {
            if (IsVariable(base)) {
                std::string_view bytes = c.Padded(c.U32());
                // Only the first value is kept. Later values are read only to move the cursor past
                // them.
                if (v == 0)
                    p.value.assign(bytes);
            } else if (size_t size = FixedSize(base)) {
                std::string_view bytes = c.Bytes(size);
                // An 8-byte value keeps its low 4 bytes as number. A failed read gives an empty
                // view, which this size check skips.
                if (v == 0 && bytes.size() >= 4)
                    p.number = Cursor(bytes).U32();
            } else {
                return false;   // a type of unknown size: the rest cannot be found
            }
            if (c.Bad())
                return false;
        }
        p.type = base;
        out.push_back(std::move(p));
    }
    return true;
}

// Text - a text property as UTF-8.
std::string Text(const Property &p, unsigned codePage)
{
    // UTF-16LE is read in byte pairs; an odd last byte is dropped, and trailing NUL units are
    // removed before conversion.
    std::string_view v = p.value;
    if (p.type == kMapiTypeUnicode) {
        std::u16string w;
        for (size_t i = 0; i + 1 < v.size(); i += 2)
            w += static_cast<char16_t>(static_cast<uint8_t>(v[i]) | static_cast<uint8_t>(v[i + 1]) << 8);
        while (!w.empty() && w.back() == 0)
            w.pop_back();
        return velt::charset::Utf16ToUtf8(w);
    }
    while (!v.empty() && v.back() == 0)
        v.remove_suffix(1);
    return velt::charset::Utf16ToUtf8(velt::charset::DecodeText(codePage, v));
}

std::string Cut(std::string_view s)
{
    while (!s.empty() && s.back() == 0)
        s.remove_suffix(1);
    return std::string(s);
}

// The first property with the id wins; later duplicates are ignored.
const Property *Find(const std::vector<Property> &props, uint16_t id)
{
    for (const Property &p : props)
        if (p.id == id)
            return &p;
    return nullptr;
}

void ApplyMessageProperties(const std::vector<Property> &props, unsigned &codePage, TnefMessage &m)
{
    // codePage is taken by reference. Once set, it decodes this list's body and every text read
    // after it. The internet code page is used only when no OEM code page attribute came first.
    if (const Property *p = Find(props, kMapiPropInternetCpid); p && !codePage)
        codePage = p->number;
    if (const Property *p = Find(props, kMapiPropBody))
        m.body = Text(*p, codePage);
    if (const Property *p = Find(props, kMapiPropBodyHtml))
        m.html = p->type == kMapiTypeUnicode ? Text(*p, codePage)
                                             : velt::charset::Utf16ToUtf8(velt::charset::DecodeText(codePage, Cut(p->value)));
    if (const Property *p = Find(props, kMapiPropRtfCompressed))
        m.rtfCompressed = p->value;
}

void ApplyAttachmentProperties(const std::vector<Property> &props, unsigned codePage, TnefAttachment &a)
{
    // A long file name replaces any name. A short name is used only when the name is still empty,
    // so a title from the attachment's title attribute is kept over it.
    if (const Property *p = Find(props, kMapiPropAttachLongFileName))
        a.fileName = Text(*p, codePage);
    else if (const Property *p = Find(props, kMapiPropAttachFileName); p && a.fileName.empty())
        a.fileName = Text(*p, codePage);
    // The data property replaces bytes taken earlier from the attachment data attribute.
    if (const Property *p = Find(props, kMapiPropAttachDataBin))
        a.data = p->value;
    if (const Property *p = Find(props, kMapiPropAttachMimeTag))
        a.mimeType = Text(*p, codePage);
    if (const Property *p = Find(props, kMapiPropAttachContentId))
        a.contentId = Text(*p, codePage);
}

}  // namespace

/*
 * ReadTnef - signature, key, then attributes: level, id, length, data and a
 * checksum (not trusted, not needed). A level-2 "rendering data" attribute
 * starts a new attachment; later level-2 attributes belong to it.
 */
bool ReadTnef(std::string_view data, TnefMessage &message)
{
    // The size cap is checked before any parsing, so no length inside the data can lead past
    // kTnefMaxInput bytes.
    if (data.size() > kTnefMaxInput)
        return false;
    Cursor c(data);
    if (c.U32() != kTnefSignature)
        return false;
    c.U16();   // the key
    if (c.Bad())
        return false;
    unsigned codePage = 0;
    std::vector<Property> props;
    // Each attribute takes 11 bytes plus its data. An attribute cut anywhere makes the cursor bad,
    // and the whole read fails.
    while (!c.AtEnd()) {
        uint8_t level = c.U8();
        uint32_t id = c.U32();
        uint32_t length = c.U32();
        std::string_view value = c.Bytes(length);
        c.U16();   // checksum
        if (c.Bad())
            return false;
        if (level == 2) {
            if (id == kTnefAttAttachRendData) {
                // Past the cap the read fails, but the attachments read so far stay in message.
                if (message.attachments.size() >= kTnefMaxAttachments)
                    return false;
                message.attachments.emplace_back();
                continue;
            }
            // Level-2 attributes that come before any rendering data have no attachment to go to
            // and are skipped.
            if (message.attachments.empty())
                continue;
            TnefAttachment &a = message.attachments.back();
            if (id == kTnefAttAttachTitle && a.fileName.empty())
                a.fileName = Text(Property{kMapiTypeString8, 0, std::string(value), 0}, codePage);
            else if (id == kTnefAttAttachData)
                a.data.assign(value);
            else if (id == kTnefAttAttachment) {
                // props is reused for each property list and cleared first, so no earlier list's
                // values leak into this one.
                props.clear();
                if (!ReadProperties(value, props))
                    return false;
                ApplyAttachmentProperties(props, codePage, a);
            }
            continue;
        }
        // Any level other than 2 is read as message level. An OEM code page value shorter than 4
        // bytes is ignored, and a code page changes only texts read after it.
        if (id == kTnefAttOemCodepage && value.size() >= 4)
            codePage = Cursor(value).U32();
        else if (id == kTnefAttSubject)
            message.subject = Text(Property{kMapiTypeString8, 0, std::string(value), 0}, codePage);
        else if (id == kTnefAttBody)
            message.body = Text(Property{kMapiTypeString8, 0, std::string(value), 0}, codePage);
        else if (id == kTnefAttMapiProps) {
            props.clear();
            if (!ReadProperties(value, props))
                return false;
            ApplyMessageProperties(props, codePage, message);
        }
    }
    // True only when the last attribute ends exactly at the end of the data.
    return true;
}
