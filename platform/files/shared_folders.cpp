// shared_folders.cpp - resolving paths below the shared folders from held
// descriptors, and the *at steps on them (see shared_folders.h).
#include "platform/files/shared_folders.h"

#include "platform/core/random_hex.h"
#include "platform/files/held_entries.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velt::platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxTreeDepth = 64;

// HeldFolder - one descriptor of a registered folder; closed when the last
// step that uses it is done (a folder made anew is held anew).
struct HeldFolder {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    ~HeldFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Registration - a shared folder: the names it is reached by (the path as
// configured and its canonical path, both as components) and its held
// descriptor.
struct Registration {
    std::vector<std::vector<std::string>> names;
    std::string canonical;
    std::shared_ptr<HeldFolder> held;
    bool handed = false;   // MarkHandedOver: what is made below it goes to its group
};

// The registrations, made on first use: files are reached from static
// initialisers of other modules too. Each registration is shared: a step
// keeps its own reference while unlocked, whatever is registered or
// forgotten meanwhile.
struct Registry {
    std::shared_mutex lock;
    std::vector<std::shared_ptr<Registration>> folders;
    // Serialises the look and the rename where the file system has no
    // RENAME_NOREPLACE.
    std::mutex renameLock;
};

Registry &TheRegistry()
{
    static Registry *registry = new Registry;   // never destroyed: used until the process ends
    return *registry;
}

// Components - `path` split at '/', empty and "." parts dropped; ".." kept
// as it is (it is never folded into the part before it: "staging/.." is not
// the folder above). A relative path is taken from the working folder.
std::vector<std::string> Components(const std::string &path)
{
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            full = std::string(cwd) + "/" + full;
    }
    std::vector<std::string> out;
    for (size_t start = 0; start <= full.size();) {
        size_t slash = full.find('/', start);
        if (slash == std::string::npos)
            slash = full.size();
        std::string part = full.substr(start, slash - start);
        if (!part.empty() && part != ".")
            out.push_back(std::move(part));
        start = slash + 1;
    }
    return out;
}

// OpenHeld - open and describe the folder at `canonical` (a trusted path).
std::shared_ptr<HeldFolder> OpenHeld(const std::string &canonical)
{
    auto held = std::make_shared<HeldFolder>();
    held->fd = ::open(canonical.c_str(), kFolderFlags);
    struct stat st {};
    if (held->fd < 0 || ::fstat(held->fd, &st) != 0)
        return nullptr;
    held->dev = st.st_dev;
    held->ino = st.st_ino;
    return held;
}

// CurrentHeld - the held descriptor of `reg`, opened anew when the folder at
// its path is no longer the one held (removed and made again).
std::shared_ptr<HeldFolder> CurrentHeld(Registration &reg)
{
    struct stat st {};
    std::shared_ptr<HeldFolder> held;
    {
        std::shared_lock lock(TheRegistry().lock);
        held = reg.held;
    }
    if (::fstatat(AT_FDCWD, reg.canonical.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return held;   // gone: steps below it fail as the held folder (removed) lets them
    if (held && held->dev == st.st_dev && held->ino == st.st_ino)
        return held;
    auto fresh = OpenHeld(reg.canonical);
    if (!fresh)
        return held;
    std::unique_lock lock(TheRegistry().lock);
    reg.held = fresh;
    return fresh;
}

// OpenBeneath - the folder `rel` (components joined) below `root`, opened
// O_PATH without following any link, leaving the root or crossing a mount.
int OpenBeneath(int root, const std::vector<std::string> &parts, size_t count)
{
    std::string rel;
    for (size_t i = 0; i < count; ++i)
        rel += (i ? "/" : "") + parts[i];
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return static_cast<int>(fd);

    /*
     * A kernel (or filter) without openat2: one component at a time, each
     * opened without following a link and checked to be on the same file
     * system.
     */
    struct stat top {};
    if (::fstat(root, &top) != 0)
        return -1;
    int dir = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    for (size_t i = 0; dir >= 0 && i < count; ++i) {
        int next = ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int e = errno;
        ::close(dir);
        struct stat st {};
        if (next >= 0 && ::fstat(next, &st) == 0 && st.st_dev != top.st_dev) {
            ::close(next);
            next = -1;
            e = EXDEV;
        }
        dir = next;
        errno = e;
    }
    return dir;
}

// Deepest - the registration whose folder holds the path of components
// `parts` deepest (the path itself too, unless `strictlyBelow`), its
// number of components into `depth`; null when none does.
std::shared_ptr<Registration> Deepest(const std::vector<std::string> &parts, bool strictlyBelow, size_t &depth)
{
    std::shared_ptr<Registration> best;
    depth = 0;
    std::shared_lock lock(TheRegistry().lock);
    for (const auto &reg : TheRegistry().folders)
        for (const auto &known : reg->names)
            if (known.size() > depth && (strictlyBelow ? known.size() < parts.size() : known.size() <= parts.size()) &&
                std::equal(known.begin(), known.end(), parts.begin())) {
                best = reg;
                depth = known.size();
            }
    return best;
}

/*
 * Resolve - where a step on `path` acts. False with errno set when the path
 * is below a shared folder but cannot be reached safely.
 */
bool Resolve(const std::string &path, std::string &name, bool &shared, int &dir, int &parent,
             std::shared_ptr<HeldFolder> &root)
{
    /*
     * Sanity checks; paths outside the shared folders go as they are.
     */
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::vector<std::string> parts = Components(path);
    size_t depth = 0;
    std::shared_ptr<Registration> best = Deepest(parts, false, depth);
    if (!best || parts.size() == depth) {
        name = path;   // outside, or the shared folder itself (its folder is trusted)
        shared = best != nullptr;
        return true;
    }

    /*
     * Below a shared folder: no part may climb out, the folder holding the
     * last part is opened beneath the held descriptor.
     */
    std::vector<std::string> rest(parts.begin() + static_cast<long>(depth), parts.end());
    for (const auto &part : rest)
        if (part == "..") {
            errno = EINVAL;
            return false;
        }
    shared = true;
    root = CurrentHeld(*best);
    if (!root) {
        errno = ENOENT;
        return false;
    }
    name = rest.back();
    if (rest.size() == 1) {
        dir = root->fd;
        return true;
    }
    parent = OpenBeneath(root->fd, rest, rest.size() - 1);
    if (parent < 0)
        return false;
    dir = parent;
    return true;
}

// Place - the registration `path` lies strictly below (null when it lies
// below none, or is a registered folder itself).
std::shared_ptr<Registration> Place(const std::string &path)
{
    size_t depth = 0;
    return Deepest(Components(path), true, depth);
}

// SetMadeMode - give the entry open on `fd`, when it is this process's
// user's, exactly `mode`: the umask took bits off at its creation (or, for
// an entry from before, an earlier mode stands). False with errno set when
// the mode cannot be set; an entry of another user is left as it is.
bool SetMadeMode(int fd, mode_t mode)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (st.st_uid != ::geteuid() || (st.st_mode & 07777) == mode)
        return true;
    return ::fchmod(fd, mode) == 0;
}

// MakeFolderAt - mkdirat `name` in the folder open on `dir`, then its mode
// set exactly to `mode` through a descriptor of what was made. A folder
// that is not ours by the time it is opened (renamed away and replaced in a
// folder the group may rename in) is someone else's: -1 with EEXIST.
int MakeFolderAt(int dir, const char *name, mode_t mode)
{
    if (::mkdirat(dir, name, mode) != 0)
        return -1;
    const int made = ::openat(dir, name, kFolderFlags);
    if (made < 0)
        return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? (errno = EEXIST, -1) : -1;
    struct stat st {};
    bool ok = ::fstat(made, &st) == 0;
    if (ok && st.st_uid != ::geteuid()) {
        ok = false;
        errno = EEXIST;
    }
    ok = ok && SetMadeMode(made, mode);
    const int e = errno;
    ::close(made);
    errno = e;
    return ok ? 0 : -1;
}

// CheckOpened - below a shared folder, a descriptor is kept only when it is
// a regular file of one name (or a folder, when one was asked for), then
// made blocking again; else closed, -1 with EINVAL.
int CheckOpened(int fd, int flags)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    bool folder = (flags & O_DIRECTORY) != 0;
    bool fits = folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode) && st.st_nlink == 1;
    if (!fits) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if (!(flags & O_NONBLOCK)) {
        int now = ::fcntl(fd, F_GETFL);
        if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
            int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
    }
    return fd;
}

