// job_record.cpp - the file form of a job (see job_record.h).
#include "platform/jobfile/job_record.h"

#include "platform/unicode/utf8.h"

#include <pugixml.hpp>

#include <cctype>
#include <charconv>
#include <cstring>
#include <sstream>

namespace velt::jobfile {

namespace {

// WideAt / NarrowAt - a field of the record by its offset.
char16_t *WideAt(personalinfo_s &info, size_t offset)
{
    // The field is reached by adding the byte offset from kInfoFields to the record's address, so
    // one loop over the table can serve every text field, wide or narrow.
    return reinterpret_cast<char16_t *>(reinterpret_cast<BYTE *>(&info) + offset);
}
char *NarrowAt(personalinfo_s &info, size_t offset)
{
    return reinterpret_cast<char *>(reinterpret_cast<BYTE *>(&info) + offset);
}
const char16_t *WideAt(const personalinfo_s &info, size_t offset)
{
    return reinterpret_cast<const char16_t *>(reinterpret_cast<const BYTE *>(&info) + offset);
}
const char *NarrowAt(const personalinfo_s &info, size_t offset)
{
    return reinterpret_cast<const char *>(reinterpret_cast<const BYTE *>(&info) + offset);
}

// TextField describes one text of personalinfo_s: its XML attribute name, where it sits, and how
// much of it is kept.
struct TextField {
    const char *name;
    size_t offset;
    size_t limit;      // characters (wide) or bytes (narrow), without the terminator
    size_t capacity;   // the field's room, in the same units
    bool wide;
};
// Text5 keeps at most 63 characters, although it has room for 76. Each limit is below its
// capacity, so a stored field always ends in at least one zero.
const TextField kInfoFields[] = {
    {"text1", offsetof(personalinfo_s, szText1), 63, 64, true},
    {"text2", offsetof(personalinfo_s, szText2), 63, 64, true},
    {"text3", offsetof(personalinfo_s, szText3), 255, 320, true},
    {"text4", offsetof(personalinfo_s, szText4), 63, 64, true},
    {"text5", offsetof(personalinfo_s, szText5), 63, 76, true},
    {"fax", offsetof(personalinfo_s, szFaxNumber), 63, 64, false},
    {"number2", offsetof(personalinfo_s, szNumber2), 63, 64, false},
};

// WideLength / NarrowLength - the length of a field that need not be terminated.
size_t WideLength(const char16_t *p, size_t capacity)
{
    // The length stops at `capacity` when the field has no terminator, so a caller's unterminated
    // field is never read past its room.
    size_t n = 0;
    while (n < capacity && p[n])
        ++n;
    return n;
}
size_t NarrowLength(const char *p, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && p[n])
        ++n;
    return n;
}

// SetWide / SetNarrow - store text in a field, cut to `limit`, terminated, the
// rest zero.
void SetWide(char16_t *field, size_t limit, size_t capacity, std::u16string_view text)
{
    // The whole field is zeroed first and then at most `n` units are copied. With n <= limit <
    // capacity, the text is always terminated and no stale bytes are left after it.
    size_t n = charset::Utf16CutLength(text, limit);
    std::memset(field, 0, capacity * sizeof(char16_t));
    std::memcpy(field, text.data(), n * sizeof(char16_t));

}
void SetNarrow(char *field, size_t limit, size_t capacity, std::string_view text)
{
    size_t n = charset::Utf8CutLength(text, limit);
    std::memset(field, 0, capacity);
    std::memcpy(field, text.data(), n);
}

std::string ToUtf8(std::u16string_view text) { return charset::Utf16ToUtf8(text); }

// ParseNumber - a whole-text decimal number of 32 bits (DWORD or LONG); an
// absent attribute is 0.
template <class Number>
bool ParseNumber(const pugi::xml_attribute &a, Number &out)
{
    // An absent attribute yields 0 and success. This is why a missing number reads as zero instead
    // of refusing the file.
    out = 0;
    if (!a)
        return true;
    std::string_view s = a.value();
    // from_chars into an unsigned DWORD rejects a leading '-', while a LONG accepts it. Both fail
    // on overflow, so "4294967296" is refused.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be a number: "12" passes, while "", "12 " and "0x1" fail because `end`
    // stops early or nothing is read.
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// ReadText - a child element's text, cut at the library's limit.
std::u16string ReadText(const pugi::xml_node &job, const char *name)
{
    std::u16string text = charset::Utf8ToUtf16(job.child(name).text().get());
    // Long texts are cut rather than refused. A recipient address above the same limit is refused
    // instead (see below).
    if (text.size() > FAXFRMT_MAX_TEXT)
        text.resize(charset::Utf16CutLength(text, FAXFRMT_MAX_TEXT));
    return text;
}

void WriteInfo(pugi::xml_node node, const personalinfo_s &info)
{
    // Empty fields get no attribute. On reading, an absent attribute's value is "", so the field
    // comes back zero-filled and the round trip holds.
    node.append_attribute("type") = static_cast<unsigned>(info.dwRecipType);
    for (const TextField &f : kInfoFields) {
        const char16_t *wide = WideAt(info, f.offset);
        const char *narrow = NarrowAt(info, f.offset);
        std::string value = f.wide ? ToUtf8({wide, WideLength(wide, f.capacity)})
                                   : std::string(narrow, NarrowLength(narrow, f.capacity));
        if (!value.empty())
            node.append_attribute(f.name) = value.c_str();
    }
}

bool ReadInfo(const pugi::xml_node &node, personalinfo_s &info)
{
    // The record is zeroed first, so fields absent from the XML read as empty and the reserved
    // bytes stay zero.
    info = personalinfo_s{};
    if (!ParseNumber(node.attribute("type"), info.dwRecipType))
        return false;
    for (const TextField &f : kInfoFields) {
        const char *value = node.attribute(f.name).value();
        // Texts read from the file are cut to each field's limit, so an over-long attribute cannot
        // overflow the record.
        if (f.wide)
            SetWide(WideAt(info, f.offset), f.limit, f.capacity, charset::Utf8ToUtf16(value));
        else
            SetNarrow(NarrowAt(info, f.offset), f.limit, f.capacity, value);
    }
    return true;
}

// The parse options: no end-of-line or attribute white-space normalisation,
// and a text of blanks only is kept, so texts come back exactly as they
// were written.
constexpr unsigned kParseOptions = pugi::parse_escapes | pugi::parse_ws_pcdata_single;

// HasNulReference - whether the document names the character 0 ("&#0;",
// "&#x000;", ...): no text of a job can hold it (it would end the text
// there), so such a file is refused rather than read cut short.
bool HasNulReference(std::string_view xml)
{
    // Each "&#" is scanned. The character reference counts as NUL when it has at least one digit,
    // all of them are '0', and it ends in ';'. Example: "&#x00;" gives hex, 2 digits, all zero,
    // ';', so the file is refused. "&#10;" and "&#;" are not.
    for (size_t at = xml.find("&#"); at != std::string_view::npos; at = xml.find("&#", at + 2)) {
        size_t i = at + 2;
        bool hex = i < xml.size() && (xml[i] == 'x' || xml[i] == 'X');
        if (hex)
            ++i;
        size_t digits = 0;
        bool zero = true;
        for (; i < xml.size() && (hex ? std::isxdigit(static_cast<unsigned char>(xml[i])) != 0
                                      : (xml[i] >= '0' && xml[i] <= '9'));
             ++i, ++digits)
            zero = zero && xml[i] == '0';
        if (digits > 0 && zero && i < xml.size() && xml[i] == ';')
            return true;
    }
    return false;
}

}  // namespace

// Re-cuts each field of a caller's record in place to its limit, and zeroes the rest of each
// field. An unterminated 64-byte fax number becomes 63 bytes plus a terminator.
void CutPersonalInfo(personalinfo_s &info)
{
    for (const TextField &f : kInfoFields) {
        if (f.wide) {
            char16_t *p = WideAt(info, f.offset);
            // The text is copied into a temporary first because SetWide zeroes the very field it
            // reads from.
            SetWide(p, f.limit, f.capacity, std::u16string(p, WideLength(p, f.capacity)));
        } else {
            char *p = NarrowAt(info, f.offset);
            SetNarrow(p, f.limit, f.capacity, std::string(p, NarrowLength(p, f.capacity)));
        }
    }
}

bool IsSafeStorageName(std::string_view name)
{
    // A name is accepted only if it is 1 to 600 bytes long and has one or two '/'-separated parts.
    if (name.empty() || name.size() > 600)
        return false;
    int components = 0;
    size_t start = 0;
    // The loop runs while start <= size, so a trailing '/' yields an empty last part and is
    // refused. Examples: "a/b" passes, while "/a", "a/", "a//b", "../x" and "a/b/c" fail.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.size() > 255 || ++components > 2)
            return false;
        for (unsigned char c : part)
            if (c < 0x20 || c == '\\' || c == 0x7F)
                return false;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

std::string JobRecordToXml(const JobRecord &record)
{
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node job = doc.append_child("job");
    // The version written here is the only one JobRecordFromXml accepts.
    job.append_attribute("version") = kJobFormatVersion;
    job.append_attribute("flags") = static_cast<unsigned>(record.flags);
    job.append_attribute("submission") = static_cast<unsigned>(record.submissionType);
    job.append_attribute("priority") = static_cast<unsigned>(record.priority);
    job.append_attribute("reporttype") = static_cast<unsigned>(record.reportType);
    job.append_attribute("reportflags") = static_cast<unsigned>(record.reportFlags);
    // customLong is written as a signed number, so a negative value survives the round trip
    // through ParseNumber<LONG>.
    job.append_attribute("customlong") = static_cast<int>(record.customLong);
    job.append_child("sender").text() = ToUtf8(record.sender).c_str();
    job.append_child("subject").text() = ToUtf8(record.subject).c_str();
    job.append_child("customstring").text() = ToUtf8(record.customString).c_str();
    job.append_child("faxline").text() = ToUtf8(record.faxLine).c_str();
    // An empty body name writes no element. Reading then leaves the body empty.
    if (!record.body.empty())
        job.append_child("body").append_attribute("file") = record.body.c_str();
    for (const std::string &a : record.attachments)
        job.append_child("attachment").append_attribute("file") = a.c_str();
    for (const JobRecipient &r : record.recipients) {
        pugi::xml_node node = job.append_child("recipient");
        node.append_attribute("address") = ToUtf8(r.address).c_str();
        WriteInfo(node, r.info);
    }
    WriteInfo(job.append_child("senderinfo"), record.senderInfo);
    // Only the remote number of faxMessage is stored, so its reserved bytes read back as zero.
    std::string remote(record.faxMessage.szRemoteNumber,
                       NarrowLength(record.faxMessage.szRemoteNumber, sizeof record.faxMessage.szRemoteNumber));
    job.append_child("faxmessage").append_attribute("remotenumber") = remote.c_str();
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

bool JobRecordFromXml(std::string_view xml, JobRecord &record)
{
    /*
     * Sanity checks. The document must be ours, of a version we know.
     */
    if (xml.size() > FAXFRMT_MAX_FILE_BYTES || HasNulReference(xml))
        return false;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), kParseOptions, pugi::encoding_utf8))
        return false;
    pugi::xml_node job = doc.child("job");
    DWORD version = 0;
    // Up to this point `record` is untouched. After the reset below, a failure leaves it partly
    // filled, so callers must not use it on false.
    if (!job || !ParseNumber(job.attribute("version"), version) || version != kJobFormatVersion)
        return false;

