// The names the MTA generates for what it makes in folders other accounts
// may write to: each carries 128 random bits, so none can be guessed and
// taken first (a clock value or a counter could; so could a UUID, whose
// version and variant bits are fixed).
#include "helpers/hlp_c.h"
#include "helpers/tempfiles_c.h"
#include "platform/files/shared_folders.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using velthlps::hlp_c;

constexpr int kSamples = 256;

// Bits - the 128 bits of 32 hex digits.
std::array<int, 128> Bits(const std::string &hex)
{
    std::array<int, 128> bits{};
    for (size_t i = 0; i < 32; ++i) {
        const int digit = std::stoi(hex.substr(i, 1), nullptr, 16);
        for (int b = 0; b < 4; ++b)
            bits[i * 4 + b] = (digit >> (3 - b)) & 1;
    }
    return bits;
}

TEST(GeneratedNames, EveryNameMakerGivesOneHundredTwentyEightRandomBits)
{
    velt::testing::TempEnv env;
    const std::string folder = env.root().string();
    ASSERT_TRUE(velt::platform::RegisterSharedFolder(folder));   // as SinkDrop, in and out are
    velthlps::tempfiles_c temp(folder.c_str(), "rsa");
    temp.setdeleteflag(true);
    std::ofstream(env.root() / "entry.bad") << "taken";
    struct Maker {
        const char *what;
        std::function<std::string()> make;  // a new name, without folder
        std::regex form;                     // its first group: the 32 digits
    } makers[] = {
        {"generatefilenameA, prefix mta (SMS draft, undeliverable job)",
         [&] {
             char name[64] = "", path[4096] = "";
             EXPECT_TRUE(hlp_c::generatefilenameA(folder.c_str(), "sf_", name, sizeof name, path, sizeof path, "mta"));
             return std::string(name);
         },
         std::regex("mta([0-9A-F]{32})\\.sf_")},
        {"generatefilenameA, prefix mrd (SMS summary details)",
         [&] {
             char name[64] = "", path[4096] = "";
             EXPECT_TRUE(hlp_c::generatefilenameA(folder.c_str(), "txt", name, sizeof name, path, sizeof path, "mrd"));
             return std::string(name);
         },
         std::regex("mrd([0-9A-F]{32})\\.txt")},
        {"generatefilenameA, no prefix (unprocessed job)",
         [&] {
             char name[64] = "", path[4096] = "";
             EXPECT_TRUE(hlp_c::generatefilenameA(folder.c_str(), "sfm", name, sizeof name, path, sizeof path, ""));
             return std::string(name);
         },
         std::regex("([0-9A-F]{32})\\.sfm")},
        {"CreateFileNameA (fax draft, report job)",
         [&] {
             char name[256] = "";
             EXPECT_TRUE(CreateFileNameA("sf_", name, sizeof name));
             return std::string(name);
         },
         std::regex("([0-9A-F]{32})\\.sf_")},
        {"tempfiles_c (attachment and body files)",
         [&] {
             char path[4096] = "";
             EXPECT_TRUE(temp.createfilenameA("txt", path, sizeof path));
             return fs::path(path).filename().string();
         },
         std::regex("rsa([0-9A-F]{32})\\.txt")},
        {"OwnFolder's set-aside name, \".bad\" taken",
         [&] {
             const fs::path entry = env.root() / "entry";
             std::ofstream(entry) << "not a folder";
             std::string aside;
             EXPECT_EQ(velt::platform::OwnFolder(entry.string(), 0700, aside),
                       velt::platform::OwnFolderResult::kRenewed);
             fs::remove(entry);
             return fs::path(aside).filename().string();
         },
         std::regex("entry\\.bad\\.([0-9A-F]{32})")},
    };
    for (const Maker &maker : makers) {
        SCOPED_TRACE(maker.what);
        std::set<std::string> names;
        std::array<int, 128> ones{};
        for (int i = 0; i < kSamples; ++i) {
            const std::string name = maker.make();
            std::smatch digits;
            ASSERT_TRUE(std::regex_match(name, digits, maker.form)) << name;
            names.insert(name);
            const std::array<int, 128> bits = Bits(digits[1].str());
            for (size_t b = 0; b < bits.size(); ++b)
                ones[b] += bits[b];
        }
        EXPECT_EQ(names.size(), static_cast<size_t>(kSamples));
        // A random bit is 1 in about half of the samples (128 +- 8): a bit
        // that a clock, a counter or a fixed field gives stays far outside
        // 64..192, which chance alone never reaches.
        for (size_t b = 0; b < ones.size(); ++b) {
            EXPECT_GT(ones[b], kSamples / 4) << "bit " << b;
            EXPECT_LT(ones[b], kSamples * 3 / 4) << "bit " << b;
        }
    }
    velt::platform::ForgetSharedFolders();
}

}  // namespace
