// Tests of the server database's COM objects: connections, settings through
// VARIANTs, tables, rows and enumerators.
#include "platform/serverdb/veltdb.h"

#include <gtest/gtest.h>

#include "platform/com/classtable.h"
#include "platform/testing/temp_env.h"

namespace {

// Each test builds its own TempEnv in env_ together with the fixture, and SetUp registers the
// class before the test body runs. Calling RegisterServer once per test is fine, because the
// header says a repeat does no harm.
class VeltDbTest : public ::testing::Test {
protected:
    void SetUp() override { velt::serverdb::RegisterServer(); }

    // Connect - a new opened connection, as the callers make one.
    ComPtr<IVeltDb> Connect()
    {
        // The object is made through IUnknown and run with OleRun before IVeltDb is asked for, in
        // the order callers follow. The EXPECT checks record a failure but let the remaining steps
        // go on.
        ComPtr<IUnknown> unk;
        EXPECT_EQ(CoCreateInstance(CLSID_VeltDb, nullptr, CLSCTX_ALL, IUnknown::iid, unk.ReceiveVoid()), S_OK);
        EXPECT_EQ(OleRun(unk.Get()), S_OK);
        ComPtr<IVeltDb> db;
        EXPECT_EQ(unk.As(&db), S_OK);
        EXPECT_EQ(db->Open(0, nullptr), S_OK);
        return db;
    }
    // QueryInterface on the connection object. One object answers for IVeltDb, IVeltDbSettings and
    // IVeltDbTables, so every pointer made from the same db works on the same connection.
    template <class T>
    ComPtr<T> As(const ComPtr<IVeltDb> &db)
    {
        ComPtr<T> p;
        EXPECT_EQ(db.As(&p), S_OK);
        return p;
    }

    // Opens the table with an empty filter, the only kind OpenTable accepts, and pulls one row per
    // Next. Each pushed copy of row stays in out while row receives the next one.
    std::vector<ComPtr<IVeltDbRow>> ReadAll(IVeltDbTables *tables, const char16_t *table)
    {
        ComPtr<IVeltDbRowEnum> rows;
        EXPECT_EQ(tables->OpenTable(ComBstr(u"").Get(), ComBstr(table).Get(), rows.Receive()), S_OK);
        std::vector<ComPtr<IVeltDbRow>> out;
        ComPtr<IVeltDbRow> row;
        // The loop ends at S_FALSE when the rows run out, and also ends on any failing result.
        while (rows->Next(1, row.Receive(), nullptr) == S_OK)
            out.push_back(row);
        return out;
    }

    velt::testing::TempEnv env_;
};

// SUCCEEDED also accepts S_FALSE, which GetValue returns for a column the row lacks, so this
// helper reads missing columns without a failed expectation.
std::u16string Column(IVeltDbRow *row, const char16_t *name)
{
    ComVariant v;
    EXPECT_TRUE(SUCCEEDED(row->GetValue(ComBstr(name).Get(), v.Receive())));
    return v.AsString();
}

}  // namespace

TEST_F(VeltDbTest, SettingsTravelAsVariantsOfTheirType)
{
    auto db = Connect();
    auto settings = As<IVeltDbSettings>(db);
    ComVariant port;
    // Before anything is set, the field already has a stored value of type VT_I4, 110. That value
    // comes from the seeding done when the database is new.
    ASSERT_EQ(settings->GetValue(ComBstr(u"IZQ_QLX_POP3port").Get(), port.Receive()), S_OK);
    EXPECT_EQ(port.vt, VT_I4);
    EXPECT_EQ(port.lVal, 110);

    ASSERT_EQ(settings->SetValue(ComBstr(u"IZQ_QLX_SMTPsrvr").Get(), ComVariant(u"smtp.example")), S_OK);
    ASSERT_EQ(settings->SetValue(ComBstr(u"IZQ_Flags").Get(), ComVariant(LONG(0x20000400))), S_OK);
    ASSERT_EQ(settings->Save(), S_OK);

    // A second, separate connection sees only what Save stored, so this shows that a string and an
    // integer keep their VARIANT types through storage.
    auto other = As<IVeltDbSettings>(Connect());
    ComVariant server, flags;
    ASSERT_EQ(other->GetValue(ComBstr(u"IZQ_QLX_SMTPsrvr").Get(), server.Receive()), S_OK);
    EXPECT_EQ(server.vt, VT_BSTR);
    EXPECT_EQ(server.AsString(), u"smtp.example");
    ASSERT_EQ(other->GetValue(ComBstr(u"IZQ_Flags").Get(), flags.Receive()), S_OK);
    EXPECT_EQ(flags.lVal, 0x20000400);

    ComVariant missing;
    EXPECT_EQ(other->GetValue(ComBstr(u"IZQ_NoSuchField").Get(), missing.Receive()), E_INVALIDARG);
    // A double (VT_R8) is neither an integer type nor VT_BSTR, so SetValue refuses it with
    // DISP_E_TYPEMISMATCH.
    EXPECT_EQ(settings->SetValue(ComBstr(u"IZQ_Flags").Get(), ComVariant(2.5)), DISP_E_TYPEMISMATCH);
}

