// stream_on_file_with_offset_test.cpp - the IStream over a file with a base offset.
#include "helpers/stream_on_file_with_offset.h"
#include "platform/com/comerror.h"
#include "platform/files/fileapi.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Returns the file's bytes unchanged by reading it in binary mode.
std::string Slurp(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's contents with data, written in binary mode.
void Put(const std::filesystem::path &p, const std::string &data)
{
    std::ofstream(p, std::ios::binary) << data;
}

// Wraps a signed 64-bit value for the Seek arguments.
LARGE_INTEGER Li(LONGLONG v)
{
    LARGE_INTEGER li;
    li.QuadPart = v;
    return li;
}

// Wraps an unsigned 64-bit value for the SetSize and CopyTo arguments.
ULARGE_INTEGER Uli(ULONGLONG v)
{
    ULARGE_INTEGER li;
    li.QuadPart = v;
    return li;
}

// Reads in 7-byte pieces, so longer data takes several Read calls. It stops on failure or on a
// read of zero bytes, which marks the end.
std::string ReadAll(IStream *s)
{
    std::string out;
    char buf[7];
    ULONG got = 0;
    while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got)
        out.append(buf, got);
    return out;
}

// Each test gets its own TempEnv and a file path in its root.
struct StreamTest : ::testing::Test {
    velt::testing::TempEnv env;
    std::filesystem::path file = env.root() / "mail.eml";
};

