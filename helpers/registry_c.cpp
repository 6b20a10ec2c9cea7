// registry_c.cpp - velthlps::registry_c over the registry layer.
//
// The ANSI operations convert names and text to wide text and call the wide
// ones; results come back converted and cut to the caller's size at a
// character boundary.

#include "helpers/registry_c.h"

#include "helpers/layer_calls.h"
#include "platform/core/lasterror.h"
#include "platform/files/text_convert.h"

#include <cwctype>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace velthlps {

namespace {

using velt::platform::Utf16FromUtf8;

// The longest names: key names 255 characters, value names 16383.
constexpr int kKeyNameRoom = 256;
// Both rooms leave space for the terminator after the longest name, so the wide buffers below
// always take a whole name and the ANSI calls cut only while narrowing.
constexpr int kValueNameRoom = 16384;

// done - a registry result as the operation's result (last error set on failure).
bool done(LONG result)
{
    // The LONG result is itself the error code, so it becomes the last error directly; the end of
    // an enumeration is reported the same way.
    if (result != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(result));
        return false;
    }
    return true;
}

std::u16string wide(const char *s) { return Utf16FromUtf8(s); }

// wideornull - the wide form of an optional text.
struct widearg {
    // A null text stays null rather than becoming an empty string, so the wide calls see the same
    // distinction the caller made, for example for a value name.
    explicit widearg(const char *s) : has(s != nullptr), text(s ? Utf16FromUtf8(s) : u"") {}
    const char16_t *get() const { return has ? text.c_str() : nullptr; }
    bool has;
    std::u16string text;
};

// narrow - wide text into an ANSI buffer of size bytes (cut, terminated).
void narrow(const char16_t *text, char *buf, int size)
{
    velt::platform::CopyToNarrow(velt::platform::Utf8FromUtf16(text), buf, static_cast<size_t>(size));
}

bool isstringtype(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }
bool isdwordtype(DWORD type) { return type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN; }
bool isbinarytype(DWORD type) { return type == REG_BINARY; }

// deletetreeunder - delete `path` under `parent` with its values and
// sub-keys, deepest first; false when any step failed.
bool deletetreeunder(HKEY parent, const char16_t *path)
{
    HKEY key = nullptr;
    if (!done(layer::RegOpenKeyExW(parent, path, KEY_READ | KEY_WRITE, &key)))
        return false;
    DWORD subkeys = 0, values = 0;
    bool ok = done(layer::RegQueryInfoKeyW(key, &subkeys, &values));
    if (ok) {
        std::vector<char16_t> name(kValueNameRoom);
        // Values are taken from the last index down, so each deletion removes the highest index
        // and leaves the indices still to come unchanged; with 3 values the walk reads 2, 1, 0.
        for (DWORD i = values; i-- > 0;) {
            DWORD cch = kValueNameRoom, type = 0;
            if (!done(layer::RegEnumValueW(key, i, name.data(), &cch, &type)) ||
                !done(layer::RegDeleteValueW(key, name.data())))
                ok = false;
        }
        for (DWORD i = subkeys; i-- > 0;) {
            char16_t sub[kKeyNameRoom];
            DWORD cch = kKeyNameRoom;
            // Each sub-key is emptied and deleted by the recursion before this key is, which gives
            // the deepest-first order; a failure is noted in ok, but the walk goes on with the
            // rest.
            if (!done(layer::RegEnumKeyExW(key, i, sub, &cch)) || !deletetreeunder(key, sub))
                ok = false;
        }
    }
    // The key is closed before it is deleted through parent, and that deletion is tried even after
    // earlier failures; the result is false if either step failed.
    layer::RegCloseKey(key);
    return done(layer::RegDeleteKeyW(parent, path)) && ok;
}

}  // namespace

registry_c::registry_c() : m_root(rootLocalMachine) {}

// An unknown root code, such as -1, falls back to the local machine.
registry_c::registry_c(int root) : m_root(root >= rootClassesRoot && root <= rootDynData ? root : rootLocalMachine) {}

registry_c::~registry_c() { close(); }

HKEY registry_c::rootkey() const
{
    // Once a remote registry is connected, every path is taken under that connection instead of
    // the local root.
    if (m_remote)
        return m_remote;
    static HKEY const roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
                                 HKEY_USERS,        HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA};
    return roots[m_root];
}

