// textfile_c_test.cpp - binary and text files: opens, short reads, line
// boundaries, line offsets, hex dumps, wide lines and the byte reader.
#include "helpers/system_layers.h"
#include "helpers/textfile_c.h"
#include "platform/core/lasterror.h"
#include "platform/files/text_convert.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Replaces the file's content with the bytes exactly as given, with no line-end translation, and
// returns the path as a narrow string for the A-suffixed opens.
std::string Write(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

TEST(BinaryFile, ReadWithoutCountFailsWhenShort)
{
    velt::testing::TempEnv env;
    std::string path = Write(env.root() / "b.bin", "abc");
    velthlps::binaryfile_c f;
    ASSERT_TRUE(f.openA(path.c_str(), false, velthlps::kFileModeRead));
    char buf[8];
    // With no count pointer, a read of 4 from a 3-byte file fails as a whole; with a count
    // pointer, the same short read succeeds and reports 3.
    EXPECT_FALSE(f.read(buf, 4, nullptr));
    ASSERT_TRUE(f.seekbegin(0));
    DWORD got = 0;
    EXPECT_TRUE(f.read(buf, 4, &got));
    EXPECT_EQ(got, 3u);
    ASSERT_TRUE(f.seekbegin(1));
    EXPECT_TRUE(f.read(buf, 2, nullptr));
    EXPECT_EQ(std::string(buf, 2), "bc");
    // Seeking to 1 and then reading 2 bytes leaves the position at 3.
    EXPECT_EQ(f.tell(), 3);
}

TEST(BinaryFile, AppendOpenAndMissingFile)
{
    velt::testing::TempEnv env;
    std::string path = Write(env.root() / "a.txt", "12345");
    velthlps::binaryfile_c f;
    // The true argument opens for append, so the position starts at the end (5) and the write
    // lands after the existing bytes.
    ASSERT_TRUE(f.openA(path.c_str(), true, velthlps::kFileModeWrite));
    EXPECT_EQ(f.tell(), 5);
    ASSERT_TRUE(f.write("67", 2, nullptr));
    f.close();
    EXPECT_EQ(f.gethandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(velt::testing::FileBytes(path), "1234567");

    EXPECT_FALSE(f.openA((env.root() / "missing").string().c_str(), true, velthlps::kFileModeRead));
    EXPECT_EQ(f.gethandle(), INVALID_HANDLE_VALUE);
    // The failed open leaves the handle invalid and the last error set, so opening a missing file
    // for append does not create it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    char c;
    EXPECT_FALSE(f.read(&c, 1, nullptr));  // closed: the invalid handle fails
}

TEST(BinaryFile, ShareModesAndCreateReplaces)
{
    velt::testing::TempEnv env;
    std::string path = Write(env.root() / "s.txt", "old content");
    velthlps::binaryfile_c writer, reader, other;
    // createA empties the existing file, and this writer lets others read it but not write it.
    ASSERT_TRUE(writer.createA(path.c_str(), velthlps::kFileModeWrite | velthlps::kFileShareRead));
    EXPECT_EQ(velt::testing::FileBytes(path), "");
    EXPECT_TRUE(reader.openA(path.c_str(), false, velthlps::kFileModeRead | velthlps::kFileShareWrite));
    // The writer shares only reading, so this open, which asks for write access, is refused with a
    // sharing violation.
    EXPECT_FALSE(other.openA(path.c_str(), false, velthlps::kFileModeWrite | velthlps::kFileShareRead));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    velthlps::binaryfilew_c wide;
    EXPECT_FALSE(wide.openW(u"", false, 0));
    reader.close();  // it did not share reading
    // Asks only for read access while sharing both reading and writing, which fits beside the
    // writer once the reader is closed.
    ASSERT_TRUE(wide.openW(velt::platform::Utf16FromUtf8(path).c_str(), false,
                           velthlps::kFileModeRead | velthlps::kFileShareWrite | velthlps::kFileShareRead));
}

// A file of lines read with a small buffer: each row is the file's bytes,
// the buffer size and the results of the calls until the end (-1).
struct BoundedCase {
    const char *name;
    std::string bytes;
    int size;
    std::vector<std::string> lines;
};

TEST(TextFile, ReadLineIntoBufferBoundaries)
{
    // A buffer of size n takes at most n-1 bytes plus a terminator, and the CR LF is dropped; a
    // longer line continues in the next call, e.g. "abcdefgh" with size 5 gives "abcd" and then
    // "efgh". Only CR LF ends a line. A cut never splits a CR LF pair or a UTF-8 sequence: with
    // size 4, "abé" would leave one byte for the two-byte é, so the line stops after "ab".
    const BoundedCase cases[] = {
        {"longer line continues", "abcdefgh\r\nxy\r\n", 5, {"abcd", "efgh", "xy"}},
        {"exactly size-1 is one line", "abcd\r\nef\r\n", 5, {"abcd", "ef"}},
        {"exactly size-1 at the end", "abcd\r\n", 5, {"abcd"}},
        {"exactly size-1 without line end", "abcd", 5, {"abcd"}},
        {"last line without line end", "one\r\ntwo", 16, {"one", "two"}},
        {"empty lines count", "\r\n\r\nx\r\n", 16, {"", "", "x"}},
        {"lone CR and LF are text", "a\rb\nc\r\n", 16, {"a\rb\nc"}},
        {"CR at the end stays", "ab\r", 16, {"ab\r"}},
        {"CR LF split by the cut", "abc\r\nd\r\n", 4, {"abc", "d"}},
        {"CR alone at the cut", "abc\rx\r\n", 4, {"abc", "\rx"}},
        {"no bytes", "", 8, {}},
        {"UTF-8 not cut inside", "ab\xC3\xA9\xC3\xA9\r\n", 4, {"ab", "\xC3\xA9", "\xC3\xA9"}},
        {"size 2", "ab\r\n", 2, {"a", "b"}},
    };
    velt::testing::TempEnv env;
    for (const auto &c : cases) {
        std::string path = Write(env.root() / "t.txt", c.bytes);
        velthlps::textfile_c f;
        ASSERT_TRUE(f.openA(path.c_str(), false, velthlps::kFileModeRead)) << c.name;
        // Filled with 'Z' so that a missing terminator would show up as extra characters in the
        // string comparison.
        std::vector<char> buf(static_cast<size_t>(c.size), 'Z');
        for (const auto &want : c.lines) {
            int n = f.readline(buf.data(), c.size);
            EXPECT_EQ(n, static_cast<int>(want.size())) << c.name;
            EXPECT_EQ(std::string(buf.data()), want) << c.name;
        }
        // Every call after the last line returns -1; calling twice shows that the end state
        // persists.
        EXPECT_EQ(f.readline(buf.data(), c.size), -1) << c.name;
        EXPECT_EQ(f.readline(buf.data(), c.size), -1) << c.name;
    }
}

TEST(TextFile, ReadLineBadArguments)
{
    velthlps::textfile_c f;
    char buf[4];
    // A null buffer, a zero size and a file never opened each give -1.
    EXPECT_EQ(f.readline(nullptr, 4), -1);
    EXPECT_EQ(f.readline(buf, 0), -1);
    EXPECT_EQ(f.readline(buf, 4), -1);  // closed
}

TEST(TextFile, ReadLineIntoStringAcrossBufferRefillsAndOffsets)
{
    velt::testing::TempEnv env;
    std::string longline(5000, 'x');
    longline[255] = '\r';  // a lone CR at the edge of the read-ahead buffer
    // Offsets: "first\r\n" is 7 bytes, so the long line starts at 7; that line is 5000 bytes plus
    // CR LF, so the y's start at 7 + 5002 = 5009. The lone CR at index 255 stays inside its line
    // because only CR LF ends one.
    std::string bytes = "first\r\n" + longline + "\r\n" + std::string(249, 'y') + "\r\nlast";
    std::string path = Write(env.root() / "s.txt", bytes);
    velthlps::textfile_c f;
    ASSERT_TRUE(f.openA(path.c_str(), false, velthlps::kFileModeRead));
    velthlps::string_c line;
    EXPECT_EQ(f.readline(line), 5);
    // getlineoffset gives the file offset at which the line just read began.
    EXPECT_EQ(f.getlineoffset(), 0);
    EXPECT_EQ(f.readline(line), 5000);
    EXPECT_EQ(std::string(line.c_str()), longline);
    EXPECT_EQ(f.getlineoffset(), 7);
    EXPECT_EQ(f.readline(line), 249);
    EXPECT_EQ(f.getlineoffset(), 5009);
    EXPECT_EQ(f.readline(line), 4);
    EXPECT_EQ(std::string(line.c_str()), "last");
    EXPECT_EQ(f.readline(line), -1);

    // After a seek the buffer is reset and reading starts there.
    ASSERT_TRUE(f.seekbegin(2));
    f.resetbuffer();
    EXPECT_EQ(f.readline(line), 3);
    EXPECT_EQ(std::string(line.c_str()), "rst");
    EXPECT_EQ(f.getlineoffset(), 2);

    // Opening another file forgets the bytes read ahead from this one.
    std::string other = Write(env.root() / "o.txt", "other\r\n");
    ASSERT_TRUE(f.openA(other.c_str(), false, velthlps::kFileModeRead));
    EXPECT_EQ(f.readline(line), 5);
    EXPECT_EQ(std::string(line.c_str()), "other");
}

TEST(TextFile, WriteLineAndHexDump)
{
    velt::testing::TempEnv env;
    auto path = env.root() / "w.txt";
    velthlps::textfile_c f;
    ASSERT_TRUE(f.createA(path.string().c_str(), velthlps::kFileModeWrite));
    // A null line writes nothing and gives -1; otherwise the count of text bytes is returned,
    // without the CR LF that follows.
    EXPECT_EQ(f.writeline(nullptr), -1);
    EXPECT_EQ(f.writeline("hello"), 5);
    unsigned char data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = static_cast<unsigned char>(i < 10 ? 'A' + i : i);
    EXPECT_FALSE(f.hexdump(nullptr, 4));
    EXPECT_FALSE(f.hexdump(data, 0));
    // Each dump row has a space, an 8-digit hex offset, two groups of eight hex bytes and then the
    // printable bytes. A short last row fills its empty byte slots with ".." and shows only the
    // bytes present (4 here) in its text column.
    ASSERT_TRUE(f.hexdump(data, 20));
    f.close();
    EXPECT_EQ(velt::testing::FileBytes(path),
              "hello\r\n"
              " 00000000  41 42 43 44 45 46 47 48  49 4A 0A 0B 0C 0D 0E 0F  ABCDEFGHIJ......\r\n"
              " 00000010  10 11 12 13 .. .. .. ..  .. .. .. .. .. .. .. ..  ....\r\n");
}

TEST(TextFile, WideLines)
{
    velt::testing::TempEnv env;
    std::u16string path = velt::platform::Utf16FromUtf8((env.root() / "w16.txt").string());
    velthlps::textfilew_c w;
    ASSERT_TRUE(w.createW(path.c_str(), velthlps::kFileModeWrite));
    // The result is the bytes written without the line end: the 8 code units of "abc", the pair
    // and "def" make 16 bytes.
    EXPECT_EQ(w.writeline(u"abc\U0001F600def"), 16);
    EXPECT_EQ(w.writeline(u""), 0);
    EXPECT_EQ(w.writeline(u"z"), 2);
    w.close();

    velthlps::textfilew_c r;
    ASSERT_TRUE(r.openW(path.c_str(), false, velthlps::kFileModeRead));
    // Room for four code units and a terminator; a surrogate pair is never split, so a read stops
    // before the pair when only one slot is left.
    char16_t buf[5];
    EXPECT_EQ(r.readline(buf, 5), 3);  // the pair does not fit behind abc
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(r.readline(buf, 5), 4);
    EXPECT_EQ(std::u16string(buf), u"\U0001F600de");
    EXPECT_EQ(r.readline(buf, 5), 1);
    // Offsets are in bytes: "f" is code unit 7 of the first line, so it begins at byte 14.
    EXPECT_EQ(r.getlineoffset(), 14);
    velthlps::stringw_c line;
    // The empty second line gives 0, which is distinct from the -1 returned at the end.
    EXPECT_EQ(r.readline(line), 0);
    EXPECT_EQ(r.readline(line), 1);
    EXPECT_EQ(std::u16string(line.c_str()), u"z");
    EXPECT_EQ(r.readline(line), -1);
}

TEST(ByteReader, HandsOutBytesWithPositions)
{
    velt::testing::TempEnv env;
    std::string bytes(5000, 'a');
    bytes[4096] = 'b';
    std::string path = Write(env.root() / "r.bin", bytes);
    velthlps::binaryfile_c f;
    ASSERT_TRUE(f.openA(path.c_str(), false, velthlps::kFileModeRead));
    // take returns the next byte and advances past it, peek returns it without advancing, and both
    // give -1 at the end; the 'b' at 4096 checks that bytes and positions stay right past the
    // first 4096 bytes.
    velthlps::bytereader_c reader(f);
    EXPECT_EQ(reader.position(), 0);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(reader.take(), 'a');
    EXPECT_EQ(reader.position(), 4096);
    EXPECT_EQ(reader.peek(), 'b');
    EXPECT_EQ(reader.take(), 'b');
    EXPECT_EQ(reader.position(), 4097);
    int rest = 0;
    while (reader.take() >= 0)
        ++rest;
    // 5000 - 4097 = 903 bytes remain after the 'b'.
    EXPECT_EQ(rest, 903);
    EXPECT_EQ(reader.peek(), -1);
}

// CountingIO - the default file layer, counting the opens and reads made
// through it.
class CountingIO : public CSystemIO {
public:
    // Counts the call and then forwards it to the default layer, so the file behaves as usual.
    HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                       DWORD flags, HANDLE templateFile) override
    {
        ++opens;
        return CSystemIO::CreateFileW(path, access, share, security, disposition, flags, templateFile);
    }
    BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *read, LPOVERLAPPED overlapped) override
    {
        ++reads;
        return CSystemIO::ReadFile(file, buffer, count, read, overlapped);
    }
    int opens = 0, reads = 0;
};

TEST(TextFile, APublishedFileLayerReceivesTheCalls)
{
    velt::testing::TempEnv env;
    std::string path = Write(env.root() / "p.txt", "line\r\n");
    CountingIO io;
    // Publishing the layer in the system-IO slot routes the file's opens and reads through it; the
    // slot is cleared below before io goes out of scope.
    velt::subsystemprovider::setslot(velt::subsystemprovider::kSlotSystemIO, static_cast<ISystemIO *>(&io));
    {
        velthlps::textfile_c f;
        EXPECT_TRUE(f.openA(path.c_str(), false, velthlps::kFileModeRead));
        char buf[16];
        // The file is opened with the narrow openA, yet the count checked below comes from
        // CreateFileW, so the narrow open reaches the layer through its wide call.
        EXPECT_EQ(f.readline(buf, sizeof(buf)), 4);
    }
    velt::subsystemprovider::setslot(velt::subsystemprovider::kSlotSystemIO, nullptr);
    EXPECT_EQ(io.opens, 1);
    // At least one read is required; the test does not fix how many fills the layer sees.
    EXPECT_GE(io.reads, 1);
}

}  // namespace
