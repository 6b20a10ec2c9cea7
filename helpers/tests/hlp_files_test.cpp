// File, folder, name and module-path helpers, the provider of the system
// layers, and the SystemCalls table.
#include "helpers/hlp_c.h"
#include "helpers/hlp_c_ex.h"
#include "helpers/system_calls.h"
#include "helpers/system_layers.h"
#include "platform/core/lasterror.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using velthlps::hlp_c;

class HlpFiles : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    std::string Root() const { return env.root().string(); }
    // Touch writes text into a file under the root, creating or truncating it; the default "x"
    // gives a one-byte file.
    void Touch(const std::string &rel, const std::string &text = "x") const { std::ofstream(env.root() / rel) << text; }
};

TEST_F(HlpFiles, ExtensionsAndNamesIgnoreDotsInFolders)
{
    // Only the part after the last separator is searched for a dot, so "mail.box" is never taken
    // as an extension. With no dot in the file name, the whole input comes back rather than an
    // empty string.
    EXPECT_STREQ(hlp_c::getextensionA("C:\\mail.box\\msg.eml"), "eml");
    EXPECT_STREQ(hlp_c::getextensionA("/var/mail.box/msg"), "/var/mail.box/msg");  // no dot in the name
    EXPECT_STREQ(hlp_c::getfilenameA("a\\b/c.txt"), "c.txt");
    char p[64] = "/data/in.d/job";
    // With a null name only the extension changes, and its leading dot is optional: ".sfm" and
    // "rsa" each end up behind one dot. A non-null name replaces the file name and keeps the
    // folder.
    ASSERT_TRUE(hlp_c::changefilenameA(p, sizeof p, nullptr, ".sfm"));
    EXPECT_STREQ(p, "/data/in.d/job.sfm");
    ASSERT_TRUE(hlp_c::changefilenameA(p, sizeof p, nullptr, "rsa"));
    EXPECT_STREQ(p, "/data/in.d/job.rsa");
    ASSERT_TRUE(hlp_c::changefilenameA(p, sizeof p, "zqmtares", ".dll"));
    EXPECT_STREQ(p, "/data/in.d/zqmtares.dll");
    char small[8] = "a.b";
    // "longername" plus ".b" and a terminator needs 13 bytes in an 8-byte buffer, so the call
    // fails and the buffer keeps its old text.
    EXPECT_FALSE(hlp_c::changefilenameA(small, sizeof small, "longername", nullptr));
    EXPECT_STREQ(small, "a.b");
}

