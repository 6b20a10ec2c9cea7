// Tests of the SMS sent-details store: the 30-day purge (also across
// daylight-saving changes), the file it reads and writes, and bad files.
#include "platform/testing/temp_env.h"
#include "service/service_log.h"
#include "sms/sms_details_store.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// One day in seconds (24 × 3600); the ages below are multiples of it, so 30 * kDay is 2,592,000
// seconds, the first age the purge drops.
constexpr time_t kDay = 86400;

// Reads the whole file as bytes; a missing file gives an empty string, so the later find calls
// simply fail their checks.
std::string ReadFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The entries are spliced in unescaped, so callers pass ready-made markup; the international list
// is empty unless given.
std::string StoreFile(const std::string &lastNumber, const std::string &localEntries,
                      const std::string &internationalEntries = "")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><veltsms><lastsmsnumber>" + lastNumber +
           "</lastsmsnumber><localsmslists>" + localEntries + "</localsmslists><internationalsmslists>" +
           internationalEntries + "</internationalsmslists></veltsms>";
}

// Date and time go into the attributes verbatim, which lets the bad-date test feed malformed
// values.
std::string Entry(const std::string &date, const std::string &time, const std::string &text = "+100")
{
    return "<smsdetails date=\"" + date + "\" time=\"" + time + "\" email=\"a@b\">" + text + "</smsdetails>";
}

// Stamp - a time as the store writes it, in the process's zone.
void Stamp(time_t t, std::string &date, std::string &time)
{
    // localtime_r follows the zone set through TZ (see ZoneScope), so these stamps are in the same
    // zone the store uses in this process.
    std::tm tm{};
    localtime_r(&t, &tm);
    char d[32], h[32];
    std::strftime(d, sizeof d, "%Y-%m-%d", &tm);
    std::strftime(h, sizeof h, "%H:%M:%S", &tm);
    date = d;
    time = h;
}

// LocalTime - seconds since 1970 of a local wall-clock time.
time_t LocalTime(int y, int mo, int d, int h, int mi, int s)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A value of -1 lets mktime decide whether summer time applies to that wall time; 0 would
    // shift summer times by an hour and break the daylight-saving cases.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// ZoneScope - a time zone for one test; UTC again afterwards.
