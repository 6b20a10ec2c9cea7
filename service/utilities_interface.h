// utilities_interface.h - IUtilities, the small services the mail gateway's
// threads, the SMS thread and the service core share: the SMTP CSV logs, the
// resource library, phone-number and address checks, and the moves of mail
// files (ignored folder, ".bad", source archive).
//
// Texts are UTF-16 where the parameter is char16_t, paths and the other texts
// ANSI (UTF-8). No operation throws; none holds a lock.
#pragma once

#include "platform/core/wintypes.h"

#include <string>
#include <vector>

class IUtilities {
public:
    virtual ~IUtilities() = default;
    // HasNonAsciiChars - 1 when `text` holds a character of 127 or above;
    // 0 when `flag` is nonzero or the text is null or empty.
    virtual BOOL HasNonAsciiChars(const char16_t *text, BOOL flag) = 0;
    // IsUserMode - 1 when the configuration's "usermode" is 1 or 2.
    virtual BOOL IsUserMode() = 0;
    // LoadResources - 1 when the resource library is loaded (or was), 0 not.
    virtual BOOL LoadResources() = 0;
    // WriteSmtpLog - one CSV line per comma-separated recipient: direction 0
    // to "smtpin" (with `status`), any other to "smtpout".
    virtual void WriteSmtpLog(int direction, const char16_t *sender, const char16_t *recipients,
                              const char16_t *subject, const char16_t *status) = 0;
    // IsPhoneNumber - 1 when `text` is made of "0123456789+-,() *#/_iI"
    // and holds a digit.
    virtual BOOL IsPhoneNumber(const char16_t *text) = 0;
    // ExtractEmailAddress - the bare address of a display text into `out`.
    virtual std::u16string &ExtractEmailAddress(std::u16string &out, const char16_t *text) = 0;
    // MoveToIgnored - move a mail file to SinkDrop/Ignored under a unique
    // name, never replacing; 1 moved, 0 failed (the file stays).
    virtual BOOL MoveToIgnored(const char *path) = 0;
    // FindEmailAddresses - append every address found in `text` to `out`.
    virtual void FindEmailAddresses(const char *text, std::vector<std::string> &out) = 0;
    // ConvertFile - the text file `input` in `codePage` as UTF-8 into
    // `output`; S_OK or the HRESULT of the first failure (read or write).
    virtual HRESULT ConvertFile(UINT codePage, const char *input, const char *output) = 0;
    // RenameToBad - append ".bad" to the file's name (never replacing);
    // 1 renamed, 0 failed (logged; the file stays under its name).
    virtual BOOL RenameToBad(const char *path) = 0;
    // CopyToSourceArchive - copy a mail file into SourceArchive/SinkDrop.
    virtual void CopyToSourceArchive(const char *path) = 0;
    // AppendTextFile - append the bytes of `source` to `target`; 1 or 0.
    virtual BOOL AppendTextFile(const char *source, const char *target) = 0;
    // InitLoggers - create and open the two SMTP CSV logs (once).
    virtual void InitLoggers() = 0;
};
