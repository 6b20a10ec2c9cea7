// Tests that the notifications library's output is mail the rest of the
// gateway reads: the prepared test mail loads as a message, and a queued
// report's body becomes the text of the mail the upload thread builds.
#include "platform/notifications/notifications.h"

#include "mime/email_message.h"
#include "mime/tests/mime_test_support.h"
#include "platform/testing/temp_env.h"
#include "platform/unicode/utf8.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using mimetest::Body;

TEST(NotificationMail, PreparedTestMailLoadsAndAQueuedBodyMails)
{
    velt::testing::TempEnv env;
    fs::copy(fs::path(VELT_SOURCE_DIR) / "templates", env.program() / "templates");
    fs::create_directories(env.program() / "in");
    NotificationData record;
    record.kind = NOTIFICATION_KIND_TEST_MAIL;
    record.headline = u"Test mail \u00fc";
    record.text2 = u"It <works> & arrives";
    record.inFolder = u"in";
    record.recipient = u"admin@example.org";
    INotification *n = GetNewNotification();
    ASSERT_EQ(n->Init(&record, u"testemail.fbt", 1), S_OK);
    ASSERT_EQ(n->Prepare(), S_OK);
    std::u16string file;
    ASSERT_EQ(n->GetMailFile(file), S_OK);
    CEmailMessage mail;
    ASSERT_EQ(mail.LoadFromFile(velt::charset::Utf16ToUtf8(file).c_str()), S_OK);
    EXPECT_EQ(std::u16string(mail.GetSubject()), u"Test mail \u00fc");
    std::string body = Body(mail.GetMimeMessage());
    EXPECT_NE(body.find("It &lt;works&gt; &amp; arrives"), std::string::npos) << body;
    ASSERT_EQ(n->Queue(), S_OK);
    DeleteNotification(n);

    fs::path job;
    for (auto &e : fs::directory_iterator(env.program() / "in"))
        if (e.path().extension() == ".sfm")
            job = e.path();
    CFaxFrmtMessage queued;
    ASSERT_TRUE(queued.Open(job.c_str()));
    CEmailMessageEx result;
    ASSERT_EQ(result.Create(), S_OK);
    result.SetBody("text/html; charset=\"utf-8\"", queued.GetBodyFile(), nullptr);
    EXPECT_NE(Body(result.GetMimeMessage()).find("It &lt;works&gt; &amp; arrives"), std::string::npos);
    queued.Close();
}

}  // namespace
