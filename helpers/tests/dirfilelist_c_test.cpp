// dirfilelist_c_test.cpp - folder lists: wildcard patterns without regard
// to case, creation order, wide names, the current entry's moves, and the
// temporary files that go away with their owner.
#include "helpers/dirfilelist_c.h"
#include "helpers/tempfiles_c.h"
#include "platform/files/fileapi.h"
#include "platform/files/text_convert.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

ULONGLONG CreationOf(const fs::path &path)
{
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(path.string().c_str(), &data);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    FindClose(h);
    return (static_cast<ULONGLONG>(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
}

// CreateLater - create `path` with a creation time later than `after`
// (file times move in clock ticks: try again until the tick has passed).
ULONGLONG CreateLater(const fs::path &path, ULONGLONG after)
{
    for (;;) {
        std::ofstream(path) << "x";
        ULONGLONG t = CreationOf(path);
        if (t > after)
            return t;
        fs::remove(path);
    }
}

std::vector<std::string> Names(velthlps::dirfilelist_c &list)
{
    std::vector<std::string> names;
    for (bool ok = list.first(); ok; ok = list.next()) {
        velthlps::dirfilerecord_t rec;
        EXPECT_TRUE(list.getrecord(&rec));
        names.push_back(rec.name);
    }
    return names;
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST(DirFileList, PatternsMatchWithoutRegardToCase)
{
    velt::testing::TempEnv env;
    fs::path dir = env.root() / "SinkDrop";
    fs::create_directories(dir / "Sub.rsa");
    for (const char *n : {"a.rsa", "B.RSB", "c.Rs", "d.rsaa", "e.eml", "noext", "f.RSA.bak"})
        std::ofstream(dir / n) << "x";
    struct Case {
        const char *pattern;
        std::vector<std::string> want;
    } cases[] = {
        {"*.rs?", {"B.RSB", "Sub.rsa", "a.rsa", "c.Rs"}},  // a trailing ? may match nothing
        {"*.RSA", {"Sub.rsa", "a.rsa"}},
        {"*.eml", {"e.eml"}},
        {"*.*", {".", "..", "B.RSB", "Sub.rsa", "a.rsa", "c.Rs", "d.rsaa", "e.eml", "f.RSA.bak", "noext"}},
        {"NOEX*", {"noext"}},
        {"*.sfm", {}},
    };
    for (const auto &c : cases) {
        velthlps::dirfilelist_c list(dir.string().c_str(), c.pattern, -1);
        EXPECT_EQ(Sorted(Names(list)), Sorted(c.want)) << c.pattern;
        EXPECT_EQ(list.count(), static_cast<int>(c.want.size())) << c.pattern;
        // Nothing matched is told apart from a folder that could not be read.
        EXPECT_EQ(list.listerror(), c.want.empty() ? DWORD(ERROR_FILE_NOT_FOUND) : DWORD(0)) << c.pattern;
    }
    velthlps::dirfilelist_c none(static_cast<const char *>(nullptr), "*.*", -1);
    EXPECT_TRUE(none.isempty());
    velthlps::dirfilelist_c missing((env.root() / "nope").string().c_str(), "*.*", -1);
    EXPECT_TRUE(missing.isempty());
    EXPECT_EQ(missing.listerror(), DWORD(ERROR_PATH_NOT_FOUND));
    velthlps::dirfilelist_c limited(dir.string().c_str(), "*.*", 3);
    EXPECT_EQ(limited.count(), 3);
}

TEST(DirFileList, CreationOrderAndCurrentEntry)
{
    velt::testing::TempEnv env;
    fs::path dir = env.root() / "in";
    fs::create_directories(dir);
    ULONGLONG t = CreateLater(dir / "m.sfm", 0);
    t = CreateLater(dir / "z.sfm", t);
    CreateLater(dir / "a.sfm", t);
    velthlps::dirfilelist_c list(dir.string().c_str(), "*.sfm", -1);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"m.sfm", "z.sfm", "a.sfm"}));

    char path[512];
    ASSERT_TRUE(list.findname("Z.SFM"));
    ASSERT_TRUE(list.getpathA(path, sizeof(path)));
    EXPECT_EQ(std::string(path), (dir / "z.sfm").string());
    ASSERT_TRUE(list.removecurrent());  // the successor becomes current
    ASSERT_TRUE(list.getpathA(path, sizeof(path)));
    EXPECT_EQ(std::string(path), (dir / "a.sfm").string());
    ASSERT_TRUE(list.removecurrent());  // the last one: its predecessor
    ASSERT_TRUE(list.getpathA(path, sizeof(path)));
    EXPECT_EQ(std::string(path), (dir / "m.sfm").string());

    ASSERT_TRUE(list.addfile("C:\\anywhere\\a.sfm"));  // the name part, inside the folder
    EXPECT_FALSE(list.addfile("gone.sfm"));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"m.sfm", "a.sfm"}));
    ASSERT_TRUE(list.findpath((dir.string() + "\\M.SFM").c_str()));
    EXPECT_FALSE(list.findpath("m.sfm"));

    fs::remove(dir / "m.sfm");
    list.purge();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a.sfm"}));
    char small[4];
    ASSERT_TRUE(list.first());
    ASSERT_TRUE(list.getpathA(small, sizeof(small)));
    EXPECT_EQ(std::string(small).size(), 3u);
    list.clear();
    EXPECT_TRUE(list.isempty());
    EXPECT_FALSE(list.first());
    EXPECT_FALSE(list.getpathA(path, sizeof(path)));
    EXPECT_STREQ(list.getfolder(), dir.string().c_str());
}

