// Saving: header folding, the MIME form, round trips for every transfer
// encoding, dot-stuffing, the plain form.
#include "mime/exceptions.h"
#include "mime/lazy_writer.h"
#include "mime/tests/mime_test_support.h"

#include <unistd.h>

using namespace mimetest;

namespace {

// Writes one header field into a memory stream and returns its bytes. The writer lives in its own
// scope, so it is flushed and destroyed before ReadAll rewinds the stream and reads it.
std::string WriteField(const std::string &name, const std::string &value)
{
    ComPtr<IStream> s = MemStream();
    {
        CLazyStreamWriter w(s.Get());
        std::unique_ptr<CHeaderField> f(CHeaderField::Create(name, value, nullptr));
        f->Write(w);
        w.Flush();
    }
    return ReadAll(s.Get());
}

// Appends the bytes to the entity's body stream. The tests rely on later Body and Save calls
// seeing these bytes. The asserts end the test on a failing call.
void SetBody(CMimeEntity *e, const std::string &bytes)
{
    ComPtr<IStream> s;
    ASSERT_EQ(e->GetBodyStream(s.Receive()), S_OK);
    ULONG done = 0;
    ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &done), S_OK);
}

// Undoes dot-stuffing. At each line start (offset 0 or right after '\n'), a '.' followed by
// another '.' loses its first dot. Only one dot is dropped per line, because lineStart turns
// false, so "\r\n...\r\n" becomes "\r\n..\r\n".
std::string Unstuff(const std::string &s)
{
    std::string out;
    bool lineStart = true;
    for (size_t i = 0; i < s.size(); ++i) {
        if (lineStart && s[i] == '.' && i + 1 < s.size() && s[i + 1] == '.') {
            lineStart = false;
            continue;
        }
        out.push_back(s[i]);
        lineStart = s[i] == '\n';
    }
    return out;
}

// Gives 3000 bytes of (i * 31) & 0xFF; 31 is odd, so each run of 256 covers every byte value (for
// example i = 9 gives 279 & 0xFF = 23). The tail adds lines of a lone dot, a dot-led line and a
// bare LF, so dot-stuffing and line-end handling are exercised.
std::string Binary()
{
    std::string b;
    for (int i = 0; i < 3000; ++i)
        b.push_back(static_cast<char>((i * 31) & 0xFF));
    return b + "\r\n.\r\n.x\n.";
}

}  // namespace

TEST(HeaderWrite, Folding)
{
    std::string noBlanks(120, 'x');
    EXPECT_EQ(WriteField("X", noBlanks), "X: " + noBlanks);

    std::string words;
    for (int i = 0; i < 30; ++i)
        words += "word" + std::to_string(i % 10) + " ";
    std::string out = WriteField("Subject", words);
    size_t br = out.find("\r\n");
    ASSERT_NE(br, std::string::npos);
    EXPECT_EQ(out[br + 2], ' ');
    // "Subject: " is 9 characters, so br - 9 counts the value characters before the break. Each
    // word is 6 characters with its blank, so the break falls within 6 characters after the 79th.
    EXPECT_GE(br - 9, 79u);  // broken before the first blank once 79 value characters stand
    EXPECT_LT(br - 9, 79u + 6);

    std::string list;
    for (int i = 0; i < 12; ++i)
        list += "user" + std::to_string(i) + "@example.com,";
    // The address list is broken after a comma, and the continuation line starts with a tab.
    EXPECT_NE(WriteField("To", list).find(",\r\n\t"), std::string::npos);
    // Fewer than 40 characters left: no break.
    std::string shortTail = std::string(80, 'a') + " " + std::string(20, 'b');
    EXPECT_EQ(WriteField("X", shortTail), "X: " + shortTail);
    // A line break set by a caller cannot start a new field.
    EXPECT_EQ(WriteField("Subject", "a\r\nBcc: x@example.com"), "Subject: a\r\n Bcc: x@example.com");
}

// The first save adds a Date field that stays with the message, so a second save gives the same
// bytes. Equal find and rfind show that only one Date line is written.
TEST(Save, DateFieldAddedOnceAndKept)
{
    Lib lib;
    auto m = lib.New();
    m->SetMimeVersion(TRUE);
    std::string first = Lib::Save(m.get());
    std::string second = Lib::Save(m.get());
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.find("Date: "), first.rfind("Date: "));
    // A Date read from a loaded message is written back unchanged.
    auto kept = lib.Load("Date: Tue, 08 Dec 2026 06:29:06 +0100\r\nMIME-Version: 1.0\r\n\r\nx");
    EXPECT_NE(Lib::Save(kept.get()).find("Date: Tue, 08 Dec 2026 06:29:06 +0100\r\n"), std::string::npos);
}

