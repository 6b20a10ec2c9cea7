// service_log.h - the service log ("zqmta") of the process.
//
// The application opens the service log in its constructor and keeps its
// handle in ServiceLogHandle() until the process ends; the service core
// writes to it at the three levels below. Before the log is open, and after
// it is closed, the writes do nothing.
#pragma once

#include "platform/core/wintypes.h"

// ServiceLogHandle - the process-wide handle of the service log (0: none).
DWORD &ServiceLogHandle();

// OpenServiceLog - open the log ("zqmta", locking 1, limit 0x500000) when
// it is not open yet; CloseServiceLog - close it and clear the handle.
void OpenServiceLog();
void CloseServiceLog();

void ServiceLogInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ServiceLogWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ServiceLogError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// SayDone - one line for the person who typed the command: "zqmta: " and
// the text on standard output, the text at information level in the service
// log. SayFailed - the same on standard error, at error level: for a verb or
// a start that failed.
void SayDone(const char *format, ...) __attribute__((format(printf, 1, 2)));
void SayFailed(const char *format, ...) __attribute__((format(printf, 1, 2)));
