// Transfer decoders and encoders, and the line reader.
#include "mime/decoders.h"
#include "mime/exceptions.h"
#include "mime/stream_reader.h"
#include "mime/utils.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// MemFile - an anonymous file for readers and writers.
struct MemFile {
    MemFile() : fd(memfd_create("mime-test", 0)) {}
    explicit MemFile(const std::string &content) : MemFile()
    {
        EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::lseek(fd, 0, SEEK_SET);
    }
    ~MemFile() { ::close(fd); }
    std::string Content() const
    {
        std::string s;
        char buf[4096];
        for (off_t at = 0;;) {
            ssize_t n = ::pread(fd, buf, sizeof(buf), at);
            if (n <= 0)
                return s;
            s.append(buf, n);
            at += n;
        }
    }
    int fd;
};

enum class Kind { Plain, Base64, QP, UU };

// Decode - feed the body line by line as the parser does: lines joined by
// CR LF through Write.
std::string Decode(Kind kind, const std::vector<std::string> &lines)
{
    MemFile out;
    {
        auto w = std::make_unique<CLazyFileWriter>(out.fd);
        std::unique_ptr<CBaseDecoder> d;
        switch (kind) {
        case Kind::Plain: d = std::make_unique<CBaseDecoder>(std::move(w)); break;
        case Kind::Base64: d = std::make_unique<CBase64Decoder>(std::move(w)); break;
        case Kind::QP: d = std::make_unique<CQDecoder>(std::move(w)); break;
        case Kind::UU: d = std::make_unique<CUUDecoder>(std::move(w)); break;
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                d->Write("\r\n", 2);
            d->Write(lines[i].data(), lines[i].size());
        }
        d->Flush();
    }
    return out.Content();
}

std::string Encode(Kind kind, const std::string &bytes)
{
    MemFile in(bytes), out;
    {
        CStreamTextReader r;
        r.AttachFile(in.fd);
        CLazyFileWriter w(out.fd);
        if (kind == Kind::Base64)
            CUtils::EncodeBase64(r, w);
        else
            CUtils::EncodeUU(r, w);
        w.Flush();
    }
    return out.Content();
}

std::vector<std::string> SplitCrlf(const std::string &s)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t at = s.find("\r\n", start);
        if (at == std::string::npos) {
            if (start < s.size())
                lines.push_back(s.substr(start));
            return lines;
        }
        lines.push_back(s.substr(start, at - start));
        start = at + 2;
    }
}

std::string AllBytes(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    return s;
}

}  // namespace

TEST(Base64Decoder, GroupsAndPadding)
{
    struct Case {
        std::vector<std::string> in;
        std::string out;
    } cases[] = {
        {{"SGVsbG8="}, "Hello"},
        {{"SGVs", "bG8="}, "Hello"},
        {{"S G\tV*s b!G8="}, "Hello"},                 // stray characters skipped
        {{"QQ=="}, "A"},
        {{"QUI="}, "AB"},
        {{"QQ==QUI="}, "AAB"},                         // concatenated pieces
        {{"QUJD", "RA"}, "ABCD"},                      // unpadded last group decoded
        {{"QUJDREU"}, "ABCDE"},
        {{"QUJDRA="}, "ABCD"},
        {{"QUJDR"}, "ABC"},                            // one character gives no byte
        // Whole groups are decoded four at a time: a stray character or a
        // padded group in between, and groups split between writes, must
        // leave the following groups aligned.
        {{"QUJD\r\nREVG"}, "ABCDEF"},
        {{"QUJ\nDREVGR0hJ"}, "ABCDEFGHI"},
        {{"QQ==QUJDREVG"}, "AABCDEF"},
        {{"QU", "JDREVGR0", "hJ"}, "ABCDEFGHI"},
        {{"QUJDREVG*R0hJ"}, "ABCDEFGHI"},
        {{"Q==="}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Decode(Kind::Base64, c.in), c.out) << c.in[0];
}

// DecodedByTheRule - the decoding rule one character at a time: bytes
// outside the alphabet skipped, groups of four, "=" in the third or fourth
// place gives 1 or 2 bytes and earlier none, a last group of 2 or 3
// characters is decoded as if padded.
std::string DecodedByTheRule(const std::string &in)
{
    const std::string alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int group[4];
    int count = 0;
    auto emit = [&](int bytes) {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k)
            v = (v << 6) | static_cast<unsigned>(group[k] & 63);
        for (int k = 0; k < bytes; ++k)
            out.push_back(static_cast<char>(v >> (16 - 8 * k)));
    };
    auto take = [&](size_t at) {
        group[count++] = static_cast<int>(at);
        if (count < 4)
            return;
        count = 0;
        int bytes = 3;
        for (int k = 0; k < 4; ++k)
            if (group[k] == 64) {
                bytes = k < 2 ? 0 : k - 1;
                break;
            }
        emit(bytes);
    };
    for (char c : in) {
        size_t at = c == '=' ? 64 : alpha.find(c);
        if (at != std::string::npos)
            take(at);
    }
    // A last group of 2 or 3 characters is completed with "=".
    if (count >= 2)
        while (count != 0)
            take(64);
    return out;
}

