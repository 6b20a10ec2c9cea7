// db_error.h - DbError, what the database records and connections throw.
//
// A record operation or a connection that fails turns the COM failure into
// its own message ("Unable to save public contact record in PUBLICCONTACTS
// table\t80004005") and throws it as a DbError, which owns the text and keeps
// the HRESULT. Callers catch it, log what() with their operation's name in
// front, and go on. (A plain character string thrown from a record's buffer
// would dangle while the stack unwinds; this type carries its own copy.)
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/core/wintypes.h"

class DbError : public std::exception {
public:
    DbError(HRESULT hr, std::string text) : hr_(hr), text_(std::move(text)) {}
    // Error - the HRESULT of the failure.
    HRESULT Error() const noexcept { return hr_; }
    const char *what() const noexcept override { return text_.c_str(); }

private:
    HRESULT hr_;
    std::string text_;
};

// ThrowDbError - formats the message and throws it. The format holds exactly
// one conversion, %08lx, for the HRESULT (a literal percent sign as %%).
[[noreturn]] void ThrowDbError(const std::string &format, HRESULT hr);

// EscapePercent - text with every percent sign doubled, for use in a format.
std::string EscapePercent(std::string_view text);
