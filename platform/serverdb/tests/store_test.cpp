// Tests of the server database's storage: seeding, pending settings, rows,
// identifiers, and sharing the file between connections and processes.
#include "platform/serverdb/store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_env.h"

using namespace velt::serverdb;

namespace {

std::unique_ptr<Store> OpenStore()
{
    DbResult res;
    auto store = Store::Open(&res);
    // A failed open is recorded with its message, but the null pointer is still returned, which is
    // why each caller asserts on it.
    EXPECT_TRUE(res.ok()) << res.message;
    return store;
}

// When the read fails, the failure is recorded and a default DbValue (vt kVtEmpty) comes back, so
// the comparison that follows fails too.
DbValue Setting(Store &store, const std::u16string &name)
{
    DbValue v;
    DbResult res = store.GetSetting(name, &v);
    EXPECT_TRUE(res.ok()) << res.message;
    return v;
}

class StoreTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env_;
};

}  // namespace

TEST_F(StoreTest, NewDatabaseHoldsEverySeedSetting)
{
    auto store = OpenStore();
    ASSERT_TRUE(store);
    for (const SeedSetting &seed : SeedSettings())
        EXPECT_EQ(Setting(*store, seed.name), seed.value);
    // Two seed values are checked by number, so a change to the seed table shows up here as well.
    EXPECT_EQ(Setting(*store, u"IZQ_QLX_SMTPport"), DbValue::Integer(25));
    // Names compare without regard to case.
    EXPECT_EQ(Setting(*store, u"izq_qlx_pop3PORT"), DbValue::Integer(110));

    DbValue v;
    EXPECT_EQ(store->GetSetting(u"NoSuchSetting", &v).hr, E_INVALIDARG);
}

TEST_F(StoreTest, SettingsStayPendingUntilSaved)
{
    auto writer = OpenStore();
    auto reader = OpenStore();
    ASSERT_TRUE(writer && reader);

    ASSERT_TRUE(writer->SetSetting(u"IZQ_QLX_SMTPsrvr", DbValue::Text(u"mail.example")).ok());
    ASSERT_TRUE(writer->SetSetting(u"IZQ_QLX_SMTPport", DbValue::Integer(587)).ok());
    // The writer sees its own pending values; nobody else does.
    EXPECT_EQ(Setting(*writer, u"IZQ_QLX_SMTPsrvr"), DbValue::Text(u"mail.example"));
    // The reader gets the stored seed value, which is empty text, and not the writer's pending
    // one.
    EXPECT_EQ(Setting(*reader, u"IZQ_QLX_SMTPsrvr"), DbValue::Text(u""));

    ASSERT_TRUE(writer->SaveSettings().ok());
    EXPECT_EQ(Setting(*reader, u"IZQ_QLX_SMTPsrvr"), DbValue::Text(u"mail.example"));
    EXPECT_EQ(Setting(*reader, u"IZQ_QLX_SMTPport"), DbValue::Integer(587));

    // Discarded values never reach the file.
    ASSERT_TRUE(writer->SetSetting(u"IZQ_QLX_SMTPport", DbValue::Integer(1)).ok());
    // After the discard the save has nothing to write, so the reader still sees the 587 saved
    // earlier.
    writer->DiscardPending();
    ASSERT_TRUE(writer->SaveSettings().ok());
    EXPECT_EQ(Setting(*reader, u"IZQ_QLX_SMTPport"), DbValue::Integer(587));
}

TEST_F(StoreTest, ValuesKeepTheirTypeAndText)
{
    auto store = OpenStore();
    ASSERT_TRUE(store);
    // Holds unpaired surrogates and an embedded NUL, which test that text keeps every UTF-16 unit.
    const std::u16string odd = {u'x', 0xD800, u'\0', u'\u00e9', 0xDE00};
    const DbValue values[] = {
        DbValue::Text(u""), DbValue::Text(odd), DbValue::Integer(-1),
        DbValue{kVtUi4, 0xFFFFFFFF, {}}, DbValue{kVtI8, -(int64_t(1) << 40), {}},
        DbValue{kVtEmpty, 0, {}}, DbValue{kVtNull, 0, {}},
    };
    for (const DbValue &v : values) {
        ASSERT_TRUE(store->SetSetting(u"Probe", v).ok());
        ASSERT_TRUE(store->SaveSettings().ok());
        // A fresh connection has no pending values, so the value it reads must come from the file.
        auto other = OpenStore();
        EXPECT_EQ(Setting(*other, u"Probe"), v) << "vt " << v.vt;
    }
    EXPECT_EQ(store->SetSetting(u"Probe", DbValue{5 /* a double */, 0, {}}).hr, E_INVALIDARG);
}