// RemoveInside - remove everything in the folder open on `dir` (device
// `dev`), `depth` levels down.
bool RemoveInside(int dir, dev_t dev, int depth, bool ownOnly);

// RemoveEntryAt - remove `name` of the folder open on `dir`, going into a
// folder of the same device.
bool RemoveEntryAt(int dir, const char *name, dev_t dev, int depth, bool ownOnly)
{
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (ownOnly && st.st_uid != ::geteuid()) {
        errno = EPERM;   // put there since the tree was judged: left
        return false;
    }
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
    if (st.st_dev != dev) {
        errno = EXDEV;
        return false;
    }
    if (depth >= kMaxTreeDepth) {
        errno = ELOOP;
        return false;
    }
    int sub = ::openat(dir, name, kFolderFlags);
    if (sub < 0)
        return errno == ENOENT;
    struct stat opened {};
    bool ok = ::fstat(sub, &opened) == 0 && opened.st_dev == dev && opened.st_ino == st.st_ino;
    if (!ok) {
        ::close(sub);
        errno = EXDEV;   // changed under us: not the folder looked at
        return false;
    }
    ok = RemoveInside(sub, dev, depth + 1, ownOnly);   // closes `sub`
    int e = errno;
    if (!ok) {
        errno = e;
        return false;
    }
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool RemoveInside(int dir, dev_t dev, int depth, bool ownOnly)
{
    DIR *listing = ::fdopendir(dir);
    if (!listing) {
        int e = errno;
        ::close(dir);
        errno = e;
        return false;
    }
    /*
     * Names first, removals after: a folder listing changed while it is
     * read may skip entries.
     */
    std::vector<std::string> names;
    while (dirent *ent = ::readdir(listing))
        if (std::strcmp(ent->d_name, ".") != 0 && std::strcmp(ent->d_name, "..") != 0)
            names.emplace_back(ent->d_name);
    bool ok = true;
    int firstErr = 0;
    for (const auto &name : names)
        if (!RemoveEntryAt(::dirfd(listing), name.c_str(), dev, depth, ownOnly)) {
            if (ok)
                firstErr = errno;
            ok = false;
        }
    ::closedir(listing);
    errno = firstErr;
    return ok;
}

// SetAsideName - a free name for `name` of `dir` to be moved to: name.bad,
// else name.bad.<32 hex> (128 random bits). Never a counter: the folder is
// writable by other accounts, who could take every number of a counter
// first and so keep the MTA from ever setting the entry aside. Empty (errno
// set) when no random value can be had, or by a remote chance every try
// meets a taken name.
std::string SetAsideName(int dir, const std::string &name)
{
    constexpr int kTries = 16;
    for (int i = 0; i < kTries; ++i) {
        std::string candidate = name + ".bad";
        if (i > 0) {
            std::string digits = RandomHexDigits();
            if (digits.empty()) {
                errno = EAGAIN;
                return std::string();
            }
            candidate += "." + digits;
        }
        struct stat st {};
        if (::fstatat(dir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return candidate;
    }
    errno = EEXIST;
    return std::string();
}

}  // namespace

EntryAt::EntryAt(const std::string &path)
{
    std::shared_ptr<HeldFolder> root;
    ok_ = Resolve(path, name_, shared_, dir_, parent_, root);
    root_ = root;
}

EntryAt::~EntryAt()
{
    if (parent_ >= 0)
        ::close(parent_);
}

bool RegisterSharedFolder(const std::string &folder)
{
    /*
     * The configured path is the administrator's: followed once here, when
     * it is a link, to the folder it names.
     */
    char *real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return false;
    std::string canonical = real;
    std::free(real);
    auto held = OpenHeld(canonical);
    if (!held)
        return false;

    std::unique_lock lock(TheRegistry().lock);
    std::vector<std::string> given = Components(folder), canon = Components(canonical);
    for (const auto &reg : TheRegistry().folders)
        if (reg->canonical == canonical) {
            if (std::find(reg->names.begin(), reg->names.end(), given) == reg->names.end())
                reg->names.push_back(given);
            reg->held = held;
            return true;
        }
    auto reg = std::make_shared<Registration>();
    reg->names.push_back(canon);
    if (given != canon)
        reg->names.push_back(given);
    reg->canonical = canonical;
    reg->held = held;
    TheRegistry().folders.push_back(std::move(reg));
    return true;
}

bool IsBelowSharedFolder(const std::string &path)
{
    std::vector<std::string> parts = Components(path);
    std::shared_lock lock(TheRegistry().lock);
    for (const auto &reg : TheRegistry().folders)
        for (const auto &name : reg->names)
            if (name.size() <= parts.size() && std::equal(name.begin(), name.end(), parts.begin()))
                return true;
    return false;
}

void ForgetSharedFolders()
{
    std::unique_lock lock(TheRegistry().lock);
    TheRegistry().folders.clear();
}

int EntryOpen(const std::string &path, int flags, mode_t mode)
{
    // A file the process holds in a shared folder is opened through its
    // descriptor, never through whatever entry holds its name now
    // (held_entries.h).
    if (!(flags & O_CREAT)) {
        const int held = OpenHeldEntry(path, flags);
        if (held >= 0 || errno != ENOENT)
            return held;
    }
    EntryAt t(path);
    if (!t.ok())
        return -1;
    int fd = -1;
    if (!t.shared() || t.dir() == AT_FDCWD) {
        fd = ::openat(t.dir(), t.name(), flags | O_CLOEXEC, mode);
    } else {
        fd = ::openat(t.dir(), t.name(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
        fd = fd < 0 ? -1 : CheckOpened(fd, flags);
    }
    /*
     * A file made (or, without O_EXCL, found) under O_CREAT gets the mode
     * of its place exactly, never what the umask left of it.
     */
    if (fd >= 0 && (flags & O_CREAT) && !SetMadeMode(fd, ModeOfMade(path, mode, false))) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

mode_t ModeOfMade(const std::string &path, mode_t requested, bool folder)
{
    const std::shared_ptr<Registration> place = Place(path);
    if (!place)
        return requested & 07777;
    if (place->handed)
        return folder ? kHandedFolderMode : kHandedFileMode;
    return folder ? kKeptFolderMode : kKeptFileMode;
}

bool SetOwnMode(const std::string &path, mode_t mode, bool folder)
{
    EntryAt t(path);
    if (!t.ok())
        return false;
    const int fd = ::openat(t.dir(), t.name(),
                            (folder ? kFolderFlags : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && !(folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) {
        ok = false;
        errno = EINVAL;   // not the kind asked for: left
    }
    ok = ok && SetMadeMode(fd, mode);
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

void MarkHandedOver(const std::string &folder)
{
    const std::vector<std::string> parts = Components(folder);
    std::unique_lock lock(TheRegistry().lock);
    for (const auto &reg : TheRegistry().folders)
        for (const auto &name : reg->names)
            if (name == parts)
                reg->handed = true;
}

int EntryUnlink(const std::string &path)
{
    EntryAt t(path);
    return t.ok() ? ::unlinkat(t.dir(), t.name(), 0) : -1;
}

int EntryMakeFolder(const std::string &path, mode_t mode)
{
    EntryAt t(path);
    return t.ok() ? MakeFolderAt(t.dir(), t.name(), ModeOfMade(path, mode, true)) : -1;
}

int EntryRemoveFolder(const std::string &path)
{
    EntryAt t(path);
    return t.ok() ? ::unlinkat(t.dir(), t.name(), AT_REMOVEDIR) : -1;
}

int EntryRename(const std::string &from, const std::string &to, unsigned flags)
{
    EntryAt a(from), b(to);
    if (!a.ok() || !b.ok())
        return -1;
    if (::renameat2(a.dir(), a.name(), b.dir(), b.name(), flags) == 0)
        return 0;
    if (errno != EINVAL || !(flags & RENAME_NOREPLACE))
        return -1;

    /*
     * No RENAME_NOREPLACE here: look, then rename, under one lock, so no
     * two renames of this process race for one name. The entry is never
     * given a second name on the way.
     */
    std::lock_guard lock(TheRegistry().renameLock);
    struct stat st {};
    if (::fstatat(b.dir(), b.name(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT)
        return -1;
    return ::renameat(a.dir(), a.name(), b.dir(), b.name());
}

int EntryStat(const std::string &path, struct stat *st)
{
    EntryAt t(path);
    return t.ok() ? ::fstatat(t.dir(), t.name(), st, AT_SYMLINK_NOFOLLOW) : -1;
}

bool EntryIsOwn(const std::string &path, mode_t kind)
{
    struct stat st {};
    return EntryStat(path, &st) == 0 && (st.st_mode & S_IFMT) == kind && st.st_uid == ::geteuid();
}

DIR *EntryListing(const std::string &path)
{
    int fd = EntryOpen(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return nullptr;
    DIR *listing = ::fdopendir(fd);
    if (!listing) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
    return listing;
}

/*
 * EntryNames - readdir tells the end of the listing from a failure only by
 * errno, so errno is cleared before each call.
 */
bool EntryNames(const std::string &path, std::set<std::string> &names)
{
    DIR *listing = EntryListing(path);
    if (!listing)
        return false;
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(listing);
        if (!e) {
            err = errno;
            break;
        }
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    }
    ::closedir(listing);
    errno = err;
    return err == 0;
}

const char *EntryKind(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a file";
}

bool RemoveTree(const std::string &path)
{
    EntryAt t(path);
    if (!t.ok())
        return errno == ENOENT;
    struct stat parent {};
    if (t.dir() == AT_FDCWD) {
        /*
         * A path outside the shared folders (or a shared folder itself): its
         * folder is trusted; the tree below goes by descriptors all the same.
         */
        struct stat st {};
        if (::fstatat(AT_FDCWD, t.name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;
        return RemoveEntryAt(AT_FDCWD, t.name(), st.st_dev, 0, false);
    }
    if (::fstat(t.dir(), &parent) != 0)
        return false;
    return RemoveEntryAt(t.dir(), t.name(), parent.st_dev, 0, false);
}

namespace {

// OwnTreeAt - whether `name` of the folder open on `dir` is an entry this
// process's user made and of a kind `fits` takes, at `depth` (0: the tree's
// top), and so, for a folder, everything in it, judged on descriptors of
// the entries themselves (never a link followed, no mount crossed). The
// first entry that is not into `foreign` (relative to the tree's folder).
bool OwnTreeAt(int dir, const char *name, dev_t dev, int depth, int levels, const TreeFits &fits,
               const std::string &where, std::string &foreign)
{
    const std::string here = where.empty() ? std::string(name) : where + "/" + name;
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    const bool folder = S_ISDIR(st.st_mode);
    if (st.st_uid != ::geteuid() || !(folder || S_ISREG(st.st_mode)) || (folder && depth > levels) ||
        st.st_dev != dev || (fits && !fits(depth, name, folder))) {
        foreign = here;
        return false;
    }
    if (!folder)
        return true;
    const int sub = ::openat(dir, name, kFolderFlags);
    struct stat opened {};
    if (sub < 0 || ::fstat(sub, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
        if (sub >= 0)
            ::close(sub);
        foreign = here;   // replaced between the look and the open
        return false;
    }
    DIR *listing = ::fdopendir(sub);
    if (!listing) {
        ::close(sub);
        foreign = here;
        return false;
    }
    bool own = true;
    while (const dirent *e = ::readdir(listing))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
            !OwnTreeAt(::dirfd(listing), e->d_name, dev, depth + 1, levels, fits, depth == 0 ? std::string() : here,
                       foreign)) {
            own = false;
            break;
        }
    ::closedir(listing);
    return own;
}

}  // namespace

bool RemoveOwnTree(const std::string &path, int levels, const TreeFits &fits, std::string &foreign)
{
    foreign.clear();
    EntryAt t(path);
    if (!t.ok())
        return errno == ENOENT;
    struct stat top {};
    if (::fstatat(t.dir(), t.name(), &top, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    /*
     * Judge the whole tree first, then remove: a tree holding one entry that
     * is not ours (another account's, a link, or of a kind we never make
     * there) was not made by us, and is left whole.
     */
    if (!OwnTreeAt(t.dir(), t.name(), top.st_dev, 0, levels, fits, std::string(), foreign)) {
        errno = EPERM;
        return false;
    }
    return RemoveEntryAt(t.dir(), t.name(), top.st_dev, 0, true);
}

bool MakeFolders(const std::string &path, mode_t mode)
{
    struct stat st {};
    if (EntryStat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT)
        return false;

    /*
     * The folder above first, then this one; each level is made with
     * mkdirat on the folder that holds it, so none is made through a link.
     */
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(p.substr(0, slash), mode))
        return false;
    if (EntryMakeFolder(p, mode) != 0 && errno != EEXIST)
        return false;
    if (EntryStat(p, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = EEXIST;
        return false;
    }
    return true;
}

bool EntrySetAside(const std::string &path, std::string &setAside)
{
    EntryAt t(path);
    if (!t.ok())
        return false;
    constexpr int kTries = 16;
    for (int i = 0; i < kTries; ++i) {
        const std::string aside = SetAsideName(t.dir(), t.name());
        if (aside.empty())
            return false;
        if (::renameat2(t.dir(), t.name(), t.dir(), aside.c_str(), RENAME_NOREPLACE) == 0) {
            const size_t slash = path.rfind('/');
            setAside = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + aside;
            return true;
        }
        if (errno != EEXIST)
            return false;   // taken meanwhile: another name
    }
    errno = EEXIST;
    return false;
}

OwnFolderResult OwnFolder(const std::string &path, mode_t mode, std::string &setAside)
{
    setAside.clear();
    EntryAt t(path);
    if (!t.ok())
        return OwnFolderResult::kFailed;
    const mode_t exact = ModeOfMade(path, mode, true);
    for (int attempt = 0; attempt < 6; ++attempt) {
        /*
         * What is there now: ours, nothing (made), or something to move.
         */
        struct stat st {};
        if (::fstatat(t.dir(), t.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return OwnFolderResult::kFailed;
            if (MakeFolderAt(t.dir(), t.name(), exact) != 0 && errno != EEXIST)
                return OwnFolderResult::kFailed;
            continue;   // look again: made by us, or by someone racing us
        }
        if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
            // Ours: its mode is set again (a folder from before, made with
            // what the umask left, gets the mode it must have).
            const int own = ::openat(t.dir(), t.name(), kFolderFlags);
            if (own < 0 && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR))
                continue;   // replaced meanwhile: look again
            if (own < 0)    // no descriptor now (a passing fault): the mode is set at the next look
                return setAside.empty() ? OwnFolderResult::kReady : OwnFolderResult::kRenewed;
            struct stat opened {};
            const bool same = ::fstat(own, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev;
            const bool set = same && SetMadeMode(own, exact);
            const int e = errno;
            ::close(own);
            if (!same)
                continue;
            // On a read-only file system the mode waits for a later look:
            // nobody can write there meanwhile, and the folder is read as
            // it is (a job already in it is not held up by its mode).
            if (!set && e != EROFS) {
                errno = e;
                return OwnFolderResult::kFailed;
            }
            return setAside.empty() ? OwnFolderResult::kReady : OwnFolderResult::kRenewed;
        }

        /*
         * Someone else's: renamed out of the way (the entry itself, never
         * what a link names), then made anew on the next turn.
         */
        std::string aside = SetAsideName(t.dir(), t.name());
        if (aside.empty())
            return OwnFolderResult::kFailed;
        if (::renameat2(t.dir(), t.name(), t.dir(), aside.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                continue;   // the set-aside name was taken meanwhile: look again, another name
            if (errno != ENOENT)
                return OwnFolderResult::kFailed;
        }
        size_t slash = path.rfind('/');
        setAside = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + aside;
    }
    errno = EAGAIN;   // replaced again and again while we looked
    return OwnFolderResult::kFailed;
}

}  // namespace velt::platform
