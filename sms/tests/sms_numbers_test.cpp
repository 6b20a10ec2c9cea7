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

// The first two rows show the same pair matching only when normalize is set. Fewer than six digits
// never match, so 12345 fails even against itself, and two empty numbers or 000000 against 0 are
// no match.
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
    // Each failing row prints both numbers and the normalize flag, so the row can be found in the
    // table.
    for (const Case &c : cases)
        EXPECT_EQ(SmsNumbersMatch(c.a, c.b, c.normalize), c.match) << c.a << " / " << c.b << " " << c.normalize;
}

// A number whose code after + or 00 equals the given code is not international, and a different
// code is. Numbers with neither prefix, numbers too short to hold the code ("+4", "+") and an
// empty code all give false.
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

// SmsKeepNumberChars keeps only digits and '+', so text with none gives an empty string.
// SmsCleanText trims both ends and turns each inner run of blanks into one character, the run's
// last one: " \t " becomes a space and "  \t" a tab. For received text, CR, LF and the no-break
// space become one space, and \x01 is dropped.
TEST(SmsText, CleaningTables)
{
    EXPECT_EQ(SmsKeepNumberChars("+44 (20) 1234-5678 ext"), "+442012345678");
    EXPECT_EQ(SmsKeepNumberChars("call me"), "");
    EXPECT_EQ(SmsCleanText(u"a \t b"), u"a b");
    EXPECT_EQ(SmsCleanText(u"a  \tb"), u"a\tb");
    EXPECT_EQ(SmsCleanText(u" \t x \n"), u"x");
    EXPECT_EQ(SmsCleanReceivedText(u"  hi\r\n\u00a0there\x01 "), u"hi there");
}

// Entries are joined with \x0001. "ANN" and "Bob" are dropped as repeats of earlier entries in
// another case. "ann" inside "joanna" and "bob" inside "bobby" still go in as whole entries of
// their own.
TEST(SmsText, RoutedUsersAreWholeEntries)
{
    std::u16string list;
    for (const char16_t *user : {u"joanna", u"ann", u"ANN", u"bobby", u"bob", u"Bob"})
        SmsAddRoutedUser(list, user);
    EXPECT_EQ(list, std::u16string(u"joanna\x0001" u"ann\x0001" u"bobby\x0001" u"bob"));
}

// Date and time come out zero-padded, as 2026-03-09 and 07:05:01. Inner quotes are doubled, and CR
// and LF each become a space, giving two spaces. A null details pointer gives an empty last field.
TEST(SmsCsvLine, QuotesAndLineBreaksStayInsideTheirField)
{
    SYSTEMTIME now{};
    now.wYear = 2026, now.wMonth = 3, now.wDay = 9, now.wHour = 7, now.wMinute = 5, now.wSecond = 1;
    const std::u16string line = SmsCsvLine(now, u"ann \"the boss\"", u"+4412", "Sent", u"line1\r\nline2", nullptr);
    EXPECT_EQ(line, u"\"2026-03-09\",\"07:05:01\",\"ann \"\"the boss\"\"\",\"+4412\",\"Sent\",\"line1  line2\",\"\"");
    const std::u16string longText(900, u'x');
    const std::u16string cut = SmsCsvLine(now, u"", u"", "", longText.c_str(), "");
    // 900 characters of text are cut to 800, and the closing quote follows straight after them.
    EXPECT_NE(cut.find(std::u16string(800, u'x') + u"\""), std::u16string::npos);
    EXPECT_EQ(cut.find(std::u16string(801, u'x')), std::u16string::npos);
}

