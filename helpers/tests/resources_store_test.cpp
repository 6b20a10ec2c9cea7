// The resource module holder and the store-client slot.
#include "helpers/resources_c.h"
#include "helpers/zqstoreex.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(Resources, StringsAndTheMessagesInTheirPlace)
{
    velt::testing::TempEnv env;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    // The resource file is the test program's name with "res.test" appended, written beside the
    // executable because loadbesidemodule takes just that file name.
    std::ofstream(std::filesystem::read_symlink("/proc/self/exe").parent_path() / (exe + "res.test"))
        << "velt-resources 1\nstring 2106 \"TNEF mail found.\"\n";
    velthlps::resources_c res;
    char buf[64];
    // Before a module is loaded, getstring fails but fills the buffer with a message naming the
    // id.
    EXPECT_FALSE(res.getstring(2106, buf, sizeof buf));
    EXPECT_STREQ(buf, "No module loaded for resource id '2106'");
    ASSERT_TRUE(res.loadbesidemodule((exe + "res.test").c_str()));
    // A second load is refused while a module is held.
    EXPECT_FALSE(res.load("other"));  // one module at a time
    ASSERT_TRUE(res.getstring(2106, buf, sizeof buf));
    EXPECT_STREQ(buf, "TNEF mail found.");
    char small[9];
    // Id 1 is not in the file, so a message is written instead. It is cut to eight characters plus
    // the terminator to fit the 9-byte buffer.
    EXPECT_FALSE(res.getstring(1, small, sizeof small));
    EXPECT_STREQ(small, "String r");
    res.release();
    // The file sits beside the executable rather than in the TempEnv, so it is removed by hand.
    std::filesystem::remove(std::filesystem::read_symlink("/proc/self/exe").parent_path() / (exe + "res.test"));
}

// SetStoreEx stores a pointer that GetStoreEx returns, null until set. It is reset to null at the
// end because store is a local that goes out of scope.
TEST(StoreEx, ThePublishedObject)
{
    EXPECT_EQ(GetStoreEx(), nullptr);
    struct Store : izqstoreex_c {
        int initialise(DWORD, DWORD, DWORD, DWORD, DWORD) override { return 1; }
        int create(const char *, const char *, int, DWORD) override { return 1; }
        int open(const char *, int, DWORD) override { return 1; }
        void rewind() override {}
        // next returns -1 so the call through GetStoreEx is seen to reach this object.
        int next(void *, int) override { return -1; }
        int append(const void *, int) override { return 1; }
        int remove(int) override { return 1; }
        int update(const void *, int, int, int) override { return 1; }
        int writeheader(const void *) override { return 1; }
        void close() override {}
    } store;
    SetStoreEx(&store);
    EXPECT_EQ(GetStoreEx(), &store);
    EXPECT_EQ(GetStoreEx()->next(nullptr, 0), -1);
    SetStoreEx(nullptr);
}

}  // namespace
