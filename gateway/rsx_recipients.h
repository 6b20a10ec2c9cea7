// rsx_recipients.h - the recipient rules of the e-mail-to-job conversion:
// how an address list from a mail becomes entries, how an entry is sorted
// into the fax or the SMS job, and how its alias becomes a recipient record.
//
// Every function here is pure text work on its arguments (the phone-number
// test comes from the gateway utilities); none throws on bad input, and each
// bounds its work by the length of its input. CRSxMessage calls them in the
// order of its AddRecipients and GetRecipients.
#pragma once

#include "platform/jobfile/fax_frmt_message.h"
#include "service/utilities_interface.h"

#include <string>
#include <string_view>
#include <vector>

// The two characters put in front of a decoded address whose name is a
// phone number; the alias parser and the public-contacts lookup drop them.
inline constexpr char16_t kNumericNameMarker[] = u"\x7C\x01";

// RecipientRules - the settings the recipient rules read.
struct RecipientRules {
    std::u16string smsDomain;     // the SMS pseudo-domain (empty: never matches)
    std::u16string faxDomain;     // the fax pseudo-domain (empty: never matches)
    std::u16string separators;    // the field separators (empty: ".,")
    bool lotusNotes = false;      // "%" delimits the alias instead of "@"
    bool popMail = false;         // the mail came from the POP3 mailbox
    bool aliasAtServer = false;   // POP3 mail: the alias is the address's local part
};

// DecodeImceaAddress - an "IMCEA<type>-<encoded>@<domain>" address as
// "<decoded with @ made the first separator>@<type>", "+XX" decoded to its
// byte and a phone-number name marked; "" when the address is IMCEA but
// malformed; the address unchanged when it is not IMCEA.
std::string DecodeImceaAddress(std::string_view address, char separator, IUtilities &utilities);

// SplitRecipientEntries - the entries of a comma-separated recipients list:
// cut at "," only once the entry has shown an "@", never inside double
// quotes; an empty list gives one empty entry.
std::vector<std::u16string> SplitRecipientEntries(std::u16string_view list);

// RecipientKind - where an entry goes.
struct RecipientKind {
    bool sms = false;          // SMS job, else fax job
    bool genericDomain = false;  // the domain only begins with "sms" or "fax"
};

// ClassifyRecipient - sort an entry by its domain (see RecipientKind).
RecipientKind ClassifyRecipient(std::u16string_view entry, const RecipientRules &rules);

// RecipientAlias - the alias part of an entry (see the .cpp for the forms).
std::u16string RecipientAlias(std::u16string_view entry, const RecipientRules &rules);

// ParseAliasIntoRecord - zero `record`, then fill its text fields and fax
// number from the alias pieces; false when the alias holds no number.
bool ParseAliasIntoRecord(std::u16string_view alias, const RecipientRules &rules, IUtilities &utilities,
                          personalinfo_s &record);

// IsErrorsMailboxIn - whether the list names the mailbox "errors" (an
// "errors@" that starts an address, ignoring case).
bool IsErrorsMailboxIn(std::u16string_view list);

// TrimBlanks - text without blanks, tabs, CR and LF at both ends.
std::u16string TrimBlanks(std::u16string_view text);

// PriorityFromHeaders - the job priority (0 normal, 1 low, 2 high) from the
// raw "Importance" value (when not empty) or else the "x-Priority" value.
DWORD PriorityFromHeaders(std::string_view importance, std::string_view xPriority);