// A large folder is listed whole and in creation order (entries of equal
// times in the order found), in one sort rather than a walk per entry. What
// the caller names as done with is left out and not counted, so the
// maximum never cuts off the entries behind it; a stop ends the listing
// early, with what it found sorted.
TEST(DirFileList, ALargeFolderIsListedInOrderAndWhatIsDoneWithNeverCrowdsOut)
{
    velt::testing::TempEnv env;
    fs::path dir = env.root() / "many";
    fs::create_directories(dir);
    const int kFiles = 20000;
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(dir / ("f" + std::to_string((i * 7919) % kFiles) + ".eml")) << "x";
    std::vector<ULONGLONG> created;
    {
        velthlps::dirfilelist_c list(dir.string().c_str(), "*.eml", kFiles + 1);
        ASSERT_EQ(list.count(), kFiles);
        for (bool ok = list.first(); ok; ok = list.next()) {
            velthlps::dirfilerecord_t rec;
            ASSERT_TRUE(list.getrecord(&rec));
            created.push_back((static_cast<ULONGLONG>(rec.creation.dwHighDateTime) << 32) |
                              rec.creation.dwLowDateTime);
        }
        EXPECT_TRUE(std::is_sorted(created.begin(), created.end()));
    }

    // All but five are done with: the five are listed under a maximum of
    // three times five, wherever they lie in the folder.
    const std::set<std::string> wanted{"f1.eml", "f4999.eml", "f10000.eml", "f15000.eml", "f19999.eml"};
    velthlps::dirfilefilter_t filter;
    int skipped = 0;
    filter.skip = [&](const std::string &path, ULONGLONG) {
        std::string name = path.substr(path.rfind('/') + 1);
        skipped += wanted.count(name) ? 0 : 1;
        return wanted.count(name) == 0;
    };
    velthlps::dirfilelist_c some(dir.string().c_str(), "*.eml", 15, filter);
    std::vector<std::string> names = Names(some);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), wanted);
    EXPECT_EQ(skipped, kFiles - 5);

    // A stop asked for while listing: the listing ends at the next yield.
    int asked = 0;
    velthlps::dirfilefilter_t stopping;
    stopping.stop = [&] { return ++asked >= 2; };
    velthlps::dirfilelist_c cut(dir.string().c_str(), "*.eml", -1, stopping);
    EXPECT_EQ(asked, 2);
    EXPECT_GT(cut.count(), 0);
    EXPECT_LT(cut.count(), 2 * 130);
}

TEST(DirFileList, NonAsciiNamesInBothForms)
{
    velt::testing::TempEnv env;
    fs::path dir = env.root() / "w";
    fs::create_directories(dir);
    // The longest name the file system takes (255 bytes) of two- and
    // four-byte characters: whole in the record and in the wide form.
    std::string name;
    for (int i = 0; i < 60; ++i)
        name += "\xC3\xA9";
    for (int i = 0; i < 32; ++i)
        name += "\xF0\x9F\x98\x80";
    name += "abc.rsa";
    ASSERT_EQ(name.size(), 255u);
    std::ofstream(dir / name) << "x";
    velthlps::dirfilelist_c list(dir.string().c_str(), "*.RS?", -1);
    ASSERT_TRUE(list.first());
    velthlps::dirfilerecord_t rec;
    ASSERT_TRUE(list.getrecord(&rec));
    EXPECT_EQ(std::string(rec.name), name);
    EXPECT_EQ(rec.reserved, 0u);
    char16_t wide[1024];
    ASSERT_TRUE(list.getpathW(wide, 1024));
    EXPECT_EQ(velt::platform::Utf8FromUtf16(wide), (dir / name).string());
    EXPECT_TRUE(list.findname(name.c_str()));
    EXPECT_EQ(velt::platform::Utf8FromUtf16(list.getnameW()), name);
    // A short buffer gets a path cut at a character, never half of one.
    char cut[1024];
    size_t room = dir.string().size() + 1 + 3;  // folder, separator, "\xC3\xA9" and one byte
    ASSERT_TRUE(list.getpathA(cut, static_cast<int>(room) + 1));
    EXPECT_EQ(std::string(cut), dir.string() + "/\xC3\xA9");
}

TEST(DirFileList, FactoryAndHolder)
{
    velt::testing::TempEnv env;
    std::ofstream(env.root() / "x.eml") << "x";
    {
        velthlps::dirfilelist_holder_c holder(env.root().string().c_str(), "*.EML", -1);
        ASSERT_NE(holder.get(), nullptr);
        EXPECT_EQ(holder->count(), 1);
    }
    velthlps::DeleteDirFileList(nullptr);
}

TEST(TempFiles, NamesAreNewFilesDeletedWithTheirOwner)
{
    velt::testing::TempEnv env;
    std::set<std::string> made;
    {
        velthlps::tempfiles_c temps(env.root().string().c_str(), "mail");
        char path[512];
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(temps.createfilenameA("x.eml", path, sizeof(path)));
            EXPECT_TRUE(fs::exists(path));
            made.insert(path);
            std::string name = fs::path(path).filename().string();
            EXPECT_EQ(name.size(), 3u + 32u + 4u) << name;  // "mai" + 32 hex digits + ".eml"
            EXPECT_EQ(name.substr(0, 3), "mai");
        }
        char small[8];
        EXPECT_FALSE(temps.createfilenameA("tmp", small, sizeof(small)));
    }
    EXPECT_EQ(made.size(), 5u);
    for (const auto &p : made)
        EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_empty(env.root() / "program"));

    char kept[512];
    {
        velthlps::tempfiles_c temps;
        temps.setfolder(env.root().string().c_str(), nullptr);
        temps.setdeleteflag(false);
        ASSERT_TRUE(temps.createfilenameA(nullptr, kept, sizeof(kept)));
    }
    EXPECT_TRUE(fs::exists(kept));
}

}  // namespace
