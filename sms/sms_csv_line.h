// sms_csv_line.h - one line of the SMS CSV logs ("smsin", "smsout") and the
// part count of an SMS text.
//
// Line: "date","time","sender","recipient","status","message","details"
// with every field between double quotes, a double quote inside a field
// doubled and CR and LF turned into blanks, so every line stays one CSV
// record. The message is cut to 800 characters. A null field is written as
// an empty pair of quotes. A line longer than `maxLength` (the CSV log's
// line length) is made to fit by cutting its longest fields, so it keeps
// every quote and comma; no cut splits a surrogate pair or a doubled quote.
#pragma once

#include "platform/core/localtime.h"
#include "platform/log/loglib.h"

#include <string>

std::u16string SmsCsvLine(const SYSTEMTIME &now, const char16_t *sender, const char16_t *recipient,
                          const char *status, const char16_t *message, const char *details,
                          size_t maxLength = velt::log::kMaxMessage);

// SmsPartCount - parts of a text of `length` characters at `partLength`
// characters per part; a part length of 0 or less counts as 160.
long SmsPartCount(long length, long partLength);
