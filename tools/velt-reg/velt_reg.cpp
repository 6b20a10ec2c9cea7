// velt_reg.cpp - velt-reg, the registry tool for administrators and tests.
//
//   velt-reg query KEY [VALUE]          print a key (its values, then its
//                                       sub-keys) or one value
//   velt-reg set KEY VALUE TYPE DATA... create the key when needed, write a value
//   velt-reg delete KEY [VALUE]         delete a key with everything below it, or a value
//   velt-reg export FILE [KEY]          write a key tree (default: every root) as
//                                       text; FILE "-" is standard output
//   velt-reg import FILE                read such a text and write it back
//   velt-reg --help                     the usage
//
// KEY is written like HKLM\SOFTWARE\Veltcomm\Quorvel\Config (roots HKLM,
// HKCU, HKCR, HKU, HKCC or their long names). The text form is described in
// reg_text.h. Exit status: 0 done, 1 the registry refused (no registry, missing
// key or value, I/O error), 2 bad command line or bad input. An import is
// checked whole, then written in one transaction: all of it or nothing. The
// registry is the MTA's (see tools/tool_support.h); query, export and delete
// never create one.
#include "platform/core/lasterror.h"
#include "platform/files/text_convert.h"
#include "platform/registry/registry.h"
#include "tools/tool_support.h"
#include "tools/velt-reg/reg_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using velt::platform::Utf16FromUtf8;
using velt::platform::Utf8FromUtf16;
using velt::regtool::RegValue;

