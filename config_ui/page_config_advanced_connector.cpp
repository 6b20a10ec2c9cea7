// page_config_advanced_connector.cpp - the advanced page's other way of
// delivering the pseudo-domains: the mail server's connector, updated or
// created by the connector tool of the program folder.
//
// The tool is run with an argument vector (never a shell) and waited for:
//     <tool> -u|-c -name VeltQuorvel -AddressSpaces "<spaces>"
//            -DropFolderPath "<program folder>/SinkDrop"
// Exit code 0 is success; 2 from "-u" means the connector does not exist,
// and "-c" creates it. Its log, kConnectorLog, lies in the program folder.
#include "config_ui/page_config_advanced.h"

#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/kernel/wait.h"
#include "platform/process/process.h"
#include "platform/ui/shell_open.h"
#include "service/config/mta_config.h"
#include "service/service_log.h"

#include <vector>

std::string CPageConfigAdvanced::AddressSpaces(const std::string &fax, const std::string &sms)
{
    std::string spaces = std::string("SMTP:") + kDefaultDomainFax + ",SMTP:" + kDefaultDomainSms + ",FAX:*,SMS:*";
    for (const std::string *domain : {&fax, &sms})
        if (!IsDefaultDomain(*domain, true))
            spaces += ",SMTP:" + *domain;
    return spaces;
}

std::string CPageConfigAdvanced::ConnectorTool() const
{
    return m_connectorTool.empty() ? velt::platform::ProgramFolder() + "/" + kConnectorTool : m_connectorTool;
}

/*
 * RunConnector - the tool's path is quoted on the command line (the
 * program folder may hold blanks), and given as the program as well.
 */
bool CPageConfigAdvanced::RunConnector(const char *verb, const std::string &addressSpaces, DWORD *exitCode)
{
    std::string folder = velt::platform::ProgramFolder() + "/";
    std::string tool = ConnectorTool();
    std::string command = "\"" + tool + "\" " + verb + " -name " + kConnectorName + " -AddressSpaces \"" +
                          addressSpaces + "\" -DropFolderPath \"" + folder + "SinkDrop\"";
    ServiceLogInfo("Address spaces: %s", addressSpaces.c_str());
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(tool.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, folder.c_str(),
                        &startup, &info)) {
        ServiceLogError("CreateProcess failed (%u)", GetLastError());
        return false;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    GetExitCodeProcess(info.hProcess, exitCode);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return true;
}

bool CPageConfigAdvanced::UpdateConnector()
{
    ServiceLogInfo("Starting foreign connectors update process");
    std::string spaces = AddressSpaces(m_faxDomain, m_smsDomain);
    DWORD exitCode = 0;
    if (!RunConnector("-u", spaces, &exitCode))
        return false;
    if (exitCode == kConnectorMissing) {
        ServiceLogInfo("%s Foreign Connector in Ms Exchange Server was not found.", kConnectorName);
        if (!RunConnector("-c", spaces, &exitCode))
            return false;
    }
    if (exitCode == kConnectorOk)
        return true;
    std::string log = velt::platform::ProgramFolder() + "/" + kConnectorLog;
    ServiceLogError("The connector tool ended with exit code %u; see its log %s.", exitCode, log.c_str());
    if (MessageBox(UiLoadString(kConnectorFailed), "", MB_YESNO | MB_ICONEXCLAMATION) == IDYES)
        ShellOpen(log);
    return false;
}

/*
 * RevertConnector - the connector back to the saved domains' address
 * spaces. A connector that no longer exists delivers neither: that is no
 * setting back.
 */
bool CPageConfigAdvanced::RevertConnector()
{
    ServiceLogInfo("Setting the foreign connector back to the saved domains");
    DWORD exitCode = 0;
    if (!RunConnector("-u", AddressSpaces(savedFax_, savedSms_), &exitCode))
        return false;
    if (exitCode == kConnectorOk)
        return true;
    std::string log = velt::platform::ProgramFolder() + "/" + kConnectorLog;
    ServiceLogError("The connector tool ended with exit code %u; see its log %s.", exitCode, log.c_str());
    return false;
}
