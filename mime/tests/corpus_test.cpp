// Real-world mail: every message of the e-mail test data of Debian's Python
// test suite loads, and mimedump shows the part structure that a second,
// independent parser (Python's email package) sees.
#include "platform/testing/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace {

const char kCorpus[] = "/usr/lib/python3.11/test/test_email/data";

std::string RunCommand(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

// Structure - "depth<TAB>type" lines, lower case, without the file line.
std::string Structure(const std::string &dump)
{
    std::string out;
    size_t start = 0;
    while (start < dump.size()) {
        size_t end = dump.find('\n', start);
        std::string line = dump.substr(start, end - start);
        start = end == std::string::npos ? dump.size() : end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        size_t t1 = line.find('\t');
        size_t t2 = line.find('\t', t1 + 1);
        line = line.substr(0, t2);
        std::transform(line.begin(), line.end(), line.begin(), ::tolower);
        out += line + "\n";
    }
    return out;
}

}  // namespace

TEST(RealWorldCorpus, EveryMessageLoadsWithItsStructure)
{
    if (!std::filesystem::is_directory(kCorpus))
        GTEST_SKIP() << "libpython3.11-testsuite is not installed";
    // Where the two readers knowingly differ: a media type without subtype
    // ("text"), which Python reads as text/plain; multiparts without a
    // usable boundary, which the library turns into one text/plain part; and
    // boundaries reused by nested parts, which the library keeps nested;
    // an attached message whose multipart holds only its closing line,
    // which the library turns into one text/plain part.
    const std::set<std::string> differ = {"msg_14.txt", "msg_15.txt", "msg_17.txt", "msg_25.txt", "msg_31.txt",
                                          "msg_38.txt", "msg_39.txt", "msg_41.txt", "msg_42.txt"};
    const std::string dump = std::string(VELT_BUILD_DIR) + "/tools/mimedump ";
    const std::string script = std::string("/usr/bin/python3 ") + VELT_SOURCE_DIR + "/mime/tests/data/corpus_structure.py ";
    int checked = 0;
    for (const auto &entry : std::filesystem::directory_iterator(kCorpus)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("msg_", 0) != 0)
            continue;
        int status = 0;
        std::string ours = RunCommand(dump + entry.path().string(), &status);
        EXPECT_EQ(status, 0) << name << ": " << ours;
        EXPECT_EQ(ours.find("error"), std::string::npos) << name;
        if (differ.count(name))
            continue;
        int pyStatus = 0;
        std::string theirs = RunCommand(script + entry.path().string(), &pyStatus);
        ASSERT_EQ(pyStatus, 0) << name;
        EXPECT_EQ(Structure(ours), Structure(theirs)) << name;
        ++checked;
    }
    EXPECT_GT(checked, 30);
}

TEST(Mimedump, FailureGivesOneLineOnStandardErrorAndNonZeroExit)
{
    // The system's text and the HRESULT: a missing file, a missing folder.
    // The dump of a readable file beside them is still written.
    const std::string missing = std::string(VELT_BUILD_DIR) + "/no-such-file.eml";
    const std::string good = std::string(VELT_SOURCE_DIR) + "/fuzz/seeds/multipart.eml";
    velt::testing::ProgramResult r =
        velt::testing::RunProgram(VELT_BUILD_DIR, "tools/mimedump " + missing + " /no/such/file.eml '" + good + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mimedump: " + missing + ": The file cannot be found. [0x80070002]\n"
                     "mimedump: /no/such/file.eml: The path cannot be found. [0x80070003]\n");
    EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("# " + good + "\n0\t"), std::string::npos) << r.out;
}
