// Parsing: header fields, unfolding, content types, boundaries, transfer
// encodings, inline uuencode, hostile structure.
#include "helpers/stream_on_file_with_offset.h"
#include "mime/tests/mime_test_support.h"
#include "platform/files/fileapi.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>

using namespace mimetest;

namespace {

std::string Value(CMimeEntity *e, const char *name)
{
    CHeaderField *f = e->FindHeader(name);
    return f ? f->GetValueA() : "<none>";
}

const char kMultipart[] =
    "From: a@example.com\r\n"
    "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--XYZ\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "caf=E9 line one\r\n"
    "line two=\r\n"
    " joined\r\n"
    "--XYZ\r\n"
    "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAECAwQF\r\n"
    "--XYZ--\r\n"
    "epilogue\r\n";

// LoadFromItsFile - the mail written to a file of the library's folder and
// loaded from there through `file` (large bodies then stay in the file).
void LoadFromItsFile(Lib &lib, const std::string &mail, CStreamOnFileWithOffset &file, CMimeMessage *message)
{
    const auto path = lib.env().root() / "large.eml";
    std::ofstream(path, std::ios::binary) << mail;
    ASSERT_EQ(file.OpenFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0), S_OK);
    ASSERT_EQ(message->LoadFromStream(&file), S_OK);
}

}  // namespace

TEST(ParseHeaders, ValueStartsAfterOneBlankOrTab)
{
    Lib lib;
    auto m = lib.Load("A:\tword\r\nB:  two\r\nC:x\r\n:empty name\r\n\r\nbody");
    EXPECT_EQ(Value(m.get(), "A"), "word");
    EXPECT_EQ(Value(m.get(), "B"), " two");
    EXPECT_EQ(Value(m.get(), "C"), "x");
    EXPECT_EQ(Value(m.get(), ""), "empty name");
    EXPECT_EQ(m->HeaderCount(), 4u);
    EXPECT_EQ(Body(m.get()), "body");
}

TEST(ParseHeaders, LineThatIsNoFieldStartsTheBody)
{
    // Mail whose empty line is missing: the first line that is neither a
    // field nor a continuation is the first line of the body; a "From "
    // postmark before the first field is dropped.
    struct Case {
        const char *in;
        size_t fields;
        const char *body;
    } cases[] = {
        {"Subject: s\r\nThis is body.\r\nSo: is this\r\n", 1, "This is body.\r\nSo: is this\r\n"},
        {"A: 1\r\nBad Name: x\r\nB: 2\r\n\r\nbody", 1, "Bad Name: x\r\nB: 2\r\n\r\nbody"},
        {"A: 1\r\nno colon\r\n more\r\n", 1, "no colon\r\n more\r\n"},
        {"From a@b Mon Dec  7 10:00:00 2026\r\nA: 1\r\n\r\nbody", 1, "body"},
        {"A: 1\r\nFrom a@b\r\n\r\nbody", 1, "From a@b\r\n\r\nbody"},
    };
    for (const auto &c : cases) {
        Lib lib;
        auto m = lib.Load(c.in);
        EXPECT_EQ(m->HeaderCount(), c.fields) << c.in;
        EXPECT_EQ(Body(m.get()), c.body) << c.in;
    }
}

TEST(ParseHeaders, CommentsRemovedFromContentFieldsOnly)
{
    Lib lib;
    auto m = lib.Load(
        "Content-Type: text/plain (plain (nested) text) ; charset=\"a(b)c\"\r\n"
        "Subject: keep (this)\r\n\r\n");
    EXPECT_EQ(Value(m.get(), "Content-Type"), "text/plain  ; charset=\"a(b)c\"");
    EXPECT_EQ(Value(m.get(), "Subject"), "keep (this)");
    EXPECT_STREQ(m->GetCharset(), "a(b)c");
}

