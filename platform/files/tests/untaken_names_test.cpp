// Tests of the names no listing of a shared folder hands out: a name with a
// control character or bytes that are no UTF-8 is passed over by every
// wildcard search at or below a shared folder, told of once with the name
// escaped while the entry stays, anew for a new entry under that name, and
// left in place; plain names are listed as ever, and outside the shared
// folders nothing changes. The escaping itself, by a table.
#include "platform/files/entry_names.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_folders.h"
#include "platform/files/untaken_names.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velt::platform;

namespace {

std::mutex toldLock;
std::vector<std::string> told;   // under toldLock

void Tell(const std::string &escapedPath)
{
    std::lock_guard<std::mutex> hold(toldLock);
    told.push_back(escapedPath);
}

std::vector<std::string> Told()
{
    std::lock_guard<std::mutex> hold(toldLock);
    return told;
}

// List - the names a wildcard search of `folder` hands out.
std::set<std::string> List(const fs::path &folder, const char *mask)
{
    std::set<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((folder / mask).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.insert(data.cFileName);
    while (FindNextFileA(search, &data));
    FindClose(search);
    return names;
}

void Write(const fs::path &p) { std::ofstream(p, std::ios::binary) << "x"; }

}  // namespace

TEST(EntryNames, PlainTextIsTakenAndEverythingElseShownEscaped)
{
    const struct {
        std::string name;
        bool takable;
        std::string shown;
    } cases[] = {
        {"0123abcd.sfm", true, "0123abcd.sfm"},
        {"Quartalsbericht März ✓.sfm", true, "Quartalsbericht März ✓.sfm"},
        {"a b.sfm", true, "a b.sfm"},
        {"a\nb.sfm", false, "a\\x0ab.sfm"},
        {"a\r\n123 456 victim.txt\nz.sfm", false, "a\\x0d\\x0a123 456 victim.txt\\x0az.sfm"},
        {"tab\t.sfm", false, "tab\\x09.sfm"},
        {"esc\x1b[31m.sfm", false, "esc\\x1b[31m.sfm"},
        {"del\x7f.sfm", false, "del\\x7f.sfm"},
        {"c1\xc2\x9b" "31m.sfm", false, "c1\\xc2\\x9b31m.sfm"},
        {"latin1 \xe9t\xe9.sfm", false, "latin1 \\xe9t\\xe9.sfm"},
        {"cut \xe2\x9c", false, "cut \\xe2\\x9c"},
        {"over long \xc0\xaf.sfm", false, "over long \\xc0\\xaf.sfm"},
        {"back\\slash.sfm", true, "back\\x5cslash.sfm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(IsTakableName(c.name), c.takable);
        EXPECT_EQ(EscapedName(c.name), c.shown);
    }
}

TEST(UntakenNames, ASearchOfASharedFolderPassesOverNamesThatAreNoPlainTextTellingOfEachOnce)
{
    velt::testing::TempEnv env;
    const fs::path shared = env.root() / "in", below = shared / "undeliverable", elsewhere = env.root() / "own";
    for (const fs::path &folder : {shared, below, elsewhere})
        fs::create_directories(folder);
    ASSERT_TRUE(RegisterSharedFolder(shared.string()));
    SetUntakenNameTeller(Tell);
    const std::string forged = "a\n123 456 victim.txt\nz.sfm", latin1 = "r\xe9sultat.sfm", esc = "e\x1b[2J.sfm";
    for (const std::string &name : {forged, latin1, esc, std::string("plain.sfm"), std::string("other.txt")})
        Write(shared / name);
    Write(below / ("b\tc.sfm"));
    Write(below / "plain.sfm");
    Write(elsewhere / forged);

    // Listed twice: the plain names each time, the others never, each told
    // of once (a name that the mask does not match is no business of it).
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(List(shared, "*.sfm"), (std::set<std::string>{"plain.sfm"}));
        EXPECT_EQ(List(below, "*.sfm"), (std::set<std::string>{"plain.sfm"}));
    }
    EXPECT_EQ(List(shared, "*.txt"), (std::set<std::string>{"other.txt"}));
    const std::set<std::string> expected = {(shared.string() + "/a\\x0a123 456 victim.txt\\x0az.sfm"),
                                            (shared.string() + "/r\\xe9sultat.sfm"),
                                            (shared.string() + "/e\\x1b[2J.sfm"),
                                            (below.string() + "/b\\x09c.sfm")};
    std::vector<std::string> said = Told();
    EXPECT_EQ(std::set<std::string>(said.begin(), said.end()), expected);
    EXPECT_EQ(said.size(), expected.size());
    // Left where they are.
    for (const std::string &name : {forged, latin1, esc})
        EXPECT_TRUE(fs::exists(shared / name));

    // A new entry under a name told of (the old one gone, another file in
    // its place) is told of anew; outside the shared folders a search
    // lists what it finds, as before.
    fs::remove(shared / esc);
    fs::create_directories(shared / esc);
    List(shared, "*.sfm");
    said = Told();
    EXPECT_EQ(said.size(), expected.size() + 1);
    EXPECT_EQ(said.back(), shared.string() + "/e\\x1b[2J.sfm");
    EXPECT_EQ(List(elsewhere, "*.sfm"), (std::set<std::string>{forged}));

    SetUntakenNameTeller(nullptr);
    ForgetSharedFolders();
}
