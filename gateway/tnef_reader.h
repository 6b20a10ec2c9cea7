// tnef_reader.h - the reader of TNEF data (the "winmail.dat" part that some
// mail clients send instead of MIME): the message's subject, its plain,
// HTML and compressed RTF bodies, and its attachments.
//
// TNEF is hostile input. The reader takes at most kTnefMaxInput bytes,
// checks every length against the bytes that remain before using it, caps
// the number of attachments and properties, and never recurses. Input it
// cannot read gives false; what was read before stays in the message.
//
// Texts come out as UTF-8: 8-bit texts are decoded from the message's code
// page (its OEM code page attribute or the internet code page property; the
// unknown-charset rule when there is none), UTF-16 texts from UTF-16LE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kTnefMaxInput = 64u << 20;
inline constexpr size_t kTnefMaxAttachments = 1024;
inline constexpr uint32_t kTnefSignature = 0x223E9F78;

// TnefAttachment - one attached file.
struct TnefAttachment {
    std::string fileName;    // UTF-8, long name when given; may be empty
    std::string mimeType;    // may be empty
    std::string contentId;   // may be empty
    std::string data;        // the file's bytes
};

struct TnefMessage {
    std::string subject;        // UTF-8
    std::string body;           // plain text, UTF-8
    std::string html;           // HTML, UTF-8
    std::string rtfCompressed;  // the compressed RTF body, as stored
    std::vector<TnefAttachment> attachments;
};

// ReadTnef - parse TNEF bytes into `message`; false for input that is no
// TNEF or is cut or malformed (see above).
bool ReadTnef(std::string_view data, TnefMessage &message);

// TNEF attribute ids (level 1 message, level 2 attachment) and MAPI
// property tags this reader knows; the test writer uses the same numbers.
enum : uint32_t {
    kTnefAttSubject = 0x00018004,
    kTnefAttBody = 0x0002800C,
    kTnefAttMapiProps = 0x00069003,
    kTnefAttOemCodepage = 0x00069007,
    kTnefAttAttachRendData = 0x00069002,
    kTnefAttAttachTitle = 0x00018010,
    kTnefAttAttachData = 0x0006800F,
    kTnefAttAttachment = 0x00069005,
};
enum : uint16_t {
    kMapiTypeShort = 0x0002, kMapiTypeLong = 0x0003, kMapiTypeFloat = 0x0004, kMapiTypeDouble = 0x0005,
    kMapiTypeCurrency = 0x0006, kMapiTypeAppTime = 0x0007, kMapiTypeError = 0x000A, kMapiTypeBoolean = 0x000B,
    kMapiTypeObject = 0x000D, kMapiTypeI8 = 0x0014, kMapiTypeString8 = 0x001E, kMapiTypeUnicode = 0x001F,
    kMapiTypeSysTime = 0x0040, kMapiTypeClsid = 0x0048, kMapiTypeBinary = 0x0102, kMapiMultiValue = 0x1000,
};
enum : uint16_t {
    kMapiPropBody = 0x1000,
    kMapiPropRtfCompressed = 0x1009,
    kMapiPropBodyHtml = 0x1013,
    kMapiPropInternetCpid = 0x3FDE,
    kMapiPropAttachDataBin = 0x3701,
    kMapiPropAttachFileName = 0x3704,
    kMapiPropAttachLongFileName = 0x3707,
    kMapiPropAttachMimeTag = 0x370E,
    kMapiPropAttachContentId = 0x3712,
};
