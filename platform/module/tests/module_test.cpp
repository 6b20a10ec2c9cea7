// Tests of modules: shared objects, resource files, paths.
#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/module/module.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(Module, SharedObjectsBySearchAndSymbol)
{
    // A name with no folder is looked up beside the program, in the SetDllDirectory folder and
    // then by the system's search (dlopen), which is how a system library such as libm is reached
    // here.
    HMODULE m = LoadLibraryA("libm.so.6");
    ASSERT_NE(m, nullptr);
    auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(m, "cos"));
    ASSERT_NE(cosine, nullptr);
    // cos(0.0) is exactly 1.0, so exact equality holds.
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(GetProcAddress(m, "no_such_symbol"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // A second load of the same file returns the same handle with its count raised to two, which
    // is why FreeLibrary is called twice below.
    EXPECT_EQ(LoadLibraryA("libm.so.6"), m);  // same module, one more reference
    EXPECT_TRUE(FreeLibrary(m));
    // This second call drops the last reference and unloads the module.
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(LoadLibraryA("no-such-library.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// The file is written into the program's folder, so the bare name given to LoadLibraryExA is found
// by the "beside this program" step; the '#' line is skipped, and the dialog record is kept for
// ModuleResourceRecords rather than read as a string.
TEST(Module, ResourceFileStringsBesideTheProgram)
{
    velt::testing::TempEnv env;
    std::ofstream(env.program() / "appres.dll") << "velt-resources 1\n"
                                                   "# strings of the status window\n"
                                                   "string 1024 \"Queued: %d\\tjobs\"\n"
                                                   "string 999 \"Name\\nValue \\u00e9\"\n"
                                                   "dialog 102 caption \"Status\"\n";
    HMODULE m = LoadLibraryExA("appres.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(m, nullptr);
    WCHAR w[32];
    EXPECT_EQ(LoadStringW(m, 999, w, 32), 12);
    EXPECT_EQ(std::u16string(w), u"Name\nValue \u00e9");
    char a[8];
    // With size 8 at most 7 characters are copied: "Queued: %d\tjobs" is cut to "Queued:" and
    // terminated, and the count is 7.
    EXPECT_EQ(LoadStringA(m, 1024, a, sizeof a), 7);  // cut to fit, terminated
    EXPECT_STREQ(a, "Queued:");
    EXPECT_EQ(LoadStringW(m, 5, w, 32), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    std::vector<ResourceRecord> records;
    ASSERT_TRUE(ModuleResourceRecords(m, records));
    // The string records go to the string table and are not returned, so the one dialog record is
    // the only entry.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, "dialog");
    EXPECT_EQ(records[0].id, 102u);

    char path[512];
    DWORD n = GetModuleFileNameA(m, path, sizeof path);
    // The stored path is the resolved full path, so it is compared with the canonical form of the
    // file's path.
    EXPECT_EQ(std::string(path, n), std::filesystem::canonical(env.program() / "appres.dll").string());
    // The name is matched without regard to ASCII case, so "APPRES.DLL" finds "appres.dll".
    EXPECT_EQ(GetModuleHandleA("APPRES.DLL"), m);
    // A buffer of 4 takes 3 characters and a terminator; the result is the size, 4, and the last
    // error ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetModuleFileNameA(m, path, 4), 4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(path), std::string(std::filesystem::canonical(env.program() / "appres.dll").string(), 0, 3));
    FreeLibrary(m);

    // The header marks this as a resource file even without LOAD_LIBRARY_AS_DATAFILE, and a string
    // whose data is not double-quoted makes the whole load fail.
    std::ofstream(env.program() / "bad.dll") << "velt-resources 1\nstring 1 unquoted\n";
    EXPECT_EQ(LoadLibraryA("bad.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));

    // A second text for one id would silently replace the first.
    std::ofstream(env.program() / "twice.dll") << "velt-resources 1\nstring 7 \"a\"\nstring 7 \"b\"\n";
    EXPECT_EQ(LoadLibraryA("twice.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));

    // The program's own resource file is well formed: every id once.
    std::filesystem::copy_file(std::filesystem::path(VELT_SOURCE_DIR) / "service/resources/zqmtares.txt",
                               env.program() / "shipped.dll");
    // The program's own resource file, copied under a .dll name beside the program, loads only if
    // each record parses and no string id repeats.
    HMODULE shipped = LoadLibraryA("shipped.dll");
    EXPECT_NE(shipped, nullptr);
    if (shipped)
        FreeLibrary(shipped);
}

TEST(Module, MainModulePath)
{
    WCHAR w[1024];
    // A null module means this program, so the length must equal that of ProgramPath.
    DWORD n = GetModuleFileNameW(nullptr, w, 1024);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(velt::platform::ProgramPath().size(), n);
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
    // Backslashes are separators: "/opt\\libs" is stored as "/opt/libs", 9 characters, which
    // GetDllDirectoryW returns as the length.
    EXPECT_TRUE(SetDllDirectoryW(u"/opt\\libs"));
    EXPECT_EQ(GetDllDirectoryW(1024, w), 9u);
    EXPECT_EQ(std::u16string(w), u"/opt/libs");
    // The extra folder is process-wide, so it is cleared to keep later loads in this process from
    // searching it.
    SetDllDirectoryW(nullptr);
}

}  // namespace
