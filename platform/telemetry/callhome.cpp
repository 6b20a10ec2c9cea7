// callhome.cpp - the telemetry library kept under the machine root.
#include "platform/telemetry/callhome.h"

#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/security/private_files.h"
#include "platform/core/text_lines.h"
#include "platform/files/replace_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace callhome {

namespace {

// Folder is called before every access to a file in the folder, so the counters, values and lock
// files are only opened after MakePrivateFolder has been asked for the folder.
std::string Folder()
{
    std::string dir = velt::platform::MachineRoot() + "/telemetry";
    velt::platform::MakePrivateFolder(dir);
    return dir;
}

// OneLine - a stored value never spans lines.
std::string OneLine(std::string text)
{
    // CR and LF each become one space, so "line\r\nvalue" becomes "line  value" with two spaces.
    // Without this, a value could break the one-line "name=value" format that ParseKeyValueLines
    // reads back.
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Writes one "name=value\n" line per entry, in the map's name order. Only values are flattened; an
// empty map gives empty text.
std::string FormatLines(const std::map<std::string, std::string> &items)
{
    std::string text;
    for (const auto &[name, value] : items)
        text += name + "=" + OneLine(value) + "\n";
    return text;
}

// FileLock - the machine-wide lock around the counter file's read-modify-write.
class FileLock {
public:
    // Opens the lock file, creating it with the private mode, then blocks on an exclusive flock.
    // The wait is retried when a signal interrupts it. If the open fails, fd_ stays negative and
    // ok() is false.
    explicit FileLock(const std::string &path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, velt::platform::kPrivateFileMode))
    {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

// Null and empty names are dropped, and a repeat is found by linear search. counters_ therefore
// keeps declaration order without duplicates.
void CallItemsInitializer::InitCounter(const char *name)
{
    if (!name || !*name)
        return;
    if (std::find(counters_.begin(), counters_.end(), name) == counters_.end())
        counters_.emplace_back(name);
}

// Stores the value as decimal text (7 becomes "7") and takes the name off removed_. A Set after a
// Reset in the same holder wins, so a name is in at most one of the two lists.
void CallItemsHolder::Set(const char *name, LONGLONG value)
{
    if (!name || !*name)
        return;
    items_[name] = std::to_string(value);
    removed_.erase(std::remove(removed_.begin(), removed_.end(), name), removed_.end());
}

void CallItemsHolder::Set(const char *name, const char *text)
{
    if (!name || !*name)
        return;
    // A null text is kept as an empty value, present but empty. Only Reset makes a name absent.
    items_[name] = text ? text : "";
    removed_.erase(std::remove(removed_.begin(), removed_.end(), name), removed_.end());
}

void CallItemsHolder::Reset(const char *name, int flag)
{
    // Only flag 1 acts; any other flag leaves the holder unchanged.
    if (!name || !*name || flag != 1)
        return;
    items_.erase(name);
    if (std::find(removed_.begin(), removed_.end(), name) == removed_.end())
        removed_.emplace_back(name);
}

std::string CallItemsHolder::Get(const std::string &name) const
{
    auto it = items_.find(name);
    // Returns an empty string for a missing name; Has tells an empty value from a missing one.
    return it == items_.end() ? std::string() : it->second;
}

HRESULT CCallHome::InitMaster(const CallItemsInitializer &init, CollectCallback collect,
                              NotificationCallback notify, void *user)
{
    // Both callbacks are required. A repeat call replaces the counters, callbacks and user, but
    // keeps the values already merged into values_.
    if (!collect || !notify)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    counters_ = init.Counters();
    collect_ = collect;
    notify_ = notify;
    user_ = user;
    initialized_ = true;
    return S_OK;
}

HRESULT CCallHome::SetValues(const CallItemsHolder &holder)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!initialized_)
        return S_FALSE;
    // A holder's removals are applied before its items. Since a name is in only one of a holder's
    // lists, this order only matters between holders.
    for (const auto &name : holder.Removed())
        values_.erase(name);
    for (const auto &[name, value] : holder.Items())
        values_[name] = value;
    return S_OK;
}

HRESULT CCallHome::IncreaseCounter(const char *name, LONGLONG by)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!initialized_)
            return S_FALSE;
        // The name is checked against the declared list under the in-process lock. The file work
        // below runs without lock_, so other calls are not held up by disk access.
        if (!name || std::find(counters_.begin(), counters_.end(), name) == counters_.end())
            return E_INVALIDARG;
    }

    /*
     * Read, add and replace under the machine-wide lock, so that increments
     * made by several processes at once all count.
     */
    std::string dir = Folder();
    // Each FileLock opens its own descriptor, so threads of one process also wait for each other
    // here, not just separate processes. The lock lasts until this function returns.
    FileLock fileLock(dir + "/lock");
    if (!fileLock.ok())
        return HRESULT_FROM_WIN32(SetLastErrorFromErrno());
    std::string text;
    velt::platform::ReadWholeFile(dir + "/counters", text);  // missing: no counts yet
    auto items = velt::platform::ParseKeyValueLines(text);
    // A missing or non-numeric entry reads as 0, so a first increase by 3 stores "name=3". Every
    // other parsed line is written back unchanged.
    LONGLONG current = std::strtoll(items[name].c_str(), nullptr, 10);
    items[name] = std::to_string(current + by);
    if (!velt::platform::ReplaceFileContents(dir + "/counters", FormatLines(items), velt::platform::kPrivateFileMode))
        return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}

