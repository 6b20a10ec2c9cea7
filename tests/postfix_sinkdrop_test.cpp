// Mail for the fax and SMS pseudo-domains through a private Postfix on
// loopback: its own configuration and queue folders, a free port, and the
// pipe transport "sinkdrop" running tools/sinkdrop-deliver. Postfix hands
// each recipient's copy to the tool, the tool drops it into SinkDrop, and
// the download thread's passes turn the drop into a fax job and an SMS job.
// The domains may also come from the transport list that the advanced
// configuration page's domain store writes. Postfix runs its pipe as an
// unprivileged user, so the test needs root to start it; elsewhere it is
// skipped with the reason.
#include "config_ui/page_config_advanced.h"
#include "gateway/tests/download_rig.h"
#include "platform/metabase/admin_base.h"
#include "tests/mailclient/private_postfix.h"

#include <gtest/gtest.h>

#include <csignal>

namespace fs = std::filesystem;
using mailtest::PrivatePostfix;
using mailtest::ReadFile;
using mailtest::SmtpClient;

namespace {

// DropFolder - SinkDrop in the program folder, reachable by the pipe's
// user ("nobody").
fs::path DropFolder(velt::testing::TempEnv &env)
{
    fs::permissions(env.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::path drop = env.program() / "SinkDrop";
    fs::create_directories(drop);
    fs::permissions(drop, fs::perms::all);
    fs::permissions(env.program(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    return drop;
}

size_t Count(const fs::path &folder, const std::string &ext)
{
    size_t n = 0;
    for (const auto &e : fs::directory_iterator(folder))
        n += e.path().extension() == ext;
    return n;
}

TEST(PostfixSinkDrop, MailThroughPostfixBecomesJobs)
{
    if (std::string why = PrivatePostfix::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    velt::testing::TempEnv env;
    fs::path drop = DropFolder(env);
    PrivatePostfix postfix(env.root() / "postfix", drop);

    std::string reply = SmtpClient(postfix.port())
                            .Send("ann@example.com", {"Bob.5551234@fax.quorvel", "7771234@sms.quorvel"},
                                  "From: Ann <ann@example.com>\r\nSubject: via Postfix\r\n\r\nhello\r\n");
    ASSERT_EQ(reply.rfind("250", 0), 0u) << reply;
    // One drop file per recipient (the domains are two destinations).
    for (int i = 0; i < 6000 && Count(drop, ".eml") < 2; ++i)
        poll(nullptr, 0, 20);
    ASSERT_EQ(Count(drop, ".eml"), 2u) << postfix.Log();

    DownloadRig<> rig;
    rig.Start();
    rig.RunPasses();
    EXPECT_EQ(Count(env.program() / "out", ".sfm"), 2u);
    EXPECT_EQ(Count(drop, ".eml") + Count(drop, ".rsa") + Count(drop, ".bad"), 0u);
}

TEST(PostfixSinkDrop, DomainsOfTheDomainStoreAreRoutedToSinkDrop)
{
    if (std::string why = PrivatePostfix::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    velt::testing::TempEnv env;
    fs::path drop = DropFolder(env);

    // The page's update moves the fax domain to a domain of the customer's.
    RegisterMetabase();
    CPageConfigAdvanced page;
    ASSERT_TRUE(page.OpenMetabase());
    ASSERT_EQ(page.OpenDomainKey(), S_OK);
    ASSERT_EQ(page.UpdateDomain("fax.quorvel", "Fax.Example.test"), S_OK);
    page.ReleaseMetabase();
    const std::string table = (env.machine() / "smtpsvc/transport").string();
    ASSERT_NE(ReadFile(table).find("\nfax.example.test sinkdrop:\n"), std::string::npos) << ReadFile(table);

    PrivatePostfix postfix(env.root() / "postfix", drop,
                           "relay_domains = texthash:" + table + "\ntransport_maps = texthash:" + table + "\n");
    std::string reply = SmtpClient(postfix.port())
                            .Send("ann@example.com", {"Bob.5551234@fax.example.test", "7771234@SMS.quorvel"},
                                  "From: Ann <ann@example.com>\r\nSubject: via the store\r\n\r\nhello\r\n");
    ASSERT_EQ(reply.rfind("250", 0), 0u) << reply;
    for (int i = 0; i < 6000 && Count(drop, ".eml") < 2; ++i)
        poll(nullptr, 0, 20);
    ASSERT_EQ(Count(drop, ".eml"), 2u) << postfix.Log();
    std::string receivers;
    for (const auto &entry : fs::directory_iterator(drop))
        receivers += ReadFile(entry.path()).substr(0, 200);
    EXPECT_NE(receivers.find("Bob.5551234@fax.example.test"), std::string::npos) << receivers;
    EXPECT_NE(receivers.find("7771234@"), std::string::npos) << receivers;
}

}  // namespace
