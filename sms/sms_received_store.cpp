// sms_received_store.cpp - the records of received SMS whose report or log
// entry is owed (see sms_received_store.h).
#include "sms/sms_received_store.h"

#include "platform/core/random_hex.h"
#include "platform/files/replace_file.h"
#include "platform/files/shared_folders.h"
#include "platform/files/sync_io.h"
#include "platform/unicode/utf8.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The record's form; these texts are stored and cannot change without a
// new header.
//   sms-received 1
//   <tag> <length>\n<bytes>\n   for tags n, u, s, t, a, d in that order
//   reported\n / logged\n       the marks, when set
//   end\n                        the last line: a record cut short is none
constexpr const char *kHeader = "sms-received 1";
constexpr const char kTags[] = {'n', 'u', 's', 't', 'a', 'd'};
constexpr const char *kReported = "reported";
constexpr const char *kLogged = "logged";
constexpr const char *kEnd = "end";
constexpr size_t kRecordLimit = 1u << 20;
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kRecordMode = 0600;
constexpr const char *kTemporary = ".tmp.";
constexpr const char *kSetAside = ".bad";

bool EndsWith(const std::string &s, const char *end)
{
    const std::string e(end);
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

bool StartsWith(const std::string &s, const char *start) { return s.rfind(start, 0) == 0; }

void AddField(std::string &out, char tag, const std::string &bytes)
{
    out += tag;
    out += ' ' + std::to_string(bytes.size()) + '\n' + bytes + '\n';
}

std::string Serialize(const SmsReceivedReport &r)
{
    using velt::charset::Utf16ToUtf8;
    const std::string fields[] = {r.number, Utf16ToUtf8(r.users), Utf16ToUtf8(r.usersShown),
                                  Utf16ToUtf8(r.text), r.status, r.details};
    std::string out = std::string(kHeader) + '\n';
    for (size_t i = 0; i < sizeof kTags; ++i)
        AddField(out, kTags[i], fields[i]);
    if (r.reported)
        out += std::string(kReported) + '\n';
    if (r.logged)
        out += std::string(kLogged) + '\n';
    return out + kEnd + '\n';
}

// ReadField - the field `tag` at `at` in `text`, `at` moved past it.
bool ReadField(const std::string &text, size_t &at, char tag, std::string &value)
{
    if (at + 2 > text.size() || text[at] != tag || text[at + 1] != ' ')
        return false;
    const size_t eol = text.find('\n', at + 2);
    if (eol == std::string::npos || eol == at + 2 || eol - at - 2 > 9)
        return false;
    const std::string digits = text.substr(at + 2, eol - at - 2);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const size_t length = std::stoul(digits);
    if (eol + 1 + length + 1 > text.size() || text[eol + 1 + length] != '\n')
        return false;
    value = text.substr(eol + 1, length);
    at = eol + 1 + length + 1;
    return true;
}

// Parse - the record's text into `r`; false when it is not a whole record.
bool Parse(const std::string &text, SmsReceivedReport &r)
{
    size_t at = 0;
    const std::string header = std::string(kHeader) + '\n';
    if (!StartsWith(text, header.c_str()))
        return false;
    at = header.size();
    std::string fields[sizeof kTags];
    for (size_t i = 0; i < sizeof kTags; ++i)
        if (!ReadField(text, at, kTags[i], fields[i]))
            return false;
    using velt::charset::Utf8ToUtf16;
    r.number = fields[0];
    r.users = Utf8ToUtf16(fields[1]);
    r.usersShown = Utf8ToUtf16(fields[2]);
    r.text = Utf8ToUtf16(fields[3]);
    r.status = fields[4];
    r.details = fields[5];
    for (size_t eol; at < text.size(); at = eol + 1) {
        eol = text.find('\n', at);
        if (eol == std::string::npos)
            return false;
        const std::string mark = text.substr(at, eol - at);
        if (mark == kEnd)
            return eol + 1 == text.size() && !r.users.empty();
        if (mark == kReported)
            r.reported = true;
        else if (mark == kLogged)
            r.logged = true;
        else
            return false;
    }
    return false;
}

// ReadRecord - the record at `path` when it is a regular file of one name
// of our user and reads as a record.
bool ReadRecord(const std::string &path, const struct stat &st, SmsReceivedReport &r)
{
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid())
        return false;
    const int fd = velt::platform::EntryOpen(path, O_RDONLY);
    if (fd < 0)
        return false;
    std::string text;
    if (!velt::platform::ReadWholeDescriptor(fd, text, kRecordLimit))
        return false;
    return Parse(text, r);
}

}  // namespace