// Fields - the fields of one CSV line (quotes doubled inside a quoted
// field); false when the line is not well-formed.
bool Fields(const std::u16string &line, std::vector<std::u16string> &fields)
{
    // Cleared first, so a false return leaves only the fields read before the fault.
    fields.clear();
    size_t i = 0;
    for (;;) {
        // Every field, the first one too, must open with a quote, so an empty line or an unquoted
        // field fails.
        if (i >= line.size() || line[i] != u'"')
            return false;
        std::u16string field;
        for (++i;; ++i) {
            if (i >= line.size())
                return false;
            if (line[i] == u'"') {
                // A doubled quote stands for one literal quote, and its second half is skipped.
                if (i + 1 < line.size() && line[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                    continue;
                }
                break;
            }
            field += line[i];
        }
        fields.push_back(field);
        // Steps past the closing quote. A line that ends exactly here is whole.
        ++i;
        if (i == line.size())
            return true;
        // Anything but a comma after a field fails. A trailing comma fails on the next pass, when
        // no opening quote is found.
        if (line[i++] != u',')
            return false;
    }
}

// True for either half of a UTF-16 surrogate pair.
bool Surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

TEST(SmsCsvLine, LongFieldsAreCutSoTheLineStaysWellFormed)
{
    SYSTEMTIME now{};
    now.wYear = 2026, now.wMonth = 3, now.wDay = 9;
    const std::u16string quotes(800, u'"');
    std::u16string numbers;
    // Each entry is 14 units long, so 150 of them make a 2100-unit recipient list, longer than the
    // whole 2047-unit line.
    for (int i = 0; i < 150; ++i)
        numbers += u"+447700900" + std::u16string(3, char16_t(u'0' + i % 10)) + u",";
    std::u16string emoji;
    // 600 emoji are 1200 UTF-16 units, and 800 quotes would double to 1600, so every case forces a
    // cut.
    for (int i = 0; i < 600; ++i)
        emoji += u"\U0001F600";
    struct Case {
        const char *what;
        std::u16string sender, recipient, message;
    } cases[] = {
        {"800 quotes and a long recipient list", u"ann", numbers, quotes},
        {"surrogate pairs everywhere", emoji, emoji, emoji},
        {"quotes in every field", quotes, quotes, quotes},
        {"a pair across the 800th character", u"ann", u"+4412", std::u16string(799, u'x') + u"\U0001F600"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string line = SmsCsvLine(now, c.sender.c_str(), c.recipient.c_str(), "Sent", c.message.c_str(),
                                               "details");
        EXPECT_LE(line.size(), 2047u);
        std::vector<std::u16string> fields;
        ASSERT_TRUE(Fields(line, fields));
        ASSERT_EQ(fields.size(), 7u);
        EXPECT_EQ(fields[0], u"2026-03-09");
        EXPECT_EQ(fields[4], u"Sent");
        EXPECT_EQ(fields[6], u"details");
        // Every field is a start of its text, and no pair is split.
        const std::pair<size_t, const std::u16string *> texts[] = {{2, &c.sender}, {3, &c.recipient}, {5, &c.message}};
        // Each cut field must be a start of its input, must not end on a high surrogate, and must
        // have every low surrogate right after a high one.
        for (const auto &[k, text] : texts) {
            const std::u16string &field = fields[k];
            EXPECT_EQ(text->compare(0, field.size(), field), 0) << k;
            EXPECT_TRUE(field.empty() || !(field.back() >= 0xD800 && field.back() <= 0xDBFF)) << k;
            for (size_t i = 0; i < field.size(); ++i) {
                if (Surrogate(field[i])) {
                    EXPECT_TRUE(field[i] <= 0xDBFF ? i + 1 < field.size() && field[i + 1] >= 0xDC00
                                                   : i > 0 && field[i - 1] <= 0xDBFF && Surrogate(field[i - 1]));
                }
            }
        }
    }
    // Short lines lose nothing.
    std::vector<std::u16string> fields;
    // A quote and a comma inside short fields survive the round trip unchanged.
    ASSERT_TRUE(Fields(SmsCsvLine(now, u"a\"b", u"c", "d", u"e,f", "g"), fields));
    EXPECT_EQ(fields[2], u"a\"b");
    EXPECT_EQ(fields[5], u"e,f");
    ASSERT_TRUE(Fields(SmsCsvLine(now, u"ann", u"+4412", "Sent", (std::u16string(799, u'x') + u"\U0001F600").c_str(),
                                  ""),
                       fields));
    // The pair straddles units 800 and 801, so it is dropped whole and 799 units remain.
    EXPECT_EQ(fields[5], std::u16string(799, u'x'));
}

// Counts round up: 161 at 160 gives 2 and 71 at 70 gives 2. Zero length gives 0 parts. A zero or
// negative part length still gives 1 for 10 and 3 for 321, the counts 160 would give.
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
    // Normalizing, so "+44 20 1234 5678" and "02012345678" count as one number in the store.
    CAutoRouteStore::Matcher match = [](const std::string &a, const std::string &b) {
        return SmsNumbersMatch(a, b, true);
    };
    // By default every user exists. The lookup itself must succeed, whatever users it returns.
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
        // The second store matches the first number for the same user, so it replaces that route
        // rather than adding one.
        ASSERT_TRUE(store.StoreRoute("02012345678", "ann", 10, t0 + 5, match));  // same user: one route
    }
    // A 40-byte head plus one 656-byte record, the same sizes the torn-end test counts with.
    EXPECT_EQ(std::filesystem::file_size(path), 40u + 656u);
    CAutoRouteStore store;
    store.SetPath(path);
    std::vector<AutoRoute> all;
    ASSERT_TRUE(store.All(all));
    ASSERT_EQ(all.size(), 1u);
    // created takes the later store's time. With 10 passed, expires falls 600 after it, at t0 +
    // 605, which still fits in 32 bits since t0 is below 2^32.
    EXPECT_EQ(all[0].created, uint32_t(t0 + 5));
    EXPECT_EQ(all[0].expires, uint32_t(t0 + 5 + 600));

    // Another user takes the number over: ann's route is marked and goes
    // once its time has passed.
    ASSERT_TRUE(store.StoreRoute("+442012345678", "bob", 10, t0 + 10, match));
    EXPECT_EQ(Users(store, "02012345678"), (std::vector<std::string>{"ann", "bob"}));
    // At t0 + 604 ann's route has not reached its expiry of t0 + 605, so a store by anyone leaves
    // it. The store at t0 + 605 drops it.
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
    // An empty store finds no users, and the lookup returns false.
    EXPECT_FALSE(store.UsersFromNumber("123456", match, [](const std::string &) { return 1; }, none));
    ASSERT_TRUE(store.StoreRoute("5551234567", "gone", 1, 1000, match));
    // A user the callback reports missing is left out of the result. Its route stays in the file
    // with the expire flag set.
    EXPECT_TRUE(Users(store, "5551234567", [](const std::string &) { return 0; }).empty());
    std::vector<AutoRoute> all;
    ASSERT_TRUE(store.All(all));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].flags & kAutoRouteExpireFlag, kAutoRouteExpireFlag);

    // A file that is not a store is kept as ".bad" and a new store begins.
    std::vector<std::string> said;
    store.SetLog([&](const std::string &what) { said.push_back(what); });
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a store";
    // The store still succeeds on a damaged file. The old bytes move to ".bad", and one log line
    // is written.
    ASSERT_TRUE(store.StoreRoute("5551234567", "ann", 1, 1000, match));
    EXPECT_TRUE(std::filesystem::exists(path + ".bad"));
    EXPECT_EQ(said.size(), 1u);
    EXPECT_EQ(Users(store, "5551234567"), (std::vector<std::string>{"ann"}));
}

