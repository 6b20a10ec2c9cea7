// loglib.cpp - leveled logs: handles, init formats, CSV lines.
#include "platform/log/loglib.h"

#include "platform/unicode/utf8.h"
#include "platform/core/format.h"
#include "platform/kernel/wait.h"
#include "platform/log/log_file.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velt::log {

namespace {

// Log - one open handle: its file (shared with other handles of the same
// name), its source and its level.
struct Log {
    std::shared_ptr<LogFile> file;
    std::string source;
    int maxLevel;
};

// The open handles and files. Leaked on purpose: threads may still log while
// the process exits, after static destructors have run.
struct Registry {
    std::mutex lock;
    std::map<DWORD, Log> logs;
    std::map<std::string, std::weak_ptr<LogFile>> files;  // by file name
    DWORD next = 1;
};

// LogRegistry - the registry of open logs and files of the process.
Registry &LogRegistry()
{
    static auto *r = new Registry;
    return *r;
}

// Fields - what an init format gave.
struct Fields {
    std::string source;
    std::string csvName;
    int level = 3;
    unsigned limit = 0;
};

// Text - a text value of the narrow or wide form as UTF-8.
std::string Text(bool wide, va_list &values)
{
    if (wide) {
        const char16_t *w = va_arg(values, const char16_t *);
        return w ? velt::charset::Utf16ToUtf8(w) : std::string();
    }
    const char *a = va_arg(values, const char *);
    return a ? a : "";
}

// ParseInit - read the field names of the init format and take their
// values from `values` in order. False for an unknown field.
bool ParseInit(const std::string &format, bool wide, va_list args, Fields *out)
{
    va_list values;
    va_copy(values, args);
    bool ok = true;
    size_t pos = 0;
    while (pos <= format.size()) {
        size_t end = format.find(';', pos);
        if (end == std::string::npos)
            end = format.size();
        std::string field = format.substr(pos, end - pos);
        for (char &c : field)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (field == "%source")
            out->source = Text(wide, values);
        else if (field == "%csvlogname")
            out->csvName = Text(wide, values);
        else if (field == "%productregistry")
            (void)Text(wide, values);
        else if (field == "%locking")
            (void)va_arg(values, int);
        else if (field == "%loglevel")
            out->level = va_arg(values, int);
        else if (field == "%csvlimit")
            out->limit = va_arg(values, unsigned);
        else if (!field.empty()) {
            ok = false;
            break;
        }
        pos = end + 1;
    }
    va_end(values);
    if (out->csvName.empty())
        out->csvName = out->source;
    return ok && !out->csvName.empty();
}

void Open(DWORD *handle, const std::string &format, bool wide, va_list values)
{
    if (!handle)
        return;
    *handle = 0;
    Fields f;
    if (!ParseInit(format, wide, values, &f))
        return;
    std::string fileName = LogFileName(f.csvName, ".csv");
    std::lock_guard<std::mutex> hold(LogRegistry().lock);
    std::shared_ptr<LogFile> file = LogRegistry().files[fileName].lock();
    if (!file) {
        file = std::make_shared<LogFile>(fileName, "Date,Time,Level,Thread,Source,Message", f.limit);
        LogRegistry().files[fileName] = file;
    }
    DWORD h = LogRegistry().next++;
    if (LogRegistry().next == 0)
        LogRegistry().next = 1;
    LogRegistry().logs[h] = Log{file, f.source, f.level};
    *handle = h;
}

const char *LevelName(int level)
{
    switch (level) {
    case 0: return "Error";
    case 1: return "Warning";
    case 2: return "Info";
    default: return "Debug";
    }
}

// Quoted - the message as one CSV field: in double quotes, quotes doubled,
// control characters (line ends included) as blanks.
std::string Quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += "\"\"";
        else if (static_cast<unsigned char>(c) < 32 || c == 127)
            out += ' ';
        else
            out += c;
    }
    out += '"';
    return out;
}

void Write(DWORD handle, int level, const std::string &message)
{
    if (!handle)
        return;
    Log log;
    {
        std::lock_guard<std::mutex> hold(LogRegistry().lock);
        auto it = LogRegistry().logs.find(handle);
        if (it == LogRegistry().logs.end())
            return;
        log = it->second;
    }
    if (level > log.maxLevel)
        return;

    /*
     * Date and local time with milliseconds, taken once for the line.
     */
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d,%02d:%02d:%02d.%03d,%s,%u,", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, LevelName(level),
                  static_cast<unsigned>(GetCurrentThreadId()));
    log.file->Append(stamp + Quoted(log.source) + "," + Quoted(message));
}

}  // namespace

std::string LogFilePath(DWORD handle)
{
    std::lock_guard<std::mutex> hold(LogRegistry().lock);
    auto it = LogRegistry().logs.find(handle);
    return it == LogRegistry().logs.end() ? std::string() : it->second.file->Path();
}

}  // namespace velt::log

void LogLibOpenA(DWORD *handle, const char *initFormat, ...)
{
    va_list values;
    va_start(values, initFormat);
    velt::log::Open(handle, initFormat ? initFormat : "", false, values);
    va_end(values);
}

void LogLibOpenVW(DWORD *handle, const char16_t *initFormat, va_list values)
{
    velt::log::Open(handle, initFormat ? velt::charset::Utf16ToUtf8(initFormat) : std::string(), true, values);
}

void LogLibClose(DWORD handle)
{
    std::lock_guard<std::mutex> hold(velt::log::LogRegistry().lock);
    velt::log::LogRegistry().logs.erase(handle);
}

void LogLibWriteVA(DWORD handle, int level, int level2, int reserved1, int reserved2, const char *format,
                   va_list args)
{
    (void)level2;
    (void)reserved1;
    (void)reserved2;
    if (!handle || !format)
        return;
    std::string text = velt::platform::VFormatString(format, args);
    text.resize(velt::charset::Utf8CutLength(text, velt::log::kMaxMessage));
    velt::log::Write(handle, level, text);
}

void LogLibWriteVW(DWORD handle, int level, int level2, int reserved1, int reserved2,
                   const char16_t *format, va_list args)
{
    (void)level2;
    (void)reserved1;
    (void)reserved2;
    if (!handle || !format)
        return;
    std::u16string text = velt::platform::VFormatString(format, args);
    text.resize(velt::charset::Utf16CutLength(text, velt::log::kMaxMessage));
    velt::log::Write(handle, level, velt::charset::Utf16ToUtf8(text));
}
