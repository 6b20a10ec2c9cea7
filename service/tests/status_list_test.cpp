// Tests of the status list model and its status file.
#include "service/status_list.h"
#include "platform/files/replace_file.h"
#include "platform/testing/temp_env.h"

#include "service/tests/string_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace {

// Row 1002's text has three newline-separated fields: the first becomes the label and the second
// the initial cell. With two header columns, the third is dropped. 1024 is a format taking one
// number; 2055 is a plain message.
const std::map<UINT, std::string> kStrings = {
    {999, "Item\nValue"},
    {1002, "Service status\nunknown\nignored third field"},
    {1000, "Incoming jobs"},
    {58232, "Reserved"},
    {2055, "Starting"},
    {1024, "%d job(s)"},
    {1008, "Directory service status"},
};

StringLoader Loader() { return velt::testing::TableLoader(kStrings); }

// A zero-terminated list of row ids. 4711 has no text in the table, yet it still becomes a row
// with an empty label and cell, as the saved file shows.
const UINT kRows[] = {1002, 1000, 58232, 4711, 0};

// Reads the whole file as one string, so the expected layout, CRLF line ends included, is compared
// in one assertion.
std::string ReadFile(const std::filesystem::path &p)
{
    std::string text;
    velt::platform::ReadWholeFile(p.string(), text);
    return text;
}

}  // namespace

// Each saved line is the row id, label and cell joined by '|' and ended by CRLF. The header line
// holds the two column texts, and the 0 that ends the row list is not written.
TEST(StatusList, RowsFromResourcesAndTheFileLayout)
{
    velt::testing::TempEnv env;
    CStatusListCtrl list(Loader());
    ASSERT_TRUE(list.AddColumnsFromResource(999));
    list.AddRowsFromResource(kRows);
    EXPECT_EQ(list.GetCell(1002, -1), "Service status");
    EXPECT_EQ(list.GetCell(1002), "unknown");  // initial cell; third field beyond the columns
    // Fills 1024's "%d job(s)" with 3, putting "3 job(s)" in row 1000's cell.
    EXPECT_TRUE(list.SetRowFormatted(1000, 0, 1024, 3));
    // Replaces only the label; the cell keeps "unknown", as the file line for 1002 shows.
    EXPECT_TRUE(list.SetRowLabelFromResource(1002, 1008));
    // A null path saves to mtastat.txt in the program folder.
    ASSERT_TRUE(list.SaveToFile(nullptr));
    EXPECT_EQ(ReadFile(env.program() / "mtastat.txt"),
              "Item|Value\r\n"
              "1002|Directory service status|unknown\r\n"
              "1000|Incoming jobs|3 job(s)\r\n"
              "58232|Reserved|\r\n"
              "4711||\r\n");
}

