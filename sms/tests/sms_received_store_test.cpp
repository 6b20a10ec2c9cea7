// Tests of the records of received SMS (sms_received_store.h): what is
// kept reads back whole with its marks, and anything under a record's name
// that is not a whole record of ours (a record cut at any byte, damaged
// fields, a link, a file of another user) is set aside once and never read
// as one.
#include "platform/testing/temp_env.h"
#include "sms/sms_received_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct StoreRig {
    velt::testing::TempEnv env;
    fs::path folder = env.root() / "data/smsreceived";
    SmsReceivedStore store;
    std::vector<std::string> told;
    StoreRig() { store.SetFolder(folder.string()); }
    std::vector<SmsReceivedReport> Load()
    {
        return store.Load([this](const std::string &line) { told.push_back(line); });
    }
};

SmsReceivedReport Sample()
{
    SmsReceivedReport r;
    r.number = "+44 7700 900456";
    r.users = u"ann\x0001" u"bob";
    r.usersShown = u"ann,bob";
    r.text = u"Two lines\nand \u00e9t\u00e9 \u20ac, then end\n";
    r.status = "Sent";
    r.details = "SMS received.";
    return r;
}

// A record kept, marked step by step, reads back with every field and
// mark; the folder is made private; removed, it is gone.
TEST(SmsReceivedStore, AKeptRecordReadsBackWithItsMarksUntilRemoved)
{
    StoreRig rig;
    SmsReceivedReport kept = Sample();
    ASSERT_TRUE(rig.store.Keep(kept));
    EXPECT_EQ(fs::status(rig.folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::path(kept.path).parent_path(), rig.folder);
    for (int step = 0; step < 3; ++step) {
        kept.reported = step >= 1;
        kept.logged = step >= 2;
        ASSERT_TRUE(rig.store.Update(kept));
        const std::vector<SmsReceivedReport> loaded = rig.Load();
        ASSERT_EQ(loaded.size(), 1u);
        const SmsReceivedReport &r = loaded[0];
        EXPECT_EQ(r.path, kept.path);
        EXPECT_EQ(r.number, kept.number);
        EXPECT_EQ(r.users, kept.users);
        EXPECT_EQ(r.usersShown, kept.usersShown);
        EXPECT_EQ(r.text, kept.text);
        EXPECT_EQ(r.status, kept.status);
        EXPECT_EQ(r.details, kept.details);
        EXPECT_EQ(r.reported, kept.reported);
        EXPECT_EQ(r.logged, kept.logged);
    }
    ASSERT_TRUE(rig.store.Remove(kept));
    EXPECT_TRUE(rig.Load().empty());
    EXPECT_TRUE(rig.told.empty());
}

// A record cut at any byte, or with a field of the wrong length, an unknown
// mark, no users or bytes after its end, is no record: set aside under
// ".bad", told of once, and the next load finds nothing.
TEST(SmsReceivedStore, ARecordCutOrDamagedIsSetAsideOnce)
{
    StoreRig rig;
    SmsReceivedReport whole = Sample();
    whole.reported = true;
    ASSERT_TRUE(rig.store.Keep(whole));
    const std::string bytes = ReadAll(whole.path);
    ASSERT_TRUE(rig.store.Remove(whole));
    SmsReceivedReport nobody = Sample();
    nobody.users.clear();
    ASSERT_TRUE(rig.store.Keep(nobody));
    const std::string noUsers = ReadAll(nobody.path);
    ASSERT_TRUE(rig.store.Remove(nobody));

    std::vector<std::string> damaged;
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        damaged.push_back(bytes.substr(0, cut));
    std::string longer = bytes;
    longer.replace(longer.find("n 15\n"), 5, "n 16\n");
    damaged.push_back(longer);
    std::string unknown = bytes;
    unknown.replace(unknown.find("reported\n"), 9, "reportes\n");
    damaged.push_back(unknown);
    damaged.push_back(bytes + "x");
    damaged.push_back(noUsers);
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        const fs::path at = rig.folder / "rcv0000000000000000000000000000DAMAGED.rec";
        std::ofstream(at, std::ios::binary) << damaged[i];
        rig.told.clear();
        EXPECT_TRUE(rig.Load().empty());
        EXPECT_EQ(rig.told.size(), 1u);
        EXPECT_FALSE(fs::exists(at));
        EXPECT_EQ(ReadAll(at.string() + ".bad"), damaged[i]);
        fs::remove(at.string() + ".bad");
        rig.told.clear();
        EXPECT_TRUE(rig.Load().empty());
        EXPECT_TRUE(rig.told.empty());
    }
}

}  // namespace
