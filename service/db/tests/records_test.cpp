// Tests of the server-database records and table readers.
#include <gtest/gtest.h>

#include <functional>

#include "platform/com/classtable.h"
#include "platform/testing/temp_env.h"
#include "service/db/archive_connection.h"
#include "service/db/public_contact.h"
#include "service/db/public_contacts_settings.h"
#include "service/db/table_readers.h"

namespace {

class RecordsTest : public ::testing::Test {
protected:
    // Each test starts with the server database class registered.
    void SetUp() override { velt::serverdb::RegisterServer(); }

    // Connect - an opened connection's tables interface.
    ComPtr<IVeltDbTables> Connect(ComPtr<IVeltDb> *db = nullptr)
    {
        ComPtr<IVeltDb> conn;
        // These are EXPECT rather than ASSERT checks because gtest's ASSERT macros can only return
        // from void functions. A failure is recorded and the test goes on.
        EXPECT_EQ(CoCreateInstance(CLSID_VeltDb, nullptr, CLSCTX_ALL, IVeltDb::iid, conn.ReceiveVoid()), S_OK);
        EXPECT_EQ(conn->Open(0, nullptr), S_OK);
        ComPtr<IVeltDbTables> tables;
        EXPECT_EQ(conn.As(&tables), S_OK);
        // The caller gets the IVeltDb too, so it can close the connection under the returned
        // tables interface.
        if (db)
            *db = conn;
        return tables;
    }

    velt::testing::TempEnv env_;
};

}  // namespace

TEST_F(RecordsTest, AContactSavesAndLoadsByItsIdentifier)
{
    auto tables = Connect();
    PublicContact saved(tables.Get());
    saved.SetName("Sales \xC3\xA9quipe");
    // ObjectID is empty until the first Save, which sets it.
    EXPECT_EQ(saved.ObjectID.Length(), 0u);
    ASSERT_TRUE(saved.Save());
    ASSERT_GT(saved.ObjectID.Length(), 0u);

    // Loading through a second connection shows the name was stored in the database, including its
    // two-byte UTF-8 character.
    PublicContact loaded(Connect().Get());
    loaded.ObjectID = saved.ObjectID;
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.GetName(), "Sales \xC3\xA9quipe");

    PublicContact missing(tables.Get());
    missing.ObjectID = ComBstr(u"999999");
    // An identifier with no row makes Load return false rather than throw.
    EXPECT_FALSE(missing.Load());
}

TEST_F(RecordsTest, NamesHoldAtMost253Characters)
{
    // Names are cut to 253 bytes. In the third case 252 + 2 = 254 bytes exceed the limit, so the
    // whole two-byte character goes and 252 bytes remain.
    struct Case {
        std::string given;
        std::string kept;
    } cases[] = {
        {std::string(253, 'n'), std::string(253, 'n')},
        {std::string(300, 'n'), std::string(253, 'n')},
        // A two-byte character across the limit is dropped whole.
        {std::string(252, 'n') + "\xC3\xA9", std::string(252, 'n')},
    };
    for (const Case &c : cases) {
        // A null tables pointer is enough here, because only the name is handled and nothing is
        // saved.
        PublicContact contact(nullptr);
        contact.SetName(c.given.c_str());
        EXPECT_EQ(contact.GetName(), c.kept);
    }
    PublicContact contact(nullptr);
    contact.SetName("x");
    // A null name clears the earlier "x" to the empty string.
    contact.SetName(nullptr);
    EXPECT_EQ(contact.GetName(), "");
    // Randomize fills the full 253 characters, using only ASCII letters and digits.
    contact.Randomize();
    EXPECT_EQ(contact.GetName().size(), 253u);
    EXPECT_EQ(contact.GetName().find_first_not_of(
                  "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
              std::string::npos);
}

TEST_F(RecordsTest, SettingsSaveAndLoadEveryMember)
{
    auto tables = Connect();
    // Every member, including a value that starts with the \x01 byte, must come back equal after
    // the save and load.
    PublicContactsSettingsBlock block{1, 1, "user@example", "\x01scrambled", "ews.example"};
    CPublicContactsSettings saved(tables.Get());
    saved.SetValues(block);
    ASSERT_TRUE(saved.Save());

    CPublicContactsSettings loaded(tables.Get());
    loaded.ObjectID = saved.ObjectID;
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.GetValues(), block);
}

