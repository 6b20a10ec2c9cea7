// private_profile.cpp - ini files with the platform's private-profile rules
// (see private_profile.h).
//
// Every call loads the whole file, works on its lines and, for a change,
// writes the whole file again through ReplaceFileContents, the one place of
// durable replacement. There is no cache, so a change made by another
// process is seen by the next read.

#include "platform/profile/private_profile.h"

#include "platform/unicode/utf8.h"
#include "platform/core/lasterror.h"
#include "platform/core/textutil.h"
#include "platform/files/fileapi.h"
#include "platform/files/replace_file.h"
#include "platform/files/text_convert.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using velt::platform::NativePath;

// The file's encoding, kept when it is rewritten.
enum class Form { Utf8, Utf8Mark, Utf16Mark };

struct IniFile {
    std::vector<std::u16string> lines;  // without line ends
    Form form = Form::Utf8;
};

constexpr size_t kMaxFile = 16u << 20;

// Serializes the read-modify-write of every write in this process.
std::mutex &WriteLock()
{
    static std::mutex lock;
    return lock;
}

// FolderLock - an exclusive flock on the folder of `path` for one scope, so
// that writers in other processes (a configuration page and the service
// both saving remclient.ini) take turns and never lose each other's keys.
// The lock is on the folder because the file itself is replaced by each
// write. Without a folder there is nothing to lock (the write then fails).
class FolderLock {
public:
    explicit FolderLock(const std::string &path)
    {
        size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);  // releases the lock
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int fd_ = -1;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string Trim(std::u16string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return std::u16string(s.substr(b, e - b));
}

// SameName - names compare without regard to ASCII case.
bool SameName(const std::u16string &a, const std::u16string &b)
{
    return a.size() == b.size() && velt::platform::StrNICmpAscii(a.c_str(), b.c_str(), a.size()) == 0;
}

// SectionName - the name when the line is a section header.
std::optional<std::u16string> SectionName(const std::u16string &line)
{
    std::u16string t = Trim(line);
    if (t.empty() || t[0] != u'[')
        return std::nullopt;
    size_t close = t.find(u']');
    return Trim(std::u16string_view(t).substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
}

bool IsComment(const std::u16string &line)
{
    for (char16_t c : line) {
        if (!IsBlank(c))
            return c == u';';
    }
    return false;
}

// KeyOf - the key of a key line ("key=value", or a bare word), else nothing.
std::optional<std::u16string> KeyOf(const std::u16string &line)
{
    if (IsComment(line) || SectionName(line))
        return std::nullopt;
    std::u16string key = Trim(std::u16string_view(line).substr(0, line.find(u'=')));
    if (key.empty())
        return std::nullopt;
    return key;
}

// ValueOf - the value of a key line: blanks removed, then one pair of
// matching quotes.
std::u16string ValueOf(const std::u16string &line)
{
    size_t eq = line.find(u'=');
    if (eq == std::u16string::npos)
        return u"";
    std::u16string v = Trim(std::u16string_view(line).substr(eq + 1));
    if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'') && v.back() == v[0])
        v = v.substr(1, v.size() - 2);
    return v;
}

// FilePath - where the file is: a bare name lives in the Windows folder.
std::string FilePath(const std::u16string &name)
{
    if (name.find(u'/') == std::u16string::npos && name.find(u'\\') == std::u16string::npos) {
        char16_t folder[1024];
        DWORD n = GetWindowsDirectoryW(folder, 1024);
        if (n > 0 && n < 1024)
            return NativePath(folder) + "/" + NativePath(name.c_str());
    }
    return NativePath(name.c_str());
}

// Load - the file's lines; a missing file is an empty one. False (last
// error set) when the file exists but cannot be read.
bool Load(const std::string &path, IniFile &ini)
{
    std::string bytes;
    if (!velt::platform::ReadWholeFile(path, bytes, kMaxFile)) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return true;
        }
        return false;
    }
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<BYTE>(bytes[0]) == 0xFF && static_cast<BYTE>(bytes[1]) == 0xFE) {
        ini.form = Form::Utf16Mark;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(static_cast<BYTE>(bytes[i]) |
                                                 (static_cast<BYTE>(bytes[i + 1]) << 8)));
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        ini.form = Form::Utf8Mark;
        text = velt::charset::Utf8ToUtf16(std::string_view(bytes).substr(3));
    } else {
        text = velt::charset::Utf8ToUtf16(bytes);
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find(u'\n', start);
        size_t end = lf == std::u16string::npos ? text.size() : lf;
        size_t cut = (end > start && text[end - 1] == u'\r') ? end - 1 : end;
        ini.lines.push_back(text.substr(start, cut - start));
        start = lf == std::u16string::npos ? text.size() : lf + 1;
    }
    return true;
}

