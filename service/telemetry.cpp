// telemetry.cpp - counters, installation facts and notifications.
#include "service/telemetry.h"

#include "helpers/system_calls.h"
#include "platform/adsi/directory.h"
#include "platform/core/lasterror.h"
#include "platform/unicode/utf8.h"
#include "platform/registry/registry.h"
#include "service/resource_format.h"
#include "service/service_log.h"

#include <cstdio>
#include <cstring>
#include <mutex>

// The last one counts SMS of jobs submitted through the XML API: the SMS
// thread raises it, so it is declared too (an undeclared counter is refused
// and its counts lost).
const char *const kTelemetryCounters[9] = {
    "quorvel.sms.receivedtotal", "quorvel.sms.senttotal",    "quorvel.textapitotal",
    "quorvel.wsapitotal",        "quorvel.clientwstotal",    "quorvel.clientsmtptotal",
    "quorvel.clientwebtotal",    "quorvel.smtptotal",        "quorvel.xmlapitotal",
};

namespace {

const char *kConfigKey = "SOFTWARE\\Veltcomm\\Quorvel\\Config";

std::mutex g_stringsLock;
StringLoader g_strings;

// The loader is called under the lock that SetTelemetryStrings takes, and text is cleared first,
// so a missing resource or a missing loader gives "".
bool LoadText(UINT id, std::string &text)
{
    std::lock_guard<std::mutex> guard(g_stringsLock);
    text.clear();
    return g_strings && g_strings(id, text);
}

// Format1 - a resource text used as a format with one text argument.
std::string Format1(UINT id, const std::string &arg)
{
    std::string format;
    LoadText(id, format);
    return FormatWithText(format, arg.c_str());
}

}  // namespace

void SetTelemetryStrings(StringLoader loader)
{
    std::lock_guard<std::mutex> guard(g_stringsLock);
    g_strings = std::move(loader);
}

std::string OcrLanguagesText(const BYTE *languages, const DWORD *languageSet)
{
    /*
     * The 16-byte set: as stored, or from the single-language number, which
     * sets one bit of the second 8 bytes read as a little-endian 64-bit number.
     */
    BYTE set[16] = {};
    // Worked example: no stored set and *languageSet 4 give bit 13, so set[9] = 1 << 5 = 0x20, and
    // the text is 18 zeros, "20", then 12 zeros. A null languageSet or an unlisted value gives bit
    // 0, that is set[8] = 0x01.
    if (languages) {
        std::memcpy(set, languages, 16);
    } else {
        unsigned bit = 0;
        if (languageSet) {
            switch (*languageSet) {
            case 1: bit = 0; break;
            case 2: bit = 1; break;
            case 3: bit = 2; break;
            case 4: bit = 13; break;
            case 5: bit = 10; break;
            case 6: bit = 3; break;
            default: bit = 0; break;
            }
        }
        set[8 + bit / 8] = static_cast<BYTE>(1u << (bit % 8));
    }
    // The buffer holds 32 hex digits plus the terminator; each snprintf writes two digits and a
    // NUL, which the next call overwrites.
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02X", set[i]);
    return text;
}

std::string OsVersionText(const OsVersionFacts &f)
{
    char buf[128];
    // For example, 10.0.17763 with a product type other than VER_NT_WORKSTATION gives "10.0.17763
    // - Server".
    std::snprintf(buf, sizeof buf, "%u.%u.%u - %s", f.major, f.minor, f.build,
                  f.productType == VER_NT_WORKSTATION ? "Client" : "Server");
    return buf;
}

// ServicePackText - the service pack's own major and minor numbers. (Using
// the system's minor version in place of the service pack's minor number
// would report a service pack that is not installed.)
std::string ServicePackText(const OsVersionFacts &f)
{
    // With no service pack both numbers are zero, and the item is reported as "".
    if (!f.servicePackMajor && !f.servicePackMinor)
        return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u", f.servicePackMajor, f.servicePackMinor);
    return buf;
}

const char *UserModeText(int userMode)
{
    switch (userMode) {
    case 1: return "DSType_AD";
    case 3: return "DSType_SMTPDB";
    case 4: return "DSType_VELTDS";
    // Any other mode, 2 included, is reported as "".
    default: return "";
    }
}

