// registry_c.h - velthlps::registry_c, one registry key under a chosen root,
// local or on another computer.
//
// Root selectors: 0 HKEY_CLASSES_ROOT, 1 HKEY_CURRENT_CONFIG,
// 2 HKEY_CURRENT_USER, 3 HKEY_LOCAL_MACHINE (the default), 4 HKEY_USERS,
// 5 HKEY_PERFORMANCE_DATA, 6 HKEY_DYN_DATA. Access codes of open: 0 read,
// 1 write, 2 read and write, 3 all access; codes 1-3 create a missing key.
//
// Each operation comes as a wide form and an ANSI (UTF-8) twin of the same
// name. All report failure by result (false) and leave the object usable:
// a key that failed to open is not recorded, a second open fails until
// close. Reads and writes work on the open key; without one they fail.
//
// Text results are always terminated within the caller's size: a stored
// string that does not fit fails (ERROR_MORE_DATA) instead of coming back
// cut without its terminator.
//
// Enumeration: enumkey and enumvalue give the name at the current index and
// move past it. enumstringvalue, enumdwordvalue and enumbinaryvalue walk
// from the current index to the next value of their type and move past the
// value they return, so repeated calls give each value once.
//
// An object belongs to one thread at a time; no locks.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/registry/registry.h"

#include <functional>

namespace velthlps {

class registry_c {
public:
    // Root selectors and access codes (see above).
    enum : int { rootClassesRoot = 0, rootCurrentConfig, rootCurrentUser, rootLocalMachine, rootUsers,
                 rootPerformanceData, rootDynData };
    enum : int { accessRead = 0, accessWrite = 1, accessReadWrite = 2, accessAll = 3 };

    // registry_c - under HKEY_LOCAL_MACHINE, or the root of `root` (an
    // unknown selector means HKEY_LOCAL_MACHINE).
    registry_c();
    explicit registry_c(int root);
    virtual ~registry_c();
    registry_c(const registry_c &) = delete;
    registry_c &operator=(const registry_c &) = delete;

    // resetenum - start enumerations again at index 0.
    virtual void resetenum();
    // close - close the key and a connected remote root.
    virtual void close();

    // open - open `path` under the root with an access code; with a
    // computer name (backslashes, slashes and blanks removed, "\\" put in
    // front) the registry of that computer. False for a null path, a key
    // already open, an access code outside 0-3, or when the system fails
    // (code 0 on a missing key).
    virtual bool open(const char16_t *path, int access, const char16_t *computer);
    virtual bool open(const char *path, int access, const char *computer);
    // deletekey - delete a key without sub-keys; deletetree - delete a key
    // with all its values and sub-keys. Paths are under the root; both fail
    // while a key is open.
    virtual bool deletekey(const char16_t *path);
    virtual bool deletekey(const char *path);
    virtual bool deletetree(const char16_t *path);
    virtual bool deletetree(const char *path);

    // readstring - the value as text into buf (size in characters), always
    // terminated; the value's type is not checked.
    virtual bool readstring(const char16_t *name, char16_t *buf, int size);
    virtual bool readstring(const char *name, char *buf, int size);
    // readdword - four bytes of the value.
    virtual bool readdword(const char16_t *name, DWORD *out);
    virtual bool readdword(const char *name, DWORD *out);
    // readbinary - up to size bytes of the value.
    virtual bool readbinary(const char16_t *name, void *buf, int size);
    virtual bool readbinary(const char *name, void *buf, int size);
    // writestring - REG_EXPAND_SZ with expand, else REG_SZ (terminator
    // stored); writedword REG_DWORD; writebinary REG_BINARY.
    virtual bool writestring(const char16_t *name, const char16_t *text, bool expand);
    virtual bool writestring(const char *name, const char *text, bool expand);
    virtual bool writedword(const char16_t *name, DWORD value);
    virtual bool writedword(const char *name, DWORD value);
    virtual bool writebinary(const char16_t *name, const void *data, int size);
    virtual bool writebinary(const char *name, const void *data, int size);
    virtual bool deletevalue(const char16_t *name);
    virtual bool deletevalue(const char *name);

    // enumkey / enumvalue - the sub-key / value name at the current index
    // into buf (size in characters); false at the end or on failure.
    virtual bool enumkey(char16_t *buf, int size);
    virtual bool enumkey(char *buf, int size);
    virtual bool enumvalue(char16_t *buf, int size);
    virtual bool enumvalue(char *buf, int size);
    // enumstringvalue - the next REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ value:
    // its name, and with a value buffer its text (readstring). A value that
    // cannot be read is skipped. False when the values run out.
    virtual bool enumstringvalue(char16_t *name, int nameSize, char16_t *value, int valueSize);
    virtual bool enumstringvalue(char *name, int nameSize, char *value, int valueSize);
    // enumdwordvalue - the next REG_DWORD or REG_DWORD_BIG_ENDIAN value.
    virtual bool enumdwordvalue(char16_t *name, int nameSize, DWORD *value);
    virtual bool enumdwordvalue(char *name, int nameSize, DWORD *value);
    // enumbinaryvalue - the next REG_BINARY value (up to valueSize bytes).
    virtual bool enumbinaryvalue(char16_t *name, int nameSize, void *value, int valueSize);
    virtual bool enumbinaryvalue(char *name, int nameSize, void *value, int valueSize);

    // isopen - a key is open.
    bool isopen() const { return m_key != nullptr; }

private:
    HKEY rootkey() const;
    // nextvalueoftype - walk on to the next value whose type passes `wanted`
    // and that `read` (given its name) accepts, moving the index past every
    // value looked at; its name into name (cut to nameSize for ANSI).
    bool nextvalueoftype(bool (*wanted)(DWORD), char16_t *name, int nameSize,
                         const std::function<bool(const char16_t *)> &read);
    bool nextvalueoftype(bool (*wanted)(DWORD), char *name, int nameSize,
                         const std::function<bool(const char16_t *)> &read);

    int m_root;               // root selector 0-6
    HKEY m_key = nullptr;     // the open key; null when none
    HKEY m_remote = nullptr;  // connected remote root; null when none
    DWORD m_index = 0;        // enumeration index
};

// CreateRegistry - a registry_c under HKEY_LOCAL_MACHINE on the heap;
// CreateRegistryEx - under the root of a selector; DeleteRegistry releases
// one (null is ignored). Null when memory runs out.
registry_c *CreateRegistry();
registry_c *CreateRegistryEx(int root);
void DeleteRegistry(registry_c *registry);

}  // namespace velthlps