// Save - the lines with CR LF, in the file's form, replacing it atomically.
bool Save(const std::string &path, const IniFile &ini)
{
    std::u16string text;
    for (const auto &line : ini.lines) {
        text += line;
        text += u"\r\n";
    }
    std::string bytes;
    if (ini.form == Form::Utf16Mark) {
        bytes = "\xFF\xFE";
        for (char16_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
    } else {
        if (ini.form == Form::Utf8Mark)
            bytes = "\xEF\xBB\xBF";
        bytes += velt::charset::Utf16ToUtf8(text);
    }
    return velt::platform::ReplaceFileContents(path, bytes);
}

// FindSection - the index of the first header of `name`, or npos.
size_t FindSection(const IniFile &ini, const std::u16string &name)
{
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        auto s = SectionName(ini.lines[i]);
        if (s && SameName(*s, name))
            return i;
    }
    return std::u16string::npos;
}

// SectionEnd - the index of the next header after `header`, or the end.
size_t SectionEnd(const IniFile &ini, size_t header)
{
    size_t i = header + 1;
    while (i < ini.lines.size() && !SectionName(ini.lines[i]))
        ++i;
    return i;
}

// FindKey - the index of the first line of `key` in the section, or npos.
size_t FindKey(const IniFile &ini, size_t header, const std::u16string &key)
{
    for (size_t i = header + 1, end = SectionEnd(ini, header); i < end; ++i) {
        auto k = KeyOf(ini.lines[i]);
        if (k && SameName(*k, key))
            return i;
    }
    return std::u16string::npos;
}

// The answer of a read: one value, or a list of names.
struct Answer {
    bool list = false;
    std::u16string value;
    std::vector<std::u16string> names;
};

Answer Query(LPCWSTR sectionIn, LPCWSTR keyIn, LPCWSTR def, LPCWSTR file)
{
    Answer a;
    IniFile ini;
    bool loaded = file && Load(FilePath(file), ini);
    // Names are looked up as a write stores them: without the blanks
    // around them, so a name given with blanks finds what it wrote.
    std::u16string sect = sectionIn ? Trim(sectionIn) : u"";
    std::u16string k = keyIn ? Trim(keyIn) : u"";
    const char16_t *section = sectionIn ? sect.c_str() : nullptr;
    const char16_t *key = keyIn ? k.c_str() : nullptr;
    if (!section || !key) {
        a.list = true;
        if (!loaded)
            return a;
        if (!section) {
            for (const auto &line : ini.lines) {
                auto s = SectionName(line);
                if (!s)
                    continue;
                bool seen = false;
                for (const auto &n : a.names)
                    seen = seen || SameName(n, *s);
                if (!seen)
                    a.names.push_back(*s);
            }
            return a;
        }
        size_t header = FindSection(ini, section);
        if (header == std::u16string::npos)
            return a;
        for (size_t i = header + 1, end = SectionEnd(ini, header); i < end; ++i) {
            auto k = KeyOf(ini.lines[i]);
            if (k)
                a.names.push_back(*k);
        }
        return a;
    }
    if (loaded) {
        size_t header = FindSection(ini, section);
        if (header != std::u16string::npos) {
            size_t at = FindKey(ini, header, key);
            if (at != std::u16string::npos) {
                a.value = ValueOf(ini.lines[at]);
                return a;
            }
        }
    }
    // The default, without trailing blanks.
    std::u16string d = def ? def : u"";
    while (!d.empty() && IsBlank(d.back()))
        d.pop_back();
    a.value = d;
    return a;
}

// Put - copy an answer into a caller's buffer of `size` units of Ch.
template <class Ch>
DWORD Put(const Answer &a, Ch *buffer, DWORD size)
{
    auto form = [](const std::u16string &s) {
        if constexpr (sizeof(Ch) == 1)
            return velt::charset::Utf16ToUtf8(s);
        else
            return s;
    };
    auto copy = [](const auto &text, Ch *buf, size_t room) -> size_t {
        if constexpr (sizeof(Ch) == 1)
            return velt::platform::CopyToNarrow(text, buf, room);
        else
            return velt::platform::CopyToWide(text, buf, room);
    };
    if (!buffer || size == 0)
        return 0;
    if (!a.list)
        return static_cast<DWORD>(copy(form(a.value), buffer, size));
    // A list: each name terminated, then one more terminator. A list that
    // does not fit is cut and ends with two terminators (result size - 2).
    if (size < 2) {
        buffer[0] = 0;
        return 0;
    }
    size_t at = 0;
    for (const auto &name : a.names) {
        auto text = form(name);
        if (at + text.size() + 2 > size) {
            size_t n = copy(text, buffer + at, size - 1 - at);
            buffer[at + n] = 0;
            for (size_t i = at + n; i < size; ++i)
                buffer[i] = 0;
            return size - 2;
        }
        memcpy(buffer + at, text.data(), text.size() * sizeof(Ch));
        at += text.size();
        buffer[at++] = 0;
    }
    buffer[at] = 0;
    return static_cast<DWORD>(at);
}

