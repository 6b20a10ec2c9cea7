// mail_head.h - the sender of a mail read from a bounded head of its file,
// for an answer to a mail that is refused before (or instead of) being
// parsed whole: too long, or refused by the MIME reader.
#pragma once

#include <string>

// kMaxMailHead - how much of a mail is read to find its sender.
inline constexpr size_t kMaxMailHead = 64 * 1024;

// AnswerAddressOfHead - the one address an answer may go to (address_checks.h
// AnswerAddress) from the "Sender" field of the header, else its "From"
// field, read from at most the first kMaxMailHead bytes of `head` (the
// header ends at the first empty line; folded lines are joined). "" when
// neither gives one.
std::u16string AnswerAddressOfHead(const std::string &head);

// ReadMailHead - at most kMaxMailHead bytes from the start of the mail file
// at `path` (opened as shared_file.h opens a file of a shared folder); ""
// when it cannot be read.
std::string ReadMailHead(const std::string &path);
