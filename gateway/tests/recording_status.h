// recording_status.h - a status interface for tests that keeps the lines
// written to the status log (formatted, in order).
#pragma once

#include "service/status_interface.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

struct RecordingStatus : CStatusInterface {
    std::vector<std::string> lines;
    void Log(const char *format, ...) override
    {
        char buf[1024];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        Keep(buf);
    }
    // Keep - store one formatted line; a rig shared between threads locks here.
    virtual void Keep(const char *line) { lines.emplace_back(line); }
};