TEST(ParseHeaders, UnfoldingModes)
{
    struct Case {
        const char *mode;
        const char *tabbed;
        const char *blanked;
    } cases[] = {
        // Unfolding removes the line break only: the white space of the
        // fold stays, so words are never glued together.
        {nullptr, "a\tb", "a b"},
        {"0", "a\tb", "a b"},
        {"1", "a\tb", "a b"},
        {"2", "a b", "a b"},
        {"22", "a\tb", "a b"},  // longer values are ignored
        {"x", "a\tb", "a b"},
    };
    for (const auto &c : cases) {
        if (c.mode)
            setenv("VELT_MIME_UF", c.mode, 1);
        else
            unsetenv("VELT_MIME_UF");
        Lib lib;
        auto m = lib.Load("T: a\r\n\tb\r\nS: a\r\n b\r\n\r\n");
        EXPECT_EQ(Value(m.get(), "T"), c.tabbed) << (c.mode ? c.mode : "unset");
        EXPECT_EQ(Value(m.get(), "S"), c.blanked) << (c.mode ? c.mode : "unset");
    }
    unsetenv("VELT_MIME_UF");
}

TEST(ParseHeaders, ContinuationOfOnlyATabDoesNotEndTheBlock)
{
    Lib lib;
    auto m = lib.Load("Subject: one\r\n\t\r\nTo: b@example.com\r\n\r\nbody");
    EXPECT_EQ(Value(m.get(), "Subject"), "one\t");
    EXPECT_EQ(Value(m.get(), "To"), "b@example.com");
    EXPECT_EQ(Body(m.get()), "body");
}

TEST(Parse, MultipartWithEveryLineEnd)
{
    for (const char *end : {"\r\n", "\n", "\r"}) {
        Lib lib;
        auto m = lib.Load(WithLineEnds(kMultipart, end));
        ASSERT_TRUE(m->IsMultipart()) << end;
        ASSERT_EQ(m->ChildCount(), 2u);
        EXPECT_EQ(Body(m->GetChild(0)), "caf\xE9 line one\r\nline two joined");
        EXPECT_STREQ(m->GetChild(0)->GetCharset(), "iso-8859-1");
        EXPECT_EQ(Body(m->GetChild(1)), std::string("\0\1\2\3\4\5", 6));
        EXPECT_EQ(std::u16string(m->GetChild(1)->GetFileName()), u"a.bin");
        EXPECT_EQ(m->GetChild(0)->GetFileName(), nullptr);
    }
}

TEST(Parse, TrailingBlanksAfterTypeBoundaryAndBoundaryLines)
{
    Lib lib;
    auto m = lib.Load(
        "Content-Type: multipart/mixed  ; boundary=abc  \r\n\r\n"
        "--abc  \r\n\r\none\r\n"
        "--abc\t\r\n\r\ntwo\r\n"
        "--abc-- \r\n");
    EXPECT_STREQ(m->GetContentType(), "multipart/mixed");
    EXPECT_EQ(m->GetBoundary(), "abc");
    ASSERT_EQ(m->ChildCount(), 2u);
    EXPECT_EQ(Body(m->GetChild(0)), "one");
    EXPECT_EQ(Body(m->GetChild(1)), "two");
}

TEST(Parse, NestedMultipartWithoutClosingLineKeepsLaterParts)
{
    Lib lib;
    auto m = lib.Load(
        "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
        "--outer\r\n"
        "Content-Type: multipart/alternative; boundary=inner\r\n\r\n"
        "--inner\r\n\r\nplain\r\n"
        "--inner\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
        "--outer\r\n"
        "Content-Type: application/pdf; name=x.pdf\r\n\r\nPDF\r\n"
        "--outer--\r\n");
    ASSERT_EQ(m->ChildCount(), 2u);
    CMimeEntity *alt = m->GetChild(0);
    ASSERT_EQ(alt->ChildCount(), 2u);
    EXPECT_EQ(Body(alt->GetChild(1)), "<p>html</p>");
    EXPECT_STREQ(m->GetChild(1)->GetContentType(), "application/pdf");
    EXPECT_EQ(Body(m->GetChild(1)), "PDF");
}