namespace {

// Table of the accepted root spellings; ParseKey matches either name without regard to case and
// keeps the short one, and Export with no KEY walks every entry in this order.
const struct {
    const char *shortName;
    const char *longName;
    HKEY key;
} kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {"HKU", "HKEY_USERS", HKEY_USERS},
    {"HKCC", "HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

// A parsed key: the root handle plus the path below it; Full rebuilds the printed form, e.g. root
// "HKLM" with path "SOFTWARE\Veltcomm" gives "HKLM\SOFTWARE\Veltcomm", and an empty path gives
// just "HKLM".
struct KeyName {
    HKEY root = nullptr;
    std::string rootName;  // short form, for output
    std::string path;      // below the root, without leading or trailing backslash
    std::string Full() const { return path.empty() ? rootName : rootName + "\\" + path; }
};

bool EqualNoCase(const std::string &a, const char *b)
{
    // The length test comes first, so a prefix such as "HKC" never matches "HKCU"; strncasecmp
    // then compares exactly that many characters, ignoring ASCII case.
    return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// Takes the text by value so separators can be rewritten in place; e.g. "hkcu/Software/X/" becomes
// root HKCU, rootName "HKCU", path "Software\X". Returns false for an unknown root, leaving out as
// it was.
bool ParseKey(std::string text, KeyName &out)
{
    // Forward slashes are accepted as separators, so "HKLM/SOFTWARE" works without shell quoting.
    for (char &c : text)
        if (c == '/')
            c = '\\';
    // With no separator, slash is npos and substr takes the whole text as the root name.
    size_t slash = text.find('\\');
    std::string root = text.substr(0, slash);
    for (const auto &r : kRoots) {
        if (EqualNoCase(root, r.shortName) || EqualNoCase(root, r.longName)) {
            out.root = r.key;
            out.rootName = r.shortName;
            out.path = slash == std::string::npos ? "" : text.substr(slash + 1);
            // Trailing backslashes are dropped, so "HKLM\SOFTWARE\" gives path "SOFTWARE" and
            // "HKLM\" gives an empty path, which callers treat as the root itself.
            while (!out.path.empty() && out.path.back() == '\\')
                out.path.pop_back();
            return true;
        }
    }
    return false;
}

// Reports a registry-side failure with the platform's text for err and yields exit status 1.
int Fail(const std::string &what, LONG err)
{
    std::cerr << "velt-reg: " << what << ": " << velt::tools::Win32ErrorText(static_cast<DWORD>(err)) << "\n";
    return 1;
}

const char kUsage[] =
    "usage: velt-reg query KEY [VALUE]             print a key (values, then sub-keys) or one value\n"
    "       velt-reg set KEY VALUE TYPE DATA...    write a value, creating the key when needed\n"
    "       velt-reg delete KEY [VALUE]            delete a key with everything below it, or a value\n"
    "       velt-reg export FILE|- [KEY]           write a key tree (default: every root) as text\n"
    "       velt-reg import FILE                   write back such a text (checked whole first)\n"
    "\n"
    "KEY     a root and a path: HKLM\\SOFTWARE\\Veltcomm (quote it for the shell)\n"
    "        roots: HKLM HKCU HKCR HKU HKCC, or HKEY_LOCAL_MACHINE HKEY_CURRENT_USER\n"
    "        HKEY_CLASSES_ROOT HKEY_USERS HKEY_CURRENT_CONFIG\n"
    "VALUE   the value's name; \"\" is the key's default value\n"
    "TYPE    REG_SZ text | REG_EXPAND_SZ text | REG_MULTI_SZ text... |\n"
    "        REG_DWORD number | REG_QWORD number | REG_BINARY hex bytes (00 ff 1a)\n"
    "        numbers are decimal or 0x hexadecimal\n"
    "\n"
    "The registry is registry.db in the machine root: VELT_MACHINE_ROOT, else\n"
    "\"machine\" in the MTA's program folder (VELT_PROGRAM_DIR, else the folder\n"
    "above this tool's). Exit status: 0 done, 1 the registry refused, 2 bad\n"
    "command line or input.\n";

// Reports a command-line or input problem followed by the full usage text, with exit status 2.
int Usage(const std::string &why)
{
    std::cerr << "velt-reg: " << why << "\n" << kUsage;
    return 2;
}

// RegistryThere - does the machine root hold a registry? Commands that only
// read or remove check this first, so they never create one.
bool RegistryThere(std::string *path)
{
    *path = velt::platform::MachineRootPath() + "/registry.db";
    // Only a regular file counts, so a folder named registry.db is reported as no registry.
    struct stat st {};
    return stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Goes through Fail, so a missing registry exits with status 1, not 2.
int NoRegistry(const std::string &path)
{
    return Fail("no registry at " + path + " (set VELT_MACHINE_ROOT to the MTA's machine root)",
                ERROR_FILE_NOT_FOUND);
}

// Enumeration of one open key.
std::vector<std::string> SubKeys(HKEY key)
{
    std::vector<std::string> names;
    // One extra character beyond the longest key name leaves room for the terminator.
    WCHAR name[kRegMaxKeyName + 1];
    for (DWORD i = 0;; ++i) {
        // cch is reset on each pass because the call overwrites it with the length of the name it
        // returned.
        DWORD cch = kRegMaxKeyName + 1;
        // Enumeration stops at the first non-success result, normally the end of the index range;
        // any other error also just ends the list early.
        if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.push_back(Utf8FromUtf16(std::u16string_view(name, cch)));
    }
    return names;
}

std::vector<RegValue> Values(HKEY key)
{
    std::vector<RegValue> out;
    // One name buffer is reused for every value; cch tells how much of it belongs to the current
    // name.
    std::u16string name(kRegMaxValueName + 1, u'\0');
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(name.size());
        DWORD type = 0, cb = 0;
        // This first call passes no data buffer, so it only reports the name, the type and the
        // byte size cb.
        if (RegEnumValueW(key, i, name.data(), &cch, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS)
            break;
        RegValue v;
        v.name = Utf8FromUtf16(std::u16string_view(name.data(), cch));
        v.type = type;
        v.data.resize(cb);
        // The second call reads the data by name into a buffer of exactly cb bytes.
        if (RegQueryValueExW(key, Utf16FromUtf8(v.name).c_str(), nullptr, &type, v.data.data(), &cb) != ERROR_SUCCESS)
            continue;  // changed under us: skip rather than print stale bytes
        // cb and type are taken again from this read, since they describe the bytes actually
        // returned.
        v.data.resize(cb);
        v.type = type;
        out.push_back(v);
    }
    return out;
}

LONG Open(const KeyName &k, REGSAM access, HKEY *out)
{
    return RegOpenKeyExW(k.root, Utf16FromUtf8(k.path).c_str(), 0, access, out);
}

// ExportTree - the key's section and those of every key below it.
void ExportTree(const KeyName &k, std::ostream &os)
{
    // A key that cannot be opened yields no section, and nothing below it is exported.
    HKEY key = nullptr;
    if (Open(k, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    std::vector<RegValue> values = Values(key);
    std::vector<std::string> subs = SubKeys(key);
    // The handle is closed before recursing, so handles do not pile up with the depth of the tree.
    RegCloseKey(key);
    os << velt::regtool::FormatKeyLine(k.Full()) << "\n";
    for (const RegValue &v : values)
        os << velt::regtool::FormatValue(v) << "\n";
    os << "\n";
    for (const std::string &s : subs) {
        KeyName child = k;
        // Children of a root get no leading backslash, e.g. "SOFTWARE" rather than "\SOFTWARE".
        child.path = k.path.empty() ? s : k.path + "\\" + s;
        ExportTree(child, os);
    }
}

// Deletes depth first: every sub-key is removed before its parent, and the first failing child's
// error is returned with the parent left in place.
LONG DeleteTree(HKEY parent, const std::string &name)
{
    HKEY key = nullptr;
    LONG e = RegOpenKeyExW(parent, Utf16FromUtf8(name).c_str(), 0, KEY_ALL_ACCESS, &key);
    if (e != ERROR_SUCCESS)
        return e;
    // The sub-key names are read once before any deletion, so removing keys does not shift the
    // enumeration indexes.
    for (const std::string &s : SubKeys(key))
        if ((e = DeleteTree(key, s)) != ERROR_SUCCESS)
            break;
    RegCloseKey(key);
    // The key itself is removed from its parent only after all its children are gone and its own
    // handle is closed.
    return e == ERROR_SUCCESS ? RegDeleteKeyW(parent, Utf16FromUtf8(name).c_str()) : e;
}

LONG Write(const KeyName &k, const RegValue &v)
{
    HKEY key = nullptr;
    // Creates the key, with any missing keys along the path, or opens it when it already exists.
    LONG e = RegCreateKeyExW(k.root, Utf16FromUtf8(k.path).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (e != ERROR_SUCCESS)
        return e;
    e = RegSetValueExW(key, Utf16FromUtf8(v.name).c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
    RegCloseKey(key);
    return e;
}

int Query(const std::vector<std::string> &args)
{
    KeyName k;
    if (args.empty() || args.size() > 2)
        return Usage("query takes KEY [VALUE]");
    if (!ParseKey(args[0], k))
        return Usage("unknown root in '" + args[0] + "'");
    std::string registry;
    if (!RegistryThere(&registry))
        return NoRegistry(registry);
    HKEY key = nullptr;
    // Any non-zero result is an error, since ERROR_SUCCESS is zero.
    if (LONG e = Open(k, KEY_READ, &key))
        return Fail("cannot open " + k.Full(), e);
    int rc = 0;
    if (args.size() == 2) {
        // Found by enumeration, so the name is printed as it is stored.
        const RegValue *found = nullptr;
        std::vector<RegValue> values = Values(key);
        for (const RegValue &v : values)
            if (EqualNoCase(v.name, args[1].c_str()))
                found = &v;
        if (!found)
            rc = Fail("cannot read value \"" + args[1] + "\" of " + k.Full(), ERROR_FILE_NOT_FOUND);
        else
            std::cout << velt::regtool::FormatValue(*found) << "\n";
    } else {
        // The key line, then its values, then each sub-key only as a key line: query does not
        // descend.
        std::cout << velt::regtool::FormatKeyLine(k.Full()) << "\n";
        for (const RegValue &v : Values(key))
            std::cout << velt::regtool::FormatValue(v) << "\n";
        for (const std::string &s : SubKeys(key))
            std::cout << velt::regtool::FormatKeyLine(k.Full() + "\\" + s) << "\n";
    }
    RegCloseKey(key);
    return rc;
}

int Set(const std::vector<std::string> &args)
{
    if (args.size() < 3)
        return Usage("set takes KEY VALUE TYPE DATA...");
    KeyName k;
    // An empty path means the root itself, where no value may be written.
    if (!ParseKey(args[0], k) || k.path.empty())
        return Usage("'" + args[0] + "' is not a key below a root");
    std::string error;
    // Everything after TYPE is passed on as the data words; a bad type or bad data comes back as
    // an error text and exits with status 2.
    auto v = velt::regtool::ValueFromArgs(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()), &error);
    if (!v)
        return Usage(error);
    // There is no RegistryThere check here: set is not among the commands that must leave a
    // missing registry alone.
    if (LONG e = Write(k, *v))
        return Fail("cannot write \"" + v->name + "\" in " + k.Full(), e);
    return 0;
}

int Delete(const std::vector<std::string> &args)
{
    if (args.empty() || args.size() > 2)
        return Usage("delete takes KEY [VALUE]");
    KeyName k;
    if (!ParseKey(args[0], k))
        return Usage("unknown root in '" + args[0] + "'");
    // Deleting a whole root is refused, but deleting a value at a root goes ahead.
    if (args.size() == 1 && k.path.empty())
        return Usage("a root cannot be deleted");
    std::string registry;
    if (!RegistryThere(&registry))
        return NoRegistry(registry);
    if (args.size() == 2) {
        HKEY key = nullptr;
        if (LONG e = Open(k, KEY_ALL_ACCESS, &key))
            return Fail("cannot open " + k.Full(), e);
        // The value name is used as given; "" names the key's default value.
        LONG e = RegDeleteValueW(key, Utf16FromUtf8(args[1]).c_str());
        RegCloseKey(key);
        return e ? Fail("cannot delete value \"" + args[1] + "\" of " + k.Full(), e) : 0;
    }
    if (LONG e = DeleteTree(k.root, k.path))
        return Fail("cannot delete " + k.Full(), e);
    return 0;
}

int Export(const std::vector<std::string> &args)
{
    if (args.empty() || args.size() > 2)
        return Usage("export takes FILE [KEY]");
    std::vector<KeyName> keys;
    KeyName named;
    // KEY is parsed before the registry check, so a bad command line gives status 2 even without a
    // registry.
    if (args.size() == 2 && !ParseKey(args[1], named))
        return Usage("unknown root in '" + args[1] + "'");
    std::string registry;
    if (!RegistryThere(&registry))
        return NoRegistry(registry);
    if (args.size() == 2) {
        const KeyName &k = named;
        HKEY key = nullptr;
        // The named key is opened only to prove it exists, so a missing key gives status 1 instead
        // of an export with no sections.
        if (LONG e = Open(k, KEY_READ, &key))
            return Fail("cannot open " + k.Full(), e);
        RegCloseKey(key);
        keys.push_back(k);
    } else {
        for (const auto &r : kRoots)
            keys.push_back(KeyName{r.key, r.shortName, ""});
    }
    // The whole text is built in memory first, so FILE is truncated only once the export is
    // complete.
    std::ostringstream text;
    text << "# velt-reg export\n\n";
    for (const KeyName &k : keys)
        ExportTree(k, text);
    if (args[0] == "-") {
        std::cout << text.str() << std::flush;
        // The stream state is tested after the flush, so a failed write to standard output is
        // reported.
        return std::cout ? 0 : Fail("cannot write to standard output", ERROR_CANTWRITE);
    }
    // errno is cleared so a stale value is not reported; when the stream fails without setting it,
    // ERROR_CANTWRITE is used.
    errno = 0;
    std::ofstream out(args[0], std::ios::binary | std::ios::trunc);
    out << text.str();
    // Closing before the test makes errors from the final flush count too.
    out.close();
    if (!out)
        return Fail("cannot write " + args[0], errno ? Win32ErrorFromErrno(errno) : ERROR_CANTWRITE);
    return 0;
}

int Import(const std::vector<std::string> &args)
{
    if (args.size() != 1)
        return Usage("import takes FILE");
    struct stat st {};
    // stat runs first so that a folder is reported as such rather than as an unreadable file.
    if (stat(args[0].c_str(), &st) != 0)
        return Fail("cannot read " + args[0], Win32ErrorFromErrno(errno));
    if (S_ISDIR(st.st_mode))
        return Fail("cannot import " + args[0] + ", a folder", ERROR_ACCESS_DENIED);
    std::ifstream in(args[0], std::ios::binary);
    if (!in)
        return Fail("cannot read " + args[0], Win32ErrorFromErrno(errno));

    /*
     * Check everything first: a bad line leaves the registry untouched.
     */
    std::vector<velt::platform::RegistryWrite> items;
    // Kept index for index with items, so the failed index returned by RegWriteAll names the right
    // key.
    std::vector<std::string> itemKeys;  // full key names, for the messages
    std::string line;
    int number = 0;
    // haveKey tells apart "no [KEY] line yet" from a current key that is a root.
    bool haveKey = false;
    KeyName current;
    while (std::getline(in, line)) {
        ++number;
        // Editors may start a UTF-8 text with a byte order mark.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        // A trailing carriage return from CRLF line ends is dropped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        // Blank and comment lines are skipped but still counted, so reported line numbers match
        // the file.
        if (first == std::string::npos || line[first] == '#')
            continue;
        // Message prefix in the form "FILE:12: ", naming the file and the counted line.
        std::string where = args[0] + ":" + std::to_string(number) + ": ";
        if (line[first] == '[') {
            std::string error;
            auto name = velt::regtool::ParseKeyLine(line, &error);
            if (!name)
                return Usage(where + error);
            if (!ParseKey(*name, current))
                return Usage(where + "unknown root");
            haveKey = true;
            // A key line below a root adds a create-only item, so an empty section still creates
            // its key; a root key line adds nothing.
            if (!current.path.empty()) {
                items.push_back({current.root, current.path, false, {}, REG_NONE, {}});
                itemKeys.push_back(current.Full());
            }
            continue;
        }
        if (!haveKey)
            return Usage(where + "a value before the first [KEY] line");
        if (current.path.empty())
            return Usage(where + "values cannot be written to a root");
        std::string error;
        auto v = velt::regtool::ParseValue(line, &error);
        if (!v)
            return Usage(where + error);
        // Each value line becomes one write under the most recent key line.
        items.push_back({current.root, current.path, true, v->name, v->type, v->data});
        itemKeys.push_back(current.Full());
    }

    /*
     * Write it in one transaction: a failure or a kill half-way leaves the
     * registry as it was, never half imported.
     */
    size_t failed = items.size();
    if (LONG e = velt::platform::RegWriteAll(items, &failed)) {
        std::string what;
        if (failed < items.size())
            what = items[failed].hasValue ? ": writing \"" + items[failed].name + "\" in " + itemKeys[failed] + " failed"
                                          : ": creating " + itemKeys[failed] + " failed";
        // The message states nothing was written because the writes form one transaction.
        return Fail("cannot import " + args[0] + what + "; nothing was written", e);
    }

    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // Help is checked before UseMtaFolders, so the usage prints without any folder setup.
    if (argc < 2)
        return Usage("no command");
    if (velt::tools::IsHelp(argv[1])) {
        std::cout << kUsage;
        return 0;
    }
    // Runs before any command, so the machine root that RegistryThere and the registry calls use
    // is settled first.
    velt::tools::UseMtaFolders();
    std::string cmd = argv[1];
    // The program name and the command word are left out, so each command sees only its own
    // arguments.
    std::vector<std::string> args(argv + 2, argv + argc);
    if (cmd == "query")
        return Query(args);
    if (cmd == "set")
        return Set(args);
    if (cmd == "delete")
        return Delete(args);
    if (cmd == "export")
        return Export(args);
    if (cmd == "import")
        return Import(args);
    return Usage("unknown command '" + cmd + "'");
}
