// template_filler.h - ".fbt" report templates and how they are filled.
//
// A template is UTF-8 text (a leading byte-order mark is skipped): header
// lines, an empty line, then the body.
//   Subject: <text>            the mail's subject (tags allowed)
//   Content-Type: text/html    an HTML body; without it the body is plain text
// Tags, in the subject and the body:
//   {{name}}                   the value of the field `name` (see
//                              NotificationFields); in an HTML template the
//                              value is HTML-escaped (& < > " ')
//   {{include name}}           the content of the file whose path is the
//                              value of `name`, inserted as it stands (it is
//                              text made from another template); a missing
//                              file inserts nothing, and so does an entry
//                              that is not a file this process made: a link,
//                              a FIFO, a file of two names or a file of
//                              another user is never read (the file may lie
//                              in a folder other accounts write to)
//   {{{{                       a literal "{{"
// An unknown field, an unclosed tag or a template or included file over
// kTemplateLimit bytes is an error, so a broken template is found when it is
// first used rather than mailed.
#pragma once

#include "platform/core/wintypes.h"

#include <map>
#include <string>

struct NotificationData;

namespace velt::notifications {

inline constexpr size_t kTemplateLimit = 1u << 20;
inline constexpr size_t kIncludeLimit = 4u << 20;

struct FilledTemplate {
    std::string subject;   // UTF-8
    std::string body;      // UTF-8
    bool html = false;
};

// NotificationFields - the tag names and their values for a record: the
// texts the report generator fills, the numbers as decimal text.
std::map<std::string, std::u16string> NotificationFields(const NotificationData &record);

// FillTemplate - fill `text` (a whole template) with `fields`; S_OK, or
// E_INVALIDARG for a broken template (see above) with `error` saying why.
HRESULT FillTemplate(const std::string &text, const std::map<std::string, std::u16string> &fields,
                     FilledTemplate &out, std::string &error);

}  // namespace velt::notifications
