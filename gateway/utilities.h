// utilities.h - CUtilities, the gateway utilities behind IUtilities (the
// contract of each operation is in service/utilities_interface.h).
//
// The application owns one instance and creates its two CSV loggers with
// InitLoggers; a second instance, without loggers, serves GetUtilities, so
// its WriteSmtpLog writes nothing. Log lines go to the service log.
//
// Where this class is stricter than a plain reading of its log texts:
// - WriteSmtpLog of direction 1 needs only the "smtpout" logger;
// - MoveToIgnored returns whether the file moved (callers fall back to
//   RenameToBad when it did not);
// - LoadResources cuts the extension of the program's file name only, never
//   at a dot in a folder name;
// - ConvertFile returns the failure of any read or write, and removes the
//   output it could not finish.
#pragma once

#include "service/utilities_interface.h"

#include <string>

class IZQLogger;

class CUtilities : public IUtilities {
public:
    CUtilities() = default;
    ~CUtilities() override;
    CUtilities(const CUtilities &) = delete;
    CUtilities &operator=(const CUtilities &) = delete;

    void InitLoggers() override;
    BOOL HasNonAsciiChars(const char16_t *text, BOOL flag) override;
    BOOL IsUserMode() override;
    BOOL LoadResources() override;
    void WriteSmtpLog(int direction, const char16_t *sender, const char16_t *recipients, const char16_t *subject,
                      const char16_t *status) override;
    BOOL IsPhoneNumber(const char16_t *text) override;
    std::u16string &ExtractEmailAddress(std::u16string &out, const char16_t *text) override;
    BOOL MoveToIgnored(const char *path) override;
    void FindEmailAddresses(const char *text, std::vector<std::string> &out) override;
    HRESULT ConvertFile(UINT codePage, const char *input, const char *output) override;
    BOOL RenameToBad(const char *path) override;
    void CopyToSourceArchive(const char *path) override;
    BOOL AppendTextFile(const char *source, const char *target) override;

protected:
    // CreateLogger - make one CSV logger (null when it cannot be made).
    virtual IZQLogger *CreateLogger(const char16_t *name, const char16_t *header);

private:
    IZQLogger *m_smtpIn = nullptr;
    IZQLogger *m_smtpOut = nullptr;
};

// ResourceLibraryPath - the resource library of the program at
// `programPath`: its path without the file name's extension, then "res.dll".
std::string ResourceLibraryPath(const std::string &programPath);