// Column 0 is the value cell and -1 the label. With two header columns, 1 lies past the end and -2
// before the label, and both are refused, as is a row id not in the list.
TEST(StatusList, WritesTable)
{
    velt::testing::TempEnv env;
    CStatusListCtrl list(Loader());
    list.AddColumnsFromResource(999);
    list.AddRowsFromResource(kRows);
    struct Case {
        UINT row;
        int column;
        const char *text;
        BOOL ok;
    } cases[] = {
        {1002, 0, "running", TRUE},
        {58232, 0, "row without writer is found", TRUE},
        {1002, -1, "label", TRUE},
        {1002, 1, "beyond the columns", FALSE},
        {1002, -2, "before the label", FALSE},
        {12345, 0, "no such row", FALSE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(list.SetRowText(c.row, c.text, c.column), c.ok) << c.text;
    EXPECT_EQ(list.GetCell(1002), "running");
    EXPECT_FALSE(list.SetRowMessage(1002, 9999));  // missing resource: unchanged
    EXPECT_EQ(list.GetCell(1002), "running");
    EXPECT_TRUE(list.SetRowMessage(1002, 2055));
    EXPECT_EQ(list.GetCell(1002), "Starting");
}

// A successful save clears IsChanged. A save with nothing changed returns true without touching
// the file, which the test shows by deleting the file first.
TEST(StatusList, SameTextTwiceRewritesOnceAndMarkChangedForcesARewrite)
{
    velt::testing::TempEnv env;
    CStatusListCtrl list(Loader());
    list.AddColumnsFromResource(999);
    list.AddRowsFromResource(kRows);
    auto file = env.program() / "mtastat.txt";
    ASSERT_TRUE(list.SaveToFile(nullptr));
    EXPECT_FALSE(list.IsChanged());

    list.SetRowText(1002, "running");
    EXPECT_TRUE(list.IsChanged());
    ASSERT_TRUE(list.SaveToFile(nullptr));
    std::filesystem::remove(file);
    list.SetRowText(1002, "running");  // same text: not changed
    EXPECT_TRUE(list.SaveToFile(nullptr));
    EXPECT_FALSE(std::filesystem::exists(file));  // nothing written

    // Sets the flag without any new text, so the next save writes the file even though every cell
    // is as before.
    list.MarkChanged();
    EXPECT_TRUE(list.SaveToFile(nullptr));
    EXPECT_TRUE(std::filesystem::exists(file));
}

// A failed save keeps IsChanged set, so a later save retries. A list whose header id (12) is
// absent from the table has no columns, and its save fails without creating the file.
TEST(StatusList, AFailedSaveKeepsTheChangeForTheNextTickAndNoHeaderIsAFailure)
{
    velt::testing::TempEnv env;
    CStatusListCtrl list(Loader());
    list.AddColumnsFromResource(999);
    list.AddRowsFromResource(kRows);
    auto missing = env.root() / "no-such-folder" / "mtastat.txt";
    // The parent folder does not exist yet, so the write fails.
    EXPECT_FALSE(list.SaveToFile(missing.c_str()));
    EXPECT_TRUE(list.IsChanged());
    std::filesystem::create_directories(missing.parent_path());
    EXPECT_TRUE(list.SaveToFile(missing.c_str()));
    EXPECT_FALSE(list.IsChanged());

    CStatusListCtrl noColumns(Loader());
    EXPECT_FALSE(noColumns.AddColumnsFromResource(12));
    EXPECT_FALSE(noColumns.SaveToFile(nullptr));
    EXPECT_FALSE(std::filesystem::exists(env.program() / "mtastat.txt"));
}

TEST(StatusList, TheFileIsReplacedNotRewrittenInPlace)
{
    // A reader that holds the old file open keeps reading the old content;
    // the name always names a complete file.
    velt::testing::TempEnv env;
    CStatusListCtrl list(Loader());
    list.AddColumnsFromResource(999);
    list.AddRowsFromResource(kRows);
    auto file = env.program() / "mtastat.txt";
    ASSERT_TRUE(list.SaveToFile(nullptr));
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    list.SetRowText(1002, "changed");
    ASSERT_TRUE(list.SaveToFile(nullptr));
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // A different inode number shows that a new file took the name instead of the old one being
    // written over.
    EXPECT_NE(before.st_ino, after.st_ino);
    for (auto &entry : std::filesystem::directory_iterator(env.program()))
        EXPECT_EQ(entry.path().filename(), "mtastat.txt");  // no temporary left behind
}

// The queue-count format is a resource: one that does not take exactly one
// number is not used (the cell keeps its text) instead of reading a pointer
// or a wider number than was passed.
TEST(StatusList, FormattedRowTakesOnlyAFormatOfOneNumber)
{
    // Accepted formats hold a single %d or %u, with a width and a literal %% allowed: "%5u%%" with
    // 7 gives four spaces, 7 and %. A %s, two conversions, a length modifier such as l, or no
    // conversion at all is refused and leaves "before".
    struct Case {
        const char *format;
        BOOL result;
        const char *cell;
    } cases[] = {
        {"%u", TRUE, "7"},
        {"%d job(s)", TRUE, "7 job(s)"},
        {"%5u%%", TRUE, "    7%"},
        {"%s jobs", FALSE, "before"},
        {"%u of %u", FALSE, "before"},
        {"%lu", FALSE, "before"},
        {"no number", FALSE, "before"},
    };
    for (const Case &c : cases) {
        std::string format = c.format;
        // The loader returns the case's format for every id except the header and the row label,
        // so 1024 yields it. It captures format by reference, so the string must outlive the list;
        // both end with this iteration.
        CStatusListCtrl list([&](UINT id, std::string &text) {
            text = id == 999 ? "Item\nValue" : id == 1000 ? "Incoming jobs" : format;
            return true;
        });
        ASSERT_TRUE(list.AddColumnsFromResource(999));
        const UINT rows[] = {1000, 0};
        list.AddRowsFromResource(rows);
        ASSERT_TRUE(list.SetRowText(1000, "before"));
        EXPECT_EQ(list.SetRowFormatted(1000, 0, 1024, 7), c.result) << c.format;
        EXPECT_EQ(list.GetCell(1000), c.cell) << c.format;
    }
}

