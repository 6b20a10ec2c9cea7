// Tests of the number rules, the SMS CSV line, the part count and the
// auto-route store (a real file, reopened between uses, with a given
// clock).
#include "platform/testing/temp_env.h"
#include "sms/sms_auto_routes.h"
#include "sms/sms_csv_line.h"
#include "sms/sms_numbers.h"
#include "sms/sms_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>


namespace {

TEST(SmsNumbers, NumbersMatchTable)
{
    struct Case {
        const char *a, *b;
        bool normalize, match;
    } cases[] = {
        {"+44 20 1234 5678", "020 1234 5678", true, true},
        {"+44 20 1234 5678", "020 1234 5678", false, false},
        {"12345", "12345", true, false},  // fewer than 6 digits never match
        {"123456", "(12) 34-56", true, true},
        {"0049301234567", "+49301234567", true, true},
        {"5551234567", "5551234568", true, false},
        {"", "", true, false},
        {"000000", "0", true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SmsNumbersMatch(c.a, c.b, c.normalize), c.match) << c.a << " / " << c.b << " " << c.normalize;
}

TEST(SmsNumbers, IsInternationalNumberTable)
{
    struct Case {
        const char *number, *code;
        bool international;
    } cases[] = {
        {"+441234567", "44", false}, {"00441234567", "44", false}, {"+441234567", "49", true},
        {"00491234567", "44", true}, {"01234567", "44", false},    {"441234567", "49", false},
        {"+4", "44", false},         {"+", "44", false},           {"+491234", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SmsIsInternationalNumber(c.number, c.code), c.international) << c.number << " / " << c.code;
}

TEST(SmsText, CleaningTables)
{
    EXPECT_EQ(SmsKeepNumberChars("+44 (20) 1234-5678 ext"), "+442012345678");
    EXPECT_EQ(SmsKeepNumberChars("call me"), "");
    EXPECT_EQ(SmsCleanText(u"a \t b"), u"a b");
    EXPECT_EQ(SmsCleanText(u"a  \tb"), u"a\tb");
    EXPECT_EQ(SmsCleanText(u" \t x \n"), u"x");
    EXPECT_EQ(SmsCleanReceivedText(u"  hi\r\n\u00a0there\x01 "), u"hi there");
}

TEST(SmsText, RoutedUsersAreWholeEntries)
{
    std::u16string list;
    for (const char16_t *user : {u"joanna", u"ann", u"ANN", u"bobby", u"bob", u"Bob"})
        SmsAddRoutedUser(list, user);
    EXPECT_EQ(list, std::u16string(u"joanna\x0001" u"ann\x0001" u"bobby\x0001" u"bob"));
}

TEST(SmsCsvLine, QuotesAndLineBreaksStayInsideTheirField)
{
    SYSTEMTIME now{};
    now.wYear = 2026, now.wMonth = 3, now.wDay = 9, now.wHour = 7, now.wMinute = 5, now.wSecond = 1;
    const std::u16string line = SmsCsvLine(now, u"ann \"the boss\"", u"+4412", "Sent", u"line1\r\nline2", nullptr);
    EXPECT_EQ(line, u"\"2026-03-09\",\"07:05:01\",\"ann \"\"the boss\"\"\",\"+4412\",\"Sent\",\"line1  line2\",\"\"");
    const std::u16string longText(900, u'x');
    const std::u16string cut = SmsCsvLine(now, u"", u"", "", longText.c_str(), "");
    EXPECT_NE(cut.find(std::u16string(800, u'x') + u"\""), std::u16string::npos);
    EXPECT_EQ(cut.find(std::u16string(801, u'x')), std::u16string::npos);
}

TEST(SmsCsvLine, PartCountTable)
{
    struct Case {
        long length, partLength, parts;
    } cases[] = {{0, 160, 0}, {160, 160, 1}, {161, 160, 2}, {71, 70, 2}, {10, 0, 1}, {321, -5, 3}};
    for (const Case &c : cases)
        EXPECT_EQ(SmsPartCount(c.length, c.partLength), c.parts) << c.length << "/" << c.partLength;
}

class AutoRouteStoreTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    std::string path = (env.program() / "data/smsautoroute.fst").string();
    CAutoRouteStore::Matcher match = [](const std::string &a, const std::string &b) {
        return SmsNumbersMatch(a, b, true);
    };
    std::vector<std::string> Users(CAutoRouteStore &store, const std::string &number,
                                   CAutoRouteStore::UserExists exists = [](const std::string &) { return 1; })
    {
        std::vector<std::string> users;
        EXPECT_TRUE(store.UsersFromNumber(number, match, exists, users));
        return users;
    }
};

TEST_F(AutoRouteStoreTest, TakeoverThenExpiryAcrossReopenedFiles)
{
    const int64_t t0 = 4000000000LL;  // past 2^31: times are unsigned
    {
        CAutoRouteStore store;
        store.SetPath(path);
        ASSERT_TRUE(store.StoreRoute("+44 20 1234 5678", "ann", 10, t0, match));
        ASSERT_TRUE(store.StoreRoute("02012345678", "ann", 10, t0 + 5, match));  // same user: one route
    }
    EXPECT_EQ(std::filesystem::file_size(path), 40u + 656u);
    CAutoRouteStore store;
    store.SetPath(path);
    std::vector<AutoRoute> all;
    ASSERT_TRUE(store.All(all));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].created, uint32_t(t0 + 5));
    EXPECT_EQ(all[0].expires, uint32_t(t0 + 5 + 600));

    // Another user takes the number over: ann's route is marked and goes
    // once its time has passed.
    ASSERT_TRUE(store.StoreRoute("+442012345678", "bob", 10, t0 + 10, match));
    EXPECT_EQ(Users(store, "02012345678"), (std::vector<std::string>{"ann", "bob"}));
    ASSERT_TRUE(store.StoreRoute("+4915100000", "carl", 10, t0 + 604, match));
    EXPECT_EQ(Users(store, "02012345678"), (std::vector<std::string>{"ann", "bob"}));
    ASSERT_TRUE(store.StoreRoute("+4915100000", "carl", 10, t0 + 605, match));
    EXPECT_EQ(Users(store, "02012345678"), (std::vector<std::string>{"bob"}));
}

TEST_F(AutoRouteStoreTest, UnknownUsersAreMarkedAndABrokenFileIsKept)
{
    CAutoRouteStore store;
    store.SetPath(path);
    std::vector<std::string> none;
    EXPECT_FALSE(store.UsersFromNumber("123456", match, [](const std::string &) { return 1; }, none));
    ASSERT_TRUE(store.StoreRoute("5551234567", "gone", 1, 1000, match));
    EXPECT_TRUE(Users(store, "5551234567", [](const std::string &) { return 0; }).empty());
    std::vector<AutoRoute> all;
    ASSERT_TRUE(store.All(all));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].flags & kAutoRouteExpireFlag, kAutoRouteExpireFlag);

    // A file that is not a store is kept as ".bad" and a new store begins.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a store";
    ASSERT_TRUE(store.StoreRoute("5551234567", "ann", 1, 1000, match));
    EXPECT_TRUE(std::filesystem::exists(path + ".bad"));
    EXPECT_EQ(Users(store, "5551234567"), (std::vector<std::string>{"ann"}));
}

}  // namespace