TEST_F(AutoRouteStoreTest, ATornEndIsDroppedAndEveryWholeRouteKept)
{
    const size_t whole = 40 + 3 * 656;
    // Each torn length is shorter than one 656-byte record.
    for (const size_t torn : {1, 100, 655}) {
        SCOPED_TRACE(torn);
        // Removed so each round starts from an empty store.
        std::filesystem::remove(path);
        {
            CAutoRouteStore store;
            store.SetPath(path);
            for (const char *number : {"5551000001", "5552000002", "5553000003"})
                ASSERT_TRUE(store.StoreRoute(number, "ann", 10, 1000, match));
        }
        // A crash in the middle of an append.
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(torn, '\x5a');
        CAutoRouteStore store;
        store.SetPath(path);
        std::vector<std::string> said;
        store.SetLog([&](const std::string &what) { said.push_back(what); });
        EXPECT_EQ(Users(store, "5552000002"), (std::vector<std::string>{"ann"}));
        // The partial tail is cut off so the file ends on whole records, and nothing is set aside
        // as ".bad".
        EXPECT_EQ(std::filesystem::file_size(path), whole);
        EXPECT_FALSE(std::filesystem::exists(path + ".bad"));
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("3 routes kept"), std::string::npos) << said[0];
        // Appending after the trim works, and it adds no second log line.
        ASSERT_TRUE(store.StoreRoute("5554000004", "bob", 10, 1000, match));
        std::vector<AutoRoute> all;
        ASSERT_TRUE(store.All(all));
        EXPECT_EQ(all.size(), 4u);
        EXPECT_EQ(said.size(), 1u);
    }
}

}  // namespace
