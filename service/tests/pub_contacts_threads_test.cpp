// The process-wide public-contacts lookup: replaced or deleted while other
// threads use it, an object stays alive until its last user lets go.
#include "service/lintrel_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_alive{0};

class CountedContacts : public IPubContacts {
public:
    explicit CountedContacts(LONG type) : type(type) { ++g_alive; }
    ~CountedContacts() override
    {
        type = -1;  // a use after this shows as a wrong type (and to the sanitizers)
        --g_alive;
    }
    std::atomic<LONG> type;
};

// WithFactory - the process's factory makes counted objects for this test.
struct WithFactory {
    WithFactory()
    {
        saved = AppComponents().makePubContacts;
        AppComponents().makePubContacts = [](const PublicContactsSettingsBlock &s) {
            return std::make_shared<CountedContacts>(s.type);
        };
    }
    ~WithFactory()
    {
        DeletePubContacts();
        AppComponents().makePubContacts = saved;
    }
    std::function<std::shared_ptr<IPubContacts>(const PublicContactsSettingsBlock &)> saved;
};

}  // namespace

TEST(PubContactsThreads, AReplacedLookupLivesUntilItsUserLetsGo)
{
    WithFactory factory;
    PublicContactsSettingsBlock mapi, ews, unknown;
    ews.type = 1;
    unknown.type = 7;

    CreatePubContacts(mapi);
    std::shared_ptr<IPubContacts> held = GetPubContacts();
    ASSERT_TRUE(held);
    CreatePubContacts(ews);
    EXPECT_EQ(g_alive, 2);  // the old one is still in use
    EXPECT_EQ(static_cast<CountedContacts *>(held.get())->type, 0);
    held.reset();
    EXPECT_EQ(g_alive, 1);

    CreatePubContacts(unknown);  // no lookup for an unknown type
    EXPECT_FALSE(GetPubContacts());
    EXPECT_EQ(g_alive, 0);
}

TEST(PubContactsThreads, UsersNeverSeeADeletedLookupWhileItIsReplaced)
{
    WithFactory factory;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> users;
    for (int i = 0; i < 3; ++i)
        users.emplace_back([&] {
            while (!stop) {
                std::shared_ptr<IPubContacts> c = GetPubContacts();
                if (c) {
                    LONG type = static_cast<CountedContacts *>(c.get())->type;
                    if (type != 0 && type != 1)
                        ++bad;
                }
            }
        });
    for (int i = 0; i < 2000; ++i) {
        PublicContactsSettingsBlock s;
        s.type = i % 2;
        if (i % 7 == 0)
            DeletePubContacts();
        else
            CreatePubContacts(s);
    }
    stop = true;
    for (auto &t : users)
        t.join();
    EXPECT_EQ(bad, 0);
    DeletePubContacts();
    EXPECT_EQ(g_alive, 0);
}
