// module.cpp - modules over dlopen, and resource files.
#include "platform/module/module.h"

#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/core/textutil.h"
#include "platform/files/text_convert.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include <dlfcn.h>
#include <sys/stat.h>

using namespace velt::platform;

namespace {

// ModuleObject is a loaded module as a kernel object. It holds either a dlopen handle, closed when
// the object is destroyed, or the parsed content of a resource file.
class ModuleObject : public KernelObject {
public:
    ~ModuleObject() override
    {
        if (dl)
            dlclose(dl);
    }
    void *dl = nullptr;      // null for a resource module
    std::string path;        // the file's full path
    bool isResource = false;
    // strings maps string resource ids to their text. records keeps every other resource line
    // (kind, id, rest of line) in file order.
    std::map<UINT, std::u16string> strings;
    std::vector<ResourceRecord> records;
};

// The mutex, map and string are allocated once and never freed, so they stay usable during static
// destruction. ModLock guards Loaded and DllDirectory.
std::mutex &ModLock() { static auto *m = new std::mutex; return *m; }
// Loaded modules by path; the entries do not own a reference.
std::map<std::string, ModuleObject *> &Loaded() { static auto *m = new std::map<std::string, ModuleObject *>; return *m; }
// Being thread_local, LastModuleLoadText reports only the calling thread's last dlopen.
thread_local std::string t_loadText;  // dlerror of this thread's last failed load
std::string &DllDirectory() { static auto *s = new std::string; return *s; }

ModuleObject *MainModule()
{
    // The program's own module is made once on first use. Its dl stays null, and GetProcAddress
    // uses RTLD_DEFAULT for it instead.
    static ModuleObject *main = [] {
        auto *m = new ModuleObject;
        m->path = ProgramPath();
        MakeHandle(m);  // its own reference is never dropped
        return m;
    }();
    return main;
}

bool IsFile(const std::string &p)
{
    // stat follows symbolic links. S_ISREG refuses folders, devices and the like.
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FullPath(const std::string &p)
{
    // realpath resolves links and relative parts. When it fails, the path is kept as given, and
    // free of a null result does nothing.
    char *r = realpath(p.c_str(), nullptr);
    std::string out = r ? r : p;
    std::free(r);
    return out;
}

// FindModuleFile - the file the search finds, or "" (then dlopen searches).
std::string FindModuleFile(const std::string &name)
{
    // A name with a slash is a path, used only when it names a regular file. Otherwise "" tells
    // Load to pass the name on to dlopen.
    if (name.find('/') != std::string::npos)
        return IsFile(name) ? FullPath(name) : "";
    // A bare name is looked for in the program's folder first, then in the folder SetDllDirectoryW
    // set. Empty folders are skipped.
    for (const std::string &folder : {ProgramFolder(), DllDirectory()}) {
        if (!folder.empty() && IsFile(folder + "/" + name))
            return FullPath(folder + "/" + name);
    }
    return "";
}

// Unescape - the text of a quoted resource string; false when malformed.
bool Unescape(const std::string &data, std::u16string &out)
{
    size_t pos = 0;
    if (!ReadQuotedResourceText(data, pos, out))
        return false;
    // Only spaces, tabs and CR may follow the closing quote, so a line ending in '"hi" x' is
    // refused.
    return data.find_first_not_of(" \t\r", pos) == std::string::npos;
}

// ReadResourceFile - parse a resource file into m; false when it is none.
bool ReadResourceFile(const std::string &path, ModuleObject *m, bool anyFile)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // anyFile is true for data loads. Such a file without the header still loads as a module with
    // no strings. A non-ELF file loaded as an image must carry the header.
    if (!std::getline(in, line))
        return anyFile;
    // CRLF line ends are accepted on the header line.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line != "velt-resources 1")
        return anyFile;  // a data file without our strings: no strings
    size_t count = 0;
    while (std::getline(in, line)) {
        // Every line counts toward the 200000 cap, blank and comment lines included.
        if (++count > 200000)
            return false;  // bounded: a resource file is small
        size_t k = line.find_first_not_of(" \t\r");
        if (k == std::string::npos || line[k] == '#')
            continue;
        // A line reads "<kind> <id> <data>". For example, 'string 12 "Hi"' gives kind "string", id
        // 12 and data ' "Hi"'. A kind with nothing after it is refused.
        size_t kEnd = line.find_first_of(" \t", k);
        if (kEnd == std::string::npos)
            return false;
        char *end = nullptr;
        // Base 0 takes decimal, 0x hexadecimal or leading-zero octal, so "0x1F" is 31. The bound
        // matters where unsigned long is 64 bits wide.
        unsigned long id = std::strtoul(line.c_str() + kEnd, &end, 0);
        if (end == line.c_str() + kEnd || id > 0xFFFFFFFFul)
            return false;
        std::string kind = line.substr(k, kEnd - k);
        // data is the rest of the line after the number, leading blanks included.
        // ReadQuotedResourceText skips those blanks.
        std::string data = end;
        if (kind == "string") {
            std::u16string text;
            if (!Unescape(data, text))
                return false;
            // One id, one text: a second definition would silently
            // replace the first, so such a file is refused.
            if (!m->strings.emplace(static_cast<UINT>(id), text).second)
                return false;
        } else {
            m->records.push_back(ResourceRecord{kind, static_cast<DWORD>(id), data});
        }
    }
    return true;
}

HMODULE Load(const std::string &name, DWORD flags)
{
    // An empty name is invalid. LoadLibraryA and LoadLibraryExA pass "" for a null name, so it
    // fails here.
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string native = NativePath(name.c_str());
    std::string file = FindModuleFile(native);
    std::lock_guard<std::mutex> g(ModLock());
    // The key is the resolved full path when a file was found, so two names for one file share an
    // entry. Otherwise it is the name as given.
    std::string key = file.empty() ? native : file;
    auto it = Loaded().find(key);
    // An already loaded module gets another reference instead of a second load. When
    // ReferenceHandle gives null, the module is loaded afresh and the entry is replaced below.
    if (it != Loaded().end()) {
        if (KernelObject *o = ReferenceHandle(it->second))
            return reinterpret_cast<HMODULE>(static_cast<ModuleObject *>(o));
    }

    /*
     * A shared object unless asked for data, or the file is no ELF object.
     */
    auto *m = new ModuleObject;
    bool dataOnly = flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // magic starts zeroed, so a short or unreadable file does not match the ELF signature.
    char magic[4] = {};
    if (!file.empty())
        std::ifstream(file, std::ios::binary).read(magic, 4);
    bool elf = std::memcmp(magic, "\x7F" "ELF", 4) == 0;
    // A data load needs a file the search found. Only image loads fall back to dlopen's own
    // search.
    if (file.empty() && dataOnly) {
        delete m;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // dlopen is used for an image load of an ELF file or of a name no file was found for. RTLD_NOW
    // resolves every symbol at load, so missing ones fail here. RTLD_LOCAL keeps its symbols from
    // later loads.
    if (!dataOnly && (elf || file.empty())) {
        m->dl = dlopen(file.empty() ? native.c_str() : file.c_str(), RTLD_NOW | RTLD_LOCAL);
        const char *why = m->dl ? nullptr : dlerror();
        t_loadText = why ? why : "";
        if (!m->dl) {
            delete m;
            // With no file, dlopen's failure means not found. With a file found, it means the ELF
            // file itself was refused.
            SetLastError(file.empty() ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
        m->path = file.empty() ? native : file;
    } else {
        // This branch covers data loads and image loads of non-ELF files. Both are read as
        // resource files with dl left null.
        m->isResource = true;
        m->path = file;
        if (!ReadResourceFile(file, m, dataOnly)) {
            delete m;
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
    }
    // The map entry holds no reference. MakeHandle gives the caller the one reference the new
    // handle owns.
    Loaded()[key] = m;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HMODULE>(MakeHandle(m));
}

// Ref returns a new reference on a module handle's object, or null for a null handle or a handle
// of another kind. Each Ref is paired with a ReleaseObject.
ModuleObject *Ref(HMODULE module)
{
    if (!module)
        return nullptr;
    return ReferenceHandleAs<ModuleObject>(reinterpret_cast<HANDLE>(module));
}

DWORD PutPath(const std::u16string &path, LPWSTR buffer, DWORD size)
{
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    size_t n = CopyToWide(path, buffer, size);
    // On truncation the result is size with ERROR_INSUFFICIENT_BUFFER. For example, a 30-unit path
    // with size 10 returns 10. On success it is the count copied.
    if (n < path.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(n);
}

}  // namespace

std::string velt::platform::LastModuleLoadText() { return t_loadText; }

HMODULE LoadLibraryW(LPCWSTR name) { return Load(Utf8FromUtf16(name), 0); }
// A null name becomes "" and so fails with ERROR_INVALID_PARAMETER in Load.
HMODULE LoadLibraryA(LPCSTR name) { return Load(name ? name : "", 0); }
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE, DWORD flags) { return Load(Utf8FromUtf16(name), flags); }
HMODULE LoadLibraryExA(LPCSTR name, HANDLE, DWORD flags) { return Load(name ? name : "", flags); }

BOOL FreeLibrary(HMODULE module)
{
    ModuleObject *m = Ref(module);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The main module's own reference is never dropped, so this only releases the reference Ref
    // took. Its handle is not closed.
    if (m == MainModule()) {
        ReleaseObject(m);
        return TRUE;
    }
    std::lock_guard<std::mutex> g(ModLock());
    // A count of 2 means the caller's handle holds the last outside reference. The map entry is
    // removed under the lock so it cannot point at an object about to be freed.
    bool last = m->refs.load() == 2;  // ours and the handle's
    if (last) {
        for (auto it = Loaded().begin(); it != Loaded().end(); ++it)
            if (it->second == m) {
                Loaded().erase(it);
                break;
            }
    }
    ReleaseObject(m);
    // Ref's reference is released first. CloseHandle then drops the reference the caller's handle
    // owned.
    return CloseHandle(reinterpret_cast<HANDLE>(module));
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    // A null handle means the program itself. Only a referenced handle is released afterwards.
    ModuleObject *m = module ? Ref(module) : MainModule();
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void *sym = nullptr;
    // Values below 0x10000 are treated as ordinals and find nothing. A resource module's null dl
    // also finds nothing, and both end in ERROR_PROC_NOT_FOUND.
    if (reinterpret_cast<uintptr_t>(name) >= 0x10000) {  // ordinals are not supported
        void *dl = m == MainModule() ? RTLD_DEFAULT : m->dl;
        if (dl)
            sym = dlsym(dl, name);
    }
    if (module)
        ReleaseObject(m);
    if (!sym)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(sym);
}

HMODULE GetModuleHandleA(LPCSTR name)
{
    // The main module is returned with no new reference, like every handle this function gives.
    if (!name)
        return reinterpret_cast<HMODULE>(MainModule());
    std::string wanted = NativePath(name);
    std::lock_guard<std::mutex> g(ModLock());
    for (const auto &[path, m] : Loaded()) {
        // A name matches either the file part of a loaded path or the whole path, ignoring ASCII
        // case. For example, "LIBFOO.SO" finds "/opt/x/libfoo.so".
        std::string file = path.substr(path.rfind('/') + 1);
        if (StrICmpAscii(file.c_str(), wanted.c_str()) == 0 || StrICmpAscii(path.c_str(), wanted.c_str()) == 0)
            return reinterpret_cast<HMODULE>(m);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE GetModuleHandleW(LPCWSTR name)
{
    return name ? GetModuleHandleA(Utf8FromUtf16(name).c_str()) : GetModuleHandleA(nullptr);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    ModuleObject *m = module ? Ref(module) : MainModule();
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    // The path is copied before the reference is released, so the object may go away before the
    // copy is used.
    std::u16string path = Utf16FromUtf8(m->path);
    if (module)
        ReleaseObject(m);
    return PutPath(path, buffer, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    ModuleObject *m = module ? Ref(module) : MainModule();
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string path = m->path;
    if (module)
        ReleaseObject(m);
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // This follows the same rule as PutPath, counting UTF-8 bytes: a short buffer returns size
    // with ERROR_INSUFFICIENT_BUFFER.
    size_t n = CopyToNarrow(path, buffer, size);
    SetLastError(n < path.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
    return n < path.size() ? size : static_cast<DWORD>(n);
}

DWORD GetDllDirectoryW(DWORD size, LPWSTR buffer)
{
    std::u16string dir;
    {
        std::lock_guard<std::mutex> g(ModLock());
        dir = Utf16FromUtf8(DllDirectory());
    }
    // A short buffer gets the size needed, zero included. A large enough one gets the length.
    if (!buffer || size <= dir.size())
        return static_cast<DWORD>(dir.size() + 1);
    CopyToWide(dir, buffer, size);
    return static_cast<DWORD>(dir.size());
}

BOOL SetDllDirectoryW(LPCWSTR path)
{
    std::lock_guard<std::mutex> g(ModLock());
    // A null path clears the folder, so FindModuleFile then searches only the program's folder.
    DllDirectory() = path ? NativePath(path) : "";
    return TRUE;
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size)
{
    ModuleObject *m = Ref(module);
    if (!m) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    auto it = m->strings.find(id);
    // An id whose text is empty counts as not found.
    bool found = it != m->strings.end() && !it->second.empty();
    std::u16string text = found ? it->second : u"";
    ReleaseObject(m);
    if (!found) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The result is what CopyToWide copied, which can be shorter than the text when the buffer is
    // small.
    return static_cast<int>(CopyToWide(text, buffer, static_cast<size_t>(size)));
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size)
{
    // The text is read into a 65536-unit wide buffer first. The result then counts UTF-8 bytes
    // copied, not characters.
    std::u16string text(65536, u'\0');
    int n = LoadStringW(module, id, text.data(), static_cast<int>(text.size()));
    if (n == 0)
        return 0;
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(CopyToNarrow(Utf8FromUtf16(std::u16string_view(text.data(), n)), buffer, size));
}

bool ModuleResourceRecords(HMODULE module, std::vector<ResourceRecord> &out)
{
    ModuleObject *m = Ref(module);
    if (!m)
        return false;
    // Only resource modules carry records. A shared-object module gives false and leaves out
    // untouched.
    bool ok = m->isResource;
    if (ok)
        out = m->records;
    ReleaseObject(m);
    return ok;
}

// Not provided (see the header).
HRSRC FindResourceExA(HMODULE, LPCSTR, LPCSTR, WORD)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
HRSRC FindResourceExW(HMODULE, LPCWSTR, LPCWSTR, WORD)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
HGLOBAL LoadResource(HMODULE, HRSRC)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
void *LockResource(HGLOBAL)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
BOOL FreeResource(HGLOBAL)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
void FreeLibraryAndExitThread(HMODULE module, DWORD)
{
    // The module is released through FreeLibrary. The last error then becomes
    // ERROR_CALL_NOT_IMPLEMENTED whatever FreeLibrary set.
    FreeLibrary(module);
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
}

bool ReadQuotedResourceText(const std::string &data, size_t &pos, std::u16string &out)
{
    // Leading spaces and tabs are skipped, and the text must then open with a double quote.
    size_t i = data.find_first_not_of(" \t", pos);
    if (i == std::string::npos || data[i] != '"')
        return false;
    std::string utf8;
    for (++i; i < data.size() && data[i] != '"'; ++i) {
        if (data[i] != '\\') {
            // Plain bytes collect as UTF-8 and are converted as a run, so multi-byte characters
            // stay whole.
            utf8 += data[i];
            continue;
        }
        if (++i >= data.size())
            return false;
        char e = data[i];
        if (e == 'n') utf8 += '\n';
        else if (e == 'r') utf8 += '\r';
        else if (e == 't') utf8 += '\t';
        else if (e == '\\' || e == '"') utf8 += e;
        else if (e == 'x' || e == 'u') {
            size_t len = e == 'x' ? 2 : 4;
            if (i + len >= data.size())
                return false;
            std::string hex = data.substr(i + 1, len);
            for (char h : hex)
                if (!std::isxdigit(static_cast<unsigned char>(h)))
                    return false;
            unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
            // The pending UTF-8 run is converted before the escaped unit is appended, keeping the
            // text in order.
            out += Utf16FromUtf8(utf8);
            utf8.clear();
            out += static_cast<char16_t>(v);
            i += len;
        } else {
            return false;
        }
    }
    // Running off the end without a closing quote is malformed.
    if (i >= data.size())
        return false;
    out += Utf16FromUtf8(utf8);
    // pos moves past the closing quote for the caller's check of what follows.
    pos = i + 1;
    return true;
}