HRESULT CCallHome::SendReport()
{
    CollectCallback collect;
    void *user;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!initialized_)
            return S_FALSE;
        // The callback and user are copied under the lock and then called unlocked, which is what
        // lets the callback call SetValues.
        collect = collect_;
        user = user_;
    }
    CallItemsHolder collected;
    collect(collected, user);  // outside the lock: it may call back into us

    std::map<std::string, std::string> report;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Works on a snapshot of values_; the collected removals and items are applied over it, so
        // collected values win for the same name. The merge is not stored back into values_, so
        // each report starts again from the SetValues values.
        report = values_;
    }
    for (const auto &name : collected.Removed())
        report.erase(name);
    for (const auto &[name, value] : collected.Items())
        report[name] = value;
    if (!velt::platform::ReplaceFileContents(Folder() + "/values", FormatLines(report), velt::platform::kPrivateFileMode))
        return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}

HRESULT CCallHome::Deliver(const CallNotification &notification)
{
    NotificationCallback notify;
    void *user;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!initialized_)
            return S_FALSE;
        notify = notify_;
        user = user_;
    }
    notify(notification, user);
    return S_OK;
}

void CCallHome::Uninit()
{
    // The last report is sent while the object is still initialised; before InitMaster it returns
    // S_FALSE and writes nothing. The counters file on disk is kept.
    SendReport();
    std::lock_guard<std::mutex> guard(lock_);
    initialized_ = false;
    collect_ = nullptr;
    notify_ = nullptr;
    user_ = nullptr;
    counters_.clear();
    values_.clear();
}

std::map<std::string, LONGLONG> CCallHome::ReadCounters()
{
    std::string text;
    // A missing file gives an empty map, and a value that is not a number reads as 0.
    velt::platform::ReadWholeFile(Folder() + "/counters", text);
    std::map<std::string, LONGLONG> out;
    for (const auto &[name, value] : velt::platform::ParseKeyValueLines(text))
        out[name] = std::strtoll(value.c_str(), nullptr, 10);
    return out;
}

std::map<std::string, std::string> CCallHome::ReadValues()
{
    std::string text;
    velt::platform::ReadWholeFile(Folder() + "/values", text);
    return velt::platform::ParseKeyValueLines(text);
}

CCallHome &TheCallHome()
{
    // A function-local static, built on first call with thread-safe initialisation.
    static CCallHome instance;
    return instance;
}

}  // namespace callhome
