// paths.cpp - the program's folder and the machine root.
#include "platform/core/paths.h"

#include "platform/security/private_files.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velt::platform {

namespace {

// Strips every trailing "/" but stops at one character, so "/" stays the root and "/a//" becomes
// "/a".
std::string WithoutTrailingSlash(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

}  // namespace

std::string ProgramPath()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the result is empty, and ProgramFolder then falls back to "/".
    return ec ? std::string() : p.string();
}

std::string ProgramFolder()
{
    const char *env = std::getenv("VELT_PROGRAM_DIR");
    if (env && *env)
        return WithoutTrailingSlash(env);
    std::string exe = ProgramPath();
    auto slash = exe.rfind('/');
    // With no slash, or with only a leading one, the result is "/" rather than an empty string:
    // "/exe" gives "/", while "/opt/velt/bin" gives "/opt/velt".
    return slash == std::string::npos || slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string MachineRootPath()
{
    const char *env = std::getenv("VELT_MACHINE_ROOT");
    return env && *env ? WithoutTrailingSlash(env) : ProgramFolder() + "/machine";
}

std::string MachineRoot()
{
    std::string root = MachineRootPath();
    std::error_code ec;
    // The parents are made with default permissions and their errors are ignored; only the root
    // itself goes through MakePrivateFolder.
    std::filesystem::create_directories(std::filesystem::path(root).parent_path(), ec);
    MakePrivateFolder(root);  // its parents are the administrator's; the root is ours alone
    return root;
}

}  // namespace velt::platform
