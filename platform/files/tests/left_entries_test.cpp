// Tests of the memory of entries left in place: a folder filled with more
// entries that cannot be set aside than any fixed bound has each told of
// once, however many rounds see them; entries that are gone are forgotten
// as the memory grows, and those that stay are not.
#include "platform/files/left_entries.h"
#include "platform/files/shared_file.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

using velt::platform::CLeftEntries;
using velt::platform::CSetAsideList;

namespace {

// LongName - a name of 255 bytes ending "<n>.eml": "<name>.bad" is too long
// for the file system, so such an entry cannot be set aside.
std::string LongName(int n)
{
    std::string tail = std::to_string(n) + ".eml";
    return std::string(255 - tail.size(), 'x') + tail;
}

TEST(LeftEntries, EachEntryLeftInPlaceIsToldOfOnceWhileItStays)
{
    velt::testing::TempEnv env;
    const fs::path folder = env.root() / "drop";
    fs::create_directories(folder);
    const int kEntries = 12000;   // more than a memory forgotten at 10,000 held
    for (int i = 0; i < kEntries; ++i)
        fs::create_symlink(env.root() / "elsewhere", folder / LongName(i));

    CSetAsideList list;
    size_t left = 0, known = 0;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < kEntries; ++i) {
            const std::string path = (folder / LongName(i)).string();
            CSetAsideList::Outcome outcome = list.SetAside(path);
            left += outcome == CSetAsideList::Outcome::kLeft;
            known += outcome == CSetAsideList::Outcome::kKnown;
            if (i % 1000 == 0) {
                EXPECT_TRUE(list.Passes(path, 1));
            }
        }
    EXPECT_EQ(left, size_t(kEntries));
    EXPECT_EQ(known, size_t(2 * kEntries));
    EXPECT_TRUE(fs::is_symlink(folder / LongName(0)));
}

TEST(LeftEntries, EntriesThatAreGoneAreForgottenAsTheMemoryGrows)
{
    velt::testing::TempEnv env;
    const fs::path folder = env.root() / "drop";
    fs::create_directories(folder);
    auto path = [&](int n) { return (folder / ("e" + std::to_string(n))).string(); };
    auto make = [&](int n) { fs::create_directory(path(n)); };

    CLeftEntries entries;
    const int kFirst = 3000;
    for (int i = 0; i < kFirst; ++i) {
        make(i);
        EXPECT_TRUE(entries.Remember(path(i)));
    }
    for (int i = 0; i < kFirst; ++i)
        EXPECT_FALSE(entries.Remember(path(i)));
    // Two thirds go; as many new entries come again: the memory would have
    // doubled, so it has looked, and holds only what is still there.
    for (int i = 0; i < kFirst; ++i)
        if (i % 3 != 0)
            fs::remove(path(i));
    const int n = 2 * kFirst;
    for (int i = kFirst; i < n; ++i) {
        make(i);
        EXPECT_TRUE(entries.Remember(path(i)));
    }
    EXPECT_EQ(entries.Count(), size_t(kFirst / 3 + kFirst));
    for (int i = 0; i < kFirst; ++i)
        EXPECT_EQ(entries.Knows(path(i)), i % 3 == 0) << i;
    for (int i = kFirst; i < n; ++i)
        EXPECT_TRUE(entries.Knows(path(i))) << i;
    entries.Forget(path(0));
    EXPECT_FALSE(entries.Knows(path(0)));
}

// A listing passes over the entry left at a name, noted by its birth time
// on the first look, and only that one: another entry born at another time
// under the name is new, and the name is forgotten.
TEST(LeftEntries, AListingPassesOverOnlyTheEntryThatWasLeft)
{
    CLeftEntries entries;
    EXPECT_FALSE(entries.Passes("/drop/a.eml", 100));   // never left
    EXPECT_TRUE(entries.Remember("/drop/a.eml"));
    EXPECT_TRUE(entries.Passes("/drop/a.eml", 100));    // the first look notes it
    EXPECT_TRUE(entries.Passes("/drop/a.eml", 100));
    EXPECT_FALSE(entries.Passes("/drop/a.eml", 200));   // another entry took the name
    EXPECT_FALSE(entries.Knows("/drop/a.eml"));
    EXPECT_TRUE(entries.Remember("/drop/a.eml"));       // told of anew should it be left too
}

}  // namespace