TEST_F(VeltDbTest, AClosedConnectionRefusesWork)
{
    ComPtr<IVeltDb> db;
    // The object is asked for IVeltDb directly and never opened. Its interfaces can still be
    // obtained, but every call on them fails with E_HANDLE.
    ASSERT_EQ(CoCreateInstance(CLSID_VeltDb, nullptr, CLSCTX_ALL, IVeltDb::iid, db.ReceiveVoid()), S_OK);
    auto settings = As<IVeltDbSettings>(db);
    auto tables = As<IVeltDbTables>(db);
    ComVariant v;
    EXPECT_EQ(settings->GetValue(ComBstr(u"IZQ_Flags").Get(), v.Receive()), E_HANDLE);
    ComPtr<IVeltDbRow> row;
    EXPECT_EQ(tables->NewRecord(ComBstr(u"t").Get(), row.Receive()), E_HANDLE);
    // A non-empty name is refused whatever the mode.
    EXPECT_EQ(db->Open(4, ComBstr(u"elsewhere").Get()), E_INVALIDARG);

    // Mode 4 is accepted, and an empty name counts like a null one.
    ASSERT_EQ(db->Open(4, ComBstr(u"").Get()), S_OK);
    // Values set and not saved are dropped by Close.
    ASSERT_EQ(settings->SetValue(ComBstr(u"IZQ_Flags").Get(), ComVariant(LONG(9))), S_OK);
    ASSERT_EQ(db->Close(), S_OK);
    // The settings pointer stays valid after Close, but its calls meet the closed connection.
    EXPECT_EQ(settings->Save(), E_HANDLE);
    // The same object opens again. The 9 set before Close was never saved, so IZQ_Flags reads its
    // stored value, 0.
    ASSERT_EQ(db->Open(0, nullptr), S_OK);
    ASSERT_EQ(settings->GetValue(ComBstr(u"IZQ_Flags").Get(), v.Receive()), S_OK);
    EXPECT_EQ(v.lVal, 0);
}

TEST_F(VeltDbTest, NewRecordAssignsTheIdentifierBeforeItIsAdded)
{
    auto tables = As<IVeltDbTables>(Connect());
    ComPtr<IVeltDbRow> row;
    // NewRecord gives the row its ObjectID at once, yet the table stays empty until AddRecord
    // stores the row.
    ASSERT_EQ(tables->NewRecord(ComBstr(u"publiccontacts").Get(), row.Receive()), S_OK);
    std::u16string id = Column(row.Get(), u"ObjectID");
    EXPECT_FALSE(id.empty());
    ASSERT_EQ(row->SetValue(ComBstr(u"PublicContacts_Name").Get(), ComVariant(u"Sales")), S_OK);
    // Column names compare without regard to case, so "objectid" is still the identifier column
    // and is refused.
    EXPECT_EQ(row->SetValue(ComBstr(u"objectid").Get(), ComVariant(u"42")), E_INVALIDARG);
    EXPECT_TRUE(ReadAll(tables.Get(), u"publiccontacts").empty());

    ASSERT_EQ(tables->AddRecord(row.Get(), 0), S_OK);
    // Table names also compare without regard to case: the row added under "publiccontacts" is
    // found as "PublicContacts".
    auto rows = ReadAll(tables.Get(), u"PublicContacts");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Column(rows[0].Get(), u"ObjectID"), id);
    EXPECT_EQ(Column(rows[0].Get(), u"publiccontacts_name"), u"Sales");

    // A column the row lacks reads as empty.
    ComVariant none;
    EXPECT_EQ(rows[0]->GetValue(ComBstr(u"Other").Get(), none.Receive()), S_FALSE);
    EXPECT_EQ(none.vt, VT_EMPTY);

    // The first delete finds the row and returns S_OK; the second finds none and returns S_FALSE.
    // A non-decimal identifier is treated as matching nothing, not as an error.
    EXPECT_EQ(tables->DeleteRecord(ComBstr(id).Get()), S_OK);
    EXPECT_EQ(tables->DeleteRecord(ComBstr(id).Get()), S_FALSE);
    EXPECT_EQ(tables->DeleteRecord(ComBstr(u"not a number").Get()), S_FALSE);
    EXPECT_TRUE(ReadAll(tables.Get(), u"publiccontacts").empty());
}

