// named_mutex.cpp - named mutexes over lock files under the machine root.
#include "platform/mutex/named_mutex.h"

#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/security/private_files.h"
#include "platform/files/lock_probe.h"
#include "platform/files/text_convert.h"
#include "platform/kernel/event.h"
#include "platform/kernel/thread_presence.h"
#include "platform/kernel/wait.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr off_t kOwnerByte = 0;
constexpr off_t kPresenceByte = 1;

bool SetLock(int fd, short type, off_t at)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool LockedElsewhere(int fd, off_t at) { return velt::platform::LockHeldElsewhere(fd, at, 1); }

class NamedMutex;
// The process's open named mutexes, by name (under the kernel lock).
std::map<std::string, NamedMutex *> &Open() { static auto *m = new std::map<std::string, NamedMutex *>; return *m; }

class NamedMutex : public MutexObject {
public:
    NamedMutex(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
    ~NamedMutex() override
    {
        {
            std::lock_guard<std::mutex> g(KernelLock());
            auto it = Open().find(name_);
            if (it != Open().end() && it->second == this)
                Open().erase(it);
        }
        close(fd_);  // drops the owner and presence locks
    }

    DWORD PollIntervalMs() const override { return kNamedMutexPollMs; }

    // Under the kernel lock: held here by tid or by an ended thread, or free
    // here and the file lock can be had.
    bool IsSignalled(DWORD tid) const override
    {
        if (Held())
            return MutexObject::IsSignalled(tid);
        if (!fileLocked_)
            fileLocked_ = SetLock(fd_, F_WRLCK, kOwnerByte);
        return fileLocked_;
    }

protected:
    void Freed() override
    {
        SetLock(fd_, F_UNLCK, kOwnerByte);
        fileLocked_ = false;
    }

private:
    const std::string name_;
    const int fd_;
    mutable bool fileLocked_ = false;  // we hold the owner byte, under the kernel lock
};

// LockFilePath - "<machine root>/mutex/<name>", unsafe bytes as %XX.
std::string LockFilePath(const std::string &name)
{
    std::string folder = velt::platform::MachineRoot() + "/mutex";
    velt::platform::MakePrivateFolder(folder);
    std::string file;
    for (unsigned char c : name) {
        if (isalnum(c) || c == '_' || c == '-' || c == '.') {
            file += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            file += buf;
        }
    }
    if (file.empty() || file[0] == '.')
        file = "%" + file;
    return folder + "/" + file.substr(0, 240);
}

HANDLE OpenNamed(const std::string &name, bool create, bool initialOwner)
{
    /*
     * One object per name in this process: another handle to it is one more
     * reference, and "already exists" is true.
     */
    {
        std::lock_guard<std::mutex> g(KernelLock());
        auto it = Open().find(name);
        if (it != Open().end()) {
            HANDLE h = DuplicateHandleRef(it->second);
            if (h) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return h;
            }
        }
    }
    std::string path = LockFilePath(name);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), velt::platform::kPrivateFileMode);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno));
        return nullptr;
    }
    bool existed = LockedElsewhere(fd, kPresenceByte);
    if (!create && !existed) {
        close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!SetLock(fd, F_RDLCK, kPresenceByte)) {
        DWORD e = Win32ErrorFromErrno(errno);
        close(fd);
        SetLastError(e);
        return nullptr;
    }
    auto *m = new NamedMutex(name, fd);
    HANDLE h;
    {
        std::lock_guard<std::mutex> g(KernelLock());
        auto it = Open().find(name);
        h = it != Open().end() ? DuplicateHandleRef(it->second) : nullptr;
        if (h) {
            // Another thread opened the name meanwhile: use its object.
            existed = true;
        } else {
            // (An entry whose object is being destroyed is replaced.)
            Open()[name] = m;
            h = MakeHandle(m);
            m = nullptr;
        }
    }
    delete m;
    if (initialOwner && !existed)
        WaitForSingleObject(h, 0);  // a mutex that existed is not taken, as on Windows
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

}  // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name)
{
    if (!name)
        return CreateMutexLocal(initialOwner);
    return OpenNamed(velt::platform::Utf8FromUtf16(name), true, initialOwner);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name)
{
    if (!name)
        return CreateMutexLocal(initialOwner);
    return OpenNamed(name, true, initialOwner);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return OpenNamed(velt::platform::Utf8FromUtf16(name), false, false);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return OpenNamed(name, false, false);
}
