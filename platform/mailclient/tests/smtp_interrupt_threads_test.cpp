// smtp_interrupt_threads_test.cpp - Interrupt from another thread ends a
// wait for a server that does not answer, and touches no file.
#include "platform/mailclient/smtp_component.h"

#include "platform/testing/temp_env.h"

#include <arpa/inet.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace mailclient;

TEST(SmtpInterrupt, FromAnotherThreadEndsAWaitForASilentServer)
{
    velt::testing::TempEnv env;
    std::ofstream(env.root() / "a.queued", std::ios::binary) << "MAIL FROM:<s@x>\r\nRCPT TO:<r@y>\r\nDATA\r\nb\r\n.\r\n";

    // A server that accepts and never says a word.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a));
    ASSERT_EQ(0, listen(listener, 1));
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);

    SmtpComponent smtp(nullptr, nullptr);
    smtp.SetText(SMTPS_PROP_MAIL_SERVER, "127.0.0.1");
    smtp.SetNumber(SMTPS_PROP_MAIL_PORT, ntohs(a.sin_port));
    // A time-out of an hour, beyond the test's own: only the interrupt can
    // end the wait, and the result tells which did.
    smtp.SetTimeout(3600000);
    auto run = std::async(std::launch::async, [&] { return smtp.ProcessQueue(env.root().string()); });

    int peer = accept(listener, nullptr, nullptr);  // the component is now waiting for the greeting
    ASSERT_GE(peer, 0);
    smtp.Interrupt();
    EXPECT_EQ(MAIL_ERR_INTERRUPTED, run.get());
    EXPECT_TRUE(std::filesystem::exists(env.root() / "a.queued"));
    close(peer);
    close(listener);
}
