// shared_folders.h - the one place that reaches entries below the folders
// other accounts write to (the sink-drop folder, the fax server's in and out
// folders), and the POSIX-like steps every module uses for any path.
//
// The threat. A member of the shared group may rename, remove or replace
// any entry of those folders at any moment: put a symbolic link, a FIFO, a
// file or a folder of its own where the MTA keeps a subfolder or a record,
// between any look and any use. A path below such a folder is therefore
// never handed to the system as a whole: the folder is held open
// (O_DIRECTORY | O_NOFOLLOW) from RegisterSharedFolder on, and a path below
// it is resolved from that descriptor with openat2(RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV), so no component is ever a link
// followed, a ".." that leaves the folder, or a mount crossed. The last
// component is then acted on with the *at call on the descriptor of the
// folder that holds it (openat with O_NOFOLLOW, unlinkat, renameat2,
// mkdirat, fdopendir): the step meets exactly the entry it was given, or
// fails.
//
// Paths outside every registered folder (the program's private folders,
// configuration, temp) are passed to the system as before: their folders
// are not writable by other accounts.
//
// Opens below a shared folder. EntryOpen adds O_NOFOLLOW | O_NONBLOCK |
// O_NOCTTY, so a link is never followed (ELOOP) and a FIFO or device is
// never waited on; the descriptor must then be a regular file with one name
// (st_nlink == 1), or a folder when O_DIRECTORY was asked. Anything else is
// closed again and fails with EINVAL (a refusal: the entry is not what the
// caller keeps or takes there, never a passing fault). O_NONBLOCK is
// cleared before the descriptor is returned.
//
// Results follow POSIX: -1 (or false, or nullptr) with errno set. Which
// errno is a passing fault is the callers' business (ENOSPC, EIO, EMFILE
// ...); ELOOP, ENOTDIR, EXDEV and EINVAL mean the path is not the entry
// the caller meant and must not be retried as it is.
//
// Threads. Every function may be called from any thread.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace velt::platform {

// RegisterSharedFolder - from now on, resolve every path below `folder`
// (an existing folder; the administrator's configured path, which is
// followed once here when it is itself a link) beneath its held
// descriptor. Registering a folder twice is harmless. When the folder at
// that path is later removed and made again, the next step holds the new
// one. False with errno set when `folder` is no folder.
bool RegisterSharedFolder(const std::string &folder);

// IsBelowSharedFolder - whether `path` is a registered folder or lies below
// one (as the steps below would treat it).
bool IsBelowSharedFolder(const std::string &path);

// ForgetSharedFolders - drop every registration (tests only).
void ForgetSharedFolders();

// EntryAt - where one step on `path` acts: the folder open on dir() (a
// descriptor below a shared folder, AT_FDCWD outside them) and the name()
// in it, for the file layer's own *at calls. ok() false with errno set when
// the path is below a shared folder but cannot be reached safely (a link or
// no folder on the way, a ".." that climbs out). Holds what dir() needs
// until it is destroyed.
class EntryAt {
public:
    explicit EntryAt(const std::string &path);
    ~EntryAt();
    EntryAt(const EntryAt &) = delete;
    EntryAt &operator=(const EntryAt &) = delete;

    bool ok() const { return ok_; }
    int dir() const { return dir_; }
    const char *name() const { return name_.c_str(); }
    // shared - the step is below (or on) a shared folder: links are never
    // followed there.
    bool shared() const { return shared_; }

private:
    bool ok_ = false;
    bool shared_ = false;
    int dir_ = AT_FDCWD;
    int parent_ = -1;    // a descriptor opened for this step
    std::string name_;
    std::shared_ptr<void> root_;
};

// Modes. What the MTA makes gets its mode from the MTA, never from the
// umask: every step below that creates (EntryOpen with O_CREAT,
// EntryMakeFolder, MakeFolders, OwnFolder, and so everything built on them)
// sets the mode of what it made exactly, through a descriptor of the entry
// itself (fchmod), and an entry of ours it finds under O_CREAT or OwnFolder
// gets that mode as well. The mode depends on the place (ModeOfMade):
// below a folder handed over to its group (MarkHandedOver: the outgoing
// folder, where the fax server takes jobs and removes their storage) the
// group may read and write (folders 2770, files 0660); below the other
// shared folders the entry is kept by the MTA alone (0700 / 0600); outside
// the shared folders the mode the caller asked for, exactly.
constexpr mode_t kHandedFolderMode = S_ISGID | 0770;
constexpr mode_t kHandedFileMode = 0660;
constexpr mode_t kKeptFolderMode = 0700;
constexpr mode_t kKeptFileMode = 0600;

// MarkHandedOver - what is made below the registered shared folder `folder`
// from now on is its group's to read, write and remove (see Modes above).
void MarkHandedOver(const std::string &folder);

// ModeOfMade - the mode a folder (`folder` true) or file made at `path` is
// given, the caller having asked for `requested` (see Modes above).
mode_t ModeOfMade(const std::string &path, mode_t requested, bool folder);