TEST(Save, MultipartLayout)
{
    Lib lib;
    auto m = lib.New();
    m->SetMimeVersion(TRUE);
    m->SetHeaderA("Date", "x");
    m->SetHeaderA("Content-Type", "multipart/mixed");
    CMimeEntity *alt = m->AddChild("multipart/alternative");
    CMimeEntity *empty = m->AddChild("multipart/related");
    (void)empty;
    SetBody(alt->AddChild("text/plain"), "plain");
    std::string out = Lib::Save(m.get());
    // Equal find and rfind mean the preamble line is written at most once, even with two multipart
    // levels.
    EXPECT_EQ(out.find("This is a multi-part message in MIME format.\r\n"),
              out.rfind("This is a multi-part message in MIME format.\r\n"));
    EXPECT_EQ(out.find("multipart/related"), std::string::npos);  // no children: not written
    // The related part had no children and was not written, so on reload only the alternative part
    // remains.
    auto back = lib.Load(out);
    ASSERT_EQ(back->ChildCount(), 1u);
    EXPECT_EQ(Body(back->GetChild(0)->GetChild(0)), "plain");
}

TEST(Save, RoundTripEveryTransferEncoding)
{
    struct Case {
        const char *cte;
        const char *type;
        std::string body;
    } cases[] = {
        {nullptr, "text/plain", "line one\r\nline two"},
        {"7bit", "text/plain", "seven\r\nbit"},
        {"8bit", "text/plain; charset=utf-8", "\xC3\xA9t\xC3\xA9\r\nok"},
        {"quoted-printable", "text/plain; charset=iso-8859-1",
         "caf\xE9 = \t\r\n" + std::string(300, 'q') + "\r\ntrailing blank \r\nlone\rcr"},
        {"quoted-printable", "application/octet-stream", Binary()},
        {"base64", "application/octet-stream", Binary()},
        {"uuencode", "application/octet-stream", Binary()},
        {"x-uue", "application/octet-stream", Binary()},
        {"binary", "application/octet-stream", Binary()},
    };
    // Each case is saved with and without dot-stuffing. Stuffed output is unstuffed before
    // loading, as an SMTP receiver would do.
    for (bool stuffing : {false, true}) {
        for (const auto &c : cases) {
            Lib lib;
            auto m = lib.New();
            m->SetMimeVersion(TRUE);
            m->SetHeaderA("Content-Type", "multipart/mixed");
            CMimeEntity *part = m->AddChild(c.type);
            if (c.cte)
                part->SetHeaderA("Content-Transfer-Encoding", c.cte);
            SetBody(part, c.body);
            // A second part after the encoded one shows that its encoding kept the boundary line
            // intact.
            CMimeEntity *second = m->AddChild("text/plain");
            SetBody(second, "after");
            std::string saved = Lib::Save(m.get(), stuffing);
            if (stuffing)
                saved = Unstuff(saved);
            auto back = lib.Load(saved);
            ASSERT_EQ(back->ChildCount(), 2u) << (c.cte ? c.cte : "none");
            EXPECT_EQ(Body(back->GetChild(0)), c.body) << (c.cte ? c.cte : "none") << " stuffing " << stuffing;
            EXPECT_EQ(Body(back->GetChild(1)), "after");
        }
    }
}

TEST(Save, TextLineEndsWrittenAsCrlf)
{
    Lib lib;
    auto m = lib.New();
    m->SetMimeVersion(TRUE);
    m->SetHeaderA("Content-Type", "text/plain");
    SetBody(m.get(), "a\nb\rc\r\nd");
    std::string out = Lib::Save(m.get());
    // In text, a bare LF and a bare CR each go out as CR LF. The last 10 bytes are
    // "a\r\nb\r\nc\r\nd".
    EXPECT_EQ(out.substr(out.size() - 10), "a\r\nb\r\nc\r\nd");
    m->SetHeaderA("Content-Transfer-Encoding", "quoted-printable");
    out = Lib::Save(m.get());
    // With quoted-printable, the lone CR is escaped as =0D instead, which makes the tail 11 bytes.
    EXPECT_EQ(out.substr(out.size() - 11), "a\r\nb=0Dc\r\nd");
}