TEST_F(RecordsTest, FailuresThrowTheirOwnText)
{
    ComPtr<IVeltDb> db;
    auto tables = Connect(&db);
    ASSERT_EQ(db->Close(), S_OK);  // every call now fails with E_HANDLE

    // Each text ends with a tab and 80070006, the E_HANDLE code from the closed connection. The
    // settings Save expects the same text as the contact Save, and a null tables pointer gives
    // 80004003, E_POINTER.
    struct Case {
        std::function<void()> op;
        std::string text;
    } cases[] = {
        {[&] { PublicContact(tables.Get()).Save(); },
         "Unable to save public contact record in PUBLICCONTACTS table\t80070006"},
        {[&] { PublicContact(tables.Get()).Load(); },
         "Unable to load public contact record from PUBLICCONTACTS table\t80070006"},
        {[&] { CPublicContactsSettings(tables.Get()).Save(); },
         "Unable to save public contact record in PUBLICCONTACTS table\t80070006"},
        {[&] { CPublicContactsSettings(tables.Get()).Load(); },
         "Unable to load settings record from PUBCONTEWSSETTINGS table\t80070006"},
        {[&] { PublicContactsTable(tables.Get()).ReadNext(nullptr); },
         "Unable to load NEXT record from publiccontacts table\t80070006"},
        {[&] { PublicContactsSettingsTable(tables.Get(), u"100%").DeleteAll(); },
         "Unable to load NEXT record from 100% table\t80070006"},
        {[&] { PublicContact(nullptr).Save(); },
         "Unable to save public contact record in PUBLICCONTACTS table\t80004003"},
    };
    for (const Case &c : cases) {
        try {
            c.op();
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const DbError &e) {
            // The record that formatted the text is gone; the text is intact.
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}

TEST_F(RecordsTest, ARecordSavesThroughItsOwnConnection)
{
    // A record made with a connection that the caller then lets go still
    // saves: it holds its own reference.
    PublicContact first(Connect().Get());
    first.SetName("first");
    ASSERT_TRUE(first.Save());

    // A record made with another connection uses that one, even after the
    // first connection is closed.
    ComPtr<IVeltDb> db;
    auto tables = Connect(&db);
    // closedOne holds the tables interface of the connection that is closed next, and it is never
    // saved.
    PublicContact closedOne(tables.Get());
    ASSERT_EQ(db->Close(), S_OK);
    PublicContact second(Connect().Get());
    second.SetName("second");
    // second uses a new connection, so the close of db does not affect it.
    ASSERT_TRUE(second.Save());
    // Saving through the closed connection throws DbError rather than returning false.
    EXPECT_THROW(closedOne.Save(), DbError);

    // The reader opens on its first ReadNext and sees the two saved contacts, read in the order
    // they were saved.
    PublicContactsTable reader(Connect().Get());
    PublicContact row(nullptr);
    ASSERT_EQ(reader.ReadNext(&row), 0);
    EXPECT_EQ(row.GetName(), "first");
    ASSERT_EQ(reader.ReadNext(&row), 1);
    EXPECT_EQ(row.GetName(), "second");
    EXPECT_EQ(reader.ReadNext(&row), -1);
    // Past the end, ReadNext keeps returning -1 and adds nothing to Records.
    EXPECT_EQ(reader.ReadNext(&row), -1);
    ASSERT_EQ(reader.Records().size(), 2u);
    // Records keeps each row read, with its identifier.
    EXPECT_EQ(reader.Records()[0].ObjectID.Str(), first.ObjectID.Str());
}

TEST_F(RecordsTest, DeleteAllEmptiesOnlyItsTable)
{
    auto tables = Connect();
    // Five settings rows are saved, with user names u0 to u4.
    for (int i = 0; i < 5; ++i) {
        CPublicContactsSettings s(tables.Get());
        s.SetValues({i, 0, "u" + std::to_string(i), "", ""});
        ASSERT_TRUE(s.Save());
    }
    PublicContact contact(tables.Get());
    // One contact row in the other table shows that DeleteAll leaves that table alone.
    ASSERT_TRUE(contact.Save());

    PublicContactsSettingsTable settings(tables.Get());
    PublicContactsSettingsBlock block;
    ASSERT_EQ(settings.ReadNext(&block), 0);  // a walk in progress
    EXPECT_EQ(block.userName, "u0");
    // DeleteAll walks its own enumerator, so the reader's rows_ keeps its place.
    settings.DeleteAll();
    // The walk that was going on still sees its snapshot.
    ASSERT_EQ(settings.ReadNext(&block), 1);
    EXPECT_EQ(block.userName, "u1");

    PublicContactsSettingsTable again(tables.Get());
    // A new reader opens after the delete and finds no rows.
    EXPECT_EQ(again.ReadNext(&block), -1);
    PublicContactsTable contacts(tables.Get());
    // The contacts table still has its one row, read at index 0.
    EXPECT_EQ(contacts.ReadNext(nullptr), 0);
}

TEST_F(RecordsTest, ArchiveConnectionRowsReadAsValues)
{
    auto tables = Connect();
    ComPtr<IVeltDbRow> row;
    // The row is built in memory and never added; FromRow reads its values directly.
    ASSERT_EQ(tables->NewRecord(ComBstr(kArchiveConnectionsTable).Get(), row.Receive()), S_OK);
    ASSERT_EQ(row->SetValue(ComBstr(u"id").Get(), ComVariant(u"c1")), S_OK);
    ASSERT_EQ(row->SetValue(ComBstr(u"Archive_Server").Get(), ComVariant(u"sql1")), S_OK);
    ASSERT_EQ(row->SetValue(ComBstr(u"Archive_DataStoreType").Get(), ComVariant(LONG(3))), S_OK);
    // A number stored as text still reads as a number.
    ASSERT_EQ(row->SetValue(ComBstr(u"Archive_Enabled").Get(), ComVariant(u"1")), S_OK);
    ArchiveConnection c = ArchiveConnection::FromRow(row.Get());
    EXPECT_EQ(c.id, "c1");
    EXPECT_EQ(c.server, "sql1");
    // A column missing from the row reads as an empty string.
    EXPECT_EQ(c.userName, "");  // a column the row lacks
    EXPECT_EQ(c.dataStoreType, 3);
    EXPECT_EQ(c.enabled, 1);
}