// SetOwnMode - give the entry at `path` (a folder when `folder`, else a
// regular file; opened without following a link) exactly `mode` when it is
// this process's user's; one of another user is left as it is. For an
// entry made before its mode was set so (a log, a folder of ours). False
// with errno set when it cannot be opened or changed.
bool SetOwnMode(const std::string &path, mode_t mode, bool folder);

// The steps. Each takes a full path, resolves it as above, and does what
// the POSIX call of the same kind does, returning what it returns (with
// the mode of what is made set as above).
int EntryOpen(const std::string &path, int flags, mode_t mode = 0);
int EntryUnlink(const std::string &path);
int EntryMakeFolder(const std::string &path, mode_t mode);
int EntryRemoveFolder(const std::string &path);
// EntryRename - renameat2 with `flags` (0 or RENAME_NOREPLACE). Where the
// file system has no RENAME_NOREPLACE, the target is looked at and the
// rename done under one lock of this process: a file never gets a second
// name on the way (no link and unlink).
int EntryRename(const std::string &from, const std::string &to, unsigned flags);
// EntryStat - lstat: the entry itself, never what a link names.
int EntryStat(const std::string &path, struct stat *st);
// EntryIsOwn - the entry at `path`, looked at itself (never what a link
// names), is of `kind` (S_IFREG, S_IFDIR) and of this process's user: one
// of the kind the MTA makes there, so one a sweep of its left-overs may
// remove. False when it cannot be looked at.
bool EntryIsOwn(const std::string &path, mode_t kind);
// EntryListing - the entries of the folder `path` (opened as EntryOpen
// with O_DIRECTORY does); closedir ends it.
DIR *EntryListing(const std::string &path);
// EntryNames - the names of the entries of the folder `path` (never "." or
// ".."), listed as EntryListing lists it, added to `names`. False with
// errno set when the folder cannot be opened or cannot be read to its end:
// `names` then holds only what was read, which is not all the folder holds
// (a caller that judges an entry by its neighbours must not go on).
bool EntryNames(const std::string &path, std::set<std::string> &names);

// EntryKind - what an entry of `mode` (from EntryStat) is, for a log line:
// "a symbolic link", "a folder", "a FIFO", "a device", "a socket" or "a
// file".
const char *EntryKind(mode_t mode);

// RemoveTree - remove `path` and, when it is a folder, everything in it,
// whoever made it (a tree the caller has taken: a job of ours the fax
// server took, a result it handed over; a sweep of left-overs uses
// RemoveOwnTree), going down by descriptors: a link inside is removed, never followed; a
// folder on another file system (a mount) is left, and the result is then
// false with EXDEV. True when nothing of `path` is left (also when it was
// not there); false with errno set when something could not be removed.
// Folders deeper than 64 levels are not entered (ELOOP).
bool RemoveTree(const std::string &path);

// TreeFits - whether an entry `name` at `depth` below a tree's top (0: the
// top itself), a folder or a regular file, is of a kind the tree's maker
// puts there.
using TreeFits = std::function<bool(int depth, const char *name, bool folder)>;

// RemoveOwnTree - remove `path` and everything in it, as RemoveTree does,
// only when the whole tree is this process's user's making: judged on a
// descriptor of each entry itself, level by level, every entry must be of
// this user, a regular file or a folder (folders no deeper than `levels`
// below the top), on the top's file system, and taken by `fits` (when
// given). The sweeps of what the MTA left behind remove only through this:
// a tree holding anything else (another account's entry, a link, a job
// where a storage holds none) was not made by the MTA, however its top
// looks, and is left whole: false with EPERM, the first such entry
// (relative to the top, or the top's name) into `foreign`. An entry put
// there between the judgement and the removal is left too. True when
// nothing of `path` is left (also when it was not there).
bool RemoveOwnTree(const std::string &path, int levels, const TreeFits &fits, std::string &foreign);

// MakeFolders - make `path` and the folders above it that are missing
// (mkdir -p), each made with the mode of its place (see Modes); below a shared folder
// every level is made and entered without following a link. True when
// `path` is a folder at the end.
bool MakeFolders(const std::string &path, mode_t mode);

// EntrySetAside - rename the entry at `path` itself (never what a link
// names) out of the way, to `path` + ".bad", else ".bad.<32 random hex
// digits>": a name taken beforehand never keeps it in place. `setAside`
// receives the name it was moved to. False with errno set when it could not
// be moved.
bool EntrySetAside(const std::string &path, std::string &setAside);

// OwnFolder - make sure `path` is a folder of this process's user, as the
// MTA's own subfolders of the shared folders must be (the queue, the
// undeliverable and unprocessed folders, the staging folder, a job's
// storage it made): a link, a file, a FIFO or someone else's folder in its
// place is renamed out of the way (to `path` + ".bad", else
// ".bad.<32 random hex digits>", so names taken beforehand never stop it;
// never followed or entered) and a fresh folder made with `mode`.
// `setAside` receives the name it was moved to, so the caller logs it once.
enum class OwnFolderResult {
    kReady,    // a folder of ours was there, or has been made
    kRenewed,  // something else was there: renamed to `setAside`, a fresh folder made
    kFailed,   // errno set: it could not be made or set aside
};
OwnFolderResult OwnFolder(const std::string &path, mode_t mode, std::string &setAside);

}  // namespace velt::platform
