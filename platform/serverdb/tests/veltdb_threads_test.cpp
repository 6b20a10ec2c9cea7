// Threads sharing one server-database connection, and threads with their own
// connections, reading and writing at once.
#include "platform/serverdb/veltdb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/com/classtable.h"
#include "platform/testing/temp_env.h"

namespace {

// Asks for IVeltDb directly, without OleRun, and opens the connection in mode 0 with no name.
ComPtr<IVeltDb> Connect()
{
    ComPtr<IVeltDb> db;
    EXPECT_EQ(CoCreateInstance(CLSID_VeltDb, nullptr, CLSCTX_ALL, IVeltDb::iid, db.ReceiveVoid()), S_OK);
    EXPECT_EQ(db->Open(0, nullptr), S_OK);
    return db;
}

}  // namespace

// Six threads share one connection's settings, which the header allows from several threads at
// once, and each thread also works through a connection of its own. Results are counted in
// failures and checked only after every thread has joined.
TEST(VeltDbThreads, SharedAndOwnConnectionsWorkAtOnce)
{
    velt::testing::TempEnv env;
    velt::serverdb::RegisterServer();
    auto shared = Connect();
    ComPtr<IVeltDbSettings> sharedSettings;
    ASSERT_EQ(shared.As(&sharedSettings), S_OK);

    // Each round adds one row to "load", so the final count must be 6 × 40 = 240.
    constexpr int kThreads = 6, kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            auto own = Connect();
            ComPtr<IVeltDbTables> tables;
            ComPtr<IVeltDbSettings> settings;
            if (own.As(&tables) != S_OK || own.As(&settings) != S_OK) {
                ++failures;
                return;
            }
            for (int i = 0; i < kRounds; ++i) {
                // Readers and writers of the shared connection ...
                ComVariant v;
                // Reads and saves on sharedSettings from all threads overlap. Every Save stores
                // whatever is pending on that connection at the time.
                if (sharedSettings->GetValue(ComBstr(u"IZQ_Flags").Get(), v.Receive()) != S_OK)
                    ++failures;
                if (sharedSettings->SetValue(ComBstr(u"IZQ_DLE_altfrmt").Get(), ComVariant(LONG(i))) != S_OK ||
                    sharedSettings->Save() != S_OK)
                    ++failures;
                // ... and of each thread's own one.
                if (settings->SetValue(ComBstr(u"IZQ_Flags").Get(), ComVariant(LONG(t))) != S_OK ||
                    settings->Save() != S_OK)
                    ++failures;
                ComPtr<IVeltDbRow> row;
                if (tables->NewRecord(ComBstr(u"load").Get(), row.Receive()) != S_OK ||
                    row->SetValue(ComBstr(u"n").Get(), ComVariant(LONG(i))) != S_OK ||
                    tables->AddRecord(row.Get(), 0) != S_OK)
                    ++failures;
                // Only the result of OpenTable is checked: it takes a snapshot while the other
                // threads are adding rows.
                ComPtr<IVeltDbRowEnum> rows;
                if (tables->OpenTable(nullptr, ComBstr(u"load").Get(), rows.Receive()) != S_OK)
                    ++failures;
            }
            // Closes only this thread's connection. The shared connection stays open for the count
            // below.
            own->Close();
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);

    ComPtr<IVeltDbTables> tables;
    ASSERT_EQ(shared.As(&tables), S_OK);
    ComPtr<IVeltDbRowEnum> rows;
    // A snapshot taken after every thread has joined. It holds all 240 rows unless an AddRecord
    // was lost.
    ASSERT_EQ(tables->OpenTable(nullptr, ComBstr(u"load").Get(), rows.Receive()), S_OK);
    int count = 0;
    ComPtr<IVeltDbRow> row;
    while (rows->Next(1, row.Receive(), nullptr) == S_OK)
        ++count;
    EXPECT_EQ(count, kThreads * kRounds);
}
