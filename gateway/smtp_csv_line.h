// smtp_csv_line.h - the lines of the SMTP CSV logs ("smtpin", "smtpout").
//
// One line per comma-separated recipient (an empty recipients text is one
// empty recipient; a text ending in a comma ends with an empty one; each
// recipient is cut at 1023 characters):
//   YYYY-MM-DD,hh-mm-ss, subject, sender, recipient[,status]
// Each field is trimmed, its double quotes become single quotes, and a field
// holding a comma is put in double quotes; the status (direction 0 only)
// follows its comma without a blank. Characters below 32 become blanks.
#pragma once

#include "platform/core/localtime.h"

#include <string>
#include <vector>

// SmtpCsvLines - the lines for one mail; `status` null for the "smtpout"
// direction. A null recipients text gives no line.
std::vector<std::u16string> SmtpCsvLines(const SYSTEMTIME &now, const char16_t *subject, const char16_t *sender,
                                         const char16_t *recipients, const char16_t *status);
