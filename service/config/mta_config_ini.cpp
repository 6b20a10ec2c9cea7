// mta_config_ini.cpp - CMtaConfig's export to and import from an INI file
// ("remclient.ini" beside the program, written by every Save).
//
// Four sections, in this order, with numbers as unsigned decimal and texts
// as they are; the POP3 password is written scrambled with the helper
// library's text scrambling (the held password stays plain):
//   [Config]            DomainFax, DomainSMS, AdvancedSettings, InstallMode
//   [Email2FaxGateway]  smtpserver, smtpport, preferredformat, scantime,
//                       deletefromserver, aliasatserver, lotusnotes,
//                       alternatemailer
//   [POP3Connector]     pop3enable, pop3port, loginmethod, pop3server,
//                       mailbox, password, serversender
//   [Archiving]         enabled, veltArcEnabled, doalternateformat,
//                       alternatefileformat
// The import reads the archiver flag from "veltArcEnabled" (what the export
// writes) and, when that key is missing, from "vtArcenabled" (what older
// importers expected). Texts of any length are exported and imported whole.
#include "service/config/mta_config.h"

#include <string>
#include <vector>

#include "helpers/hlp_scramble.h"
#include "helpers/inifile_c.h"

namespace {

// ReadText - a whole value, however long (the buffer grows until it holds it).
bool ReadText(velthlps::inifile_c &ini, const char *key, const char *def, std::string *out)
{
    for (int size = 256;; size *= 4) {
        std::vector<char> buffer(static_cast<size_t>(size), '\0');
        if (!ini.readstring(key, def, buffer.data(), size))
            return false;
        std::string text(buffer.data());
        if (static_cast<int>(text.size()) < size - 1 || size >= (1 << 24)) {
            *out = std::move(text);
            return true;
        }
    }
}

bool ReadNumber(velthlps::inifile_c &ini, const char *key, DWORD def, std::atomic<LONG> *out)
{
    DWORD value = 0;
    if (!ini.readnumber(key, def, &value))
        return false;
    *out = static_cast<LONG>(value);
    return true;
}

// ReadScanTime - the scan time, stored only once clamped to at least 1:
// workers read it without the lock and must never see 0 or less.
bool ReadScanTime(velthlps::inifile_c &ini, std::atomic<LONG> *out)
{
    std::atomic<LONG> value{1};
    if (!ReadNumber(ini, "scantime", 1, &value))
        return false;
    *out = value.load() >= 1 ? value.load() : 1;
    return true;
}

bool WriteNumber(velthlps::inifile_c &ini, const char *key, LONG value)
{
    return ini.writenumber(key, static_cast<DWORD>(value));
}

std::string Scramble(const std::string &plain)
{
    std::vector<char> out(plain.size() * 2 + 1, '\0');
    return velthlps::hlp_scramble_c::scramble(plain.c_str(), out.data(), static_cast<int>(out.size()))
               ? std::string(out.data())
               : std::string();
}

// Unscramble - the plain text of a scrambled value; a value that is no
// scrambled text (edited by hand) is taken as it stands.
std::string Unscramble(const std::string &scrambled)
{
    std::vector<char> out(scrambled.size() / 2 + 1, '\0');
    return velthlps::hlp_scramble_c::unscramble(scrambled.c_str(), out.data(), static_cast<int>(out.size()))
               ? std::string(out.data())
               : scrambled;
}

}  // namespace

BOOL CMtaConfig::WriteIni(const char *path, BOOL besideProgram)
{
    std::lock_guard<std::mutex> hold(lock_);
    return WriteIniLocked(path, besideProgram);
}