TEST(Parse, EveryLineBreakOfABodyIsContentButTheOneBeforeABoundary)
{
    struct Case {
        const char *body;
        const char *single;     // as the body of a single-part message
        const char *part;       // as the body of a part before "--b--"
    } cases[] = {
        {"line1\r\nline2\r\n", "line1\r\nline2\r\n", "line1\r\nline2\r\n"},
        {"line1\nline2", "line1\r\nline2", "line1\r\nline2"},
        {"line1\r\n\r\n", "line1\r\n\r\n", "line1\r\n\r\n"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        Lib lib;
        auto single = lib.Load(std::string("Subject: s\r\n\r\n") + c.body);
        EXPECT_EQ(Body(single.get()), c.single) << c.body;
        auto multi = lib.Load(std::string("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n") + c.body +
                              "\r\n--b--\r\n");
        ASSERT_EQ(multi->ChildCount(), 1u) << c.body;
        EXPECT_EQ(Body(multi->GetChild(0)), c.part) << c.body;
    }
}

// A delimiter followed by text is still a boundary line (RFC 2046 compares
// the start of the line), once no boundary matches a line exactly: a
// closing line with text after it ends the last part, so the epilogue is
// not decoded into it, and a separator with words after blanks opens the
// next part. A longer word that begins with the boundary is text.
TEST(Parse, BoundaryLinesWithTextAfterTheDelimiter)
{
    const std::string head = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n";
    const std::string html = "--b\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                             "PGI+aGk8L2I+\r\n";
    struct Case {
        const char *name;
        std::string mail;
        std::vector<std::string> bodies;
    } cases[] = {
        {"closing line, then text", head + html + "--b--This is the epilogue\r\nR0lGODlhAQABAAAAACw=\r\n",
         {"one", "<b>hi</b>"}},
        {"closing line, blanks, then text", head + html + "--b--  end of message\r\nR0lGODlh\r\n",
         {"one", "<b>hi</b>"}},
        {"separator, blanks, then text", head + "--b  next part\r\n\r\ntwo\r\n--b--\r\n", {"one", "two"}},
        {"a longer word is text", head + "--bc\r\nstill one\r\n--b--\r\n", {"one\r\n--bc\r\nstill one"}},
        {"the inner closing line with text; the outer part after it stays",
         "Content-Type: multipart/mixed; boundary=out\r\n\r\n--out\r\n"
         "Content-Type: multipart/alternative; boundary=in\r\n\r\n--in\r\n\r\nplain\r\n--in--garbage\r\n"
         "--out\r\n\r\nafter\r\n--out--\r\n",
         {"plain", "after"}},
        {"an exact inner line comes before a prefix of the outer one",
         "Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\n"
         "Content-Type: multipart/alternative; boundary=a--x\r\n\r\n--a--x\r\n\r\ninner\r\n--a--x--\r\n"
         "--a--\r\n",
         {"inner"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Lib lib;
        auto m = lib.Load(c.mail);
        std::vector<std::string> bodies;
        std::function<void(CMimeEntity *)> leaves = [&](CMimeEntity *e) {
            if (e->ChildCount() == 0)
                bodies.push_back(Body(e));
            for (size_t i = 0; i < e->ChildCount(); ++i)
                leaves(e->GetChild(i));
        };
        leaves(m.get());
        EXPECT_EQ(bodies, c.bodies);
    }
}

TEST(Parse, BoundariesAreCaseSensitive)
{
    Lib lib;
    auto m = lib.Load(
        "Content-Type: multipart/mixed; boundary=zZ\r\n\r\n"
        "--zZ\r\nContent-Type: multipart/alternative; boundary=Zz\r\n\r\n"
        "--Zz\r\n\r\none\r\n--Zz\r\n\r\ntwo\r\n--Zz--\r\n"
        "--zZ\r\nContent-Type: application/pdf\r\n\r\nPDF\r\n--zZ--\r\n");
    ASSERT_EQ(m->ChildCount(), 2u);
    EXPECT_EQ(m->GetChild(0)->ChildCount(), 2u);
    EXPECT_STREQ(m->GetChild(1)->GetContentType(), "application/pdf");
    EXPECT_EQ(Body(m->GetChild(1)), "PDF");
}

TEST(Parse, OneHugeFieldKeepsTheFieldsAfterIt)
{
    Lib lib;
    const std::string huge(2 << 20, 'x');
    auto m = lib.Load("Subject: " + huge +
                      "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ntext\r\n"
                      "--b\r\nContent-Type: application/pdf\r\n\r\nPDF\r\n--b--\r\n");
    ASSERT_TRUE(m->IsMultipart());
    ASSERT_EQ(m->ChildCount(), 2u);
    EXPECT_EQ(Body(m->GetChild(1)), "PDF");
    EXPECT_EQ(Value(m.get(), "Subject").size(), CMimeEntity::kMaxFieldBytes - 9);
}

TEST(Parse, AttachedMessageIsWholeAndParsed)
{
    Lib lib;
    const std::string inner =
        "From: c@example.com\r\nContent-Type: multipart/mixed; boundary=in\r\n\r\n"
        "--in\r\n\r\ninner text\r\n--in\r\nContent-Type: image/png\r\n\r\nPNG\r\n--in--\r\n";
    auto m = lib.Load("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=out\r\n\r\n--out\r\n\r\nsee below\r\n"
                      "--out\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=f.eml\r\n\r\n" +
                      inner + "--out--\r\n");
    ASSERT_EQ(m->ChildCount(), 2u);
    CMimeEntity *fwd = m->GetChild(1);
    // Still one attachment: a leaf with its file name and the message as body.
    EXPECT_FALSE(fwd->IsMultipart());
    EXPECT_EQ(std::u16string(fwd->GetFileName()), u"f.eml");
    // (the line break before the boundary line belongs to the boundary)
    const std::string whole = inner.substr(0, inner.size() - 2);
    EXPECT_EQ(Body(fwd), whole);
    // Its parsed message below it.
    ASSERT_EQ(fwd->ChildCount(), 1u);
    CMimeEntity *msg = fwd->GetChild(0);
    ASSERT_TRUE(msg->IsMultipart());
    ASSERT_EQ(msg->ChildCount(), 2u);
    EXPECT_EQ(Body(msg->GetChild(0)), "inner text");
    EXPECT_EQ(Body(msg->GetChild(1)), "PNG");
    // Saved, the attached message goes out as it came.
    EXPECT_NE(Lib::Save(m.get()).find(whole + "\r\n--"), std::string::npos);
}

// Large bodies are read from the message file when they are used; they
// must give the bytes that decoding while parsing gives (a stream in
// memory, which cannot be cloned, is always decoded while parsing), for
// every encoding and line end, also after the caller's stream is gone, and
// without moving the caller's position.
TEST(Parse, LargeBodiesReadFromTheFileEqualBodiesDecodedWhileParsing)
{
    std::string text, qp, b64, binary;
    for (int i = 0; i < 20000; ++i) {
        text += "line " + std::to_string(i) + " of a long text body\r\n";
        qp += "line " + std::to_string(i) + " caf=E9 soft=\r\n break =3D\r\n";
        b64 += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\r\n";
        binary += "row\rcr\nlf\r\n";
    }
    struct Case {
        const char *cte;
        const std::string *body;
    } cases[] = {{"7bit", &text}, {"quoted-printable", &qp}, {"base64", &b64}, {"binary", &binary}};
    for (const char *end : {"\r\n", "\n"}) {
        for (const auto &c : cases) {
            std::string head = std::string("MIME-Version: 1.0\r\nDate: fixed\r\n"
                                           "Content-Type: multipart/mixed; boundary=b\r\n\r\n") +
                               "--b\r\nContent-Transfer-Encoding: " + c.cte + "\r\n\r\n";
            std::string mail = head + *c.body + "\r\n--b\r\n\r\nshort\r\n--b\r\n\r\n" + *c.body;  // the last runs to the end
            if (std::string(c.cte) != "binary")
                mail = WithLineEnds(mail, end);
            Lib lib;
            auto eager = lib.Load(mail);
            auto lazy = lib.New();
            {
                CStreamOnFileWithOffset file;
                LoadFromItsFile(lib, mail, file, lazy.get());
                ULARGE_INTEGER at;
                LARGE_INTEGER zero;
                zero.QuadPart = 0;
                file.Seek(zero, STREAM_SEEK_CUR, &at);
                EXPECT_EQ(at.QuadPart, mail.size());
                EXPECT_EQ(Body(lazy->GetChild(0)), Body(eager->GetChild(0))) << c.cte;
                file.Seek(zero, STREAM_SEEK_CUR, &at);
                EXPECT_EQ(at.QuadPart, mail.size()) << "reading a body moved the caller's position";
            }
            ASSERT_EQ(lazy->ChildCount(), 3u) << c.cte;
            for (size_t i = 0; i < 3; ++i)
                EXPECT_EQ(Body(lazy->GetChild(i)), Body(eager->GetChild(i))) << c.cte << " part " << i;
            EXPECT_GT(Body(lazy->GetChild(2)).size(), 100000u);
            EXPECT_EQ(Lib::Save(lazy.get()), Lib::Save(eager.get())) << c.cte;
            // Written to, a body read from the file becomes a copy of its own.
            ComPtr<IStream> body;
            ASSERT_EQ(lazy->GetChild(0)->GetBodyStream(body.Receive()), S_OK);
            LARGE_INTEGER zero;
            zero.QuadPart = 0;
            ASSERT_EQ(body->Seek(zero, STREAM_SEEK_END, nullptr), S_OK);
            ASSERT_EQ(body->Write("!", 1, nullptr), S_OK);
            EXPECT_EQ(Body(lazy->GetChild(0)), Body(eager->GetChild(0)) + "!");
        }
    }
}

// A large body read from the file is searched for its boundary line by line
// starts only: every kind of line end before it (CR, LF, CR LF, and empty
// lines of each), lines that begin with "-" but are no boundary, and all of
// these split at every offset across the reader's block boundary must end
// the body and find the parts exactly where decoding while parsing does.
TEST(Parse, LargeBodyFindsItsBoundaryAfterEveryLineEndAtEveryBlockOffset)
{
    const size_t block = 0x10000;
    const char *ends[] = {"\r\n", "\n", "\r", "\n\r", "\r\r\n", "\n\n", "\r\n\r\n"};
    const char *decoys[] = {"", "-\r\n", "--\n", "--x\r\n", "--bb\r", "--b-\r\n", "x--b\r\n", "---b\n"};
    for (const char *end : ends) {
        for (const char *decoy : decoys) {
            for (int shift = -4; shift <= 4; ++shift) {
                std::string head = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                                   "--b\r\nContent-Type: text/plain\r\n\r\n";
                std::string line = "text line - with a dash -- inside\r\n";
                std::string body;
                while (head.size() + body.size() + line.size() < 2 * block - 64)
                    body += line;
                // The decoy and the line end before the boundary straddle
                // the second block boundary, moved by `shift`.
                size_t at = 2 * block + shift - std::strlen(decoy) - std::strlen(end) / 2;
                body.append(at - head.size() - body.size(), 'y');
                body += std::string("\n") + decoy + "z" + end;
                std::string mail = head + body + "--b\r\n\r\nsecond\r\n--b--\r\n";
                Lib lib;
                auto eager = lib.Load(mail);
                auto lazy = lib.New();
                CStreamOnFileWithOffset file;
                LoadFromItsFile(lib, mail, file, lazy.get());
                std::string what = testing::PrintToString(end) + " " + testing::PrintToString(decoy) + " " +
                                   std::to_string(shift);
                ASSERT_EQ(lazy->ChildCount(), eager->ChildCount()) << what;
                ASSERT_EQ(eager->ChildCount(), 2u) << what;
                EXPECT_EQ(Body(lazy->GetChild(0)), Body(eager->GetChild(0))) << what;
                EXPECT_EQ(Body(lazy->GetChild(1)), "second") << what;
            }
        }
    }
}

TEST(Parse, BoundaryThatNeverComesGivesTextPlain)
{
    Lib lib;
    auto m = lib.Load("Content-Type: multipart/mixed; boundary=nothere\r\n\r\nline 1\r\n--other\r\nline 3\r\n");
    EXPECT_FALSE(m->IsMultipart());
    EXPECT_EQ(Value(m.get(), "Content-Type"), "text/plain");
    EXPECT_EQ(Body(m.get()), "line 1\r\n--other\r\nline 3\r\n");
}

// A closing line before any separator opens no part: the message must not
// become a multipart without parts, which saving would drop whole.
TEST(Parse, ClosingLineBeforeTheFirstPartIsNoStart)
{
    Lib lib;
    auto text = lib.Load("Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\npre\r\n--b--\r\nafter\r\n");
    EXPECT_FALSE(text->IsMultipart());
    EXPECT_EQ(Body(text.get()), "pre\r\n--b--\r\nafter\r\n");
    EXPECT_NE(Lib::Save(text.get()).find("--b--\r\nafter"), std::string::npos);

    auto parts = lib.Load("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b--\r\n--b\r\n\r\none\r\n--b--\r\n");
    ASSERT_TRUE(parts->IsMultipart());
    ASSERT_EQ(parts->ChildCount(), 1u);
    EXPECT_EQ(Body(parts->GetChild(0)), "one");
}

// Of two boundary or charset parameters the first counts.
TEST(Parse, FirstBoundaryAndCharsetParameterCount)
{
    Lib lib;
    auto m = lib.Load(
        "Content-Type: multipart/mixed; boundary=one; boundary=two\r\n\r\n"
        "--one\r\nContent-Type: text/plain; charset=iso-8859-1; charset=utf-8\r\n\r\nx\r\n--one--\r\n");
    EXPECT_EQ(m->GetBoundary(), "one");
    ASSERT_EQ(m->ChildCount(), 1u);
    EXPECT_STREQ(m->GetChild(0)->GetCharset(), "iso-8859-1");
}

TEST(Parse, TransferEncodingChoice)
{
    struct Case {
        const char *cte;
        const char *body;
        std::string decoded;
    } cases[] = {
        {"  BASE64  ", "SGVsbG8=", "Hello"},
        {"7bit", "a=41", "a=41"},
        {nullptr, "a=41", "a=41"},
        {"Quoted-Printable", "a=41", "aA"},
        {"x-uue", "begin 644 f\r\n$86)C9```\r\n`\r\nend", "abcd"},
        {"binary", "a\nb\rc", "a\nb\rc"},
    };
    for (const auto &c : cases) {
        Lib lib;
        std::string msg = "Content-Type: application/x-test\r\n";
        if (c.cte)
            msg += std::string("Content-Transfer-Encoding: ") + c.cte + "\r\n";
        msg += std::string("\r\n") + c.body;
        auto m = lib.Load(msg);
        EXPECT_EQ(Body(m.get()), c.decoded) << (c.cte ? c.cte : "none");
    }
}

TEST(Parse, InlineUuencodedFileBecomesAttachment)
{
    Lib lib;
    auto m = lib.Load(
        "Subject: uu\r\n\r\n"
        "before\r\n"
        "begin 644 a.txt\r\n"
        "$86)C9```\r\n"
        "`\r\n"
        "end\r\n"
        "after\r\n");
    ASSERT_TRUE(m->IsMultipart());
    ASSERT_EQ(m->ChildCount(), 2u);
    EXPECT_EQ(Body(m->GetChild(0)), "before\r\nafter\r\n");
    CMimeEntity *att = m->GetChild(1);
    EXPECT_STREQ(att->GetContentType(), "application/octet-stream");
    EXPECT_EQ(std::u16string(att->GetFileName()), u"a.txt");
    EXPECT_EQ(Value(att, "Content-Transfer-Encoding"), "uuencode");
    EXPECT_EQ(Body(att), "abcd");
}

// A file whose begin line gives no name is an attachment all the same,
// named by its place among the attachments.
TEST(Parse, InlineUuencodedFileWithoutNameGetsOne)
{
    Lib lib;
    auto m = lib.Load(
        "Subject: uu\r\n\r\n"
        "before\r\n"
        "begin 644 \r\n"
        "$86)C9```\r\n"
        "`\r\n"
        "end\r\n"
        "between\r\n"
        "begin 600   \r\n"
        "#>'EZ\r\n"
        "`\r\n"
        "end\r\n"
        "after\r\n");
    ASSERT_TRUE(m->IsMultipart());
    ASSERT_EQ(m->ChildCount(), 3u);
    EXPECT_EQ(Body(m->GetChild(0)), "before\r\nbetween\r\nafter\r\n");
    struct Case {
        std::u16string name;
        std::string body;
    } cases[] = {{u"attachment1.dat", "abcd"}, {u"attachment2.dat", "xyz"}};
    for (size_t i = 0; i < 2; ++i) {
        CMimeEntity *att = m->GetChild(i + 1);
        EXPECT_STREQ(att->GetContentType(), "application/octet-stream");
        ASSERT_NE(att->GetFileName(), nullptr);
        EXPECT_EQ(std::u16string(att->GetFileName()), cases[i].name);
        EXPECT_EQ(Body(att), cases[i].body);
    }
}

TEST(Parse, TextThatOnlyLooksLikeUuencodeStaysText)
{
    const char *texts[] = {
        "Hi\r\nBegin 100 copies of the report\r\nby Friday please.\r\nThanks",
        "begin 999 name\r\n$86)C9```\r\nend",          // no octal mode
        "begin 644 a.txt\r\n$86)C9```\r\nno end line",   // never closed
        "begin 644 a.txt\r\nM86)C9\r\nend",              // damaged line
    };
    for (const char *t : texts) {
        Lib lib;
        auto m = lib.Load(std::string("Subject: t\r\n\r\n") + t);
        EXPECT_FALSE(m->IsMultipart()) << t;
        EXPECT_EQ(Body(m.get()), t);
    }
}

TEST(Parse, DeepNestingIsCapped)
{
    Lib lib;
    std::string msg;
    const int depth = 500;
    for (int i = 0; i < depth; ++i)
        msg += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) +
               "\r\n";
    msg += "\r\ninnermost\r\n";
    for (int i = depth - 1; i >= 0; --i)
        msg += "--b" + std::to_string(i) + "--\r\n";
    auto m = lib.Load(msg);
    int levels = 0;
    CMimeEntity *e = m.get();
    while (e->IsMultipart() && e->ChildCount() == 1) {
        e = e->GetChild(0);
        ++levels;
    }
    EXPECT_EQ(levels, CMimeEntity::kMaxDepth);
    EXPECT_NE(Body(e).find("innermost"), std::string::npos);
}

TEST(Parse, ThousandsOfPartsNeedNoFilePerPart)
{
    Lib lib;
    std::string msg = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    const int parts = 3000;
    for (int i = 0; i < parts; ++i)
        msg += "--b\r\nContent-Type: application/octet-stream\r\n\r\n" + std::string(2000, 'a' + i % 26) + "\r\n";
    msg += "--b--\r\n";
    auto m = lib.Load(msg);
    ASSERT_EQ(m->ChildCount(), static_cast<size_t>(parts));
    EXPECT_EQ(Body(m->GetChild(parts - 1)), std::string(2000, 'a' + (parts - 1) % 26));
}

TEST(Parse, LargeBodySpillsAndReadsBack)
{
    Lib lib;
    std::string big;
    for (int i = 0; i < 200000; ++i)
        big += "line " + std::to_string(i) + "\r\n";
    auto m = lib.Load("Subject: big\r\n\r\n" + big + "end");
    EXPECT_EQ(Body(m.get()), big + "end");
}