TEST_F(VeltDbTest, AnOpenedTableIsASnapshot)
{
    auto tables = As<IVeltDbTables>(Connect());
    for (const char16_t *name : {u"a", u"b"}) {
        ComPtr<IVeltDbRow> row;
        ASSERT_EQ(tables->NewRecord(ComBstr(u"smsrouters").Get(), row.Receive()), S_OK);
        ASSERT_EQ(row->SetValue(ComBstr(u"user").Get(), ComVariant(name)), S_OK);
        ASSERT_EQ(tables->AddRecord(row.Get(), 0), S_OK);
    }
    ComPtr<IVeltDbRowEnum> rows;
    // A null filter is accepted like an empty one. The snapshot holds rows a and b from this
    // moment on.
    ASSERT_EQ(tables->OpenTable(nullptr, ComBstr(u"smsrouters").Get(), rows.Receive()), S_OK);

    // Deleting every row while walking (and adding one) does not disturb the walk.
    auto other = As<IVeltDbTables>(Connect());
    // A second connection deletes both rows and adds a new empty one after the snapshot was taken.
    for (auto &row : ReadAll(other.Get(), u"smsrouters"))
        ASSERT_EQ(other->DeleteRecord(ComBstr(Column(row.Get(), u"ObjectID")).Get()), S_OK);
    ComPtr<IVeltDbRow> extra;
    ASSERT_EQ(other->NewRecord(ComBstr(u"smsrouters").Get(), extra.Receive()), S_OK);
    ASSERT_EQ(other->AddRecord(extra.Get(), 0), S_OK);

    // Next fills a plain array with references that the caller owns, which is why batch[0] and
    // batch[1] are released by hand below.
    IVeltDbRow *batch[3] = {};
    ULONG fetched = 0;
    // Three rows are asked for and two come, so the result is S_FALSE with fetched set to 2. The
    // later changes made by the other connection do not show.
    EXPECT_EQ(rows->Next(3, batch, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(Column(batch[0], u"user"), u"a");
    EXPECT_EQ(Column(batch[1], u"user"), u"b");
    batch[0]->Release();
    batch[1]->Release();
    // A new OpenTable takes a fresh snapshot, which holds only the row the other connection added.
    EXPECT_EQ(ReadAll(tables.Get(), u"smsrouters").size(), 1u);

    ComPtr<IVeltDbRowEnum> filtered;
    // Any non-empty filter gives E_NOTIMPL.
    EXPECT_EQ(tables->OpenTable(ComBstr(u"user='a'").Get(), ComBstr(u"smsrouters").Get(), filtered.Receive()),
              E_NOTIMPL);
}

TEST_F(VeltDbTest, EveryColumnOfARowCanBeWalked)
{
    auto tables = As<IVeltDbTables>(Connect());
    ComPtr<IVeltDbRow> row;
    ASSERT_EQ(tables->NewRecord(ComBstr(u"defrouters").Get(), row.Receive()), S_OK);
    ASSERT_EQ(row->SetValue(ComBstr(u"u1").Get(), ComVariant(u"alice")), S_OK);
    ASSERT_EQ(row->SetValue(ComBstr(u"u2").Get(), ComVariant(LONG(7))), S_OK);
    // "U1" names the same column as "u1", so this replaces "alice" in place instead of adding a
    // third column.
    ASSERT_EQ(row->SetValue(ComBstr(u"U1").Get(), ComVariant(u"bob")), S_OK);  // same column
    ASSERT_EQ(tables->AddRecord(row.Get(), 0), S_OK);

    auto rows = ReadAll(tables.Get(), u"defrouters");
    ASSERT_EQ(rows.size(), 1u);
    std::vector<std::u16string> seen;
    for (LONG i = 0;; ++i) {
        ComBstr name;
        ComVariant value;
        // Indexes run from 0 in the order columns were first set. ObjectID is not among them, and
        // any index past the last gives S_FALSE.
        HRESULT hr = rows[0]->GetColumn(i, name.Receive(), value.Receive());
        if (hr != S_OK) {
            EXPECT_EQ(hr, S_FALSE);
            break;
        }
        seen.push_back(name.Str() + u"=" + value.AsString());
    }
    // There are two entries, not three. Column u1 keeps the spelling it was first set with and
    // holds the later value "bob", and the LONG 7 reads back as "7".
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"u1=bob", u"u2=7"}));
}