// CMtaConfig::WriteIniLocked - the export; stops at the first section that
// cannot be selected. Called with the configuration lock held.
BOOL CMtaConfig::WriteIniLocked(const char *path, BOOL besideProgram)
{
    velthlps::inifile_c ini;
    if (!ini.open(path, besideProgram, nullptr))
        return FALSE;

    if (!ini.setsection("Config"))
        return FALSE;
    ini.writestring("DomainFax", domainFax_.c_str());
    ini.writestring("DomainSMS", domainSms_.c_str());
    WriteNumber(ini, "AdvancedSettings", m_advancedSettings);
    WriteNumber(ini, "InstallMode", m_installMode);

    if (!ini.setsection("Email2FaxGateway"))
        return FALSE;
    ini.writestring("smtpserver", smtpServer_.c_str());
    WriteNumber(ini, "smtpport", m_smtpPort);
    WriteNumber(ini, "preferredformat", m_preferredFormat);
    WriteNumber(ini, "scantime", m_scanTime);
    WriteNumber(ini, "deletefromserver", m_deleteFromServer);
    WriteNumber(ini, "aliasatserver", m_aliasAtServer);
    WriteNumber(ini, "lotusnotes", m_lotusNotes);
    WriteNumber(ini, "alternatemailer", m_alternateMailer);

    if (!ini.setsection("POP3Connector"))
        return FALSE;
    WriteNumber(ini, "pop3enable", m_pop3Enable);
    WriteNumber(ini, "pop3port", m_pop3Port);
    WriteNumber(ini, "loginmethod", m_pop3LoginMethod);
    ini.writestring("pop3server", pop3Server_.c_str());
    ini.writestring("mailbox", pop3Mailbox_.c_str());
    ini.writestring("password", Scramble(pop3Password_).c_str());
    ini.writestring("serversender", serverSender_.c_str());

    if (!ini.setsection("Archiving"))
        return FALSE;
    WriteNumber(ini, "enabled", m_archiveEnabled);
    WriteNumber(ini, "veltArcEnabled", m_archiverEnabled);
    WriteNumber(ini, "doalternateformat", m_doAlternateFormat);
    WriteNumber(ini, "alternatefileformat", m_archiveAltFormat);
    return TRUE;
}

// CMtaConfig::ReadIni - the import, under the configuration lock; stops at
// the first section or value that cannot be read (what was set stays).
// Missing files, sections and keys read as their defaults.
BOOL CMtaConfig::ReadIni(const char *path, BOOL besideProgram)
{
    std::lock_guard<std::mutex> hold(lock_);
    velthlps::inifile_c ini;
    if (!ini.open(path, besideProgram, nullptr))
        return FALSE;

    bool ok = ini.setsection("Config") && ReadText(ini, "DomainFax", kDefaultDomainFax, &domainFax_) &&
              ReadText(ini, "DomainSMS", kDefaultDomainSms, &domainSms_) &&
              ReadNumber(ini, "AdvancedSettings", 0, &m_advancedSettings) &&
              ReadNumber(ini, "InstallMode", 0, &m_installMode);
    ok = ok && ini.setsection("Email2FaxGateway") && ReadText(ini, "smtpserver", "", &smtpServer_) &&
         ReadNumber(ini, "smtpport", 0, &m_smtpPort) && ReadNumber(ini, "preferredformat", 0, &m_preferredFormat) &&
         ReadScanTime(ini, &m_scanTime) && ReadNumber(ini, "deletefromserver", 1, &m_deleteFromServer) &&
         ReadNumber(ini, "aliasatserver", 1, &m_aliasAtServer) && ReadNumber(ini, "lotusnotes", 0, &m_lotusNotes) &&
         ReadNumber(ini, "alternatemailer", 0, &m_alternateMailer);
    std::string scrambled;
    ok = ok && ini.setsection("POP3Connector") && ReadNumber(ini, "pop3enable", 0, &m_pop3Enable) &&
         ReadNumber(ini, "pop3port", 0, &m_pop3Port) && ReadNumber(ini, "loginmethod", 0, &m_pop3LoginMethod) &&
         ReadText(ini, "pop3server", "", &pop3Server_) && ReadText(ini, "mailbox", "", &pop3Mailbox_) &&
         ReadText(ini, "password", "", &scrambled) && ReadText(ini, "serversender", "", &serverSender_);
    if (ok)
        pop3Password_ = Unscramble(scrambled);
    // The archiver flag: "vtArcenabled" only when "veltArcEnabled" is missing.
    std::atomic<LONG> older{0};
    ok = ok && ini.setsection("Archiving") && ReadNumber(ini, "enabled", 0, &m_archiveEnabled) &&
         ReadNumber(ini, "vtArcenabled", 0, &older) &&
         ReadNumber(ini, "veltArcEnabled", static_cast<DWORD>(older.load()), &m_archiverEnabled) &&
         ReadNumber(ini, "doalternateformat", 0, &m_doAlternateFormat) &&
         ReadNumber(ini, "alternatefileformat", 0, &m_archiveAltFormat);
    return ok ? TRUE : FALSE;
}
