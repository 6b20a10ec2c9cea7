// xml_archive_fax.h - the XML archive record of one fax, in the same cache
// folder and file format as the SMS records (xml_archive_writer.h).
//
// ArchiveFax writes the fax's elements and copies each attachment into the
// cache folder as "<id>_<attachment name>" with its extension replaced by
// ".fax" (or, with the alternative format, ".pdf", ".tif4" or ".tif3"),
// overwriting a copy of that name. The id is the record's id text, with
// path separators made "_", or the record's UUID when it has none. A copy
// that fails fails the record: the record is not written and the copies
// made for it are removed. Nothing in the service calls it; the archiving
// service reads what it writes.
#pragma once

#include "gateway/xml_archive_writer.h"

// Alternative formats of the attachment copies.
enum : LONG {
    kFaxFormatPdf = 0,
    kFaxFormatTiffG4 = 1,  // ".tif4"
    kFaxFormatTiffG3 = 2,  // ".tif3"
};

// FaxArchiveRecord - one fax. Texts are the caller's, null when not set.
struct FaxArchiveRecord {
    const char16_t *idText = nullptr;
    const char16_t *faxName = nullptr;
    LONG pagesTransferred = 0, attachCount = 0, callDuration = 0, resolution = 0, speed = 0, line = 0, lineType = 0,
         statusCode = 0;
    const char16_t *info = nullptr;
    // attachCount source paths at most; a null or empty path ends the list.
    const char16_t *const *attachments = nullptr;
    BOOL alternativeFormat = FALSE;
    LONG alternativeFormatType = kFaxFormatPdf;
    // Inbound (direction 1).
    const char16_t *callerCsid = nullptr, *callerFaxNumber = nullptr, *calledFaxNumber = nullptr,
                   *calledDtmfDid = nullptr, *routedTo = nullptr;
    LONG routingMechanism = 0;
    const char16_t *routedOcrText = nullptr;
    const char16_t *subject = nullptr;  // both directions
    // Outbound (direction 0).
    const char16_t *calledCsid = nullptr, *callerEmail = nullptr, *callerName = nullptr, *calledName = nullptr,
                   *calledCompany = nullptr, *calledNumber = nullptr, *fullSubject = nullptr;
    LONG submissionType = 0, attempts = 0;
    const char16_t *billingCode = nullptr;
    LONG faxPages = 0, totalPages = 0;
    const char16_t *senderClip = nullptr;
    const char16_t *wsapiJobId = nullptr;
};

// ArchiveFax - direction 1 "IN", 0 "OUT" (any other value is written as
// "OUT" with neither direction's group).
void ArchiveFax(const FaxArchiveRecord *record, int direction);