void TelemetryCollect(callhome::CallItemsHolder &holder, void *)
{
    OsVersionFacts os;
    // The OS items are set before the registry is opened, so they are reported even when the
    // configuration key cannot be read.
    GetOsVersionFacts(os);
    holder.Set("os.ver", OsVersionText(os).c_str());
    holder.Set("os.servicePack", ServicePackText(os).c_str());
    holder.Set("os.architecture", static_cast<int>(GetNativeProcessorArchitecture()));

    SystemCalls *sys = GetSystemCalls();
    HKEY key = nullptr;
    if (sys->RegOpenKeyExA(HKEY_LOCAL_MACHINE, kConfigKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    char language[256];
    // One byte is held back so the terminator always fits, even when the stored value fills the
    // buffer without one.
    DWORD type = 0, size = sizeof language - 1;
    if (sys->RegQueryValueExA(key, "Language", nullptr, &type, reinterpret_cast<BYTE *>(language), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
        // size may already count a stored terminator; writing a NUL at size, clamped to the last
        // byte, ends the text either way.
        language[size < sizeof language ? size : sizeof language - 1] = 0;
        holder.Set("quorvel.language", language);
    }
    BYTE set[16];
    size = sizeof set;
    // The set counts only as a REG_BINARY of exactly 16 bytes. The number is read only when that
    // set is missing, and with neither value OcrLanguagesText falls back to bit 0.
    bool haveSet = sys->RegQueryValueExA(key, "ocr_languages", nullptr, &type, set, &size) == ERROR_SUCCESS &&
                   type == REG_BINARY && size == sizeof set;
    DWORD number = 0;
    // size is reset because the previous query overwrote it.
    size = sizeof number;
    bool haveNumber = !haveSet &&
                      sys->RegQueryValueExA(key, "ocr_language_set", nullptr, &type,
                                            reinterpret_cast<BYTE *>(&number), &size) == ERROR_SUCCESS &&
                      type == REG_DWORD;
    holder.Set("quorvel.ocr.languages",
               OcrLanguagesText(haveSet ? set : nullptr, haveNumber ? &number : nullptr).c_str());
    sys->RegCloseKey(key);
}

void TelemetryNotify(const callhome::CallNotification &n, void *user)
{
    auto *reports = static_cast<IReports *>(user);
    // Nothing is sent without entries or without the report generator as user data.
    if (n.entries.empty() || !reports)
        return;
    std::string subject;
    LoadText(60000, subject);
    std::string body = Format1(60001, n.value);
    for (const auto &e : n.entries) {
        // Each entry's text is cut to 1024 UTF-16 units before conversion.
        std::u16string text = e.text.substr(0, 1024);
        // Each entry adds a separator block, then four resource lines filled from values[1], the
        // cut text, values[0] and values[5].
        body += "\r\n\r\n---\r\n\r\n" + Format1(60002, e.values[1]) + "\r\n" +
                Format1(60003, velt::charset::Utf16ToUtf8(text)) + "\r\n" + Format1(60004, e.values[0]) +
                "\r\n" + Format1(60005, e.values[5]);
    }
    std::u16string wsubject = velt::charset::Utf8ToUtf16(subject);
    std::u16string wbody = velt::charset::Utf8ToUtf16(body);
    std::u16string recipient = velt::charset::Utf8ToUtf16(n.recipient);
    // A notice that cannot be made is told in the service log.
    if (!reports->CreateGenericReport(4, nullptr, recipient.c_str(), nullptr, wsubject.c_str(), wbody.c_str()))
        ServiceLogWarning("Telemetry: the notice to[%s] could not be made, err[%d]", n.recipient.c_str(),
                          static_cast<int>(GetLastError()));
}

HRESULT RegisterTelemetry(IReports *reports)
{
    callhome::CallItemsInitializer init;
    // Every counter is declared in the initializer before InitMaster runs. reports becomes the
    // user data that TelemetryNotify receives.
    for (const char *name : kTelemetryCounters)
        init.InitCounter(name);
    return callhome::TheCallHome().InitMaster(init, TelemetryCollect, TelemetryNotify, reports);
}

HRESULT ReadExchangeServers(std::string &list)
{
    // list is cleared first, so it is empty after any failure.
    list.clear();
    std::string context;
    HRESULT hr = AdsGetAttribute("LDAP://rootDSE", "configurationNamingContext", context);
    if (FAILED(hr))
        return hr;
    std::vector<std::string> serials;
    // The search starts at the configuration naming context that was read from rootDSE.
    hr = AdsSearch("LDAP://" + context,
                   "(&(objectCategory=msExchExchangeServer)(objectClass=msExchExchangeServer))", "serialNumber",
                   serials);
    if (FAILED(hr))
        return hr;
    // Every serial gets a leading "|": two servers "a" and "b" give "|a|b", and none gives "" with
    // S_OK.
    for (const auto &s : serials)
        list += "|" + s;
    return S_OK;
}

HRESULT AddTelemetryData(const TelemetryConfigFacts &f)
{
    callhome::CallItemsHolder holder;
    HRESULT result = E_FAIL;
    holder.Set("quorvel.archiving.dbEnabled", f.archiveEnabled);
    holder.Set("quorvel.archiving.dbVeltArchiverEnabled", f.archiverEnabled);
    if (f.archiveEnabled == 1) {
        ServiceLogInfo("AddTelemetryData: archive db type[%s]", f.archiveStoreType.c_str());
        holder.Set("quorvel.archiving.dbType", f.archiveStoreType.c_str());
    } else {
        // With archiving off, only the two enabled flags are set and the type item is reset.
        holder.Reset("quorvel.archiving.dbType", 1);
    }
    if (f.installMode == 1) {
        std::string list;
        result = ReadExchangeServers(list);
        // A failed read only logs; the other items are still handed over, and the failure becomes
        // the result.
        if (SUCCEEDED(result))
            holder.Set("exchange", list.c_str());
        else
            ServiceLogError("PrepareCallHome failed to retrieve Exchange servers ver. [0x%X]",
                            static_cast<unsigned>(result));
    }
    holder.Set("quorvel.pubcont.Enabled", f.publicContactsEnabled);
    if (f.publicContactsEnabled)
        holder.Set("quorvel.pubcont.Type", f.publicContactsType == 1 ? "EWS" : "MAPI");
    else
        holder.Reset("quorvel.pubcont.Type", 1);
    // The mode item applies only to EWS public contacts: ewsDiscovery 1 gives "EWS_Manual", and
    // any other value gives "EWS_AutoDis".
    if (f.publicContactsEnabled && f.publicContactsType == 1)
        holder.Set("quorvel.pubcont.Mode", f.ewsDiscovery == 1 ? "EWS_Manual" : "EWS_AutoDis");
    else
        holder.Reset("quorvel.pubcont.Mode", 1);
    holder.Set("quorvel.UserMode", UserModeText(f.userMode));
    // All the items reach the library together in this one SetValues call.
    callhome::TheCallHome().SetValues(holder);
    return result;
}
