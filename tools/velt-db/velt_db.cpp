// velt_db.cpp - velt-db, the server database's settings for administrators
// and scripts (the SMTP server the results go to, the server's flags).
//
//   velt-db get NAME          print a setting's value
//   velt-db set NAME VALUE    write a setting; it keeps its type (a number
//                             setting takes a decimal or 0x number)
//   velt-db --help            the usage
//
// Only settings the database holds can be set, so a mistyped name is refused
// instead of stored where nothing reads it. The database is the MTA's
// (serverdb/veltdb.sqlite in its machine root, see tools/tool_support.h);
// `set` creates it with its first settings when it is missing (and says
// so), `get` never does. Exit status: 0 done, 1 the database refused, 2 bad command line.
#include "platform/serverdb/store.h"
#include "platform/unicode/utf8.h"
#include "tools/tool_support.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

using velt::serverdb::DbResult;
using velt::serverdb::DbValue;
using velt::serverdb::Store;

namespace {

const char kUsage[] =
    "usage: velt-db get NAME          print a setting of the server database\n"
    "       velt-db set NAME VALUE    write a setting (it keeps its type: text, or a\n"
    "                                 number in decimal or 0x hexadecimal)\n"
    "\n"
    "NAME is a setting the database holds, e.g. IZQ_QLX_SMTPsrvr, IZQ_QLX_SMTPport,\n"
    "IZQ_Flags. The database is serverdb/veltdb.sqlite in the machine root:\n"
    "VELT_MACHINE_ROOT, else \"machine\" in the MTA's program folder\n"
    "(VELT_PROGRAM_DIR, else the folder above this tool's). Exit status: 0 done,\n"
    "1 the database refused, 2 bad command line.\n";

int Usage(const std::string &why)
{
    std::cerr << "velt-db: " << why << "\n" << kUsage;
    return 2;
}

int Fail(const std::string &what, const DbResult &r)
{
    std::cerr << "velt-db: " << what << ": " << velt::tools::HresultText(r.hr);
    if (!r.message.empty())
        std::cerr << " (" << r.message << ")";
    std::cerr << "\n";
    return 1;
}

bool IsText(const DbValue &v) { return v.vt == velt::serverdb::kVtBstr; }

// ParseNumber - a decimal or 0x number that fits 32 bits (signed or not).
bool ParseNumber(const std::string &text, int64_t &out)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno || *end || v < INT32_MIN || v > int64_t(UINT32_MAX))
        return false;
    out = v;
    return true;
}

std::string DatabasePath() { return velt::platform::MachineRootPath() + "/serverdb/veltdb.sqlite"; }

int Get(const std::string &name)
{
    const std::string path = DatabasePath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::cerr << "velt-db: no server database at " << path
                  << " (set VELT_MACHINE_ROOT to the MTA's machine root)\n";
        return 1;
    }
    DbResult r;
    std::unique_ptr<Store> store = Store::Open(&r);
    if (!store)
        return Fail("cannot open the server database", r);
    DbValue v;
    if (!(r = store->GetSetting(velt::charset::Utf8ToUtf16(name), &v)).ok())
        return Fail("cannot read " + name, r);
    std::cout << (IsText(v) ? velt::charset::Utf16ToUtf8(v.text) : std::to_string(v.number)) << "\n";
    return 0;
}

int Set(const std::string &name, const std::string &text)
{
    // A new database is said aloud: a forgotten VELT_MACHINE_ROOT would
    // otherwise set a value the MTA never reads.
    const std::string path = DatabasePath();
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    DbResult r;
    std::unique_ptr<Store> store = Store::Open(&r);
    if (!store)
        return Fail("cannot open the server database", r);
    if (!existed && std::filesystem::exists(path, ec))
        std::cout << "made a new server database at " << path << "\n";
    const std::u16string wname = velt::charset::Utf8ToUtf16(name);
    DbValue v;
    if (!(r = store->GetSetting(wname, &v)).ok())
        return Fail("no setting " + name, r);
    if (IsText(v)) {
        v.text = velt::charset::Utf8ToUtf16(text);
    } else if (!ParseNumber(text, v.number)) {
        return Usage(name + " takes a number, not '" + text + "'");
    } else if (v.vt == velt::serverdb::kVtI4 || v.vt == velt::serverdb::kVtInt) {
        v.number = int32_t(uint32_t(v.number));  // flag words may use the top bit
    }
    if (!(r = store->SetSetting(wname, v)).ok() || !(r = store->SaveSettings()).ok())
        return Fail("cannot write " + name, r);
    std::cout << "set " << name << " = " << text << "\n";
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage("no command");
    if (velt::tools::IsHelp(argv[1])) {
        std::cout << kUsage;
        return 0;
    }
    velt::tools::UseMtaFolders();
    const std::string cmd = argv[1];
    if (cmd == "get" && argc == 3)
        return Get(argv[2]);
    if (cmd == "set" && argc == 4)
        return Set(argv[2], argv[3]);
    if (cmd == "get" || cmd == "set")
        return Usage("wrong number of arguments for " + cmd);
    return Usage("unknown command '" + cmd + "'");
}
