// xml_archive_fax.cpp - the fax archive record and its attachment copies.
#include "gateway/xml_archive_fax.h"

#include "gateway/xml_archive_file.h"
#include "gateway/xml_archive_parts.h"
#include "gateway/xml_archive_text.h"
#include "helpers/logging_handler.h"
#include "helpers/system_layers.h"
#include "platform/core/lasterror.h"
#include "platform/files/text_convert.h"

#include <vector>

namespace {

using velt::platform::Utf16FromUtf8;
using velt::platform::Utf8FromUtf16;

// CopyName - "<id>_<file name of path>" with the extension replaced.
std::u16string CopyName(const std::u16string &id, const char16_t *path, const FaxArchiveRecord &r)
{
    // Takes the file name after the last slash or backslash and cuts it at its last dot, so path
    // "C:\in\scan.01.tif" with id "A1" and no alternative format gives "A1_scan.01.fax".
    std::u16string name(path);
    size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string::npos)
        name.erase(0, slash + 1);
    size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos)
        name.erase(dot);
    // Any alternativeFormatType other than the two TIFF values gives ".pdf".
    const char16_t *ext = u".fax";
    if (r.alternativeFormat)
        ext = r.alternativeFormatType == kFaxFormatTiffG4 ? u".tif4"
              : r.alternativeFormatType == kFaxFormatTiffG3 ? u".tif3"
                                                            : u".pdf";
    return id + u"_" + name + ext;
}

// RecordId - the record's id text, safe as part of a file name.
std::u16string RecordId(const FaxArchiveRecord &r, const std::u16string &uuid)
{
    // A null or empty idText falls back to the UUID; separators and control characters become "_",
    // so "a/b" gives "a_b".
    std::u16string id = r.idText && *r.idText ? r.idText : uuid;
    for (char16_t &c : id)
        if (c == u'/' || c == u'\\' || c < 0x20)
            c = u'_';
    // An id of only "." or ".." is replaced by the UUID as well.
    if (id == u"." || id == u"..")
        id = uuid;
    return id;
}

// Logs each element's name and value to the archive log, then writes its line; every method
// returns false once the file has failed a write.
class FaxWriter {
public:
    FaxWriter(XmlArchiveFile &file, DWORD *log) : file_(file), log_(log) {}

    // Indent 3 places the name and path elements inside an attachment element.
    bool Cdata(const char16_t *name, const char16_t *value, int indent = 1)
    {
        LogInfoW(log_, u"Writing: %s: %s", name, value ? value : u"");
        return file_.Line(XmlArchiveElement(name, XmlArchiveCdata(value), indent));
    }
    bool Plain(const char16_t *name, const char16_t *value)
    {
        LogInfoW(log_, u"Writing: %s: %s", name, value ? value : u"");
        return file_.Line(XmlArchiveElement(name, XmlArchivePlain(value)));
    }
    bool Number(const char16_t *name, LONG value)
    {
        LogInfoW(log_, u"Writing: %s: %ld", name, static_cast<long>(value));
        return file_.Line(XmlArchiveElement(name, XmlArchiveNumber(value)));
    }
    bool Line(const std::u16string &text) { return file_.Line(text); }

private:
    XmlArchiveFile &file_;
    DWORD *log_;
};

// CopyAttachments - copy each attachment into the folder; the copies'
// names and paths. False (logged) when a copy fails.
bool CopyAttachments(const FaxArchiveRecord &r, const std::u16string &id, const std::string &folder,
                     std::vector<std::u16string> &names, std::vector<std::u16string> &paths, DWORD *log)
{
    LogInfoA(log, "Alternative Format Enabled: %d", r.alternativeFormat ? 1 : 0);
    // Stops at attachCount, at the first null or empty path, or at once when there is no list; a
    // count of zero or less copies nothing.
    for (LONG i = 0; r.attachments && i < r.attachCount; ++i) {
        const char16_t *source = r.attachments[i];
        if (!source || !*source)
            break;
        std::u16string name = CopyName(id, source, r);
        std::u16string target = Utf16FromUtf8(folder) + name;
        // Both lists grow before the copy, so paths and names stay the same length, index for
        // index.
        paths.push_back(target);
        names.push_back(name);
        // The FALSE argument lets the copy overwrite a file of that name.
        if (!velthlps::CurrentSystemIO()->CopyFileW(source, target.c_str(), FALSE)) {
            LogErrorW(log, u"ArchiveFax: failed to copy attachment [%s] to [%s], err[%ld]", source, target.c_str(),
                      static_cast<long>(GetLastError()));
            // The failed target leaves the lists, so the caller's RemoveCopies deletes only
            // targets that were copied.
            paths.pop_back();
            names.pop_back();
            return false;
        }
    }
    return true;
}