TEST(Save, QuotedPrintableLinesAndEscapes)
{
    Lib lib;
    auto m = lib.New();
    m->SetMimeVersion(TRUE);
    m->SetHeaderA("Content-Type", "text/plain");
    m->SetHeaderA("Content-Transfer-Encoding", "quoted-printable");
    SetBody(m.get(), "a=b\r" + std::string(200, '\xE9'));
    std::string out = Lib::Save(m.get());
    std::string body = out.substr(out.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.substr(0, 9), "a=3Db=0D=");
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find("\r\n", start);
        if (end == std::string::npos)
            end = body.size();
        // end - start excludes the CR LF, so each encoded line holds at most 76 characters.
        EXPECT_LE(end - start, 76u);
        start = end + 2;
    }
}

TEST(Save, DotStuffingOnceAtEveryLineStart)
{
    Lib lib;
    auto m = lib.New();
    m->SetMimeVersion(TRUE);
    m->SetHeaderA("Date", "x");
    m->SetHeaderA("X-Dot", "a\r\n.hidden");
    m->SetHeaderA("Content-Type", "multipart/mixed");
    CMimeEntity *bin = m->AddChild("application/octet-stream");
    bin->SetHeaderA("Content-Transfer-Encoding", "binary");
    SetBody(bin, "x\r\n.\r\n..\r\n");
    CMimeEntity *text = m->AddChild("text/plain");
    SetBody(text, ".first\r\n.\r\nlast.");
    std::string plain = Lib::Save(m.get(), false);
    std::string stuffed = Lib::Save(m.get(), true);
    // Unstuffing the stuffed output gives the plain output, so stuffing only adds dots at line
    // starts.
    EXPECT_EQ(Unstuff(stuffed), plain);
    // A line holding only a dot would end SMTP DATA early.
    EXPECT_EQ(stuffed.find("\r\n.\r\n"), std::string::npos);  // DATA never ends early
    // The body line ".." gets one more dot.
    EXPECT_NE(stuffed.find("\r\n...\r\n"), std::string::npos);
}

TEST(Save, PlainFormKeepsBodiesDecodedOnce)
{
    Lib lib;
    auto m = lib.Load(
        "Subject: no mime\r\n"
        "Content-Type: text/plain\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
        "a=3D41 =E9");
    // Without MIME-Version the message is saved in the plain form.
    EXPECT_FALSE(m->GetMimeVersion());
    EXPECT_EQ(Body(m.get()), "a=41 \xE9");
    // Reloaded, the body still reads "a=41 \xE9", not "aA \xE9", so it was not decoded a second
    // time.
    std::string saved = Lib::Save(m.get());
    auto back = lib.Load(saved);
    EXPECT_EQ(Body(back.get()), "a=41 \xE9");
}

TEST(Save, PlainFormUuencodesAttachments)
{
    Lib lib;
    auto m = lib.Load(
        "Subject: old\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\n\r\nhello\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\n\r\nDATA\r\n"
        "--b\r\nContent-Type: image/png; name=\"p.png\"\r\n\r\nPNG\r\n--b--\r\n");
    ASSERT_FALSE(m->GetMimeVersion());
    std::string saved = Lib::Save(m.get());
    // The plain form writes no Content-Type. An unnamed attachment is named ATT000001.dat, while a
    // named one keeps its name.
    EXPECT_EQ(saved.find("Content-Type"), std::string::npos);
    EXPECT_NE(saved.find("begin 666 ATT000001.dat\r\n"), std::string::npos);
    EXPECT_NE(saved.find("begin 666 p.png\r\n"), std::string::npos);
    // Loading finds the two uuencoded files again as parts after the text, which makes three
    // children.
    auto back = lib.Load(saved);
    ASSERT_TRUE(back->IsMultipart());
    ASSERT_EQ(back->ChildCount(), 3u);
    EXPECT_EQ(Body(back->GetChild(1)), "DATA");
    EXPECT_EQ(Body(back->GetChild(2)), "PNG");
}

TEST(Save, FailingTargetIsReportedNotThrown)
{
    // A writer whose target fails reports it from Flush and stays silent in
    // its destructor.
    int fds[2];
    // The read end is closed, so writes to the pipe fail. SIGPIPE is ignored so that the failure
    // comes back as an error instead of killing the process.
    ASSERT_EQ(pipe(fds), 0);
    ::close(fds[0]);
    signal(SIGPIPE, SIG_IGN);
    bool reported = false;
    {
        CLazyFileWriter w(fds[1]);
        w.Write("data", 4);
        try {
            w.Flush();
        } catch (const CBaseException &e) {
            reported = FAILED(e.GetErrorCode());
        }
        w.Write("more", 4);
    }  // destructor flushes into the broken pipe without throwing
    EXPECT_TRUE(reported);
    ::close(fds[1]);
}