// The decoder gives the rule's bytes for hostile input however it is cut
// into writes (every split point, and byte by byte through Put): line ends
// of every kind, padding in and out of place, missing padding, bytes
// outside the alphabet (also 0x80 and above) between and inside groups,
// and bodies long enough to fill the decoder's output block several times.
TEST(Base64Decoder, EqualsTheRuleForEveryCutOfHostileInput)
{
    std::string lines = Encode(Kind::Base64, AllBytes(7000));
    std::string junky;
    for (size_t i = 0; i < lines.size(); ++i) {
        junky += lines[i];
        if (i % 97 == 0)
            junky += i % 2 ? "\xff" : "=";
        if (i % 301 == 0)
            junky += " \t\x80-_.";
    }
    const std::vector<std::string> inputs = {
        "", "Q", "QQ", "QUI", "QUJD", "QUJDRA", "QUJDREU", "QUJDREVG\r\n", "SGVsbG8=\r\nV29ybGQ",
        "QQ==QUJD\nREVG\rR0hJ", "=QUJD", "Q=JD", "QU=D", "QUJ=REVG", "====QUJD", "QUJD====QUJD",
        "QU\r\nJD\r\n\r\nRE\nVG", "\x80\xffQUJD\x00REVG", "QUJDREVGR0hJSktM\r\n", "QUJDREVGR0hJSktMTU5P=", "QUJDQ=", "QUJDQU=", "QUJD=Q",
        lines, lines.substr(0, lines.size() - 5), junky,
    };
    for (const std::string &in : inputs) {
        const std::string expected = DecodedByTheRule(in);
        std::string what = testing::PrintToString(in.substr(0, 40)) + " (" + std::to_string(in.size()) + " bytes)";
        for (size_t cut = 0; cut <= in.size(); ++cut) {
            EXPECT_EQ(Decode(Kind::Base64, {in.substr(0, cut), in.substr(cut)}), DecodedByTheRule(in.substr(0, cut) +
                                                                                                 "\r\n" + in.substr(cut)))
                << what << " cut at " << cut;
        }
        MemFile out;
        {
            CBase64Decoder d(std::make_unique<CLazyFileWriter>(out.fd));
            for (char c : in)
                d.Put(c);
            d.Flush();
        }
        EXPECT_EQ(out.Content(), expected) << what << " by Put";
    }
}

TEST(QuotedPrintableDecoder, EscapesAndSoftBreaks)
{
    struct Case {
        std::vector<std::string> in;
        std::string out;
    } cases[] = {
        {{"caf=E9"}, "caf\xE9"},
        {{"caf=e9"}, "caf\xE9"},
        {{"a=XYb"}, "a=XYb"},                          // no hex digits: kept in order
        {{"joined=", "line"}, "joinedline"},           // soft line break
        {{"joined=  ", "line"}, "joinedline"},         // padded soft line break
        {{"a= b"}, "a= b"},
        {{"one", "two"}, "one\r\ntwo"},
        {{"end="}, "end"},                             // open escape at the end
        {{"x=4"}, "x"},
        {{"=3D=3d"}, "=="},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Decode(Kind::QP, c.in), c.out) << c.in[0];
}

TEST(UUDecoder, ValidLinesOnly)
{
    std::string data = AllBytes(100);
    std::string encoded = Encode(Kind::UU, data);
    std::vector<std::string> lines = SplitCrlf(encoded);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0][0], 'M');
    // begin/end lines and the closing backquote are ignored.
    std::vector<std::string> all = {"begin 644 a.bin"};
    all.insert(all.end(), lines.begin(), lines.end());
    all.push_back("`");
    all.push_back("end");
    EXPECT_EQ(Decode(Kind::UU, all), data);
    // Lines padded with blanks decode the same.
    std::vector<std::string> padded = lines;
    for (auto &l : padded)
        l += "   ";
    EXPECT_EQ(Decode(Kind::UU, padded), data);
    // A line promising more bytes than it holds is dropped.
    EXPECT_EQ(Decode(Kind::UU, {"M86)C"}), "");
    EXPECT_FALSE(IsUULine("Begin 100 copies of the report", 30));
    EXPECT_FALSE(IsUULine("hello world", 11));
}

