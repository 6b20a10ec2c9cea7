// xml_archive_writer.cpp - the SMS archive record.
#include "gateway/xml_archive_writer.h"

#include "gateway/xml_archive_file.h"
#include "gateway/xml_archive_parts.h"
#include "gateway/xml_archive_text.h"
#include "helpers/logging_handler.h"

namespace {

// WriteSms - the lines of an SMS record, each field logged before it is
// written; false when a write failed.
bool WriteSms(XmlArchiveFile &file, const SmsArchiveRecord &r, bool inbound, const std::u16string &id,
              const XmlArchiveSources &sources)
{
    // The log pointer is fetched once and used for every field line below.
    DWORD *log = XmlArchiveLog();
    // Only the pair for the chosen direction is written; the other pair of the record is ignored.
    const char16_t *sender = inbound ? r.inboundSender : r.outboundSender;
    const char16_t *recipients = inbound ? r.inboundRecipients : r.outboundRecipients;
    // Because each write is chained with &&, the first failed write stops all later writes, though
    // the remaining fields are still logged.
    bool ok = file.Line(kXmlArchiveDeclaration) && file.Line(kXmlArchiveOpen) &&
              file.Line(std::u16string(u"<item type=\"sms\" direction=\"") + (inbound ? u"IN" : u"OUT") +
                        u"\" version=\"1\">");
    LogInfoW(log, u"Writing: id: %s", id.c_str());
    // The id is the new record's UUID text, escaped like any plain value.
    ok = ok && file.Line(XmlArchiveElement(u"id", XmlArchivePlain(id.c_str())));
    LogInfoA(log, "Writing: process_date:");
    ok = ok && file.Line(XmlArchiveElement(u"process_date", XmlArchiveProcessDate(sources)));
    // The host name is read once into a local string so that the logged text and the written text
    // are the same.
    std::u16string host = XmlArchiveHostName(sources);
    LogInfoW(log, u"Writing: host_name: %s", host.c_str());
    // The host name goes into CDATA, so its characters need no entity escaping.
    ok = ok && file.Line(XmlArchiveElement(u"host_name", XmlArchiveCdata(host.c_str())));
    LogInfoA(log, "Writing: status_code: %ld", static_cast<long>(r.statusCode));
    ok = ok && file.Line(XmlArchiveElement(u"status_code", XmlArchiveNumber(r.statusCode)));
    // A null info is logged as an empty string; the writer itself turns it into an empty CDATA
    // section.
    LogInfoW(log, u"Writing: information: %s", r.info ? r.info : u"");
    ok = ok && file.Line(XmlArchiveElement(u"info", XmlArchiveCdata(r.info)));
    LogInfoW(log, u"Writing: sender: %s", sender ? sender : u"");
    ok = ok && file.Line(XmlArchiveElement(u"sender", XmlArchivePlain(sender)));
    LogInfoW(log, u"Writing: recipients: %s", recipients ? recipients : u"");
    ok = ok && file.Line(XmlArchiveElement(u"recipients", XmlArchivePlain(recipients)));
    // Outbound records alone carry the submission type and the job id, placed between the
    // recipients and the totals.
    if (!inbound) {
        LogInfoA(log, "Writing: submission_type: %ld", static_cast<long>(r.submissionType));
        ok = ok && file.Line(XmlArchiveElement(u"submission_type", XmlArchiveNumber(r.submissionType)));
        LogInfoW(log, u"Writing: wsapi: %s", r.wsapiJobId ? r.wsapiJobId : u"");
        ok = ok && file.Line(XmlArchiveElement(u"wsapi_jobid", XmlArchivePlain(r.wsapiJobId)));
    }
    LogInfoA(log, "Writing: total_characters: %ld", static_cast<long>(r.totalCharacters));
    ok = ok && file.Line(XmlArchiveElement(u"total_characters", XmlArchiveNumber(r.totalCharacters)));
    LogInfoA(log, "Writing: total_messages: %ld", static_cast<long>(r.totalMessages));
    ok = ok && file.Line(XmlArchiveElement(u"total_messages", XmlArchiveNumber(r.totalMessages)));
    // The message text goes into CDATA, so a "]]>" inside it is split over two sections rather
    // than ending the element.
    LogInfoW(log, u"Writing: message_text: %s", r.messageText ? r.messageText : u"");
    ok = ok && file.Line(XmlArchiveElement(u"message_text", XmlArchiveCdata(r.messageText)));
    // The SMS item ends with a bare LF, as the archiving service reads it.
    return ok && file.Raw(std::u16string(kXmlArchiveItemClose) + u"\n") && file.Line(kXmlArchiveClose);
}

}  // namespace

void ArchiveSMS(const SmsArchiveRecord *record, int direction)
{
    DWORD *log = XmlArchiveLog();
    LogInfoA(log, "%s", kXmlArchiveDashes);
    LogInfoA(log, "Writing SMS XML Archive.");
    // A null record is logged and returns before any folder, id or file is made.
    if (!record) {
        LogErrorA(log, "ArchiveSMS: no record");
        return;
    }
    // The sources are taken once, so the id, the process date and the host name of one record come
    // from the same set.
    XmlArchiveSources sources = XmlArchiveCurrentSources();
    std::string folder;
    std::u16string id;
    // Either failure returns with no file made; the caller gets no result.
    if (!XmlArchiveCacheFolder(folder) || !XmlArchiveNewId(sources, id))
        return;
    XmlArchiveFile file;
    if (!file.Create(folder, id))
        return;
    // Only a direction equal to kArchiveInbound (1) is inbound; 0, 2 or -1 all write an OUT
    // record.
    if (!WriteSms(file, *record, direction == kArchiveInbound, id, sources)) {
        // A failed write abandons the temporary file, so no partial record is left for the
        // archiving service.
        file.Abandon();
        return;
    }
    // The closing dashes are logged only when the commit succeeds.
    if (file.Commit())
        LogInfoA(log, "%s", kXmlArchiveDashes);
}
