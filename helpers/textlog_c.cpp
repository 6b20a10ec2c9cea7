// textlog_c.cpp - the appending text log.
#include "helpers/textlog_c.h"

#include "helpers/hlp_c.h"
#include "platform/unicode/utf8.h"
#include "platform/core/format.h"
#include "platform/core/paths.h"
#include "platform/files/fileapi.h"

#include <cstring>
#include <string>

namespace velthlps {

namespace {

constexpr char kPathPrefix[] = "path://";
constexpr size_t kMaxLine = 2047;

}  // namespace

textlog_c::textlog_c() : open_(FALSE)
{
    path_[0] = 0;
    line_[0] = 0;
}

textlog_c::~textlog_c() { reset(); }

bool textlog_c::open(const char *name, bool deleteFirst, bool pathFlag)
{
    (void)pathFlag;
    if (open_ || !name)
        return open_ != FALSE;

    /*
     * The file: a given path, or "lt<name>.txt" beside the program. A path
     * that does not fit leaves the log closed.
     */
    std::string path;
    if (std::strncmp(name, kPathPrefix, sizeof kPathPrefix - 1) == 0)
        path = name + sizeof kPathPrefix - 1;
    else
        path = velt::platform::ProgramFolder() + "/lt" + name + ".txt";
    if (path.empty() || path.size() >= sizeof path_)
        return false;
    std::memcpy(path_, path.c_str(), path.size() + 1);
    if (deleteFirst)
        DeleteFileA(path_);
    open_ = TRUE;
    return true;
}

bool textlog_c::writeformatted(const char *format, va_list args)
{
    if (!open_ || !format)
        return false;

    /*
     * Date, time, " - ", the text; all of it cut to 2047 characters.
     */
    char date[64] = "", time[64] = "";
    hlp_c::getdateformatA(date, sizeof date, nullptr, false);
    hlp_c::gettimeformatA(time, sizeof time, nullptr);
    std::string line = std::string(date) + " " + time + " - " + velt::platform::VFormatString(format, args);
    line.resize(velt::charset::Utf8CutLength(line, kMaxLine));
    std::memcpy(line_, line.c_str(), line.size() + 1);

    /*
     * Append the line (one write with its CR LF) and close the file again.
     */
    if (!file_.openexA(path_, true, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL))
        return false;
    bool ok = file_.writeline(line.c_str()) == static_cast<int>(line.size());
    file_.close();
    return ok;
}

bool textlog_c::writeformatted(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    bool ok = writeformatted(format, args);
    va_end(args);
    return ok;
}

void textlog_c::reset()
{
    if (!open_)
        return;
    path_[0] = 0;
    line_[0] = 0;
    open_ = FALSE;
}

}  // namespace velthlps