TEST(UUDecoder, PutTakesOnlyLineBreaks)
{
    MemFile out;
    CUUDecoder d(std::make_unique<CLazyFileWriter>(out.fd));
    d.Put('\r');
    d.Put('\n');
    try {
        d.Put('x');
        FAIL() << "no exception";
    } catch (const CBaseException &e) {
        EXPECT_EQ(e.GetErrorCode(), E_NOTIMPL);
    }
}

TEST(Encoders, Base64LineLayout)
{
    std::string one = Encode(Kind::Base64, std::string(57, 'a'));
    EXPECT_EQ(one.size(), 78u);
    EXPECT_EQ(one.substr(76), "\r\n");
    std::string two = Encode(Kind::Base64, std::string(58, 'a'));
    std::vector<std::string> lines = SplitCrlf(two);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 76u);
    EXPECT_EQ(lines[1], "YQ==");
    EXPECT_NE(two.substr(two.size() - 2), "\r\n");
    EXPECT_EQ(Encode(Kind::UU, ""), "");
}

TEST(Encoders, RoundTripEveryLength)
{
    for (size_t n : {0, 1, 2, 3, 44, 45, 46, 56, 57, 58, 1000, 70000, 200003}) {
        std::string data = AllBytes(n);
        EXPECT_EQ(Decode(Kind::Base64, SplitCrlf(Encode(Kind::Base64, data))), data) << n;
        EXPECT_EQ(Decode(Kind::UU, SplitCrlf(Encode(Kind::UU, data))), data) << n;
    }
}

// ReferenceBase64 - the plain definition: 6 bits at a time, "=" padding,
// CR LF after every full line of 76 characters.
std::string ReferenceBase64(const std::string &bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t line = 0; line < bytes.size(); line += 57) {
        std::string chunk = bytes.substr(line, 57);
        for (size_t i = 0; i < chunk.size(); i += 3) {
            size_t n = std::min<size_t>(3, chunk.size() - i);
            unsigned v = 0;
            for (size_t k = 0; k < 3; ++k)
                v = (v << 8) | (k < n ? static_cast<unsigned char>(chunk[i + k]) : 0u);
            for (size_t k = 0; k < 4; ++k)
                out += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
        }
        if (chunk.size() == 57)
            out += "\r\n";
    }
    return out;
}

// The encoder gives exactly the reference's text for every kind of length:
// empty, partial groups, around one line, around the encoder's block of
// lines and its input reads, and several megabytes.
TEST(Encoders, Base64MatchesTheReferenceAtEveryLength)
{
    for (size_t n : std::vector<size_t>{0, 1, 2, 3, 4, 5, 56, 57, 58, 59, 113, 114, 115, 14591, 14592, 14593, 65535, 65536, 65537,
                     200003, 3u << 20, (3u << 20) + 1, (3u << 20) + 2}) {
        std::string data = AllBytes(n);
        EXPECT_EQ(Encode(Kind::Base64, data), ReferenceBase64(data)) << n;
    }
}

// Dot-stuffing follows the line starts across writes, whatever the pieces:
// a piece with no dot at all (Base64 text) still tells whether the next
// piece begins a line.
TEST(LazyWriter, StuffsEachLineStartAcrossAnySplit)
{
    const std::string text = ".a\r\nbc\r\n.\r\n..d\ne.f\n\n.";
    const std::string stuffed = "..a\r\nbc\r\n..\r\n...d\ne.f\n\n..";
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        for (size_t cut2 = cut; cut2 <= text.size(); ++cut2) {
            std::string out;
            {
                CLazyStringWriter w(&out);
                w.SetDotStuffing(true);
                w.Write(text.data(), cut);
                w.Write(text.data() + cut, cut2 - cut);
                w.Write(text.data() + cut2, text.size() - cut2);
                w.Flush();
            }
            EXPECT_EQ(out, stuffed) << cut << " " << cut2;
        }
    }
}

