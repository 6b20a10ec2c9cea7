// text_reader_test.cpp - text readers across marks, line-end modes and
// buffer boundaries, and the text writer.
#include "helpers/text_reader.h"
#include "helpers/text_writer.h"
#include "platform/files/fileapi.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Utf16Bytes(const std::u16string &s)
{
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

const std::string kUtf8Bom = "\xEF\xBB\xBF";
const std::string kUtf16Bom = "\xFF\xFE";

// One reader scenario: the raw file bytes, the line-end mode given to SetLineEndMode and the lines
// expected.
struct Case {
    const char *name;
    std::string bytes;
    int mode;
    std::vector<std::u16string> lines;  // every ReadLine until the end flag
};

class TextFiles : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    std::filesystem::path file = env.root() / "text.txt";

    void Put(const std::string &bytes) { std::ofstream(file, std::ios::binary) << bytes; }
    std::string Slurp()
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Reads until GetState turns nonzero, so a file whose end is reached still yields one final,
    // possibly empty, line, as the "empty file" and trailing line-end cases expect. Each ReadLine
    // must return 1 and set both the pointer and the length, which are copied into a u16string
    // before the next call. The 100000 cap ends the loop if the end is never flagged.
    std::vector<std::u16string> ReadAll(CTextReader *r, int mode)
    {
        r->SetLineEndMode(mode);
        std::vector<std::u16string> lines;
        while (!r->GetState()) {
            LPCWSTR text = nullptr;
            int len = -1;
            EXPECT_EQ(r->ReadLine(&text, &len), 1);
            lines.emplace_back(text, static_cast<size_t>(len));
            if (lines.size() > 100000)
                break;
        }
        return lines;
    }
};

TEST_F(TextFiles, ReadersByMarkModeAndBoundary)
{
    // Sized, per the case names, so that the CR is the last character of one buffer fill and what
    // follows it starts the next fill.
    const std::u16string x8191(8191, u'x');
    // Each é is two bytes in UTF-8 (C3 A9), so the UTF-8 form of this line is 10000 bytes against
    // 5000 characters.
    const std::u16string long5000(5000, u'\u00e9');
    std::string long5000Utf8;
    for (int i = 0; i < 5000; ++i)
        long5000Utf8 += "\xC3\xA9";
    // Mode 1 ends a line at CR, LF or CR LF; mode 0 ends one only at CR LF and keeps a lone CR or
    // LF as text, e.g. "a\r\nb\nc\rd\r\n" gives "a", "b\nc\rd" and a final empty line. Unmarked
    // bytes that are valid UTF-8 are read as UTF-8, others as 8-bit text (E9 gives é), and an FF
    // without FE after it is an ordinary character.
    const Case cases[] = {
        {"utf-8 mark only", kUtf8Bom, 1, {u""}},
        {"cr cr mode 1", "a\r\rb", 1, {u"a", u"", u"b"}},
        {"cr cr mode 0", "a\r\rb", 0, {u"a\r\rb"}},
        {"mixed ends mode 1", "a\r\nb\nc\rd", 1, {u"a", u"b", u"c", u"d"}},
        {"mixed ends mode 0", "a\r\nb\nc\rd\r\n", 0, {u"a", u"b\nc\rd", u""}},
        {"cr at the end mode 0", "a\r", 0, {u"a\r"}},
        {"cr at the end mode 1", "a\r", 1, {u"a", u""}},
        {"utf-16", kUtf16Bom + Utf16Bytes(u"x\r\ny\u20ac\U0001F600"), 1, {u"x", u"y\u20ac\U0001F600"}},
        {"utf-16 odd byte", kUtf16Bom + Utf16Bytes(u"ab") + "A", 1, {u"ab\uFFFD"}},
        {"utf-16 cr lf across the buffer", kUtf16Bom + Utf16Bytes(x8191 + u"\r\nz"), 0, {x8191, u"z"}},
        {"utf-16 cr lf across the buffer mode 1", kUtf16Bom + Utf16Bytes(x8191 + u"\r\nz"), 1, {x8191, u"z"}},
        {"utf-8 cr lf across the buffer", kUtf8Bom + std::string(8191, 'x') + "\r\nz", 0, {x8191, u"z"}},
        {"utf-8 cr lf across the buffer mode 1", kUtf8Bom + std::string(8191, 'x') + "\r\nz", 1, {x8191, u"z"}},
        // A CR as the last character of a buffer and a plain character
        // as the first of the next: mode 1 gives the character back across
        // the refill, mode 0 keeps both in the line.
        {"utf-16 cr then text across the buffer mode 1", kUtf16Bom + Utf16Bytes(x8191 + u"\rz"), 1, {x8191, u"z"}},
        {"utf-16 cr then text across the buffer mode 0", kUtf16Bom + Utf16Bytes(x8191 + u"\rz"), 0, {x8191 + u"\rz"}},
        {"utf-8 cr then text across the buffer mode 1", kUtf8Bom + std::string(8191, 'x') + "\rz", 1, {x8191, u"z"}},
        {"utf-8 cr then text across the buffer mode 0", kUtf8Bom + std::string(8191, 'x') + "\rz", 0, {x8191 + u"\rz"}},
        {"utf-16 long line", kUtf16Bom + Utf16Bytes(long5000 + u"\r\n"), 1, {long5000, u""}},
        {"utf-8 long line", kUtf8Bom + long5000Utf8 + "\n", 1, {long5000, u""}},
        {"ansi utf-8 text", "caf\xC3\xA9", 1, {u"caf\u00e9"}},
        {"ansi 8-bit text", "caf\xE9\nna\xEFve", 1, {u"caf\u00e9", u"na\u00efve"}},
        {"ff without fe", "\xFFxy", 1, {u"\u00ffxy"}},
        {"empty file", "", 1, {u""}},
    };
    for (const Case &c : cases) {
        Put(c.bytes);
        CTextReader *r = nullptr;
        // Put rewrites the same file on each pass, and each reader is released before the next
        // case.
        ASSERT_EQ(CCreateTextReaderFromFile::Instance().FromFile(file.c_str(), &r), S_OK) << c.name;
        EXPECT_EQ(ReadAll(r, c.mode), c.lines) << c.name;
        r->Release();
    }
}

