// io_faults.h - a failing disk for tests: fsync, close, write, read,
// unlink and rename that fail (or write little) for one file or folder that
// a test names.
//
// A disk that fails to flush, a network file system whose close reports a
// lost write, or a write that stalls cannot be had on this machine. This
// header defines fsync, close and write for the whole test program: each
// passes every call to the system's own, except a call on a descriptor of
// the path that a test armed with FailIo, which fails with EIO (fsync,
// close: the descriptor is closed all the same; read) or, for write, writes
// at most one byte, and nothing at all once `writeLimit` bytes were
// written (or, given an errno, fails with it then, as a full disk does).
// unlink and rename (of the armed path as the source), and their *at forms
// (unlinkat, renameat, renameat2: the entry the folder descriptor and the
// name reach), fail with EPERM, as on a file the system will not let go;
// so does mkdirat of the armed path (MakeFolder). Armed with FilesIn, the calls on
// a descriptor of any file directly inside a folder, or on its name, fail so.
// Include this header in one test file of a test program that needs it; a
// second file of the same program that arms faults defines
// VELT_IO_FAULTS_ARMING_ONLY before including it (FailIo alone, the calls
// defined by the first).
#pragma once

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velt::testing::io_faults {

enum class Call { Fsync, Close, Write, Read, Unlink, Rename, MakeFolder };

inline std::mutex g_lock;
inline std::atomic<bool> g_armed{false};
inline unsigned g_calls = 0;  // a bit per armed Call
inline unsigned Bit(Call call) { return 1u << static_cast<unsigned>(call); }
inline std::string g_path;
inline size_t g_writeLimit = 0;
inline size_t g_written = 0;
inline int g_writeErrno = 0;
inline bool g_filesIn = false;   // g_path is a folder: the files directly inside it

// Hits - is this call on the armed path? (Only asked once armed.)
inline bool Hits(Call call, int fd)
{
    char link[PATH_MAX];
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    if (n <= 0)
        return false;
    std::lock_guard<std::mutex> hold(g_lock);
    if (!(g_calls & Bit(call)))
        return false;
    std::string target(link, static_cast<size_t>(n));
    if (!g_filesIn)
        return target == g_path;
    return target.size() > g_path.size() + 1 && target.compare(0, g_path.size(), g_path) == 0 &&
           target[g_path.size()] == '/' && target.find('/', g_path.size() + 1) == std::string::npos;
}

// HitsPath - is this call on the armed path (or, armed with FilesIn, on a
// file directly inside the armed folder), named by its path?
inline bool HitsPath(Call call, const char *path)
{
    if (!path)
        return false;
    std::error_code ec;
    const std::string named = std::filesystem::weakly_canonical(path, ec).string();
    std::lock_guard<std::mutex> hold(g_lock);
    if (!(g_calls & Bit(call)) || ec)
        return false;
    if (!g_filesIn)
        return named == g_path;
    return named.size() > g_path.size() + 1 && named.compare(0, g_path.size(), g_path) == 0 &&
           named[g_path.size()] == '/' && named.find('/', g_path.size() + 1) == std::string::npos;
}

// HitsAt - is this call on the armed path, named by a folder's descriptor
// and a name in it (the *at calls of the file layer)?
inline bool HitsAt(Call call, int dirfd, const char *name)
{
    if (!name)
        return false;
    if (name[0] == '/' || dirfd == AT_FDCWD)
        return HitsPath(call, name);
    char link[PATH_MAX];
    std::string proc = "/proc/self/fd/" + std::to_string(dirfd);
    ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    if (n <= 0)
        return false;
    std::string full = std::string(link, static_cast<size_t>(n)) + "/" + name;
    return HitsPath(call, full.c_str());
}

template <typename F>
F Next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace velt::testing::io_faults

namespace velt::testing {

// FilesIn - the files directly inside a folder, as the target of FailIo.
struct FilesIn {
    std::filesystem::path folder;
};

// FailIo - make `call` (or each of `calls`) fail on `path` (a file or a
// folder, which must exist), or on the descriptors of every file in a
// folder (FilesIn), until the returned guard goes; for Call::Write, writes
// stop after `writeLimit` bytes (SIZE_MAX: never), then write nothing or,
// with `writeErrno`, fail with it.
class FailIo {
public:
    FailIo(io_faults::Call call, const std::filesystem::path &path, size_t writeLimit = SIZE_MAX)
        : FailIo({call}, path, writeLimit)
    {
    }
    FailIo(std::initializer_list<io_faults::Call> calls, const std::filesystem::path &path,
           size_t writeLimit = SIZE_MAX)
    {
        Arm(calls, path, false, writeLimit, 0);
    }
    FailIo(io_faults::Call call, const FilesIn &files, size_t writeLimit = SIZE_MAX, int writeErrno = 0)
    {
        Arm({call}, files.folder, true, writeLimit, writeErrno);
    }
    ~FailIo() { io_faults::g_armed = false; }
    FailIo(const FailIo &) = delete;
    FailIo &operator=(const FailIo &) = delete;

private:
    static void Arm(std::initializer_list<io_faults::Call> calls, const std::filesystem::path &path, bool filesIn,
                    size_t writeLimit, int writeErrno)
    {
        std::lock_guard<std::mutex> hold(io_faults::g_lock);
        io_faults::g_calls = 0;
        for (io_faults::Call call : calls)
            io_faults::g_calls |= io_faults::Bit(call);
        io_faults::g_path = std::filesystem::canonical(path).string();
        io_faults::g_filesIn = filesIn;
        io_faults::g_writeLimit = writeLimit;
        io_faults::g_writeErrno = writeErrno;
        io_faults::g_written = 0;
        io_faults::g_armed = true;
    }
};

}  // namespace velt::testing

#ifndef VELT_IO_FAULTS_ARMING_ONLY
extern "C" int fsync(int fd)
{
    using namespace velt::testing::io_faults;
    static auto next = Next<int (*)(int)>("fsync");
    if (g_armed && Hits(Call::Fsync, fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd);
}

extern "C" int close(int fd)
{
    using namespace velt::testing::io_faults;
    static auto next = Next<int (*)(int)>("close");
    bool fail = g_armed && Hits(Call::Close, fd);
    int r = next(fd);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return r;
}

extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    using namespace velt::testing::io_faults;
    static auto next = Next<ssize_t (*)(int, const void *, size_t)>("write");
    if (g_armed && size > 0 && Hits(Call::Write, fd)) {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_written >= g_writeLimit) {
            if (g_writeErrno == 0)
                return 0;  // a stalled device: nothing written, no error
            errno = g_writeErrno;
            return -1;
        }
        ssize_t n = next(fd, data, 1);
        if (n > 0)
            g_written += static_cast<size_t>(n);
        return n;
    }
    return next(fd, data, size);
}

