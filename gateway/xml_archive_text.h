// xml_archive_text.h - values as the archive records hold them.
//
// Every value of an archive record must leave the record well-formed, so:
//   - characters XML 1.0 does not allow (controls other than tab, LF and
//     CR; U+FFFE, U+FFFF; a surrogate without its pair) are dropped;
//   - plain values have "&", "<" and ">" written as entities;
//   - CDATA values are wrapped in "<![CDATA[" ... "]]>", and a "]]>" inside
//     the value is split over two sections, so the reader gets it back.
// A null value gives "" in both forms; an empty one gives "" plain and an
// empty section as CDATA.
#pragma once

#include <string>

std::u16string XmlArchiveAllowedText(const char16_t *value);
std::u16string XmlArchivePlain(const char16_t *value);
std::u16string XmlArchiveCdata(const char16_t *value);
