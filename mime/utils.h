// utils.h - the MIME library handle and the text helpers of the library.
//
// InitMimeLib makes a CUtils handle on a temporary folder (created when it
// does not exist); every message, entity, reader and writer of the library
// works through one. A handle is used by one thread at a time; each thread
// that parses or builds messages makes its own. UninitMimeLib deletes it,
// after every message made on it is gone.
//
// The text helpers:
//   - A2U/U2A: the ANSI code page (UTF-8) to and from UTF-16.
//   - A2UCharset/U2ACharset: any charset name mail uses; an unknown name
//     reads the bytes as UTF-8 when they are valid UTF-8, else as
//     windows-1252. Bad bytes become U+FFFD; nothing fails a whole text.
//   - DecodeHeaderValue: RFC 2047 encoded words in any charset.
//   - EncodeHeaderValueW / EncodeAddressListW: the raw form of a wide value
//     (UTF-8 encoded words where the value is not plain ASCII; in address
//     fields only the display names are encoded, never the addresses).
//   - GetHeaderParam / SplitOutsideQuotes: parameters of header values.
//   - NewBoundary: a new unique MIME boundary.
//   - EncodeBase64 / EncodeUU: the body encoders used while saving.
// Conversions raise CAllocException when memory runs out; the rest never
// throws.
#pragma once

#include "platform/com/bstr.h"
#include "platform/core/wintypes.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CBodyStore;
class CLazyWriter;
class CStreamTextReader;

// CSettings - the library's settings, read from the environment.
class CSettings {
public:
    virtual ~CSettings() = default;
    // Load - VELT_MIME_UF of exactly "0", "1" or "2" sets the header
    // unfolding mode; anything else leaves it as it is (0 at first).
    void Load();
    // UnfoldMode - 0: a continuation line loses a leading tab and keeps a
    // leading blank; 1: continuation lines are kept whole; 2: the first
    // character of a continuation line becomes a blank.
    int UnfoldMode() const { return unfoldMode_; }

private:
    int unfoldMode_ = 0;
};

class CUtils {
public:
    CUtils() = default;
    virtual ~CUtils() = default;
    CUtils(const CUtils &) = delete;
    CUtils &operator=(const CUtils &) = delete;

    // Init - keep the folder (created when missing) and load the settings.
    // S_OK, or the system error of a folder that cannot be made.
    HRESULT Init(const WCHAR *tempFolder);

    const std::u16string &TempFolder() const { return tempFolder_; }
    const CSettings &Settings() const { return settings_; }
    // NewBodyStore - the store for the bodies of one message.
    std::shared_ptr<CBodyStore> NewBodyStore() const;

    static std::u16string A2U(std::string_view bytes);
    static std::string U2A(std::u16string_view text);
    static std::u16string A2UCharset(std::string_view bytes, std::string_view charset);
    static std::string U2ACharset(std::u16string_view text, std::string_view charset);

    // A2BSTR - a BSTR holding each byte widened as it is (no code page), the
    // form charset names take; null for null or when memory runs out. The
    // caller frees it with SysFreeString.
    static BSTR A2BSTR(const char *bytes);
    // HexPairToByte - the byte of two hexadecimal digits, or -1.
    static int HexPairToByte(char hi, char lo);
    // Base64Encode - Base64 of the bytes, no line breaks.
    static std::string Base64Encode(std::string_view bytes);
    // Base64Decode - the bytes of a Base64 text; characters outside the
    // alphabet are skipped, "=" ends the text, and a last group of 2 or 3
    // characters gives 1 or 2 bytes.
    static std::string Base64Decode(std::string_view text);

    // EncodeHeaderValueW - the raw value of a wide value: itself when every
    // character lies in 0x20-0x7F, else UTF-8 encoded words ("=?utf-8?B?"),
    // one per 32 characters joined by blanks when fold is on.
    static std::string EncodeHeaderValueW(std::u16string_view value, bool fold);
    // EncodeAddressListW - the raw value of an address list: each display
    // name encoded as above, each address kept as written.
    static std::string EncodeAddressListW(std::u16string_view value);
    // IsAddressField - whether a field holds addresses (From, To, Cc, ...).
    static bool IsAddressField(std::string_view name);
    // DecodeHeaderValue - the wide text of a raw value: encoded words
    // decoded (white space between adjacent words dropped), the rest read
    // as UTF-8 when valid, else windows-1252.
    static std::u16string DecodeHeaderValue(std::string_view raw);
    // GetHeaderParam - the decoded value of a parameter (also in the
    // RFC 2231 forms name*= and name*0*=); the last one wins; empty when
    // there is none.
    static std::u16string GetHeaderParam(std::string_view raw, std::string_view name);
    // GetHeaderParamA - the same, undecoded, but the first one wins: the
    // boundary and the charset of a Content-Type; found tells whether the
    // parameter exists.
    static std::string GetHeaderParamA(std::string_view raw, std::string_view name, bool *found = nullptr);
    // SplitOutsideQuotes - the pieces between delimiters outside double
    // quotes; empty pieces between delimiters are kept, an empty rest not.
    static std::vector<std::string_view> SplitOutsideQuotes(std::string_view text, char delimiter);
    // Unquote - a parameter value without its quotes (escapes resolved) or,
    // unquoted, without surrounding white space.
    static std::string Unquote(std::string_view value);
    // NewBoundary - "part_" and a new GUID with its braces and dashes made
    // "_" (43 characters).
    static std::string NewBoundary();

    // EncodeBase64 - the reader's bytes as Base64 lines of 76 characters.
    static void EncodeBase64(CStreamTextReader &reader, CLazyWriter &writer);
    // EncodeUU - the reader's bytes as uuencoded lines of 45 bytes.
    static void EncodeUU(CStreamTextReader &reader, CLazyWriter &writer);

private:
    std::u16string tempFolder_;
    std::string tempFolderA_;
    CSettings settings_;
};

// InitMimeLib - a new handle on the folder in *out: S_OK, E_POINTER,
// E_OUTOFMEMORY, or the error of CUtils::Init (*out left unchanged).
HRESULT InitMimeLib(const WCHAR *tempFolder, CUtils **out);
HRESULT InitMimeLibA(const char *tempFolder, CUtils **out);
// UninitMimeLib - delete a handle (null is ignored); S_OK.
HRESULT UninitMimeLib(CUtils *utils);

// Text helpers of the library.
namespace mimetext {
// IEquals / IStartsWith - ASCII case-insensitive comparisons.
bool IEquals(std::string_view a, std::string_view b);
bool IStartsWith(std::string_view text, std::string_view prefix);
// Trim - without leading and trailing blanks, tabs, CR and LF.
std::string_view Trim(std::string_view s);
std::string_view TrimLeft(std::string_view s);
}  // namespace mimetext