bool WriteFax(FaxWriter &w, const FaxArchiveRecord &r, int direction, const std::u16string &id,
              const std::vector<std::u16string> &names, const std::vector<std::u16string> &paths,
              const XmlArchiveSources &sources)
{
    std::u16string host = XmlArchiveHostName(sources);
    // One && chain: the first write that fails stops the rest, and XmlArchiveFile refuses further
    // lines after a failure anyway.
    bool ok = w.Line(kXmlArchiveDeclaration) && w.Line(kXmlArchiveOpen) &&
              w.Line(std::u16string(u"<item type=\"fax\" direction=\"") + (direction == kArchiveInbound ? u"IN" : u"OUT") +
                     u"\" version=\"1\">") &&
              w.Plain(u"id", id.c_str()) && w.Line(XmlArchiveElement(u"process_date", XmlArchiveProcessDate(sources))) &&
              w.Cdata(u"host_name", host.c_str()) && w.Cdata(u"fax_name", r.faxName) &&
              w.Number(u"pages_transferred", r.pagesTransferred) && w.Number(u"attach_count", r.attachCount) &&
              w.Number(u"call_duration", r.callDuration) && w.Number(u"resolution", r.resolution) &&
              w.Number(u"speed", r.speed) && w.Number(u"line", r.line) && w.Number(u"line_type", r.lineType) &&
              w.Number(u"status_code", r.statusCode) && w.Cdata(u"info", r.info) && w.Line(u"\t<attachments>");
    // CopyAttachments fills names and paths together, so paths[i] exists for each i.
    for (size_t i = 0; ok && i < names.size(); ++i)
        ok = w.Line(u"\t\t<attachment>") && w.Cdata(u"name", names[i].c_str(), 3) &&
             w.Cdata(u"path", paths[i].c_str(), 3) && w.Line(u"\t\t</attachment>");
    ok = ok && w.Line(u"\t</attachments>");
    // Only direction 1 or 0 adds its own group; subject appears in both groups.
    if (ok && direction == kArchiveInbound)
        ok = w.Cdata(u"caller_csid", r.callerCsid) && w.Cdata(u"caller_fax_number", r.callerFaxNumber) &&
             w.Cdata(u"called_fax_number", r.calledFaxNumber) && w.Cdata(u"called_dtmf_did", r.calledDtmfDid) &&
             w.Cdata(u"routed_to", r.routedTo) && w.Number(u"routing_mechanism", r.routingMechanism) &&
             w.Cdata(u"routed_ocr_text", r.routedOcrText) && w.Cdata(u"subject", r.subject);
    if (ok && direction == kArchiveOutbound)
        ok = w.Cdata(u"called_csid", r.calledCsid) && w.Cdata(u"caller_email", r.callerEmail) &&
             w.Cdata(u"caller_name", r.callerName) && w.Cdata(u"called_name", r.calledName) &&
             w.Cdata(u"called_company", r.calledCompany) && w.Cdata(u"called_number", r.calledNumber) &&
             w.Cdata(u"full_subject", r.fullSubject) && w.Cdata(u"subject", r.subject) &&
             w.Number(u"submission_type", r.submissionType) && w.Number(u"attempts", r.attempts) &&
             w.Cdata(u"billing_code", r.billingCode) && w.Number(u"fax_pages", r.faxPages) &&
             w.Number(u"total_pages", r.totalPages) && w.Cdata(u"sender_clip", r.senderClip) &&
             w.Plain(u"wsapi_jobid", r.wsapiJobId);
    // The item and record closing lines are written only when everything before them was written.
    return ok && w.Line(kXmlArchiveItemClose) && w.Line(kXmlArchiveClose);
}

void RemoveCopies(const std::vector<std::u16string> &paths)
{
    // Delete results are not checked.
    for (const std::u16string &p : paths)
        velthlps::CurrentSystemIO()->DeleteFileW(p.c_str());
}

}  // namespace

void ArchiveFax(const FaxArchiveRecord *record, int direction)
{
    DWORD *log = XmlArchiveLog();
    LogInfoA(log, "%s", kXmlArchiveDashes);
    LogInfoA(log, "Writing FAX XML Archive.");
    LogInfoA(log, "Writing: direction: %s", direction == kArchiveInbound ? "IN" : "OUT");
    // The log header lines are written even when there is no record.
    if (!record) {
        LogErrorA(log, "ArchiveFax: no record");
        return;
    }
    XmlArchiveSources sources = XmlArchiveCurrentSources();
    std::string folder;
    std::u16string uuid;
    // The folder and UUID are obtained first, so a failure here leaves nothing copied or written.
    if (!XmlArchiveCacheFolder(folder) || !XmlArchiveNewId(sources, uuid))
        return;
    std::u16string id = RecordId(*record, uuid);
    std::vector<std::u16string> names, paths;
    // Copies are made before the record, so its attachment paths name files that exist; a failed
    // copy removes the earlier ones.
    if (!CopyAttachments(*record, id, folder, names, paths, log)) {
        RemoveCopies(paths);
        return;
    }
    XmlArchiveFile file;
    FaxWriter writer(file, log);
    // A failed create or write abandons the temporary file, which deletes it, and removes the
    // attachment copies.
    if (!file.Create(folder, uuid) || !WriteFax(writer, *record, direction, uuid, names, paths, sources)) {
        file.Abandon();
        RemoveCopies(paths);
        return;
    }
    // The closing dashes are logged only when the record was renamed to ".xml".
    if (file.Commit())
        LogInfoA(log, "%s", kXmlArchiveDashes);
}
