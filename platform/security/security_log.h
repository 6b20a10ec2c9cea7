// security_log.h - warnings about access: a file tightened, a peer refused.
//
// SecurityWarning writes one warning line to the log of the running program
// (<program folder>/logs/<program name>.csv, the file the service log of
// zqmta also writes to) and to stderr, so that an administrator sees it
// whether or not the program keeps a log. It never fails and never throws;
// any thread may call it.
#pragma once

// SecurityWarning - printf-style (platform rules, format.h), one line.
void SecurityWarning(const char *format, ...);