    /*
     * The numbers and texts.
     */
    record = JobRecord{};
    if (!ParseNumber(job.attribute("flags"), record.flags) ||
        !ParseNumber(job.attribute("submission"), record.submissionType) ||
        !ParseNumber(job.attribute("priority"), record.priority) ||
        !ParseNumber(job.attribute("reporttype"), record.reportType) ||
        !ParseNumber(job.attribute("reportflags"), record.reportFlags) ||
        !ParseNumber(job.attribute("customlong"), record.customLong))
        return false;
    record.sender = ReadText(job, "sender");
    record.subject = ReadText(job, "subject");
    record.customString = ReadText(job, "customstring");
    record.faxLine = ReadText(job, "faxline");

    /*
     * The stored files: names that stay inside the storage folder only.
     */
    if (pugi::xml_node body = job.child("body")) {
        record.body = body.attribute("file").value();
        // Every stored name is checked before use. A single unsafe body or attachment name refuses
        // the whole job.
        if (!IsSafeStorageName(record.body))
            return false;
    }
    for (pugi::xml_node a = job.child("attachment"); a; a = a.next_sibling("attachment")) {
        std::string name = a.attribute("file").value();
        // There is no cutting: a file with more attachments than FAXFRMT_MAX_ATTACHMENTS is
        // refused as a whole.
        if (!IsSafeStorageName(name) || record.attachments.size() >= FAXFRMT_MAX_ATTACHMENTS)
            return false;
        record.attachments.push_back(std::move(name));
    }

