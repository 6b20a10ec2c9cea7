// utilities.cpp - CUtilities: loggers, checks and the resource library. The
// file moves are in mail_file_moves.cpp, the text files in text_file_ops.cpp.
#include "gateway/utilities.h"

#include "gateway/address_checks.h"
#include "gateway/smtp_csv_line.h"
#include "helpers/registry_c.h"
#include "platform/core/localtime.h"
#include "platform/core/paths.h"
#include "platform/files/fileapi.h"
#include "platform/log/zqlogger.h"
#include "service/resources.h"
#include "service/service_log.h"


namespace {

constexpr const char16_t *kCsvHeader = u"Date, Time, Subject, Sender, Recipient";

}  // namespace

CUtilities::~CUtilities()
{
    for (IZQLogger *logger : {m_smtpIn, m_smtpOut}) {
        if (logger) {
            logger->Close();
            DestroyZQLogger(logger);
        }
    }
}

IZQLogger *CUtilities::CreateLogger(const char16_t *name, const char16_t *header)
{
    return CreateZQLogger(name, header);
}

/*
 * InitLoggers - a logger that fails to open stays in place: its writes fail
 * quietly, the rest of the service goes on.
 */
void CUtilities::InitLoggers()
{
    ServiceLogInfo("CUtilities::CUtilities - init SmtpInLogger / SmtpOutLogger...");
    if (!m_smtpIn)
        m_smtpIn = CreateLogger(u"smtpin", kCsvHeader);
    if (!m_smtpIn)
        ServiceLogWarning("CUtilities::CUtilities - failed to create SmtpInLogger.");
    else if (m_smtpIn->Init() != 0)
        ServiceLogWarning("CUtilities::CUtilities - failed to init SmtpInLogger.");
    if (!m_smtpOut)
        m_smtpOut = CreateLogger(u"smtpout", kCsvHeader);
    if (!m_smtpOut || m_smtpOut->Init() != 0)
        ServiceLogWarning("CUtilities::CUtilities - failed to init SmtpOutLogger.");
    ServiceLogInfo("CUtilities::CUtilities - init SmtpInLogger / SmtpOutLogger...OK");
}

BOOL CUtilities::HasNonAsciiChars(const char16_t *text, BOOL flag) { return ::HasNonAsciiChars(text, flag != 0); }

BOOL CUtilities::IsUserMode()
{
    velthlps::registry_c key;
    DWORD mode = 0;
    if (!key.open("software\\veltcomm\\quorvel\\config", velthlps::registry_c::accessRead, nullptr) ||
        !key.readdword("usermode", &mode))
        return FALSE;
    return mode == 1 || mode == 2;
}

std::string ResourceLibraryPath(const std::string &programPath)
{
    size_t slash = programPath.find_last_of("/\\");
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = programPath.rfind('.');
    std::string stem = dot != std::string::npos && dot > nameStart ? programPath.substr(0, dot) : programPath;
    return stem + "res.dll";
}

/*
 * LoadResources - the library lies beside the program (the program's folder
 * of platform/core/paths.h) under the program's own name.
 */
BOOL CUtilities::LoadResources()
{
    std::string program = velt::platform::ProgramPath();
    if (program.empty()) {
        ServiceLogError("Unable to get resources.");
        return FALSE;
    }
    std::string name = program.substr(program.find_last_of('/') + 1);
    std::string path = ResourceLibraryPath(velt::platform::ProgramFolder() + "/" + name);
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        ServiceLogError("Unable to find resource file: %s", path.c_str());
        return FALSE;
    }
    LoadServiceResourcesFrom(path.c_str());
    return TRUE;
}

/*
 * WriteSmtpLog - each direction needs its own logger only: "smtpout" lines
 * are written even when the "smtpin" logger could not be made.
 */
void CUtilities::WriteSmtpLog(int direction, const char16_t *sender, const char16_t *recipients,
                              const char16_t *subject, const char16_t *status)
{
    IZQLogger *logger = direction == 0 ? m_smtpIn : m_smtpOut;
    if (!logger)
        return;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    for (const std::u16string &line :
         SmtpCsvLines(now, subject, sender, recipients, direction == 0 ? (status ? status : u"") : nullptr))
        logger->WriteLine(line.c_str());
}

BOOL CUtilities::IsPhoneNumber(const char16_t *text) { return ::IsPhoneNumber(text); }

std::u16string &CUtilities::ExtractEmailAddress(std::u16string &out, const char16_t *text)
{
    out = ::ExtractEmailAddress(text);
    return out;
}

void CUtilities::FindEmailAddresses(const char *text, std::vector<std::string> &out)
{
    ::FindEmailAddresses(text, out);
}