TEST_F(HlpFiles, UniqueNames)
{
    std::string path = Root() + "/report.txt";
    std::vector<char> buf(path.begin(), path.end());
    buf.resize(512);
    // A free path is kept; once report.txt and report1.txt exist, the first free counter goes in
    // before the extension, giving report2.txt.
    EXPECT_TRUE(hlp_c::makeuniquefilenameA(buf.data(), 512));  // free: unchanged
    EXPECT_EQ(std::string(buf.data()), path);
    Touch("report.txt");
    Touch("report1.txt");
    ASSERT_TRUE(hlp_c::makeuniquefilenameA(buf.data(), 512));
    EXPECT_EQ(std::string(buf.data()), Root() + "/report2.txt");
    Touch("noext");
    std::string noext = Root() + "/noext";
    std::vector<char> b2(noext.begin(), noext.end());
    b2.resize(512);
    // A taken name without an extension gets no counter; the call reports failure instead.
    EXPECT_FALSE(hlp_c::makeuniquefilenameA(b2.data(), 512));
    // A dotted folder: the counter goes into the file name, not the folder.
    std::filesystem::create_directory(env.root() / "in.d");
    Touch("in.d/job");
    Touch("in.d/job.x");
    std::string dotted = Root() + "/in.d/job.x";
    std::vector<char> b3(dotted.begin(), dotted.end());
    b3.resize(512);
    // job.x is taken, so the counter goes before ".x" of the file name, giving job1.x; the dot in
    // "in.d" is not used as the extension point.
    ASSERT_TRUE(hlp_c::makeuniquefilenameA(b3.data(), 512));
    EXPECT_EQ(std::string(b3.data()), Root() + "/in.d/job1.x");

    char name[64], full[512];
    // The name is the prefix cut to three characters ("smsjob" gives "sms"), 32 hex digits, a dot
    // and the extension's last three letters, here "sfm": 3 + 32 + 1 + 3 = 39 characters.
    ASSERT_TRUE(hlp_c::generatefilenameA(Root().c_str(), "x.sfm", name, sizeof name, full, sizeof full, "smsjob"));
    EXPECT_EQ(std::strlen(name), 3u + 32 + 1 + 3);
    EXPECT_EQ(std::string(name, 3), "sms");
    EXPECT_EQ(std::string(name + 35), ".sfm");
    // The path joins folder and name with "/", so callers that open it
    // without the file layer find the file in the folder.
    EXPECT_EQ(std::string(full), Root() + "/" + name);
    ASSERT_TRUE(hlp_c::generatefilenameA(Root().c_str(), "txt", name, sizeof name, full, sizeof full, "mrd"));
    // O_EXCL creation succeeds only on a path that does not exist yet, and the plain open call
    // shows the path works without any helper layer.
    int fd = ::open(full, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << full;
    ::close(fd);
    EXPECT_TRUE(std::filesystem::is_regular_file(env.root() / name));
}

TEST_F(HlpFiles, FoldersTreesAndSizes)
{
    // Backslashes and a trailing separator are accepted in folder paths; the new folder counts as
    // existing while empty.
    std::string sub = Root() + "\\tree\\";
    EXPECT_FALSE(hlp_c::directoryexistsA(sub.c_str()));
    ASSERT_TRUE(hlp_c::createdirectoryA(sub.c_str()));
    EXPECT_TRUE(hlp_c::directoryexistsA(sub.c_str()));  // empty, still there
    std::filesystem::create_directories(env.root() / "tree/inner");
    Touch("tree/.hidden");
    Touch("tree/inner/.also");
    Touch("tree/file.txt", "12345");
    EXPECT_EQ(hlp_c::getfilesizeA((Root() + "/tree/file.txt").c_str()), 5);
    ASSERT_TRUE(hlp_c::setfilesizeA((Root() + "/tree/file.txt").c_str(), 2, 2));
    EXPECT_EQ(hlp_c::getfilesizeA((Root() + "/tree/file.txt").c_str()), 7);
    ASSERT_TRUE(hlp_c::setfilesizeA((Root() + "/tree/file.txt").c_str(), 3, 1));
    EXPECT_EQ(hlp_c::getfilesizeA((Root() + "/tree/file.txt").c_str()), 4);

    // With true, files go, hidden ones included, while the sub-folder stays; deletetreeA then
    // removes the whole tree.
    hlp_c::deletefilesA((Root() + "/tree").c_str(), true);  // files go, the sub-folder stays
    EXPECT_FALSE(hlp_c::fileexistsA((Root() + "/tree/file.txt").c_str()));
    EXPECT_TRUE(hlp_c::directoryexistsA((Root() + "/tree").c_str()));
    Touch("tree/.hidden");
    EXPECT_TRUE(hlp_c::deletetreeA((Root() + "/tree").c_str()));  // hidden files do not stop it
    EXPECT_FALSE(hlp_c::fileexistsA((Root() + "/tree").c_str()));

    char name[16], path[512];
    // ':', '?' and '*' become '_' and the name is cut to eight characters; once a_b_c_lo exists,
    // its last two characters become the counter "00".
    ASSERT_TRUE(hlp_c::makevaliddirnameA(Root().c_str(), "a:b?c*longname", name, path, sizeof path, 0));
    EXPECT_STREQ(name, "a_b_c_lo");
    std::filesystem::create_directory(env.root() / "a_b_c_lo");
    ASSERT_TRUE(hlp_c::makevaliddirnameA(Root().c_str(), "a:b?c*longname", name, path, sizeof path, 0));
    EXPECT_STREQ(name, "a_b_c_00");
    EXPECT_GT(hlp_c::getdiskfreespaceA(Root().c_str()), 0);
    EXPECT_TRUE(hlp_c::waitforfileA((Root() + "/a_b_c_lo").c_str(), 0));
}

TEST_F(HlpFiles, FileCrcKeepsItsAlgorithm)
{
    Touch("sum", "123456789abcd");
    DWORD crc = 0;
    // With true, the sum must equal the loop's CRC over "123456789" alone, so the file's last four
    // bytes "abcd" are left out; with false it differs.
    ASSERT_TRUE(hlp_c::getfilecrcA((Root() + "/sum").c_str(), &crc, true));
    // Reflected 0xABD8E320, start 0, no complement, over "123456789".
    DWORD expect = 0;
    // Bitwise reflected CRC: each byte is XORed into the low bits, then eight shifts, XORing the
    // polynomial in whenever the dropped bit was 1.
    for (char c : std::string("123456789")) {
        expect ^= static_cast<BYTE>(c);
        for (int k = 0; k < 8; ++k)
            expect = (expect & 1) ? (expect >> 1) ^ 0xABD8E320u : expect >> 1;
    }
    EXPECT_EQ(crc, expect);
    DWORD whole = 0;
    ASSERT_TRUE(hlp_c::getfilecrcA((Root() + "/sum").c_str(), &whole, false));
    EXPECT_NE(whole, crc);
    // A missing file makes the call fail.
    EXPECT_FALSE(hlp_c::getfilecrcA((Root() + "/missing").c_str(), &crc, false));
}

TEST_F(HlpFiles, ModulePathBesideTheProgram)
{
    char path[1024];
    // A name is placed in the running program's folder, read from /proc/self/exe; a null name with
    // ".ini" appends the suffix to the program's full path; both null fails.
    ASSERT_TRUE(hlp_c::getmodulepathA("zqmtares.dll", nullptr, path, sizeof path, nullptr));
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(std::string(path), exe.substr(0, exe.rfind('/') + 1) + "zqmtares.dll");
    ASSERT_TRUE(hlp_c::getmodulepathA(nullptr, ".ini", path, sizeof path, nullptr));
    EXPECT_EQ(std::string(path), exe + ".ini");
    EXPECT_FALSE(hlp_c::getmodulepathA(nullptr, nullptr, path, sizeof path, nullptr));
}

// CountingIO - the default layer, counting the searches made through it.
class CountingIO : public CSystemIO {
public:
    // Counts each search, then passes it on to the default layer, so results stay the same.
    HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) override
    {
        ++searches;
        return CSystemIO::FindFirstFileW(pattern, data);
    }
    int searches = 0;
};