    /*
     * Recipients and the fax server's records.
     */
    for (pugi::xml_node r = job.child("recipient"); r; r = r.next_sibling("recipient")) {
        if (record.recipients.size() >= FAXFRMT_MAX_RECIPIENTS)
            return false;
        JobRecipient recipient;
        recipient.address = charset::Utf8ToUtf16(r.attribute("address").value());
        // An address over FAXFRMT_MAX_TEXT characters refuses the file, while sender and subject
        // texts of that size are only cut.
        if (recipient.address.size() > FAXFRMT_MAX_TEXT || !ReadInfo(r, recipient.info))
            return false;
        record.recipients.push_back(std::move(recipient));
    }
    // Without a senderinfo element the sender's record stays zero-filled from the reset.
    if (pugi::xml_node info = job.child("senderinfo"); info && !ReadInfo(info, record.senderInfo))
        return false;
    // A missing faxmessage element gives "", which leaves the remote number empty. A longer value
    // is cut to 63 bytes and terminated.
    SetNarrow(record.faxMessage.szRemoteNumber, sizeof record.faxMessage.szRemoteNumber - 1,
              sizeof record.faxMessage.szRemoteNumber,
              job.child("faxmessage").attribute("remotenumber").value());
    return true;
}

}  // namespace velt::jobfile
