// page_config_advanced_metabase.cpp - the advanced page's operations on the
// SMTP service's domain store: alias domain keys added, renamed and deleted
// as the pseudo-domains change.
#include "config_ui/page_config_advanced.h"

#include "helpers/error_text.h"
#include "platform/com/classtable.h"
#include "platform/core/textutil.h"
#include "platform/unicode/utf8.h"
#include "service/service_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Both are the HRESULT forms of Win32 errors, compared exactly against what the store returns;
// they turn a missing or existing key into another path (add, rewrite data, count as deleted)
// instead of a failure.
constexpr HRESULT kPathNotFound = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
constexpr HRESULT kAlreadyExists = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
// OpenKey waits at most this many milliseconds for the key before it fails, which then fails the
// whole update.
constexpr DWORD kKeyTimeoutMs = 1000;
// Size in bytes, so DefaultSmtpDomain's buffer holds 256 UTF-16 units, the last always forced to
// the terminator.
constexpr DWORD kDefaultDomainBuffer = 512;
constexpr char kKeyType[] = "IIsSmtpDomain";

// The attribute lets the compiler check the arguments against the format; text longer than 1023
// characters is cut, and vsnprintf always ends the buffer with a terminator.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Log - a line of the service log (without the message's line break).
void Log(const std::string &text)
{
    // The texts kept in m_lastError end in "\n" for the message boxes; e.g. "Unable to open the
    // key. Error: 5 (0x5)\n" is logged without its line break.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    ServiceLogInfo("%s", line.c_str());
}

// Every path and key name passed to the store is UTF-16, so each call converts from the UTF-8
// strings the page keeps.
std::u16string Wide(const std::string &text) { return velt::charset::Utf8ToUtf16(text); }

bool SameDomain(const std::string &a, const std::string &b)
{
    return velt::platform::StrICmpAscii(a.c_str(), b.c_str()) == 0;
}

}  // namespace

// The key is closed before the object is released because the handle belongs to it; unlike
// ReleaseMetabase, no SaveData is done here.
CPageConfigAdvanced::~CPageConfigAdvanced()
{
    CloseMetabaseKey();
    if (m_metabase)
        m_releaseResult = m_metabase->Release();
    m_metabase = nullptr;
}

BOOL CPageConfigAdvanced::OpenMetabase()
{
    IClassFactory *factory = nullptr;
    // The class object may come from an in-process, local or remote server; the factory is
    // released right after CreateInstance, whether that worked or not.
    HRESULT hr = CoGetClassObject(CLSID_MSAdminBase, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                  nullptr, IID_IClassFactory, reinterpret_cast<void **>(&factory));
    if (FAILED(hr)) {
        m_lastError = Format("CoGetClassObject error: %d (%#x)\n%s", hr, static_cast<unsigned>(hr),
                             velthlps::ErrorTextWithNumber(static_cast<DWORD>(hr)).c_str());
        Log(m_lastError);
        return FALSE;
    }
    hr = factory->CreateInstance(nullptr, IID_IMSAdminBase, reinterpret_cast<void **>(&m_metabase));
    factory->Release();
    if (FAILED(hr)) {
        // Reset so that ReleaseMetabase and the destructor, which test m_metabase, never release a
        // pointer CreateInstance did not fill.
        m_metabase = nullptr;
        m_lastError = Format("CreateInstance error: %d (%#x)\n%s", hr, static_cast<unsigned>(hr),
                             velthlps::ErrorTextWithNumber(static_cast<DWORD>(hr)).c_str());
        Log(m_lastError);
        return FALSE;
    }
    Log("COM successfully initialized");
    return TRUE;
}

