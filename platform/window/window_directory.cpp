// window_directory.cpp - the per-process window lists under the machine root.
#include "platform/window/window_directory.h"

#include "platform/charset/utf8.h"
#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/files/replace_file.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Entry {
    bool enabled;
    std::string className;
    std::string title;
};

// Published - this process's listed windows, its file and the lock on it.
struct Published {
    std::mutex lock;
    std::map<uintptr_t, Entry> windows;
    std::string path;
    int lockFd = -1;  // OFD lock held on the file while the process lives
    pid_t pid = 0;    // the process that took the lock (a forked child must not reuse it)
};

Published &P()
{
    static auto *p = new Published;  // used until the process ends
    return *p;
}

std::string Folder()
{
    std::string dir = velt::platform::MachineRoot() + "/windows";
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

std::string Lower(std::string s)
{
    for (auto &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string OneField(std::string s)
{
    for (auto &c : s)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return s;
}

// WriteList - under P().lock: replace this process's file with its windows.
bool WriteList(Published &p)
{
    if (p.lockFd < 0 || p.pid != ::getpid()) {
        p.path = Folder() + "/" + std::to_string(::getpid());
        int fd = ::open(p.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
            ::close(fd);
            return false;
        }
        p.lockFd = fd;
        p.pid = ::getpid();
    }
    std::string text;
    for (const auto &[id, e] : p.windows)
        text += std::to_string(id) + "\t" + (e.enabled ? "1" : "0") + "\t" + OneField(e.className) + "\t" +
                OneField(e.title) + "\n";
    // The lock sits on the file's inode: rewrite in place (the list is short
    // and readers skip a line that is not whole).
    if (::ftruncate(p.lockFd, 0) != 0 || ::pwrite(p.lockFd, text.data(), text.size(), 0) !=
                                             static_cast<ssize_t>(text.size()))
        return false;
    return true;
}

// IsLive - does a process hold the lock on this window file?
bool IsLive(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

bool StartsWith(const std::string &text, const char *prefix)
{
    if (!prefix)
        return true;
    return Lower(text).rfind(Lower(prefix), 0) == 0;
}

}  // namespace

BOOL PublishTopLevelWindow(HWND hwnd)
{
    DWORD pid = 0;
    if (!IsWindow(hwnd) || GetParent(hwnd) || !GetWindowThreadProcessId(hwnd, &pid) ||
        pid != static_cast<DWORD>(::getpid())) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    char16_t buf[512];
    Entry e;
    e.enabled = IsWindowEnabled(hwnd) != 0;
    int n = GetWindowTextW(hwnd, buf, 512);
    e.title = velt::charset::Utf16ToUtf8(std::u16string_view(buf, static_cast<size_t>(n)));
    n = GetClassNameW(hwnd, buf, 512);
    e.className = velt::charset::Utf16ToUtf8(std::u16string_view(buf, static_cast<size_t>(n)));
    Published &p = P();
    std::lock_guard<std::mutex> guard(p.lock);
    p.windows[reinterpret_cast<uintptr_t>(hwnd)] = e;
    if (!WriteList(p)) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

void WithdrawTopLevelWindow(HWND hwnd)
{
    Published &p = P();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.windows.erase(reinterpret_cast<uintptr_t>(hwnd)) && p.pid == ::getpid())
        WriteList(p);
}

BOOL FindWindowInAnyProcess(LPCSTR titlePrefix, LPCSTR classPrefix, DWORD *processId)
{
    if (!titlePrefix && !classPrefix)
        return FALSE;
    std::string folder = Folder();
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return FALSE;
    BOOL found = FALSE;
    while (struct dirent *de = ::readdir(dir)) {
        std::string name = de->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string path = folder + "/" + name;
        if (!IsLive(path)) {
            ::unlink(path.c_str());  // left by a process that died
            continue;
        }
        std::string text;
        if (!velt::platform::ReadWholeFile(path, text, 1 << 20))
            continue;
        size_t pos = 0;
        while (!found && pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                break;  // a line being written
            std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1), t3 = line.find('\t', t2 + 1);
            if (t1 == std::string::npos || t2 == std::string::npos || t3 == std::string::npos)
                continue;
            bool enabled = line.substr(t1 + 1, t2 - t1 - 1) == "1";
            if (enabled && StartsWith(line.substr(t2 + 1, t3 - t2 - 1), classPrefix) &&
                StartsWith(line.substr(t3 + 1), titlePrefix)) {
                found = TRUE;
                if (processId)
                    *processId = static_cast<DWORD>(std::strtoul(name.c_str(), nullptr, 10));
            }
        }
        if (found)
            break;
    }
    ::closedir(dir);
    return found;
}
