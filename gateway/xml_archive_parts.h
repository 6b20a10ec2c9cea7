// xml_archive_parts.h - what every archive record shares: the log, the
// record's UUID, the process date, the host name and the element lines.
#pragma once

#include "gateway/xml_archive_writer.h"

#include <string>

// XmlArchiveLog - the archive log's handle (made on first use when the
// program made no logger).
DWORD *XmlArchiveLog();

// XmlArchiveCurrentSources - the sources in force (SetXmlArchiveSources).
XmlArchiveSources XmlArchiveCurrentSources();

// XmlArchiveNewId - a new UUID in its text form; false (logged) when none
// can be made.
bool XmlArchiveNewId(const XmlArchiveSources &sources, std::u16string &id);

// XmlArchiveProcessDate - "dd/mm/yyyy hh:mm:ss", local time.
std::u16string XmlArchiveProcessDate(const XmlArchiveSources &sources);

// XmlArchiveHostName - the NetBIOS computer name ("" when unknown).
std::u16string XmlArchiveHostName(const XmlArchiveSources &sources);

// XmlArchiveElement - `indent` tabs, "<name>", the value as given (already
// escaped or wrapped), "</name>".
std::u16string XmlArchiveElement(const char16_t *name, const std::u16string &value, int indent = 1);

// XmlArchiveNumber - a number as "%ld" writes it.
std::u16string XmlArchiveNumber(LONG value);

// The fixed lines of every record.
extern const char16_t kXmlArchiveDeclaration[];
extern const char16_t kXmlArchiveOpen[];
extern const char16_t kXmlArchiveClose[];
extern const char16_t kXmlArchiveItemClose[];
extern const char kXmlArchiveDashes[];