TEST_F(StreamTest, PositionsAreRelativeToTheBaseOffset)
{
    Put(file, "HEADERbody text");
    // An offset of 6 skips "HEADER", so the stream is "body text", nine bytes long. Seeking -4
    // from the end gives 9 - 4 = 5, and +1 from there gives 6.
    CStreamOnFileWithOffset s(6);
    ASSERT_EQ(s.OpenFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0), S_OK);
    ULARGE_INTEGER pos;
    ASSERT_EQ(s.Seek(Li(0), STREAM_SEEK_SET, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 0u);
    EXPECT_EQ(ReadAll(&s), "body text");
    ASSERT_EQ(s.Seek(Li(-4), STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 5u);
    ASSERT_EQ(s.Seek(Li(1), STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 6u);

    // An origin of 3 is rejected with E_INVALIDARG and the position stays at 6.
    EXPECT_EQ(s.Seek(Li(0), 3, &pos), E_INVALIDARG);  // position unchanged
    ASSERT_EQ(s.Seek(Li(0), STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 6u);

    STATSTG st;
    // STATFLAG_NONAME leaves pwcsName null. STATFLAG_DEFAULT allocates a name that the caller
    // frees with CoTaskMemFree.
    ASSERT_EQ(s.Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
    EXPECT_EQ(st.cbSize.QuadPart, 9u);
    EXPECT_EQ(st.pwcsName, nullptr);
    ASSERT_EQ(s.Stat(&st, STATFLAG_DEFAULT), S_OK);
    ASSERT_NE(st.pwcsName, nullptr);
    EXPECT_EQ(std::u16string(st.pwcsName), u"CStreamOnFile");
    CoTaskMemFree(st.pwcsName);
}

TEST_F(StreamTest, SetSizeKeepsOrClampsThePosition)
{
    Put(file, "0123456789");
    // The default constructor gives an offset of 0, so positions are file positions.
    CStreamOnFileWithOffset s;
    // A missing file is reported as the HRESULT form of ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(s.OpenFileW(u"missing", GENERIC_READ, 0, OPEN_EXISTING, 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(s.OpenFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0), S_OK);
    ULARGE_INTEGER pos;
    s.Seek(Li(8), STREAM_SEEK_SET, nullptr);
    // Shrinking to 4 bytes pulls the position back from 8 to 4, while growing to 6 keeps a
    // position of 2. The added bytes read as zero, giving "0123\0\0".
    ASSERT_EQ(s.SetSize(Uli(4)), S_OK);
    s.Seek(Li(0), STREAM_SEEK_CUR, &pos);
    EXPECT_EQ(pos.QuadPart, 4u);
    s.Seek(Li(2), STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(s.SetSize(Uli(6)), S_OK);
    s.Seek(Li(0), STREAM_SEEK_CUR, &pos);
    EXPECT_EQ(pos.QuadPart, 2u);
    s.CloseFile();
    EXPECT_EQ(Slurp(file), std::string("0123\0\0", 6));
}

TEST_F(StreamTest, CopyToStopsAtTheEndAndReportsCounts)
{
    std::string data(200000, 'x');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    Put(file, data);
    CStreamOnFileWithOffset src, dst;
    ASSERT_EQ(src.OpenFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0), S_OK);
    auto copy = env.root() / "copy.eml";
    ASSERT_EQ(dst.OpenFileA(copy.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0), S_OK);
    // The counts start at 7 so values left over from before the call would show.
    ULARGE_INTEGER read = Uli(7), written = Uli(7);
    // A request for 1000000 bytes stops at the 200000-byte end of the file, and both counts report
    // what was really moved.
    EXPECT_EQ(src.CopyTo(&dst, Uli(1000000), &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, data.size());
    EXPECT_EQ(written.QuadPart, data.size());
    dst.CloseFile();
    EXPECT_EQ(Slurp(copy), data);
}

TEST_F(StreamTest, CopyToAFullDeviceFailsWithCounts)
{
    Put(file, std::string(100000, 'z'));
    CStreamOnFileWithOffset src, full;
    ASSERT_EQ(src.OpenFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0), S_OK);
    // Opening /dev/full succeeds, but each write to it fails for lack of space.
    ASSERT_EQ(full.OpenFileA("/dev/full", GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING, 0), S_OK);
    ULARGE_INTEGER read = Uli(7), written = Uli(7);
    HRESULT hr = src.CopyTo(&full, Uli(100000), &read, &written);
    EXPECT_TRUE(FAILED(hr));
    // CopyTo returns the HRESULT form of ERROR_DISK_FULL. 65536 bytes were read before the first
    // write failed, and none were written.
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(read.QuadPart, 65536u);
    EXPECT_EQ(written.QuadPart, 0u);
}

// A target that takes only part of what it is given, as a stream on a
// nearly full medium may.
class ShortTarget : public CStreamOnFileWithOffset {
public:
    // Reports half of every write as done and succeeds, without writing anything.
    HRESULT Write(const void *, ULONG count, ULONG *done) override
    {
        if (done)
            *done = count / 2;
        return S_OK;
    }
};

TEST_F(StreamTest, CopyToAShortWriteIsAFullMedium)
{
    Put(file, std::string(1000, 'q'));
    CStreamOnFileWithOffset src;
    ShortTarget target;
    ASSERT_EQ(src.OpenFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0), S_OK);
    ULARGE_INTEGER read, written;
    // A write that takes less than it was given ends the copy with STG_E_MEDIUMFULL; 1000 bytes
    // were read and 500 reported written.
    EXPECT_EQ(src.CopyTo(&target, Uli(1000), &read, &written), STG_E_MEDIUMFULL);
    EXPECT_EQ(read.QuadPart, 1000u);
    EXPECT_EQ(written.QuadPart, 500u);
}

// A clone reads the same file at a position of its own, outlives the stream
// it came from, and keeps the file open while it lives.
TEST_F(StreamTest, CloneHasItsOwnPositionAndLifetime)
{
    Put(file, "HEADERbody text");
    IStream *clone = nullptr;
    {
        CStreamOnFileWithOffset s(6);
        // Clone fails with E_UNEXPECTED before a file is open, and with E_POINTER for a null out
        // pointer.
        EXPECT_EQ(s.Clone(&clone), E_UNEXPECTED);  // no file yet
        EXPECT_EQ(s.Clone(nullptr), E_POINTER);
        ASSERT_EQ(s.OpenFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0), S_OK);
        s.Seek(Li(5), STREAM_SEEK_SET, nullptr);
        // The clone starts at position 5, where the stream stood: file offset 11 with the base of
        // 6.
        ASSERT_EQ(s.Clone(&clone), S_OK);
        ULARGE_INTEGER pos;
        ASSERT_EQ(clone->Seek(Li(0), STREAM_SEEK_CUR, &pos), S_OK);
        EXPECT_EQ(pos.QuadPart, 5u);  // where the stream stood
        EXPECT_EQ(ReadAll(clone), "text");
        ASSERT_EQ(s.Seek(Li(0), STREAM_SEEK_CUR, &pos), S_OK);
        EXPECT_EQ(pos.QuadPart, 5u);  // the stream's position did not move
        EXPECT_EQ(ReadAll(&s), "text");
        clone->Seek(Li(0), STREAM_SEEK_SET, nullptr);
    }
    // The stream is gone; the clone reads on at its own position.
    std::filesystem::remove(file);
    EXPECT_EQ(ReadAll(clone), "body text");
    ULARGE_INTEGER pos;
    ASSERT_EQ(clone->Seek(Li(-4), STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 5u);
    // From position 5, moving -20 would go before the base offset, so the seek fails with the
    // HRESULT form of ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(clone->Seek(Li(-20), STREAM_SEEK_CUR, &pos), HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(clone->Seek(Li(0), 3, &pos), E_INVALIDARG);
    ASSERT_EQ(clone->Seek(Li(-2), STREAM_SEEK_CUR, &pos), S_OK);  // the failures left it in place
    EXPECT_EQ(pos.QuadPart, 3u);
    // Position 3 of "body text" leaves "y text".
    EXPECT_EQ(ReadAll(clone), "y text");
    // The clone's Release returns 0, showing this was the last reference.
    EXPECT_EQ(clone->Release(), 0u);
}

TEST_F(StreamTest, InterfacesReferencesAndFactory)
{
    IStreamOnFileWithOffset *s = nullptr;
    // The factory rejects a null out pointer with E_POINTER.
    EXPECT_EQ(CreateStreamOnFileWithOffsetEx(0, nullptr), E_POINTER);
    ASSERT_EQ(CreateStreamOnFileWithOffsetEx(0, &s), S_OK);
    IStream *as = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_IStream, reinterpret_cast<void **>(&as)), S_OK);
    // QueryInterface for IStream added a reference, so releasing it brings the count back to 1.
    EXPECT_EQ(as->Release(), 1u);
    void *none = reinterpret_cast<void *>(1);
    // ISequentialStream is not offered. The out pointer is set to null on that failure, and a null
    // out pointer gives E_POINTER.
    EXPECT_EQ(s->QueryInterface(IID_ISequentialStream, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(s->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    char buf[4];
    // With no file open, Read fails with the HRESULT form of ERROR_INVALID_HANDLE. LockRegion is
    // not implemented and Commit succeeds.
    EXPECT_EQ(s->Read(buf, 4, nullptr), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));  // no file
    EXPECT_EQ(s->LockRegion(Uli(0), Uli(1), 0), E_NOTIMPL);
    EXPECT_EQ(s->Commit(0), S_OK);
    EXPECT_EQ(s->Release(), 0u);
}

}  // namespace