TEST_F(StoreTest, RecordsAreStoredReadAndDeleted)
{
    auto store = OpenStore();
    ASSERT_TRUE(store);
    int64_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(store->NewObjectId(&a).ok());
    ASSERT_TRUE(store->NewObjectId(&b).ok());
    ASSERT_TRUE(store->NewObjectId(&c).ok());
    // Identifiers rise in the order they were reserved: a < b < c.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);

    DbRecord rb{b, u"PublicContacts", {{u"PublicContacts_Name", DbValue::Text(u"Sales")}}};
    // The table name differs only in case from rb's, so both rows belong to the same table.
    DbRecord ra{a, u"publiccontacts", {{u"PublicContacts_Name", DbValue::Text(u"Board")},
                                       {u"Extra", DbValue::Integer(7)}}};
    DbRecord rc{c, u"archiveconnections", {{u"Archive_Enabled", DbValue::Integer(1)}}};
    ASSERT_TRUE(store->PutRecord(rb).ok());
    ASSERT_TRUE(store->PutRecord(ra).ok());
    ASSERT_TRUE(store->PutRecord(rc).ok());

    std::vector<DbRecord> rows;
    ASSERT_TRUE(store->ReadTable(u"PUBLICCONTACTS", &rows).ok());
    ASSERT_EQ(rows.size(), 2u);  // in identifier order, other tables left out
    EXPECT_EQ(rows[0].id, a);
    ASSERT_EQ(rows[0].columns.size(), 2u);
    // Columns come back in the order they were first set: the name first, then Extra = 7.
    EXPECT_EQ(rows[0].columns[0].name, u"PublicContacts_Name");
    EXPECT_EQ(rows[0].columns[1].value, DbValue::Integer(7));
    EXPECT_EQ(rows[1].id, b);

    // Storing under an existing identifier replaces the row.
    ra.columns = {{u"PublicContacts_Name", DbValue::Text(u"Board 2")}};
    ASSERT_TRUE(store->PutRecord(ra).ok());
    bool found = false;
    ASSERT_TRUE(store->DeleteRecord(b, &found).ok());
    EXPECT_TRUE(found);
    // Deleting an identifier that is already gone still succeeds and reports found = false.
    ASSERT_TRUE(store->DeleteRecord(b, &found).ok());
    EXPECT_FALSE(found);

    ASSERT_TRUE(store->ReadTable(u"publiccontacts", &rows).ok());
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].columns.size(), 1u);
    EXPECT_EQ(rows[0].columns[0].value, DbValue::Text(u"Board 2"));

    // ReadTable replaces the vector's contents: `rows` held one row before this call and is empty
    // after it.
    ASSERT_TRUE(store->ReadTable(u"never-used table", &rows).ok());
    EXPECT_TRUE(rows.empty());
    // Identifier 0 is refused with E_INVALIDARG.
    EXPECT_EQ(store->PutRecord(DbRecord{0, u"t", {}}).hr, E_INVALIDARG);
}

// A unit of work stores its rows and settings together or not at all; a
// failing operation inside it undoes only itself, and other connections see
// nothing before the commit.
TEST_F(StoreTest, AUnitOfWorkIsStoredWholeOrNotAtAll)
{
    auto store = OpenStore();
    auto other = OpenStore();
    ASSERT_TRUE(store && other);
    int64_t kept = 0;
    ASSERT_TRUE(store->NewObjectId(&kept).ok());
    ASSERT_TRUE(store->PutRecord(DbRecord{kept, u"t", {{u"c", DbValue::Text(u"before")}}}).ok());
    auto rowsOf = [](Store &s) {
        std::vector<DbRecord> rows;
        EXPECT_TRUE(s.ReadTable(u"t", &rows).ok());
        return rows.size();
    };
    // The rolled-back pass runs first, so `kept` still exists when the committed pass deletes it.
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        ASSERT_TRUE(store->BeginWork().ok());
        EXPECT_EQ(store->BeginWork().hr, E_UNEXPECTED);
        bool found = false;
        ASSERT_TRUE(store->DeleteRecord(kept, &found).ok());
        int64_t id = 0;
        ASSERT_TRUE(store->NewObjectId(&id).ok());
        ASSERT_TRUE(store->PutRecord(DbRecord{id, u"t", {{u"c", DbValue::Text(u"new")}}}).ok());
        // A refused operation leaves the unit going.
        EXPECT_FALSE(store->PutRecord(DbRecord{0, u"t", {}}).ok());
        ASSERT_TRUE(store->SetSetting(u"IZQ_PublicContacts_enabled", DbValue::Integer(1)).ok());
        // Inside the unit, the save is held back until the commit, so `other` still reads the seed
        // value 0.
        ASSERT_TRUE(store->SaveSettings().ok());
        EXPECT_EQ(Setting(*other, u"IZQ_PublicContacts_enabled"), DbValue::Integer(0));
        if (commit) {
            ASSERT_TRUE(store->CommitWork().ok());
            // One row remains after the commit, because `kept` was deleted and the new row took
            // its place.
            EXPECT_EQ(rowsOf(*other), 1u);
            EXPECT_EQ(Setting(*other, u"IZQ_PublicContacts_enabled"), DbValue::Integer(1));
        } else {
            store->RollbackWork();
            // After the rollback, the delete and the new row are both undone, leaving `kept` as
            // the only row.
            EXPECT_EQ(rowsOf(*store), 1u);
            std::vector<DbRecord> rows;
            ASSERT_TRUE(store->ReadTable(u"t", &rows).ok());
            EXPECT_EQ(rows[0].id, kept);
            // The rollback also drops the saved setting, and this connection reads the stored 0
            // again.
            EXPECT_EQ(Setting(*store, u"IZQ_PublicContacts_enabled"), DbValue::Integer(0));
        }
    }
    // Both passes closed their units, so no unit is open here.
    EXPECT_EQ(store->CommitWork().hr, E_UNEXPECTED);
}

