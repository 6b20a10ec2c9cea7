// mimedump_program_test.cpp - the MIME tool as it is linked: it loads only
// the shared libraries the MIME library calls (so it starts small; a program
// that loads the database, TLS, XML or HTTP libraries too starts at nearly
// twice the memory), and it still has every code page, whose registrations
// sit in object files that nothing calls.
#include "platform/testing/run_program.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace {

// Needed - the shared libraries a program names in its dynamic section.
std::string Needed(const std::string &program)
{
    std::string out;
    FILE *p = popen(("readelf -d '" + program + "' 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

}  // namespace

TEST(MimedumpProgram, LoadsNoLibraryTheMimeLibraryDoesNotCall)
{
    const std::string needed = Needed(std::string(VELT_BUILD_DIR) + "/tools/mimedump");
    ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << "readelf (binutils) gave no dynamic section";
    EXPECT_NE(needed.find("[libcrypto.so"), std::string::npos) << needed;  // its SHA-256 digests
    for (const char *lib : {"libsqlite3", "libssl", "libcurl", "libxml2", "libicu", "libpugixml", "libboost_regex",
                            "libfltk", "libX11", "libpng"})
        EXPECT_EQ(needed.find(std::string("[") + lib), std::string::npos) << lib << "\n" << needed;
}

TEST(MimedumpProgram, FileNamesDecodeInBuiltInAndMailCodePages)
{
    // windows-1252 is built in; ISO-8859-2 comes from the mail code pages.
    // Without its registration, 0xB9 would read as windows-1252's U+00B9.
    velt::testing::TempEnv env;
    const auto mail = env.root() / "names.eml";
    std::ofstream(mail, std::ios::binary)
        << "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n"
           "Content-Disposition: attachment; filename=\"=?windows-1252?q?caf=E9.txt?=\"\r\n\r\none\r\n"
           "--b\r\nContent-Type: text/plain\r\n"
           "Content-Disposition: attachment; filename=\"=?iso-8859-2?q?=B9kola.txt?=\"\r\n\r\ntwo\r\n"
           "--b--\r\n";
    velt::testing::ProgramResult r = velt::testing::RunProgram(VELT_BUILD_DIR, "tools/mimedump '" + mail.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\tcaf\xC3\xA9.txt\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\t\xC5\xA1kola.txt\t"), std::string::npos) << r.out;
}
