// xml_archive_parts.cpp - the pieces every archive record shares.
#include "gateway/xml_archive_parts.h"

#include "gateway/xml_archive_log.h"
#include "helpers/logging_handler.h"
#include "platform/files/text_convert.h"
#include "platform/misc/system_misc.h"

#include <cstdio>
#include <mutex>

const char16_t kXmlArchiveDeclaration[] = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char16_t kXmlArchiveOpen[] = u"<cached_data>";
const char16_t kXmlArchiveClose[] = u"</cached_data>";
const char16_t kXmlArchiveItemClose[] = u"</item>";
const char kXmlArchiveDashes[] = "------------------------------------------------------------";

namespace {

constexpr DWORD kHostNameSize = 512;

// Function-local statics are built on first use, so setters and readers on any thread share one
// lock and one value.
std::mutex &SourcesLock() { static std::mutex m; return m; }
XmlArchiveSources &Sources() { static XmlArchiveSources s; return s; }

}  // namespace

void SetXmlArchiveSources(XmlArchiveSources sources)
{
    std::lock_guard<std::mutex> g(SourcesLock());
    Sources() = std::move(sources);
}

// Returns a copy made under the lock, so callers use it without holding the lock.
XmlArchiveSources XmlArchiveCurrentSources()
{
    std::lock_guard<std::mutex> g(SourcesLock());
    return Sources();
}

DWORD *XmlArchiveLog()
{
    // When no logger is registered, a process-lifetime fallback is made once; its constructor
    // registers it unless another instance got there first, so the read below finds whichever one
    // won.
    if (!GetXmlArchiverLogger()) {
        static CXmlArchiverLog fallback;
        (void)fallback;
    }
    CXmlArchiverLog *log = GetXmlArchiverLogger();
    return log ? log->Handle() : nullptr;
}

bool XmlArchiveNewId(const XmlArchiveSources &sources, std::u16string &id)
{
    UUID uuid{};
    // The sources' createUuid, when set, replaces UuidCreate.
    RPC_STATUS made = sources.createUuid ? sources.createUuid(&uuid) : UuidCreate(&uuid);
    RPC_WSTR text = nullptr;
    // Any status other than RPC_S_OK fails; the logged value is the creation status even when only
    // the conversion failed.
    if (made != RPC_S_OK || UuidToStringW(&uuid, &text) != RPC_S_OK || !text) {
        LogErrorA(XmlArchiveLog(), "XmlArchive: failed to create a unique record name [%ld]", static_cast<long>(made));
        return false;
    }
    // The text is copied before RpcStringFreeW releases it.
    id = text;
    RpcStringFreeW(&text);
    return true;
}

std::u16string XmlArchiveProcessDate(const XmlArchiveSources &sources)
{
    SYSTEMTIME st{};
    if (sources.localTime)
        sources.localTime(&st);
    else
        GetLocalTime(&st);
    char date[64];
    // Day comes first, then month, four-digit year and a 24-hour time, each field zero-padded.
    std::snprintf(date, sizeof date, "%02d/%02d/%04d %02d:%02d:%02d", st.wDay, st.wMonth, st.wYear, st.wHour,
                  st.wMinute, st.wSecond);
    return velt::platform::Utf16FromUtf8(date);
}

std::u16string XmlArchiveHostName(const XmlArchiveSources &sources)
{
    if (sources.hostName)
        return sources.hostName();
    // The buffer has one more element than the size passed and starts zeroed, so the name stays
    // terminated.
    char16_t name[kHostNameSize + 1] = {};
    DWORD size = kHostNameSize;
    if (!GetComputerNameExW(ComputerNameNetBIOS, name, &size))
        return std::u16string();
    return name;
}

std::u16string XmlArchiveElement(const char16_t *name, const std::u16string &value, int indent)
{
    // Name "id", value "7" and indent 2 give two tabs, then "<id>7</id>".
    return std::u16string(static_cast<size_t>(indent), u'\t') + u"<" + name + u">" + value + u"</" + name + u">";
}

std::u16string XmlArchiveNumber(LONG value) { return velt::platform::Utf16FromUtf8(std::to_string(value)); }
