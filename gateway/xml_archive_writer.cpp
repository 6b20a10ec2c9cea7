// xml_archive_writer.cpp - the SMS archive record.
#include "gateway/xml_archive_writer.h"

#include "gateway/xml_archive_file.h"
#include "gateway/xml_archive_log.h"
#include "gateway/xml_archive_text.h"
#include "helpers/logging_handler.h"
#include "platform/core/format.h"
#include "platform/files/text_convert.h"
#include "platform/misc/system_misc.h"

#include <mutex>

namespace {

const char16_t kDeclaration[] = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char16_t kOpen[] = u"<cached_data>";
const char16_t kClose[] = u"</cached_data>";
const char16_t kItemClose[] = u"</item>";
const char kDashes[] = "------------------------------------------------------------";
constexpr DWORD kHostNameSize = 512;

std::mutex &SourcesLock() { static std::mutex m; return m; }
XmlArchiveSources &Sources() { static XmlArchiveSources s; return s; }

XmlArchiveSources CurrentSources()
{
    std::lock_guard<std::mutex> g(SourcesLock());
    return Sources();
}

// Log - the process's archive log, made here when the program made none.
DWORD *Log()
{
    if (!GetXmlArchiverLogger()) {
        static CXmlArchiverLog fallback;
        (void)fallback;
    }
    CXmlArchiverLog *log = GetXmlArchiverLogger();
    return log ? log->Handle() : nullptr;
}

// NewId - a new UUID in its text form; false (logged) when none can be made.
bool NewId(const XmlArchiveSources &sources, std::u16string &id)
{
    UUID uuid{};
    RPC_STATUS made = sources.createUuid ? sources.createUuid(&uuid) : UuidCreate(&uuid);
    RPC_WSTR text = nullptr;
    if (made != RPC_S_OK || UuidToStringW(&uuid, &text) != RPC_S_OK || !text) {
        LogErrorA(Log(), "XmlArchive: failed to create a unique record name [%ld]", static_cast<long>(made));
        return false;
    }
    id = text;
    RpcStringFreeW(&text);
    return true;
}

std::u16string ProcessDate(const XmlArchiveSources &sources)
{
    SYSTEMTIME st{};
    if (sources.localTime)
        sources.localTime(&st);
    else
        GetLocalTime(&st);
    char date[64];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d %02d:%02d:%02d", st.wDay, st.wMonth, st.wYear, st.wHour,
                  st.wMinute, st.wSecond);
    return velt::platform::Utf16FromUtf8(date);
}

std::u16string HostName(const XmlArchiveSources &sources)
{
    if (sources.hostName)
        return sources.hostName();
    char16_t name[kHostNameSize + 1] = {};
    DWORD size = kHostNameSize;
    if (!GetComputerNameExW(ComputerNameNetBIOS, name, &size))
        return std::u16string();
    return name;
}

// Element - "\t<name>" value "</name>".
std::u16string Element(const char16_t *name, const std::u16string &value)
{
    return std::u16string(u"\t<") + name + u">" + value + u"</" + name + u">";
}

std::u16string Number(LONG value) { return velt::platform::Utf16FromUtf8(std::to_string(value)); }

// WriteSms - the lines of an SMS record, each field logged before it is
// written; false when a write failed.
bool WriteSms(XmlArchiveFile &file, const SmsArchiveRecord &r, bool inbound, const std::u16string &id,
              const XmlArchiveSources &sources)
{
    DWORD *log = Log();
    const char16_t *sender = inbound ? r.inboundSender : r.outboundSender;
    const char16_t *recipients = inbound ? r.inboundRecipients : r.outboundRecipients;
    bool ok = file.Line(kDeclaration) && file.Line(kOpen) &&
              file.Line(std::u16string(u"<item type=\"sms\" direction=\"") + (inbound ? u"IN" : u"OUT") +
                        u"\" version=\"1\">");
    LogInfoW(log, u"Writing: id: %s", id.c_str());
    ok = ok && file.Line(Element(u"id", XmlArchivePlain(id.c_str())));
    LogInfoA(log, "Writing: process_date:");
    ok = ok && file.Line(Element(u"process_date", ProcessDate(sources)));
    std::u16string host = HostName(sources);
    LogInfoW(log, u"Writing: host_name: %s", host.c_str());
    ok = ok && file.Line(Element(u"host_name", XmlArchiveCdata(host.c_str())));
    LogInfoA(log, "Writing: status_code: %ld", static_cast<long>(r.statusCode));
    ok = ok && file.Line(Element(u"status_code", Number(r.statusCode)));
    LogInfoW(log, u"Writing: information: %s", r.info ? r.info : u"");
    ok = ok && file.Line(Element(u"info", XmlArchiveCdata(r.info)));
    LogInfoW(log, u"Writing: sender: %s", sender ? sender : u"");
    ok = ok && file.Line(Element(u"sender", XmlArchivePlain(sender)));
    LogInfoW(log, u"Writing: recipients: %s", recipients ? recipients : u"");
    ok = ok && file.Line(Element(u"recipients", XmlArchivePlain(recipients)));
    if (!inbound) {
        LogInfoA(log, "Writing: submission_type: %ld", static_cast<long>(r.submissionType));
        ok = ok && file.Line(Element(u"submission_type", Number(r.submissionType)));
        LogInfoW(log, u"Writing: wsapi: %s", r.wsapiJobId ? r.wsapiJobId : u"");
        ok = ok && file.Line(Element(u"wsapi_jobid", XmlArchivePlain(r.wsapiJobId)));
    }
    LogInfoA(log, "Writing: total_characters: %ld", static_cast<long>(r.totalCharacters));
    ok = ok && file.Line(Element(u"total_characters", Number(r.totalCharacters)));
    LogInfoA(log, "Writing: total_messages: %ld", static_cast<long>(r.totalMessages));
    ok = ok && file.Line(Element(u"total_messages", Number(r.totalMessages)));
    LogInfoW(log, u"Writing: message_text: %s", r.messageText ? r.messageText : u"");
    ok = ok && file.Line(Element(u"message_text", XmlArchiveCdata(r.messageText)));
    // The SMS item ends with a bare LF, as the archiving service reads it.
    return ok && file.Raw(std::u16string(kItemClose) + u"\n") && file.Line(kClose);
}

}  // namespace

void SetXmlArchiveSources(XmlArchiveSources sources)
{
    std::lock_guard<std::mutex> g(SourcesLock());
    Sources() = std::move(sources);
}

void ArchiveSMS(const SmsArchiveRecord *record, int direction)
{
    DWORD *log = Log();
    LogInfoA(log, "%s", kDashes);
    LogInfoA(log, "Writing SMS XML Archive.");
    if (!record) {
        LogErrorA(log, "ArchiveSMS: no record");
        return;
    }
    XmlArchiveSources sources = CurrentSources();
    std::string folder;
    std::u16string id;
    if (!XmlArchiveCacheFolder(folder) || !NewId(sources, id))
        return;
    XmlArchiveFile file;
    if (!file.Create(folder, id))
        return;
    if (!WriteSms(file, *record, direction == kArchiveInbound, id, sources)) {
        file.Abandon();
        return;
    }
    if (file.Commit())
        LogInfoA(log, "%s", kDashes);
}