TEST_F(StoreTest, ARecordWithoutColumnsStillExists)
{
    auto store = OpenStore();
    ASSERT_TRUE(store);
    int64_t id = 0;
    ASSERT_TRUE(store->NewObjectId(&id).ok());
    ASSERT_TRUE(store->PutRecord(DbRecord{id, u"t", {}}).ok());
    std::vector<DbRecord> rows;
    ASSERT_TRUE(store->ReadTable(u"t", &rows).ok());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].columns.empty());
}

TEST_F(StoreTest, AFileOfAnUnknownVersionIsRefused)
{
    { auto store = OpenStore(); }
    // Raise the version as a later program would.
    std::string cmd = "sqlite3 '" + DatabasePath() + "' 'PRAGMA user_version = 99'";
    // Needs the sqlite3 command-line tool; the test stops here when the command does not exit with
    // 0.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    DbResult res;
    // The store refuses the raised version with a null store and a failed result.
    EXPECT_FALSE(Store::Open(&res));
    EXPECT_FALSE(res.ok());
}

// Child side of the multi-process tests: sets two settings (and saves them
// when the argument begins with "save:"), then reserves identifiers and adds
// 50 rows to the table "shared".
VELT_CHILD_ROLE(StoreWriter)
{
    DbResult res;
    auto store = Store::Open(&res);
    // Each failing step has its own exit code (10 to 13), and the parent sees that code through
    // Wait.
    if (!store)
        return 10;
    std::string arg = velt::testing::ChildArg();
    // rfind with position 0 works as a prefix test; substr(5) then removes the five characters of
    // "save:".
    bool save = arg.rfind("save:", 0) == 0;
    std::string value = save ? arg.substr(5) : arg;
    // Widens one byte to one code unit, which keeps ASCII arguments such as these unchanged.
    if (!store->SetSetting(u"IZQ_MA_emladdr", DbValue::Text(std::u16string(value.begin(), value.end()))).ok() ||
        !store->SetSetting(u"IZQ_QLX_POP3port", DbValue::Integer(995)).ok())
        return 11;
    if (save && !store->SaveSettings().ok())
        return 12;
    for (int i = 0; i < 50; ++i) {
        int64_t id = 0;
        if (!store->NewObjectId(&id).ok() ||
            !store->PutRecord(DbRecord{id, u"shared", {{u"n", DbValue::Integer(i)}}}).ok())
            return 13;
    }
    return 0;
}

TEST_F(StoreTest, AnotherProcessSeesSavedSettingsOnly)
{
    auto store = OpenStore();
    ASSERT_TRUE(store);
    // This child never saves, so its pending values are lost when it exits and the file keeps the
    // seed value.
    ASSERT_EQ(velt::testing::ChildProcess("StoreWriter", "unsaved@example").Wait(), 0);
    EXPECT_EQ(Setting(*store, u"IZQ_MA_emladdr"), DbValue::Text(u""));
    ASSERT_EQ(velt::testing::ChildProcess("StoreWriter", "save:saved@example").Wait(), 0);
    EXPECT_EQ(Setting(*store, u"IZQ_MA_emladdr"), DbValue::Text(u"saved@example"));
    EXPECT_EQ(Setting(*store, u"IZQ_QLX_POP3port"), DbValue::Integer(995));
}

TEST_F(StoreTest, ProcessesAddingAtOnceNeverShareAnIdentifier)
{
    // Four processes reserve and store 50 rows each while this one also
    // writes; every row arrives, each under its own identifier.
    std::vector<std::unique_ptr<velt::testing::ChildProcess>> writers;
    // The children start before this process opens its store, so all five connections write at the
    // same time.
    for (int i = 0; i < 4; ++i)
        writers.push_back(std::make_unique<velt::testing::ChildProcess>("StoreWriter", "x"));
    auto store = OpenStore();
    ASSERT_TRUE(store);
    // Twenty saves here compete for the write lock with the children's row inserts.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(store->SetSetting(u"IZQ_Flags", DbValue::Integer(i)).ok());
        ASSERT_TRUE(store->SaveSettings().ok());
    }
    for (auto &w : writers)
        EXPECT_EQ(w->Wait(), 0);
    std::vector<DbRecord> rows;
    ASSERT_TRUE(store->ReadTable(u"shared", &rows).ok());
    // 4 children × 50 rows = 200 rows.
    EXPECT_EQ(rows.size(), 200u);
    std::set<int64_t> ids;
    for (const auto &r : rows)
        ids.insert(r.id);
    // The set has 200 entries only if no two rows share an identifier.
    EXPECT_EQ(ids.size(), 200u);
}