// Opens kDomainKey from the master root for reading and writing; the alias key operations that
// follow name their keys relative to m_domainKey.
HRESULT CPageConfigAdvanced::OpenDomainKey()
{
    if (!m_metabase)
        return E_POINTER;
    HRESULT hr = m_metabase->OpenKey(METADATA_MASTER_ROOT_HANDLE, Wide(kDomainKey).c_str(),
                                     METADATA_PERMISSION_READ | METADATA_PERMISSION_WRITE, kKeyTimeoutMs,
                                     &m_domainKey);
    if (FAILED(hr)) {
        // A zero handle makes CloseMetabaseKey skip the key, so the revert after this failure does
        // not close an unopened handle.
        m_domainKey = 0;
        m_lastError = Format("Unable to open the key. Error: %d (%#x)\n", hr, static_cast<unsigned>(hr));
        Log(m_lastError);
    }
    return hr;
}

// Reads the route action of kDomainKey/domain by its full path from the root, with
// METADATA_INHERIT, so the value may come from a parent key. A missing key gives TRUE, and a
// failed read gives FALSE; in UpdateSmtpService a FALSE counts as a domain of the service's own
// and asks the user.
BOOL CPageConfigAdvanced::IsAliasDomain(const std::string &domain)
{
    Log("Checking if domain is an Alias domain.");
    DWORD action = 0, required = 0;
    METADATA_RECORD record{MD_ROUTE_ACTION, METADATA_INHERIT, IIS_MD_UT_SERVER, DWORD_METADATA, sizeof action,
                           reinterpret_cast<BYTE *>(&action), 0};
    std::string path = Format("%s/%s", kDomainKey, domain.c_str());
    HRESULT hr = m_metabase ? m_metabase->GetData(METADATA_MASTER_ROOT_HANDLE, Wide(path).c_str(), &record, &required)
                            : E_POINTER;
    if (hr == kPathNotFound) {
        Log("Domain does not exist.");
        return TRUE;
    }
    if (FAILED(hr)) {
        m_lastError = Format("GetData Failed! %s Error: %d (%#x)\n", path.c_str(), hr, static_cast<unsigned>(hr));
        Log(m_lastError);
        return FALSE;
    }
    if (action == MD_ROUTE_ACTION_ALIAS) {
        Log("Domain is an alias.");
        return TRUE;
    }
    Log("Domain is not an alias.");
    return FALSE;
}

// The string record's length is in bytes with the terminator: "IIsSmtpDomain" is 13 characters, so
// 14 × 2 = 28 bytes.
HRESULT CPageConfigAdvanced::SetAliasKeyData(const std::string &domain)
{
    Log("Updating key's data fields");
    std::u16string keyType = Wide(kKeyType);
    METADATA_RECORD type{MD_KEY_TYPE, METADATA_INHERIT, IIS_MD_UT_SERVER, STRING_METADATA,
                         static_cast<DWORD>((keyType.size() + 1) * sizeof(char16_t)),
                         reinterpret_cast<BYTE *>(keyType.data()), 0};
    // The key type is set first; when it fails, the route action is not written.
    HRESULT hr = m_metabase->SetData(m_domainKey, Wide(domain).c_str(), &type);
    if (FAILED(hr)) {
        m_lastError = Format("Setting %s KeyType data Failed! Error: %d (%#x)\n", domain.c_str(), hr,
                             static_cast<unsigned>(hr));
        Log(m_lastError);
        return hr;
    }
    DWORD alias = MD_ROUTE_ACTION_ALIAS;
    METADATA_RECORD action{MD_ROUTE_ACTION, METADATA_INHERIT, IIS_MD_UT_SERVER, DWORD_METADATA, sizeof alias,
                           reinterpret_cast<BYTE *>(&alias), 0};
    hr = m_metabase->SetData(m_domainKey, Wide(domain).c_str(), &action);
    if (FAILED(hr)) {
        m_lastError = Format("Setting %s RouteAction data Failed! Error: %d (%#x)\n", domain.c_str(), hr,
                             static_cast<unsigned>(hr));
        Log(m_lastError);
        return hr;
    }
    return S_OK;
}