// Bytes written in place (Base64 text) also tell the stuffing whether the
// next write begins a line.
TEST(LazyWriter, InPlaceBytesFollowTheLineStarts)
{
    for (const std::string piece : {"QUJD\r\n", "QUJD"}) {
        std::string out;
        {
            CLazyStringWriter w(&out);
            w.SetDotStuffing(true);
            char *room = w.Space(piece.size());
            memcpy(room, piece.data(), piece.size());
            w.Commit(piece.size());
            w.Write(".x", 2);
            w.Flush();
        }
        EXPECT_EQ(out, piece + (piece.back() == '\n' ? ".." : ".") + "x") << piece;
    }
}

TEST(StreamTextReader, LineModes)
{
    MemFile f(std::string("a\rb\nc\r\n"));
    CStreamTextReader r;
    r.AttachFile(f.fd);
    r.SetLineMode(CStreamTextReader::kText);
    std::vector<std::string> got;
    for (;;) {
        size_t len;
        const char *l = r.ReadLine(&len);
        if (r.AtEnd() && len == 0)
            break;
        got.emplace_back(l, len);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));

    ::lseek(f.fd, 0, SEEK_SET);
    CStreamTextReader b;
    b.AttachFile(f.fd);
    b.SetLineMode(CStreamTextReader::kBinary);
    size_t len;
    const char *l = b.ReadLine(&len);
    EXPECT_EQ(std::string(l, len), "a\rb\nc");
}

TEST(StreamTextReader, LongLinesAcrossBuffers)
{
    std::string line5000(5000, 'x');
    std::string big(CStreamTextReader::kBufferSize * 2 + 17, 'y');
    MemFile f(line5000 + "\n" + big + "\r\n" + "tail");
    CStreamTextReader r;
    r.AttachFile(f.fd);
    r.SetLineMode(CStreamTextReader::kBinary);
    size_t len;
    const char *l = r.ReadLine(&len);
    EXPECT_EQ(std::string(l, len), line5000 + "\n" + big);
    l = r.ReadLine(&len);
    EXPECT_EQ(std::string(l, len), "tail");
    EXPECT_TRUE(r.AtEnd());
}

TEST(StreamTextReader, OverlongLineComesInPieces)
{
    std::string huge(CStreamTextReader::kMaxChunk * 3, 'z');
    MemFile f(huge + "\nnext\n");
    CStreamTextReader r;
    r.AttachFile(f.fd);
    r.SetLineMode(CStreamTextReader::kText);
    std::string joined;
    bool partial = true;
    int pieces = 0;
    while (partial) {
        size_t len;
        const char *l = r.ReadLine(&len, &partial);
        EXPECT_LE(len, CStreamTextReader::kMaxChunk + CStreamTextReader::kBufferSize);
        joined.append(l, len);
        ++pieces;
    }
    EXPECT_GE(pieces, 3);
    EXPECT_EQ(joined, huge);
    size_t len;
    const char *l = r.ReadLine(&len);
    EXPECT_EQ(std::string(l, len), "next");
}

TEST(StreamTextReader, CrAtBufferEndTakesItsLf)
{
    std::string first(CStreamTextReader::kBufferSize - 1, 'a');
    MemFile f(first + "\r\nsecond\n");
    CStreamTextReader r;
    r.AttachFile(f.fd);
    r.SetLineMode(CStreamTextReader::kText);
    size_t len;
    r.ReadLine(&len);
    EXPECT_EQ(len, first.size());
    const char *l = r.ReadLine(&len);
    EXPECT_EQ(std::string(l, len), "second");
    EXPECT_EQ(r.Position(), first.size() + 2 + 7);
}

// Blocks read without a copy give every byte once, in order, across the
// buffer's end, after lines (a CR's LF is skipped as for the next line),
// and nothing more at the end.
TEST(StreamTextReader, BlocksGiveEveryByteOnce)
{
    std::string rest = AllBytes(3 * CStreamTextReader::kBufferSize + 17);
    MemFile f("head\r\n" + rest);
    CStreamTextReader r;
    r.AttachFile(f.fd);
    r.SetLineMode(CStreamTextReader::kText);
    size_t len;
    const char *line = r.ReadLine(&len);
    EXPECT_EQ(std::string(line, len), "head");
    std::string got;
    for (;;) {
        const char *block = r.ReadBlock(&len);
        if (len == 0)
            break;
        EXPECT_LE(len, CStreamTextReader::kBufferSize);
        got.append(block, len);
    }
    EXPECT_TRUE(got == rest) << got.size() << " bytes of " << rest.size();
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(r.Position(), 6 + rest.size());
}
