// Tests of the database connection and session: opening the real database,
// the messages of each failing step, and closing that never throws.
#include "service/db/db_connection.h"

#include <gtest/gtest.h>

#include "platform/com/classtable.h"
#include "platform/com/object.h"
#include "platform/testing/temp_env.h"
#include "service/config/tests/config_fixture.h"
#include "service/db/db_error.h"

namespace {

// BrokenServer - a database object whose Open and Close give chosen
// results and which may lack the tables interface: the failures the real
// database does not produce on demand.
class BrokenServer final : public ComObject<IVeltDb, IVeltDbTables> {
public:
    // open and close are returned unchanged by Open and Close; tables false makes the object
    // refuse IVeltDbTables.
    BrokenServer(HRESULT open, HRESULT close, bool tables) : open_(open), close_(close), tables_(tables) {}
    HRESULT QueryInterface(REFIID riid, void **out) override
    {
        // Only IVeltDbTables is refused, so creation as IVeltDb succeeds and the connection fails
        // at the later step that asks for tables. The expected text there ends in 80004002.
        if (riid == IVeltDbTables::iid && !tables_) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(riid, out);
    }
    HRESULT Open(LONG, BSTR) override { return open_; }
    HRESULT Close() override { return close_; }
    // No test reaches the table calls, so they only return E_NOTIMPL.
    HRESULT OpenTable(BSTR, BSTR, IVeltDbRowEnum **) override { return E_NOTIMPL; }
    HRESULT AddRecord(IVeltDbRow *, LONG) override { return E_NOTIMPL; }
    HRESULT DeleteRecord(BSTR) override { return E_NOTIMPL; }
    HRESULT NewRecord(BSTR, IVeltDbRow **) override { return E_NOTIMPL; }

private:
    // The destructor is private, so the object can end only through Release.
    ~BrokenServer() override = default;
    HRESULT open_, close_;
    bool tables_;
};

void UseBrokenServer(HRESULT open, HRESULT close, bool tables)
{
    // Each creation of CLSID_VeltDb builds a new BrokenServer with the captured results.
    velt::com::RegisterClass(CLSID_VeltDb, [=](REFIID riid, void **out) {
        auto *s = new BrokenServer(open, close, tables);
        HRESULT hr = s->QueryInterface(riid, out);
        // After QueryInterface this drops the factory's own reference, so when QueryInterface
        // fails nothing holds the object.
        s->Release();
        return hr;
    });
}

class DbConnectionTest : public velt::testing::ConfigTest {};

}  // namespace

TEST_F(DbConnectionTest, ConnectionAndSessionReachTheDatabase)
{
    CDbConnection connection(&log_);
    // All three interfaces must be non-null before the checks below use them.
    ASSERT_TRUE(connection.GetRulesDb() && connection.GetSettings() && connection.GetDatabase());
    ComVariant port;
    ASSERT_EQ(connection.GetSettings()->GetValue(ComBstr(u"IZQ_QLX_SMTPport").Get(), port.Receive()), S_OK);
    EXPECT_EQ(port.lVal, 25);

    CDbSession session;
    ASSERT_TRUE(session.GetTables() && session.GetSettings() && session.GetDatabase());
    ComPtr<IVeltDbRowEnum> rows;
    // The real database accepts a null first argument to OpenTable.
    EXPECT_EQ(session.GetTables()->OpenTable(nullptr, ComBstr(u"smsrouters").Get(), rows.Receive()), S_OK);
}

TEST_F(DbConnectionTest, EachFailingStepThrowsItsMessage)
{
    // Each case arranges the class registration; constructing CDbConnection must then throw
    // DbError naming the failing step and the HRESULT in eight hex digits. S_FALSE from Open
    // counts as a failure and shows as 00000001.
    struct Case {
        std::function<void()> setup;
        std::string text;
    } cases[] = {
        {[] { velt::com::UnregisterClass(CLSID_VeltDb); },
         "Failed to create an instance of veltdb.  Error Code:  80040154"},
        {[] { UseBrokenServer(S_FALSE, S_OK, true); }, "Failed to open veltdb.  Error Code:  00000001"},
        {[] { UseBrokenServer(E_ACCESSDENIED, S_OK, true); }, "Failed to open veltdb.  Error Code:  80070005"},
        {[] { UseBrokenServer(S_OK, S_OK, false); },
         "Failed to create an instance of m_rulesDB.  Error Code:  80004002"},
    };
    for (const Case &c : cases) {
        c.setup();
        try {
            CDbConnection connection;
            // This is reached only when construction did not throw.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const DbError &e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
    velt::com::UnregisterClass(CLSID_VeltDb);
    // With the class unregistered, CDbSession is expected to throw ComError, unlike
    // CDbConnection's DbError.
    EXPECT_THROW(CDbSession(), ComError);
}

TEST_F(DbConnectionTest, AFailingCloseIsLoggedOrDroppedNeverThrown)
{
    UseBrokenServer(S_OK, E_FAIL, true);
    { CDbConnection connection(&log_); }
    // The destructor logged the failed close with E_FAIL's code 0x80004005 and did not throw.
    EXPECT_TRUE(log_.Has("E: CDbConnection: failed to close the database[0x80004005]"));
    { CDbSession session; }  // nothing to see: it must simply end
}