// A new key gets both data fields; an existing alias key has them written again.
HRESULT CPageConfigAdvanced::AddMetabaseKey(const std::string &domain)
{
    HRESULT hr = m_metabase->AddKey(m_domainKey, Wide(domain).c_str());
    if (hr == kAlreadyExists) {
        Log(Format("%s already exists. \n", domain.c_str()));
        // A domain of the SMTP service's own is left as it is.
        return IsAliasDomain(domain) ? SetAliasKeyData(domain) : S_OK;
    }
    if (FAILED(hr)) {
        m_lastError = Format("%s AddKey failed! Error: %d (%#x)\n", domain.c_str(), hr, static_cast<unsigned>(hr));
        Log(m_lastError);
        return hr;
    }
    return SetAliasKeyData(domain);
}

// RenameKey names both keys relative to m_domainKey. When the target already exists, the old key
// is deleted even if the target is a domain of the service's own, which keeps its data.
HRESULT CPageConfigAdvanced::RenameMetabaseKey(const std::string &oldDomain, const std::string &newDomain)
{
    Log(Format("Renaming %s to %s", oldDomain.c_str(), newDomain.c_str()));
    HRESULT hr = m_metabase->RenameKey(m_domainKey, Wide(oldDomain).c_str(), Wide(newDomain).c_str());
    if (hr == kPathNotFound) {
        Log(Format("%s was not found. Key will be added.", oldDomain.c_str()));
        return AddMetabaseKey(newDomain);
    }
    if (hr == kAlreadyExists) {
        Log(Format("%s already exists. \n", newDomain.c_str()));
        if (IsAliasDomain(newDomain)) {
            hr = SetAliasKeyData(newDomain);
            if (FAILED(hr))
                return hr;
        }
        return DeleteMetabaseKey(oldDomain);
    }
    if (FAILED(hr)) {
        m_lastError = Format("RenameKey %s failed! Error: %d (%#x)\n", oldDomain.c_str(), hr, static_cast<unsigned>(hr));
        Log(m_lastError);
        return hr;
    }
    Log(Format("Successfully renamed %s to %s", oldDomain.c_str(), newDomain.c_str()));
    return S_OK;
}

// Any failure of GetData, including a value longer than the buffer, gives "", which
// DeleteMetabaseKey treats as no default domain.
std::string CPageConfigAdvanced::DefaultSmtpDomain()
{
    char16_t buffer[kDefaultDomainBuffer / sizeof(char16_t)] = {};
    DWORD required = 0;
    METADATA_RECORD record{MD_DEFAULT_DOMAIN, METADATA_INHERIT, IIS_MD_UT_SERVER, STRING_METADATA,
                           kDefaultDomainBuffer, reinterpret_cast<BYTE *>(buffer), 0};
    HRESULT hr = m_metabase->GetData(METADATA_MASTER_ROOT_HANDLE, u"/LM/SmtpSvc", &record, &required);
    buffer[std::size(buffer) - 1] = u'\0';
    return SUCCEEDED(hr) ? velt::charset::Utf16ToUtf8(buffer) : std::string();
}

HRESULT CPageConfigAdvanced::DeleteMetabaseKey(const std::string &domain)
{
    std::string defaultDomain = DefaultSmtpDomain();
    // The service's default domain is never deleted, compared without regard to case; the call
    // still reports success.
    if (!defaultDomain.empty() && SameDomain(defaultDomain, domain)) {
        m_message = Format("%s is the same as the defualtDomain thus we avoid to delete it", domain.c_str());
        Log(m_message);
        return S_OK;
    }
    Log(Format("Deleting %s", domain.c_str()));
    HRESULT hr = m_metabase->DeleteKey(m_domainKey, Wide(domain).c_str());
    if (hr == kPathNotFound) {
        Log(Format("Attention: %s does not exist. It could had been already deleted manually. \n", domain.c_str()));
        return S_OK;
    }
    if (FAILED(hr)) {
        m_lastError = Format("Delete %s failed! Error: %d (%#x)\n", domain.c_str(), hr, static_cast<unsigned>(hr));
        Log(m_lastError);
        return hr;
    }
    Log(Format("%s key successfully deleted ", domain.c_str()));
    return S_OK;
}