TEST_F(HlpFiles, APublishedLayerReceivesTheHelpersCalls)
{
    CountingIO io;
    // While io is published, fileexistsA and directoryexistsA through GetHlpCEx each search once,
    // giving 2; after the slot is cleared, further calls no longer reach io.
    velt::subsystemprovider::setslot(velt::subsystemprovider::kSlotSystemIO, static_cast<ISystemIO *>(&io));
    EXPECT_FALSE(hlp_c::fileexistsA((Root() + "/nothing").c_str()));
    EXPECT_TRUE(velthlps::GetHlpCEx()->directoryexistsA(Root().c_str()));
    velt::subsystemprovider::setslot(velt::subsystemprovider::kSlotSystemIO, nullptr);
    EXPECT_EQ(io.searches, 2);
    EXPECT_FALSE(hlp_c::fileexistsA((Root() + "/nothing").c_str()));
    EXPECT_EQ(io.searches, 2);
    EXPECT_EQ(velthlps::CurrentSystemIO() != static_cast<ISystemIO *>(&io), true);
}

TEST_F(HlpFiles, SystemCallsJoinTheHalvesOfAFilePointer)
{
    SystemCalls *sc = GetSystemCalls();
    std::string path = Root() + "/big";
    HANDLE h = sc->CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER pos{};
    // Low part 0 and high part 1 are joined into 1 << 32, which is 4294967296.
    ASSERT_TRUE(sc->SetFilePointerEx(h, 0, 1, &pos, FILE_BEGIN));
    EXPECT_EQ(pos.QuadPart, 1LL << 32);
    sc->CloseHandle(h);
    EXPECT_EQ(sc->CreateMutexA(nullptr, FALSE, nullptr) != nullptr, true);
    // EnumPrintersA fails and leaves ERROR_CALL_NOT_IMPLEMENTED as the last error.
    EXPECT_FALSE(sc->EnumPrintersA(0, nullptr, 1, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(sc->GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

}  // namespace