extern "C" ssize_t read(int fd, void *data, size_t size)
{
    using namespace velt::testing::io_faults;
    static auto next = Next<ssize_t (*)(int, void *, size_t)>("read");
    if (g_armed && Hits(Call::Read, fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd, data, size);
}

extern "C" int unlink(const char *path)
{
    using namespace velt::testing::io_faults;
    static auto next = Next<int (*)(const char *)>("unlink");
    if (g_armed && HitsPath(Call::Unlink, path)) {
        errno = EPERM;
        return -1;
    }
    return next(path);
}

extern "C" int rename(const char *from, const char *to)
{
    using namespace velt::testing::io_faults;
    static auto next = Next<int (*)(const char *, const char *)>("rename");
    if (g_armed && HitsPath(Call::Rename, from)) {
        errno = EPERM;
        return -1;
    }
    return next(from, to);
}
// The same for the *at calls the file layer makes (on the entry a folder's
// descriptor and a name reach).
extern "C" int unlinkat(int dirfd, const char *path, int flags)
{
    using namespace velt::testing::io_faults;
    static auto next = Next<int (*)(int, const char *, int)>("unlinkat");
    if (g_armed && HitsAt(Call::Unlink, dirfd, path)) {
        errno = EPERM;
        return -1;
    }
    return next(dirfd, path, flags);
}

extern "C" int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    using namespace velt::testing::io_faults;
    static auto next = Next<int (*)(int, const char *, int, const char *)>("renameat");
    if (g_armed && HitsAt(Call::Rename, fromDir, from)) {
        errno = EPERM;
        return -1;
    }
    return next(fromDir, from, toDir, to);
}

extern "C" int mkdirat(int dirfd, const char *path, mode_t mode)
{
    using namespace velt::testing::io_faults;
    static auto next = Next<int (*)(int, const char *, mode_t)>("mkdirat");
    if (g_armed && HitsAt(Call::MakeFolder, dirfd, path)) {
        errno = EPERM;
        return -1;
    }
    return next(dirfd, path, mode);
}

extern "C" int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
    using namespace velt::testing::io_faults;
    static auto next = Next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    if (g_armed && HitsAt(Call::Rename, fromDir, from)) {
        errno = EPERM;
        return -1;
    }
    return next(fromDir, from, toDir, to, flags);
}
#endif  // VELT_IO_FAULTS_ARMING_ONLY