void registry_c::resetenum() { m_index = 0; }

void registry_c::close()
{
    // The remote connection and the key are closed separately; with both cleared, open may be
    // called again.
    if (m_remote) {
        layer::RegCloseKey(m_remote);
        m_remote = nullptr;
    }
    if (m_key) {
        layer::RegCloseKey(m_key);
        m_key = nullptr;
    }
}

bool registry_c::open(const char16_t *path, int access, const char16_t *computer)
{
    /*
     * Sanity checks: one key at a time, a known access code.
     */
    if (!path || m_key || access < accessRead || access > accessAll) {
        // A second open while a key is held is refused, so close must come first; a null path is
        // refused the same way.
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    /*
     * Another computer: its registry under the root, named "\\name" with
     * every separator and blank removed from what the caller gave.
     */
    if (computer) {
        // For example, the text ' //srv ' becomes two backslashes followed by srv: every slash,
        // backslash and ASCII blank is dropped wherever it stands, and the two backslashes are put
        // in front.
        std::u16string name = u"\\\\";
        for (const char16_t *p = computer; *p; ++p) {
            if (*p != u'\\' && *p != u'/' && !(*p < 0x80 && std::iswspace(static_cast<wint_t>(*p))))
                name.push_back(*p);
        }
        HKEY remote = nullptr;
        // The connection is made to the chosen root, and rootkey returns it from here on, so the
        // open below works on the remote machine.
        if (!done(layer::RegConnectRegistryW(name.c_str(), rootkey(), &remote)))
            return false;
        m_remote = remote;
    }
    /*
     * Open for reading, or open or create for writing.
     */
    static const REGSAM sams[] = {KEY_READ, KEY_WRITE, KEY_READ | KEY_WRITE, KEY_ALL_ACCESS};
    HKEY key = nullptr;
    // The access code picks its entry of sams directly; only accessRead opens without creating,
    // and every other code creates the key when it is missing.
    LONG result = access == accessRead ? layer::RegOpenKeyExW(rootkey(), path, sams[access], &key)
                                       : layer::RegCreateKeyExW(rootkey(), path, sams[access], &key);
    if (result != ERROR_SUCCESS) {
        // The connection made above is closed again, so a failed open leaves neither a key nor a
        // connection.
        if (m_remote) {
            layer::RegCloseKey(m_remote);
            m_remote = nullptr;
        }
        return done(result);
    }
    m_key = key;
    m_index = 0;
    return true;
}

bool registry_c::open(const char *path, int access, const char *computer)
{
    // A null path still goes to the wide open, which sets ERROR_INVALID_PARAMETER just as a direct
    // wide call would.
    if (!path)
        return open(static_cast<const char16_t *>(nullptr), access, nullptr);
    widearg machine(computer);
    return open(wide(path).c_str(), access, machine.get());
}

bool registry_c::deletekey(const char16_t *path)
{
    // Deleting needs no open key and is refused while one is held; only the key named by path is
    // deleted, while deletetree also removes its values and sub-keys.
    if (!path || m_key) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return done(layer::RegDeleteKeyW(rootkey(), path));
}

bool registry_c::deletekey(const char *path)
{
    return path ? deletekey(wide(path).c_str()) : deletekey(static_cast<const char16_t *>(nullptr));
}

bool registry_c::deletetree(const char16_t *path)
{
    if (!path || m_key) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return deletetreeunder(rootkey(), path);
}

bool registry_c::deletetree(const char *path)
{
    return path ? deletetree(wide(path).c_str()) : deletetree(static_cast<const char16_t *>(nullptr));
}

bool registry_c::readstring(const char16_t *name, char16_t *buf, int size)
{
    if (!buf || size < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // cb is the buffer in bytes, two per unit: size 5 gives 10 bytes; when the query fails, buf is
    // left empty.
    DWORD type = 0, cb = static_cast<DWORD>(size) * 2;
    if (!done(layer::RegQueryValueExW(m_key, name, &type, reinterpret_cast<BYTE *>(buf), &cb))) {
        buf[0] = 0;
        return false;
    }
    // The stored value need not carry its terminator. When it fills the whole
    // buffer without one, the text does not fit: fail rather than hand back
    // text that runs on past the buffer.
    DWORD chars = cb / 2;
    // Traced with size 5: abc stored with its terminator comes back as 8 bytes, chars 4, and is
    // terminated at buf[4]; abcd with its terminator fills all 10 bytes and ends in 0, so it is
    // kept; abcde without one fills 10 bytes ending in e and is refused.
    if (chars < static_cast<DWORD>(size)) {
        buf[chars] = 0;
        return true;
    }
    if (buf[size - 1] == 0)
        return true;
    buf[0] = 0;
    SetLastError(ERROR_MORE_DATA);
    return false;
}

bool registry_c::readstring(const char *name, char *buf, int size)
{
    if (!buf || size < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Every UTF-16 unit gives at least one byte, so `size` units hold all
    // that can fit into the caller's buffer.
    std::vector<char16_t> text(static_cast<size_t>(size));
    // The wide read fails rather than cut, so the only cut to the caller's size happens in narrow,
    // at a character boundary.
    widearg wname(name);
    if (!readstring(wname.get(), text.data(), size)) {
        buf[0] = 0;
        return false;
    }
    narrow(text.data(), buf, size);
    return true;
}

bool registry_c::readdword(const char16_t *name, DWORD *out)
{
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // *out is written only when the query succeeds; on failure it keeps what the caller had.
    DWORD type = 0, cb = sizeof(DWORD), value = 0;
    if (!done(layer::RegQueryValueExW(m_key, name, &type, reinterpret_cast<BYTE *>(&value), &cb)))
        return false;
    *out = value;
    return true;
}

bool registry_c::readdword(const char *name, DWORD *out)
{
    widearg wname(name);
    return readdword(wname.get(), out);
}

bool registry_c::readbinary(const char16_t *name, void *buf, int size)
{
    // A size of 0 is allowed; how many bytes the value had is not reported back to the caller.
    if (!buf || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD type = 0, cb = static_cast<DWORD>(size);
    return done(layer::RegQueryValueExW(m_key, name, &type, static_cast<BYTE *>(buf), &cb));
}

bool registry_c::readbinary(const char *name, void *buf, int size)
{
    widearg wname(name);
    return readbinary(wname.get(), buf, size);
}

bool registry_c::writestring(const char16_t *name, const char16_t *text, bool expand)
{
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The byte count includes the terminator: abc is (3 + 1) * 2 = 8 bytes.
    DWORD cb = static_cast<DWORD>((std::u16string_view(text).size() + 1) * 2);
    return done(layer::RegSetValueExW(m_key, name, expand ? REG_EXPAND_SZ : REG_SZ,
                                      reinterpret_cast<const BYTE *>(text), cb));
}

bool registry_c::writestring(const char *name, const char *text, bool expand)
{
    widearg wname(name), wtext(text);
    return writestring(wname.get(), wtext.get(), expand);
}

bool registry_c::writedword(const char16_t *name, DWORD value)
{
    return done(layer::RegSetValueExW(m_key, name, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                                      sizeof(value)));
}

bool registry_c::writedword(const char *name, DWORD value)
{
    widearg wname(name);
    return writedword(wname.get(), value);
}

bool registry_c::writebinary(const char16_t *name, const void *data, int size)
{
    // Null data is accepted only with a size of 0, which writes an empty binary value.
    if ((!data && size > 0) || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return done(layer::RegSetValueExW(m_key, name, REG_BINARY, static_cast<const BYTE *>(data),
                                      static_cast<DWORD>(size)));
}

bool registry_c::writebinary(const char *name, const void *data, int size)
{
    widearg wname(name);
    return writebinary(wname.get(), data, size);
}

bool registry_c::deletevalue(const char16_t *name) { return done(layer::RegDeleteValueW(m_key, name)); }

bool registry_c::deletevalue(const char *name)
{
    widearg wname(name);
    return deletevalue(wname.get());
}

bool registry_c::enumkey(char16_t *buf, int size)
{
    if (!buf || size < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // cch is counted in units, with room for the terminator; m_index advances only when a name was
    // returned.
    DWORD cch = static_cast<DWORD>(size);
    if (!done(layer::RegEnumKeyExW(m_key, m_index, buf, &cch)))
        return false;
    ++m_index;
    return true;
}

bool registry_c::enumkey(char *buf, int size)
{
    if (!buf || size < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The full-length wide buffer takes any key name whole, so only the narrowing cuts it to size
    // bytes; the caller's size never makes the enumeration fail.
    char16_t name[kKeyNameRoom];
    if (!enumkey(name, kKeyNameRoom))
        return false;
    narrow(name, buf, size);
    return true;
}

bool registry_c::enumvalue(char16_t *buf, int size)
{
    if (!buf || size < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD cch = static_cast<DWORD>(size), type = 0;
    if (!done(layer::RegEnumValueW(m_key, m_index, buf, &cch, &type)))
        return false;
    ++m_index;
    return true;
}

bool registry_c::enumvalue(char *buf, int size)
{
    if (!buf || size < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // This works like enumkey but with the larger value-name room; it advances the same counter
    // that enumkey and the typed value enumerations use.
    std::vector<char16_t> name(kValueNameRoom);
    if (!enumvalue(name.data(), kValueNameRoom))
        return false;
    narrow(name.data(), buf, size);
    return true;
}

bool registry_c::nextvalueoftype(bool (*wanted)(DWORD), char16_t *name, int nameSize,
                                 const std::function<bool(const char16_t *)> &read)
{
    if (!name || nameSize < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Traced for enumstringvalue with a DWORD at index 0 and a string at index 1: index 0 is
    // skipped, index 1 is read, and m_index ends at 2. A wanted value whose read fails is skipped
    // as well; the loop ends only with a match or a failed enumeration.
    for (;;) {
        DWORD cch = static_cast<DWORD>(nameSize), type = 0;
        if (!done(layer::RegEnumValueW(m_key, m_index, name, &cch, &type)))
            return false;
        // Move past this value whatever it is, so the next call starts
        // behind the value returned now and never returns it twice.
        ++m_index;
        if (wanted(type) && read(name))
            return true;
    }
}

bool registry_c::nextvalueoftype(bool (*wanted)(DWORD), char *name, int nameSize,
                                 const std::function<bool(const char16_t *)> &read)
{
    if (!name || nameSize < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::vector<char16_t> wname(kValueNameRoom);
    // read is handed the full wide name before narrowing, so the value is found by its exact name
    // even when the caller's buffer cuts the copy it gets.
    if (!nextvalueoftype(wanted, wname.data(), kValueNameRoom, read))
        return false;
    narrow(wname.data(), name, nameSize);
    return true;
}

bool registry_c::enumstringvalue(char16_t *name, int nameSize, char16_t *value, int valueSize)
{
    // A null value buffer asks for the name only; the read is then skipped, and every string-typed
    // value counts as a match.
    return nextvalueoftype(isstringtype, name, nameSize,
                           [&](const char16_t *n) { return !value || readstring(n, value, valueSize); });
}

bool registry_c::enumstringvalue(char *name, int nameSize, char *value, int valueSize)
{
    return nextvalueoftype(isstringtype, name, nameSize, [&](const char16_t *n) {
        // The wide name goes back to UTF-8 so that the ANSI readstring can fill the char buffer,
        // cut at a character boundary.
        return !value || readstring(velt::platform::Utf8FromUtf16(n).c_str(), value, valueSize);
    });
}

bool registry_c::enumdwordvalue(char16_t *name, int nameSize, DWORD *value)
{
    return nextvalueoftype(isdwordtype, name, nameSize,
                           [&](const char16_t *n) { return !value || readdword(n, value); });
}

bool registry_c::enumdwordvalue(char *name, int nameSize, DWORD *value)
{
    return nextvalueoftype(isdwordtype, name, nameSize,
                           [&](const char16_t *n) { return !value || readdword(n, value); });
}

bool registry_c::enumbinaryvalue(char16_t *name, int nameSize, void *value, int valueSize)
{
    return nextvalueoftype(isbinarytype, name, nameSize,
                           [&](const char16_t *n) { return !value || readbinary(n, value, valueSize); });
}

bool registry_c::enumbinaryvalue(char *name, int nameSize, void *value, int valueSize)
{
    return nextvalueoftype(isbinarytype, name, nameSize,
                           [&](const char16_t *n) { return !value || readbinary(n, value, valueSize); });
}

// nothrow new gives null instead of throwing when memory runs out; DeleteRegistry is the matching
// release.
registry_c *CreateRegistry() { return new (std::nothrow) registry_c; }
registry_c *CreateRegistryEx(int root) { return new (std::nothrow) registry_c(root); }
void DeleteRegistry(registry_c *registry) { delete registry; }

}  // namespace velthlps