// m_domainKey is cleared even when CloseKey fails, so the repeated calls from UpdateSmtpService,
// RevertSmtpService and ReleaseMetabase close each key at most once.
void CPageConfigAdvanced::CloseMetabaseKey()
{
    if (!m_metabase || !m_domainKey)
        return;
    Log("Closing Key.");
    HRESULT hr = m_metabase->CloseKey(m_domainKey);
    if (FAILED(hr))
        Log(Format("Unable to close key! Error: %d (%#x)\n", hr, static_cast<unsigned>(hr)));
    m_domainKey = 0;
}

void CPageConfigAdvanced::ReleaseMetabase()
{
    if (!m_metabase)
        return;
    CloseMetabaseKey();
    // Writes the store's data before the object goes; afterwards m_metabase is null, so
    // RestoreSavedStore and the next apply open a new object.
    m_metabase->SaveData();
    m_releaseResult = m_metabase->Release();
    m_metabase = nullptr;
    Log("COM Released");
}

/*
 * UpdateDomain - the old domain's key follows the new domain. Domains are
 * names without regard to case everywhere here: a change of case only is
 * no change, since a rename to the same key would end in deleting it.
 */
HRESULT CPageConfigAdvanced::UpdateDomain(const std::string &oldDomain, const std::string &newDomain)
{
    // E.g. "Fax.Example.com" to "fax.example.com" is no change: a rename to the same key would end
    // in DeleteMetabaseKey removing it.
    if (SameDomain(oldDomain, newDomain)) {
        Log("No changes in the domain name.");
        return S_OK;
    }
    // Without forAddressSpaces, the bare words "fax" and "sms" also count as built-in, and
    // built-in domains have no key to change.
    bool oldDefault = IsDefaultDomain(oldDomain), newDefault = IsDefaultDomain(newDomain);
    HRESULT hr = S_OK;
    if (!oldDefault && !newDefault) {
        Log(Format("Renaming %s key", oldDomain.c_str()));
        // An old domain that is not an alias (the service's own, or one whose route action could
        // not be read) keeps its key, and the new domain gets a key of its own.
        hr = IsAliasDomain(oldDomain) ? RenameMetabaseKey(oldDomain, newDomain) : AddMetabaseKey(newDomain);
    } else if (oldDefault && !newDefault) {
        Log("Adding Key");
        hr = AddMetabaseKey(newDomain);
    } else if (!oldDefault && newDefault) {
        Log("Deleting Key");
        // E.g. going back from "fax.example.com" to the built-in domain deletes its key only when
        // it is an alias.
        if (IsAliasDomain(oldDomain))
            hr = DeleteMetabaseKey(oldDomain);
        else
            Log(Format("%s will not be deleted as it is not an alias domain", oldDomain.c_str()));
    } else {
        Log("Nothing to do: both are built-in domains.");
    }
    if (SUCCEEDED(hr))
        Log("Key successfully updated");
    return hr;
}

// A failed fax update stops before the SMS domain; a failed SMS update leaves the fax change in
// the store, and UpdateSmtpService then restores the backup taken before either.
HRESULT CPageConfigAdvanced::UpdateBothDomains()
{
    Log("Updating FAX domain:");
    HRESULT hr = UpdateDomain(m_faxLoaded, m_faxDomain);
    if (FAILED(hr))
        return hr;
    Log("Updating SMS domain:");
    hr = UpdateDomain(m_smsLoaded, m_smsDomain);
    if (SUCCEEDED(hr))
        Log("Both Domains updated successfully.");
    return hr;
}
