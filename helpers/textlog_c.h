// textlog_c.h - velthlps::textlog_c, a plain appending text log (the
// status log).
//
// open names the file once: "path://<path>" gives that path, any other
// name the file "lt<name>.txt" in the program's folder. Each
// writeformatted appends one line "<short date> <time> - <text>" (the
// platform's date and time pictures), cut to 2047 characters at a
// character boundary and ended by CR LF; the file is opened for appending
// (created when missing), the line written in one write and the file closed
// again for every line, so other readers always see whole lines and nothing
// is held open. Nothing is written before open.
//
// No lock of its own: the one user (the status interface) holds its lock
// around every call.
#pragma once

#include "helpers/textfile_c.h"
#include "platform/core/wintypes.h"

#include <cstdarg>

namespace velthlps {

class textlog_c {
public:
    textlog_c();
    ~textlog_c();
    textlog_c(const textlog_c &) = delete;
    textlog_c &operator=(const textlog_c &) = delete;

    // open - set the file (see above) unless the log is open already or the
    // name is null; with deleteFirst an existing file is deleted first.
    // pathFlag is accepted for the callers' sake (files go beside the
    // program either way). Returns whether the log is open.
    bool open(const char *name, bool deleteFirst, bool pathFlag);
    // writeformatted - append one formatted line (platform printf rules).
    // False when the log is closed, the format is null or the write failed.
    bool writeformatted(const char *format, va_list args);
    bool writeformatted(const char *format, ...);
    // getobject - this log (the status interface hands it out).
    textlog_c *getobject() { return this; }
    // reset - close the log: path, line and open flag cleared.
    void reset();
    // getline - the last line written (without CR LF). isopen - the flag.
    const char *getline() const { return line_; }
    bool isopen() const { return open_ != FALSE; }

private:
    char path_[4096];   // the file ("path://" paths may be long)
    char line_[2048];   // the last line: at most 2047 characters
    BOOL open_;
    textfile_c file_;   // open only while a line is appended
};

}  // namespace velthlps
