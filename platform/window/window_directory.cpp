// window_directory.cpp - the per-process window lists under the machine root.
#include "platform/window/window_directory.h"
#include "platform/files/lock_probe.h"

#include "platform/unicode/utf8.h"
#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/security/peer_credentials.h"
#include "platform/security/private_files.h"
#include "platform/files/replace_file.h"
#include "platform/window/broadcast.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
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
    int socketFd = -1;  // where broadcasts of other processes arrive (a receiver thread reads it)
};

Published &P()
{
    static auto *p = new Published;  // used until the process ends
    return *p;
}

std::string Folder()
{
    std::string dir = velt::platform::MachineRoot() + "/windows";
    velt::platform::MakePrivateFolder(dir);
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

// Broadcast datagrams: "<name in UTF-8>\n<wParam>\n<lParam>", at most
// kDatagramMax bytes; anything else is dropped.
constexpr size_t kDatagramMax = 1024;

std::string SocketPath(const std::string &folder, const std::string &pid) { return folder + "/" + pid + ".sock"; }

bool SocketAddress(const std::string &path, sockaddr_un &addr)
{
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Receive - the receiver thread: each datagram becomes a post to this
// process's top-level windows under this process's number of the name.
void Receive(int fd)
{
    char buf[kDatagramMax + 1];
    for (;;) {
        bool dropped = false;
        ssize_t n = velt::platform::ReceiveFromAllowedSender(fd, buf, kDatagramMax, "window message", &dropped);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        if (dropped)
            continue;  // sent by another user: logged, never posted
        std::string text(buf, static_cast<size_t>(n));
        size_t a = text.find('\n'), b = a == std::string::npos ? a : text.find('\n', a + 1);
        if (b == std::string::npos || a == 0)
            continue;
        std::u16string name = velt::charset::Utf8ToUtf16(text.substr(0, a));
        UINT msg = RegisterWindowMessageW(name.c_str());
        if (msg == 0)
            continue;
        WPARAM w = static_cast<WPARAM>(std::strtoull(text.c_str() + a + 1, nullptr, 10));
        LPARAM l = static_cast<LPARAM>(std::strtoll(text.c_str() + b + 1, nullptr, 10));
        PostToOwnTopLevelWindows(msg, w, l);
    }
}

// StartReceiver - under P().lock, once per process: bind this process's
// socket and start the thread that reads it (it lives as long as the
// process). Failure only means other processes cannot reach this one.
void StartReceiver(Published &p)
{
    std::string path = SocketPath(Folder(), std::to_string(::getpid()));
    sockaddr_un addr;
    if (!SocketAddress(path, addr))
        return;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (!velt::platform::EnableSenderCredentials(fd)) {
        ::close(fd);  // without the sender, no message could be trusted
        return;
    }
    ::unlink(path.c_str());  // left by an ended process with the same id
    // The socket file's mode is ours, not the umask's: only the owner (and
    // root) may send; the sender is checked on each message all the same.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), S_IRWXU) != 0) {
        ::close(fd);
        return;
    }
    p.socketFd = fd;
    std::thread(Receive, fd).detach();
}

// WriteList - under P().lock: replace this process's file with its windows.
bool WriteList(Published &p)
{
    if (p.lockFd < 0 || p.pid != ::getpid()) {
        /*
         * The file appears under its name already locked: it is made and
         * locked under a name readers skip, then renamed into place. A reader
         * that met it unlocked would take it for one left by a dead process
         * and remove it, and this process would stay unlisted.
         */
        p.path = Folder() + "/" + std::to_string(::getpid());
        std::string fresh = p.path + ".new";
        int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, velt::platform::kPrivateFileMode);
        if (fd < 0)
            return false;
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &fl) != 0 || ::rename(fresh.c_str(), p.path.c_str()) != 0) {
            ::unlink(fresh.c_str());
            ::close(fd);
            return false;
        }
        p.lockFd = fd;
        p.pid = ::getpid();
        StartReceiver(p);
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
bool IsLive(const std::string &path) { return velt::platform::FileLockHeld(path); }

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
            ::unlink(SocketPath(folder, name).c_str());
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

void SendBroadcastToOtherProcesses(const std::u16string &name, WPARAM wParam, LPARAM lParam)
{
    std::string text = velt::charset::Utf16ToUtf8(name) + "\n" + std::to_string(wParam) + "\n" +
                       std::to_string(static_cast<long long>(lParam));
    if (text.size() > kDatagramMax)
        return;
    std::string folder = Folder();
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    std::string self = std::to_string(::getpid());
    while (fd >= 0) {
        struct dirent *de = ::readdir(dir);
        if (!de)
            break;
        std::string pid = de->d_name;
        if (pid.empty() || pid == self || pid.find_first_not_of("0123456789") != std::string::npos ||
            !IsLive(folder + "/" + pid))
            continue;
        sockaddr_un addr;
        if (SocketAddress(SocketPath(folder, pid), addr))
            ::sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    }
    if (fd >= 0)
        ::close(fd);
    ::closedir(dir);
}