TEST_F(TextFiles, FromHandleStartsAtTheHandlesPosition)
{
    // Four bytes come before the mark, so the reader has to find FF FE at the handle's current
    // position, not at the start of the file.
    Put("skip" + kUtf16Bom + Utf16Bytes(u"one\ntwo"));
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = 4;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    CTextReader *r = nullptr;
    ASSERT_EQ(CCreateTextReaderFromFile::Instance().FromHandle(h, &r), S_OK);
    EXPECT_EQ(ReadAll(r, 1), (std::vector<std::u16string>{u"one", u"two"}));
    r->Release();  // not owned: the handle stays open
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(TextFiles, GivenCodePageStillSkipsAMark)
{
    // Code page 1252 decodes E9 as é, while the UTF-8 mark at the front is still skipped rather
    // than read as three 1252 characters.
    Put(kUtf8Bom + "caf\xE9");
    CTextReader *r = nullptr;
    ASSERT_EQ(CCreateTextReaderFromFile::Instance().FromFileCP(file.c_str(), 1252, &r), S_OK);
    EXPECT_EQ(ReadAll(r, 1), (std::vector<std::u16string>{u"caf\u00e9"}));
    r->Release();
    Put(kUtf8Bom + Utf16Bytes(u"wide"));
    ASSERT_EQ(CCreateTextReaderFromFile::Instance().FromFileCP(file.c_str(), 1200, &r), S_OK);
    EXPECT_EQ(ReadAll(r, 1).size(), 1u);
    r->Release();
}

TEST_F(TextFiles, FactoryFailures)
{
    // Seeded with a non-null value so the check below shows that a failed FromFile sets the out
    // pointer to null.
    CTextReader *r = reinterpret_cast<CTextReader *>(1);
    EXPECT_EQ(CCreateTextReaderFromFile::Instance().FromFile((env.root() / "missing").c_str(), &r),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(CCreateTextReaderFromFile::Instance().FromFile(file.c_str(), nullptr), E_POINTER);
    EXPECT_EQ(CCreateTextReaderFromFile::Instance().FromHandle(INVALID_HANDLE_VALUE, &r),
              HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
}

// The code page given to Init and the exact bytes the two WriteLine calls must leave in the file.
struct WriterCase {
    UINT codePage;
    std::string expected;
};

TEST_F(TextFiles, WriterMarksAndCodePages)
{
    // Code page 0 writes UTF-8 without a mark, 65001 writes EF BB BF first and 1200 writes FF FE
    // and then little-endian UTF-16; every line ends in CR LF. The first WriteLine passes a length
    // of 4, so only "café" of "caféxyz" is written, while -1 takes the text up to its terminator.
    const WriterCase cases[] = {
        {1252, "caf\xE9\r\n\x80?\r\n"},  // no mark; what 1252 cannot hold becomes '?'
        {65001, kUtf8Bom + "caf\xC3\xA9\r\n\xE2\x82\xAC\xE4\xB8\xAD\r\n"},
        {0, "caf\xC3\xA9\r\n\xE2\x82\xAC\xE4\xB8\xAD\r\n"},
        {1200, kUtf16Bom + Utf16Bytes(u"caf\u00e9\r\n\u20ac\u4e2d\r\n")},
    };
    for (const WriterCase &c : cases) {
        HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        {
            CTextWriter w(h);
            ASSERT_EQ(w.Init(c.codePage, FALSE), S_OK) << c.codePage;
            EXPECT_EQ(w.WriteLine(u"caf\u00e9xyz", 4), S_OK);
            EXPECT_EQ(w.WriteLine(u"\u20ac\u4e2d", -1), S_OK);
        }
        CloseHandle(h);
        EXPECT_EQ(Slurp(), c.expected) << c.codePage;
    }
}

TEST_F(TextFiles, WriterRoundTripsThroughTheReader)
{
    // Mixes two-byte, surrogate-pair and CJK characters, so both encodings must carry every width
    // through unchanged.
    const std::u16string text = u"Gr\u00fc\u00dfe \U0001F600 \u4e2d\u6587";
    for (UINT cp : {1200u, 65001u}) {
        HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CTextWriter w(h);
        ASSERT_EQ(w.Init(cp, FALSE), S_OK);
        w.WriteLine(text.c_str(), -1);
        // Write adds no line end, so the end of the file ends this line; mode 0 is safe to read
        // with because the text holds no CR or LF.
        w.Write(u"last", -1);
        CloseHandle(h);
        CTextReader *r = nullptr;
        ASSERT_EQ(CCreateTextReaderFromFile::Instance().FromFile(file.c_str(), &r), S_OK);
        EXPECT_EQ(ReadAll(r, 0), (std::vector<std::u16string>{text, u"last"})) << cp;
        r->Release();
    }
}

TEST_F(TextFiles, WriterFailures)
{
    // /dev/full can be opened for writing but rejects every write for lack of space, which the
    // writer reports as ERROR_DISK_FULL.
    HANDLE full = CreateFileA("/dev/full", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(full, INVALID_HANDLE_VALUE);
    CTextWriter w(full);
    // An unknown code page is refused with E_INVALIDARG, and the same writer can still be
    // initialised afterwards.
    EXPECT_EQ(w.Init(99999, FALSE), E_INVALIDARG);
    ASSERT_EQ(w.Init(65001, FALSE), S_OK);
    EXPECT_EQ(w.Write(u"text", -1), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(w.Init(65001, TRUE), E_FAIL);  // no completion ports here
    CloseHandle(full);
}

TEST_F(TextFiles, WriteAsyncTracksItsOffset)
{
    // The file already holds four bytes and the handle is placed after them, where the first
    // WriteAsync has to start.
    Put("head");
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = 4;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    CTextWriter w(h);
    ASSERT_EQ(w.Init(1252, FALSE), S_OK);
    const std::u16string big(10000, u'a');  // far beyond any fixed buffer
    // The whole 10000-character string goes out in one call. The writer then keeps its own offset
    // at 4 + 10000, so the seek to 0 below does not make "b" overwrite "head".
    EXPECT_EQ(w.WriteAsync(big.c_str(), nullptr, -1), S_OK);
    at.QuadPart = 0;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);  // moving the file position does not matter
    EXPECT_EQ(w.WriteAsync(u"b", nullptr, 1), S_OK);
    CloseHandle(h);
    EXPECT_EQ(Slurp(), "head" + std::string(10000, 'a') + "b");
}

}  // namespace
