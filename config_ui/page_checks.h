// page_checks.h - the checks the gateway and POP3 pages make before the
// user may leave them, and the address rule other pages share.
//
// IsValidHostName: the text holds at least one letter or digit (without
// regard to case) and none of / \ ? : " < > | anywhere in the text as typed.
// CheckPort: a port outside 1..65535 offers `defaultPort` (string 312, Yes
// sets it into the edit, No refuses); then a port the user edited that
// differs from the default asks once for confirmation (string 313; No
// refuses, Yes clears the edit's modified flag). A refusal puts the focus
// on the port edit. `port` is the page's member, written back on Yes.
#pragma once

#include "platform/ui/dialog.h"

#include <string>

bool IsValidHostName(const std::string &text);
// HasOneInnerAt - `text` holds exactly one "@", neither its first nor its
// last character (callers trim first, each as its check says).
bool HasOneInnerAt(const std::string &text);
bool CheckPort(CDialog *page, int portId, int &port, int defaultPort);
// FormatString - string resource `id` formatted with one argument.
std::string FormatString(UINT id, const std::string &argument);
std::string FormatString(UINT id, int argument);