struct ZoneScope {
    explicit ZoneScope(const char *zone)
    {
        setenv("TZ", zone, 1);
        // Without tzset, localtime_r and mktime may keep using the zone read earlier instead of
        // the new TZ.
        tzset();
    }
    ~ZoneScope()
    {
        // UTC is restored rather than the previous TZ, so the other tests rely on running in UTC.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// Overwrites the file each call so cases do not accumulate, loads it with the clock fixed at now,
// saves, and returns how many local records remain; the expected counts show the purge has taken
// effect by then.
size_t CountAfterSave(const std::filesystem::path &file, const std::string &content, time_t now)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    // The lambda replaces the store's clock, so a record's age depends only on `now` and the
    // stamp.
    SmsDetailsStore store(file.string(), [now] { return now; });
    store.Load();
    EXPECT_TRUE(store.Save());
    SmsDetails d;
    store.GetDetails(d);
    return d.local.size();
}

TEST(SmsDetailsStore, PurgeKeepsRecordsYoungerThanThirtyWholeDays)
{
    velt::testing::TempEnv env;
    const time_t now = LocalTime(2026, 6, 15, 12, 0, 0);
    struct Case {
        const char *name;
        time_t age;
        size_t kept;
    };
    // 30*kDay - 1 is kept and 30*kDay dropped, so a record goes once its age reaches 30 whole
    // days; a negative age, a record dated after now, is kept.
    const Case cases[] = {
        {"just now", 0, 1},
        {"29 days 23 hours", 29 * kDay + 23 * 3600, 1},
        {"one second short of 30 days", 30 * kDay - 1, 1},
        {"exactly 30 days", 30 * kDay, 0},
        {"45 days", 45 * kDay, 0},
        {"dated tomorrow", -kDay, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string date, time;
        Stamp(now - c.age, date, time);
        EXPECT_EQ(CountAfterSave(env.program() / "s.xml", StoreFile("1", Entry(date, time)), now), c.kept);
    }
}

// The age is counted in elapsed seconds: across the spring change a record
// of the same wall-clock time 30 days earlier is an hour short of 30 days.
TEST(SmsDetailsStore, PurgeAcrossDaylightSavingChanges)
{
    velt::testing::TempEnv env;
    ZoneScope zone("Europe/London");  // summer time from 29 March to 25 October 2026
    struct Case {
        const char *name;
        const char *date;
        const char *time;
        time_t now;
        size_t kept;
    };
    // Spring: the clocks go forward, so noon to noon 30 days on is only 30 days less an hour and
    // the record stays; at 13:00 it is exactly 2,592,000 seconds and goes. Autumn: the clocks go
    // back, so noon to noon is 30 days and an hour and it goes; 10:59:59 is one second short and
    // stays, 11:00:00 is exactly 30 days.
    const Case cases[] = {
        {"spring, same wall time 30 days on", "2026-03-01", "12:00:00", LocalTime(2026, 3, 31, 12, 0, 0), 1},
        {"spring, an hour later", "2026-03-01", "12:00:00", LocalTime(2026, 3, 31, 13, 0, 0), 0},
        {"autumn, same wall time 30 days on", "2026-10-01", "12:00:00", LocalTime(2026, 10, 31, 12, 0, 0), 0},
        {"autumn, 30 elapsed days less a second", "2026-10-01", "12:00:00", LocalTime(2026, 10, 31, 10, 59, 59),
         1},
        {"autumn, 30 elapsed days", "2026-10-01", "12:00:00", LocalTime(2026, 10, 31, 11, 0, 0), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CountAfterSave(env.program() / "s.xml", StoreFile("1", Entry(c.date, c.time)), c.now), c.kept);
    }
}

TEST(SmsDetailsStore, BadFilesLoadEmptyAndTheNextSaveRewritesThem)
{
    // Empty, not XML, cut off, the wrong root, and a cut-off record list: each must load as an
    // empty store.
    const char *contents[] = {
        "",
        "not xml at all <",
        "<?xml version=\"1.0\"?><veltsms><lastsmsnumber>12",
        "<other><lastsmsnumber>99</lastsmsnumber><localsmslists>" "</localsmslists></other>",
        "\xEF\xBB\xBF<veltsms><localsmslists><smsdetails date=\"2026-06-15\"",
    };
    for (const char *content : contents) {
        SCOPED_TRACE(content);
        // A fresh environment per case, because the default-constructed store uses the fixed file
        // name beside the program.
        velt::testing::TempEnv env;
        std::filesystem::path file = env.program() / SmsDetailsStore::kFileName;
        std::ofstream(file, std::ios::binary) << content;
        SmsDetailsStore store;  // the file beside the program
        store.Load();
        std::string last;
        // Starting at 9 shows that GetDetails writes the zeros rather than leaving its outputs
        // untouched.
        DWORD local = 9, international = 9;
        store.GetDetails(last, local, international);
        EXPECT_EQ(last, "");
        EXPECT_EQ(local, 0u);
        EXPECT_EQ(international, 0u);

        // No Save follows: SetLastSmsNumber alone must rewrite the file with the root and both
        // list elements, since the document is reloaded from disk straight after.
        store.SetLastSmsNumber("+4412");
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file(file.c_str()));
        EXPECT_STREQ(doc.select_node("/veltsms/lastsmsnumber").node().text().get(), "+4412");
        EXPECT_TRUE(doc.select_node("/veltsms/localsmslists"));
        EXPECT_TRUE(doc.select_node("/veltsms/internationalsmslists"));
    }
}

TEST(SmsDetailsStore, UnreadableDatesAreDroppedWithALogLine)
{
    velt::testing::TempEnv env;
    // The log is opened before Load so the dropped-record lines are written to logs/zqmta.csv, and
    // closed before that file is read back.
    OpenServiceLog();
    std::filesystem::path file = env.program() / "s.xml";
    const time_t now = LocalTime(2026, 6, 15, 12, 0, 0);
    // Only the first local record is readable; an impossible month, words, text after the time and
    // an empty international record are each dropped, with a log line naming its text in
    // parentheses.
    std::ofstream(file, std::ios::binary)
        << StoreFile("7", Entry("2026-06-14", "10:00:00", "good") + Entry("2026-13-45", "10:00:00", "month") +
                              Entry("yesterday", "noon", "words") + Entry("2026-06-14", "10:00:00x", "tail"),
                     Entry("", "", "empty"));
    SmsDetailsStore store(file.string(), [now] { return now; });
    store.Load();
    ASSERT_TRUE(store.Save());
    SmsDetails d;
    store.GetDetails(d);
    ASSERT_EQ(d.local.size(), 1u);
    EXPECT_EQ(d.local[0].text, "good");
    EXPECT_TRUE(d.international.empty());
    CloseServiceLog();
    std::string log = ReadFile(env.program() / "logs" / "zqmta.csv");
    for (const char *text : {"(month)", "(words)", "(tail)", "(empty)"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
}

// Values with markup characters, quotes and non-ASCII text come back as
// they went in; the counts include a new record at once.
TEST(SmsDetailsStore, RecordsRoundTripThroughTheFile)
{
    velt::testing::TempEnv env;
    const time_t now = LocalTime(2026, 6, 15, 8, 5, 9);
    std::filesystem::path file = env.program() / "s.xml";
    SmsDetailsStore store(file.string(), [now] { return now; });
    store.Load();
    // Quotes, angle brackets, an ampersand, an entity-like sequence, a CDATA terminator and a
    // non-ASCII character must all survive the file byte for byte. The third argument decides the
    // list: one true and two false give local 1 and international 2.
    store.AddSentSms("\"Ann\" <ann&co@x>", "+44 1;<b>&amp;]]>;\xC3\xA9", true);
    store.AddSentSms("b@x", "+1 2", false);
    store.AddSentSms("c@x", "+1 3", false);
    store.SetLastSmsNumber("+44 1;+1 2");
    std::string last;
    DWORD local = 0, international = 0;
    store.GetDetails(last, local, international);
    EXPECT_EQ(local, 1u);
    EXPECT_EQ(international, 2u);

    // No Save is called, so the second store reads what the earlier calls already wrote to the
    // file.
    SmsDetailsStore again(file.string(), [now] { return now; });
    again.Load();
    SmsDetails a, b;
    store.GetDetails(a);
    again.GetDetails(b);
    EXPECT_EQ(b.lastSmsNumber, "+44 1;+1 2");
    EXPECT_EQ(a.local, b.local);
    EXPECT_EQ(a.international, b.international);
    ASSERT_EQ(b.local.size(), 1u);
    // Date and time come from the fixed clock as zero-padded fields.
    EXPECT_EQ(b.local[0], (SmsDetailsEntry{"2026-06-15", "08:05:09", "+44 1;<b>&amp;]]>;\xC3\xA9", "\"Ann\" <ann&co@x>"}));

    // Written in one step: no temporary file is left beside it.
    size_t files = 0;
    // Only regular files count; a temporary file left beside the store file would raise the count
    // above 1.
    for (const auto &entry : std::filesystem::directory_iterator(env.program()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

// A save that cannot be written loses that save only.
TEST(SmsDetailsStore, FailedSaveKeepsTheChangeInMemory)
{
    velt::testing::TempEnv env;
    // The parent folder is never created, so every write of this file fails.
    SmsDetailsStore store((env.root() / "missing-folder" / "s.xml").string());
    store.AddSentSms("a@x", "+1", true);
    EXPECT_FALSE(store.Save());
    std::string last;
    DWORD local = 0, international = 0;
    store.GetDetails(last, local, international);
    // The record added before the failed Save is still counted from memory.
    EXPECT_EQ(local, 1u);
}

}  // namespace