bool SmsReceivedStore::Keep(SmsReceivedReport &report)
{
    report.path.clear();
    if (!velt::platform::MakeFolders(folder_, kFolderMode))
        return false;
    const std::string digits = velt::platform::RandomHexDigits();
    if (digits.empty()) {
        errno = EAGAIN;
        return false;
    }
    const std::string path = folder_ + "/" + kPrefix + digits + kSuffix;
    if (!velt::platform::ReplaceFileContents(path, Serialize(report), kRecordMode)) {
        // Only the folder's flush failed: the record is there, but may not
        // survive a crash; it goes, and the report waits in memory.
        const int error = errno;
        velt::platform::EntryUnlink(path);
        errno = error;
        return false;
    }
    report.path = path;
    return true;
}

bool SmsReceivedStore::Update(const SmsReceivedReport &report)
{
    if (report.path.empty())
        return true;
    return velt::platform::ReplaceFileContents(report.path, Serialize(report), kRecordMode);
}

bool SmsReceivedStore::Remove(const SmsReceivedReport &report)
{
    if (report.path.empty())
        return true;
    if (velt::platform::EntryUnlink(report.path) != 0 && errno != ENOENT)
        return false;
    return velt::platform::SyncFolderOf(report.path);
}

std::vector<SmsReceivedReport> SmsReceivedStore::Load(const std::function<void(const std::string &)> &log)
{
    struct Found {
        SmsReceivedReport report;
        struct timespec changed;
    };
    std::vector<Found> found;
    DIR *dir = velt::platform::EntryListing(folder_);
    if (!dir)
        return {};
    std::vector<std::string> names;
    while (const dirent *e = ::readdir(dir))
        names.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string &name : names) {
        if (!StartsWith(name, kPrefix))
            continue;
        const std::string path = folder_ + "/" + name;
        struct stat st{};
        if (velt::platform::EntryStat(path, &st) != 0)
            continue;
        // A replacement a kill cut off: the record it was to replace holds.
        if (name.find(std::string(kSuffix) + kTemporary) != std::string::npos) {
            if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
                velt::platform::EntryUnlink(path);
            continue;
        }
        if (!EndsWith(name, kSuffix))
            continue;
        Found f{{}, st.st_mtim};
        if (ReadRecord(path, st, f.report)) {
            f.report.path = path;
            found.push_back(std::move(f));
            continue;
        }
        // Set aside under a name Load passes by: named once, never read
        // again. Should even that fail, it is named at each start.
        std::string aside = path + kSetAside;
        bool moved = velt::platform::EntryRename(path, aside, RENAME_NOREPLACE) == 0;
        if (!moved) {
            aside += "." + velt::platform::RandomHexDigits();
            moved = velt::platform::EntryRename(path, aside, RENAME_NOREPLACE) == 0;
        }
        log("[" + path + "] is " + velt::platform::EntryKind(st.st_mode) + " that is no record of a received SMS; " +
            (moved ? "set aside as [" + aside + "]" : "left where it is"));
    }
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        if (a.changed.tv_sec != b.changed.tv_sec)
            return a.changed.tv_sec < b.changed.tv_sec;
        if (a.changed.tv_nsec != b.changed.tv_nsec)
            return a.changed.tv_nsec < b.changed.tv_nsec;
        return a.report.path < b.report.path;
    });
    std::vector<SmsReceivedReport> out;
    for (Found &f : found)
        out.push_back(std::move(f.report));
    return out;
}
