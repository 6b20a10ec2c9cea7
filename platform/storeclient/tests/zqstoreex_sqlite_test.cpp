// Tests of the store client: records and their indexes, the header, what
// opens and what does not, and one walk per thread.
#include "platform/storeclient/zqstoreex_sqlite.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Every session in these tests must use the same sizes and fixed value as the file it opens; a
// file made with one set of them does not open with another.
constexpr DWORD kHeader = 40, kRecord = 16, kFixed = 0x5A5A0001;

struct Rec {
    char text[kRecord];
};

Rec Make(const char *text)
{
    // Make copies at most 15 characters, so the text stays terminated and Walk can read it as a C
    // string.
    Rec r{};
    std::strncpy(r.text, text, sizeof r.text - 1);
    return r;
}

// Walk - every record from the start: index and text.
std::vector<std::pair<int, std::string>> Walk(zqstoreex_c &store)
{
    std::vector<std::pair<int, std::string>> out;
    store.rewind();
    Rec r{};
    for (int index; (index = store.next(&r, 0)) >= 0;)
        out.emplace_back(index, std::string(r.text));
    return out;
}

TEST(StoreClient, RecordsKeepTheirIndexesThroughChangesAndReopening)
{
    velt::testing::TempEnv env;
    std::string path = (env.program() / "data" / "routes.fst").string();
    zqstoreex_c store;
    ASSERT_EQ(store.initialise(kHeader, kRecord, kFixed, 0, 0), 1);
    // The file does not exist yet, and open never creates one.
    ASSERT_EQ(store.open(path.c_str(), 1, kFixed), 0);  // not there yet
    ASSERT_EQ(store.create(path.c_str(), "RoutesDB", 1, kFixed), 1);  // the folder is made
    for (const char *t : {"a", "b", "c", "d"}) {
        Rec r = Make(t);
        ASSERT_EQ(store.append(&r, 1), 1);
    }
    auto all = Walk(store);
    ASSERT_EQ(all.size(), 4u);

    // Changes in the middle of a walk: the walk goes on after them.
    store.rewind();
    Rec r{};
    // After remove(second), the walk goes on from the smallest index above second, which is c's.
    // The comma expression calls next first and then reads r.text.
    int first = store.next(&r, 0);
    int second = store.next(&r, 0);
    EXPECT_EQ(store.remove(second), 1);
    Rec changed = Make("A");
    EXPECT_EQ(store.update(&changed, first, 1, 0), 1);
    EXPECT_EQ(std::string((store.next(&r, 0), r.text)), "c");
    Rec added = Make("e");
    // "e" gets the index one past d's, which is the largest ever handed out; the expected list
    // below depends on that.
    EXPECT_EQ(store.append(&added, 1), 1);
    EXPECT_EQ(store.remove(second), 0);  // gone already
    // No record has index 9999, so nothing changes and update returns 0.
    EXPECT_EQ(store.update(&changed, 9999, 1, 0), 0);
    unsigned char header[kHeader];
    std::memset(header, 7, sizeof header);
    // The header is written as 40 bytes of value 7. Nothing reads it back in this test.
    EXPECT_EQ(store.writeheader(header), 1);
    store.close();

    zqstoreex_c again;
    ASSERT_EQ(again.initialise(kHeader, kRecord, kFixed, 0, 0), 1);
    ASSERT_EQ(again.open(path.c_str(), 1, kFixed), 1);
    std::vector<std::pair<int, std::string>> expected = {
        {all[0].first, "A"}, {all[2].first, "c"}, {all[3].first, "d"}, {all[3].first + 1, "e"}};
    EXPECT_EQ(Walk(again), expected);
    again.close();
    // After close, this thread's session has no open file, so next gives -1 and append gives 0.
    EXPECT_EQ(again.next(&r, 0), -1);  // closed
    EXPECT_EQ(again.append(&added, 1), 0);
}

TEST(StoreClient, WhatDoesNotOpen)
{
    velt::testing::TempEnv env;
    std::string path = (env.program() / "s.fst").string();
    {
        zqstoreex_c maker;
        ASSERT_EQ(maker.initialise(kHeader, kRecord, kFixed, 0, 0), 1);
        ASSERT_EQ(maker.create(path.c_str(), "DB", 1, kFixed), 1);
        maker.close();
        ASSERT_EQ(maker.initialise(kHeader, kRecord, kFixed, 0, 0), 1);
        // The file now exists, so create refuses it even for a fresh session with matching sizes.
        EXPECT_EQ(maker.create(path.c_str(), "DB", 1, kFixed), 0);  // exists
    }
    std::string garbage = (env.program() / "garbage.fst").string();
    std::ofstream(garbage) << "not a store file at all, just some text";
    struct Case {
        const char *name;
        std::string path;
        DWORD header, record, fixed;
    };
    // open compares the fixed value, the header size and the record size with those stored in the
    // file. It fails when the file is not a store or does not exist.
    const Case cases[] = {
        {"other fixed value", path, kHeader, kRecord, kFixed + 1},
        {"other record size", path, kHeader, kRecord + 1, kFixed},
        {"other header size", path, kHeader + 4, kRecord, kFixed},
        {"not a store", garbage, kHeader, kRecord, kFixed},
        {"missing", (env.program() / "none.fst").string(), kHeader, kRecord, kFixed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zqstoreex_c store;
        ASSERT_EQ(store.initialise(c.header, c.record, c.fixed, 0, 0), 1);
        EXPECT_EQ(store.open(c.path.c_str(), 1, c.fixed), 0);
    }
    zqstoreex_c uninitialised;
    // A thread with no session gets 0 from open. A record size of 0 makes initialise fail.
    EXPECT_EQ(uninitialised.open(path.c_str(), 1, kFixed), 0);
    EXPECT_EQ(uninitialised.initialise(kHeader, 0, kFixed, 0, 0), 0);
}

}  // namespace
