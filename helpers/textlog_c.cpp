// textlog_c.cpp - the appending text log.
#include "helpers/textlog_c.h"

#include "helpers/hlp_c.h"
#include "platform/charset/utf8.h"
#include "platform/core/format.h"
#include "platform/core/paths.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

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
        ::unlink(path_);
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
     * Append the line in one write and close the file again.
     */
    line += "\r\n";
    int fd = ::open(path_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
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
