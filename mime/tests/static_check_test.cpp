// static_check_test.cpp - the MIME library's sources pass cppcheck's error
// checks: pointers into objects that went out of scope, use after free,
// buffer overruns. Such faults can hide behind a branch no input takes today
// and come alive with the next change of the parser, so the whole library is
// checked, not only the paths the other tests walk. A finding that is wrong
// is silenced where it stands with "// cppcheck-suppress <id>".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

TEST(MimeStaticCheck, LibrarySourcesHaveNoCppcheckErrors)
{
    const fs::path source = VELT_SOURCE_DIR;
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(source / "mime"))
        if (e.path().extension() == ".cpp")
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    std::string command = "cppcheck --quiet --inline-suppr --std=c++20 --error-exitcode=3 -I '" + source.string() + "'";
    for (const auto &f : files)
        command += " '" + f + "'";
    command += " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string report;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        report.append(buf, n);
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << report;
    ASSERT_NE(WEXITSTATUS(status), 127) << "cppcheck is not installed (scripts/deps.sh installs it)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;
}