bool HasLineEnd(LPCWSTR s) { return s && std::u16string_view(s).find_first_of(u"\r\n") != std::u16string_view::npos; }

// Change - the write itself, under the write lock.
BOOL Change(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file)
{
    /*
     * Sanity checks. Names that would read back as something else (a key
     * with "=", a section with "]", line ends anywhere) are refused rather
     * than written into a file that no longer says what was meant.
     */
    if (!section && !key && !value)
        return TRUE;  // flushing a cache: there is none
    if (!section || !file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string sect = Trim(section);
    std::u16string k = key ? Trim(key) : u"";
    if (HasLineEnd(section) || sect.find(u']') != std::u16string::npos || HasLineEnd(key) ||
        (key && (k.empty() || k.find(u'=') != std::u16string::npos || k[0] == u'[' || k[0] == u';')) ||
        HasLineEnd(value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    std::lock_guard<std::mutex> hold(WriteLock());
    std::string path = FilePath(file);
    FolderLock folderHold(path);
    IniFile ini;
    if (!Load(path, ini))
        return FALSE;
    size_t header = FindSection(ini, sect);

    if (!key) {
        // Remove every section of that name with all its lines.
        if (header == std::u16string::npos)
            return TRUE;
        while (header != std::u16string::npos) {
            size_t end = SectionEnd(ini, header);
            ini.lines.erase(ini.lines.begin() + header, ini.lines.begin() + end);
            header = FindSection(ini, sect);
        }
        return Save(path, ini) ? TRUE : FALSE;
    }
    if (!value) {
        if (header == std::u16string::npos)
            return TRUE;
        size_t at = FindKey(ini, header, k);
        if (at == std::u16string::npos)
            return TRUE;
        ini.lines.erase(ini.lines.begin() + at);
        return Save(path, ini) ? TRUE : FALSE;
    }

    std::u16string line = k + u"=" + value;
    if (header == std::u16string::npos) {
        ini.lines.push_back(u"[" + sect + u"]");
        ini.lines.push_back(line);
    } else {
        size_t at = FindKey(ini, header, k);
        if (at != std::u16string::npos) {
            if (ini.lines[at] == line)
                return TRUE;  // already so: the file is not rewritten
            ini.lines[at] = line;
        } else {
            // Behind the section's last key line (blank lines and comments
            // that lead to the next section stay where they are).
            size_t last = header;
            for (size_t i = header + 1, end = SectionEnd(ini, header); i < end; ++i) {
                if (KeyOf(ini.lines[i]))
                    last = i;
            }
            ini.lines.insert(ini.lines.begin() + last + 1, line);
        }
    }
    return Save(path, ini) ? TRUE : FALSE;
}

std::optional<std::u16string> Wide(LPCSTR s)
{
    if (!s)
        return std::nullopt;
    return velt::platform::Utf16FromUtf8(s);
}

LPCWSTR Ptr(const std::optional<std::u16string> &s) { return s ? s->c_str() : nullptr; }

const char16_t kWinIni[] = u"win.ini";

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size, LPCWSTR file)
{
    return Put(Query(section, key, def, file), buffer, size);
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buffer, DWORD size, LPCSTR file)
{
    auto s = Wide(section), k = Wide(key), d = Wide(def), f = Wide(file);
    return Put(Query(Ptr(s), Ptr(k), Ptr(d), Ptr(f)), buffer, size);
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file)
{
    return Change(section, key, value, file);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file)
{
    auto s = Wide(section), k = Wide(key), v = Wide(value), f = Wide(file);
    return Change(Ptr(s), Ptr(k), Ptr(v), Ptr(f));
}

DWORD GetProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size)
{
    return GetPrivateProfileStringW(section, key, def, buffer, size, kWinIni);
}

DWORD GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buffer, DWORD size)
{
    return GetPrivateProfileStringA(section, key, def, buffer, size, "win.ini");
}

BOOL WriteProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value)
{
    return WritePrivateProfileStringW(section, key, value, kWinIni);
}

BOOL WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value)
{
    return WritePrivateProfileStringA(section, key, value, "win.ini");
}
