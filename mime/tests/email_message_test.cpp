// Message objects: building result mail from body files and attachments,
// reading common fields, finding parts.
#include "mime/email_message.h"
#include "mime/tests/mime_test_support.h"
#include "platform/com/comerror.h"
#include "platform/files/fileapi.h"

#include <fstream>

using namespace mimetest;

namespace {

// Writes the bytes in binary mode, so no line ends are translated, and returns the path so a call
// can sit inside an argument; the temporary stream closes at the end of the statement, so the file
// is complete before the path is used.
std::string WriteFile(const std::filesystem::path &p, const std::string &bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
}

// Gives each UTF-16 code unit as two bytes in the chosen order, without a byte order mark; for
// example ü (0x00FC) becomes FC 00 little-endian and 00 FC big-endian.
std::string Utf16(const std::u16string &s, bool bigEndian)
{
    std::string out;
    for (char16_t c : s) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

}  // namespace

TEST(EmailMessage, ComposeSaveAndReadBack)
{
    velt::testing::TempEnv env;
    CEmailMessage msg;
    ASSERT_EQ(msg.Create(), S_OK);
    EXPECT_EQ(std::u16string(msg.GetSubject()), u"");
    ASSERT_EQ(msg.ComposeW(u"Jürgen <j@example.com>", u"fax@example.com", u"Résultat", u"Hallo Welt"), S_OK);
    EXPECT_EQ(std::u16string(msg.GetSubject()), u"Résultat");
    EXPECT_EQ(std::u16string(msg.GetFrom()), u"Jürgen <j@example.com>");
    ComPtr<IStream> out = MemStream();
    ASSERT_EQ(msg.Save(out.Get()), S_OK);
    std::string saved = ReadAll(out.Get());
    // The saved form uses CR LF line ends.
    EXPECT_NE(saved.find("MIME-Version: 1.0\r\n"), std::string::npos);
    EXPECT_NE(saved.find("<j@example.com>"), std::string::npos);
    std::string path = WriteFile(env.root() / "m.eml", saved);
    CEmailMessage back;
    ASSERT_EQ(back.LoadFromFile(path.c_str()), S_OK);
    EXPECT_EQ(std::u16string(back.GetSubject()), u"Résultat");
    EXPECT_EQ(Body(back.GetMimeMessage()), "Hallo Welt");
    // Composing and saving is expected to leave a temp folder under the environment's program
    // folder.
    EXPECT_TRUE(std::filesystem::is_directory(env.program() / "temp"));
}

TEST(EmailMessageEx, BodyFileAndAttachments)
{
    velt::testing::TempEnv env;
    struct Case {
        // A little-endian file with its mark, a big-endian file with its mark, and a little-endian
        // file without one: each must give the same UTF-8 body, so a file without a mark is read
        // as little-endian.
        std::string bytes;
    } bodies[] = {
        {"\xFF\xFE" + Utf16(u"Grüße", false)},
        {"\xFE\xFF" + Utf16(u"Grüße", true)},
        {Utf16(u"Grüße", false)},
    };
    for (const auto &b : bodies) {
        std::string body = WriteFile(env.root() / "body.txt", b.bytes);
        std::vector<std::string> files = {WriteFile(env.root() / "scan.TIFF", "II*\0tiff"),
                                          WriteFile(env.root() / "page.jpg", "\xFF\xD8jpg")};
        CEmailMessageEx msg;
        ASSERT_EQ(msg.Create(), S_OK);
        msg.SetBody("text/plain; charset=utf-8", body.c_str(), &files);
        CMimeMessage *m = msg.GetMimeMessage();
        ASSERT_TRUE(m->IsMultipart());
        ASSERT_EQ(m->ChildCount(), 3u);
        // ü is C3 BC and ß is C3 9F in UTF-8; the e stands in its own literal because "\x9Fe"
        // would read e as a further hex digit.
        EXPECT_EQ(Body(m->GetChild(0)), "Gr\xC3\xBC\xC3\x9F" "e");
        EXPECT_EQ(m->GetChild(0)->FindHeader("Content-Transfer-Encoding")->GetValueA(), "quoted-printable");
        // The type follows the extension without regard to case, and the file name keeps its case.
        EXPECT_STREQ(m->GetChild(1)->GetContentType(), "image/tiff");
        EXPECT_EQ(m->GetChild(1)->FindHeader("Content-Transfer-Encoding")->GetValueA(), "base64");
        EXPECT_EQ(std::u16string(m->GetChild(1)->GetFileName()), u"scan.TIFF");
        // .jpg has no entry in the extension table, so it falls back to application/octet-stream.
        EXPECT_STREQ(m->GetChild(2)->GetContentType(), "application/octet-stream");
        EXPECT_EQ(Body(m->GetChild(2)), "\xFF\xD8jpg");
    }
    CEmailMessageEx single;
    ASSERT_EQ(single.Create(), S_OK);
    std::vector<std::string> none;
    // With an empty attachment list the message stays single-part and carries the content type
    // passed in.
    single.SetBody("text/html", WriteFile(env.root() / "b.txt", Utf16(u"<p>x</p>", false)).c_str(), &none);
    EXPECT_FALSE(single.GetMimeMessage()->IsMultipart());
    EXPECT_STREQ(single.GetMimeMessage()->GetContentType(), "text/html");
    CEmailMessageEx missing;
    ASSERT_EQ(missing.Create(), S_OK);
    // A body file that cannot be opened throws ComError; SetBody returns no status.
    EXPECT_THROW(missing.SetBody("text/plain", "/no/such/body", nullptr), ComError);
}

// A body that is set replaces the one before, also a longer one.
TEST(EmailMessage, SettingTheBodyAgainReplacesIt)
{
    velt::testing::TempEnv env;
    CEmailMessage msg;
    ASSERT_EQ(msg.Create(), S_OK);
    // The longer body is set first, so a short body that overwrote it in place would show a
    // leftover tail.
    ASSERT_EQ(msg.SetBodyA("a longer first body"), S_OK);
    ASSERT_EQ(msg.SetBodyW(u"short"), S_OK);
    EXPECT_EQ(Body(msg.GetMimeMessage()), "short");
    // A null text reports E_OUTOFMEMORY and keeps the body that was there.
    EXPECT_EQ(msg.SetBodyW(nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(Body(msg.GetMimeMessage()), "short");
}

// LoadFromFile takes the file for reading and writing, shared for reading:
// a file that another opener is writing is "in use" and left alone.
TEST(EmailMessage, LoadFromFileLeavesAFileInUse)
{
    velt::testing::TempEnv env;
    std::string path = WriteFile(env.root() / "in.eml", "Subject: s\r\n\r\nbody\r\n");
    // The writer shares only reading, so a second opener that asks for write access is refused.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    CEmailMessage msg;
    EXPECT_EQ(msg.LoadFromFile(path.c_str()), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    CloseHandle(writer);
    ASSERT_EQ(msg.LoadFromFile(path.c_str()), S_OK);
    EXPECT_EQ(std::u16string(msg.GetSubject()), u"s");
    EXPECT_EQ(msg.LoadFromFile((env.root() / "missing.eml").string().c_str()),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// An object on the caller's handle loads too, rather than reporting a load
// that did not happen.
TEST(EmailMessage, LoadFromFileOnTheCallersHandle)
{
    Lib lib;
    std::string path = WriteFile(lib.env().root() / "in.eml", "Subject: on the caller's handle\r\n\r\nb\r\n");
    // The object is built on the caller's utilities and gets no Create call before loading.
    CEmailMessage msg(lib.utils());
    ASSERT_EQ(msg.LoadFromFile(path.c_str()), S_OK);
    ASSERT_NE(msg.GetMimeMessage(), nullptr);
    EXPECT_EQ(std::u16string(msg.GetSubject()), u"on the caller's handle");
}

// Body files are converted block by block: characters that straddle a
// block boundary (a surrogate pair, an odd byte count) come through whole.
TEST(EmailMessageEx, LargeBodyFileConvertsAcrossBlocks)
{
    velt::testing::TempEnv env;
    std::u16string text;
    // Every seventh character (i = 0, 7, …) is a surrogate pair and the rest are single units:
    // 5715 pairs and 34285 singles make 45715 units, or 91430 bytes after the mark. The pairs fall
    // at shifting offsets, so some straddle any block size.
    for (int i = 0; i < 40000; ++i)
        text += (i % 7 == 0) ? std::u16string(u"\U0001F600") : std::u16string(u"\u00e9");
    std::string body = WriteFile(env.root() / "body.txt", "\xFF\xFE" + Utf16(text, false));
    CEmailMessageEx msg;
    ASSERT_EQ(msg.Create(), S_OK);
    msg.SetBody("text/plain; charset=utf-8", body.c_str(), nullptr);
    EXPECT_EQ(Body(msg.GetMimeMessage()), CUtils::U2A(text));
}

TEST(MimeTypes, ByExtension)
{
    // Only the text after the last dot counts, matched without regard to case.
    EXPECT_STREQ(GetMimeTypeFromExtension("a/b.TIFF"), "image/tiff");
    EXPECT_STREQ(GetMimeTypeFromExtension("x.tif"), "application/octet-stream");
    EXPECT_STREQ(GetMimeTypeFromExtension("x.jpg"), "application/octet-stream");
    EXPECT_STREQ(GetMimeTypeFromExtension("page.Htm"), "text/html");
    // A name without a dot is taken whole as the extension.
    EXPECT_STREQ(GetMimeTypeFromExtension("png"), "image/png");
}

TEST(MimePartWalker, FindsBodiesAndAttachments)
{
    Lib lib;
    auto m = lib.Load(
        "Content-Type: multipart/mixed; boundary=o\r\n\r\n"
        "--o\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n"
        "--i\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
        "--i\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--i--\r\n"
        "--o\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\nA\r\n"
        "--o\r\nContent-Disposition: attachment; filename=b.txt\r\n\r\nB\r\n--o--\r\n");
    // FindPart searches nested multiparts and matches the type without regard to case, as the
    // upper-case lookup below shows.
    CMimePartWalker w(m.get());
    EXPECT_EQ(Body(w.FindPart("text/html")), "<p>html</p>");
    EXPECT_EQ(Body(w.FindPart("TEXT/PLAIN")), "plain");
    auto att = w.GetAttachments();
    // The PDF counts through its name parameter, and the part without Content-Type counts through
    // its attachment disposition; they come in message order.
    ASSERT_EQ(att.size(), 2u);
    EXPECT_EQ(std::u16string(att[1]->GetFileName()), u"b.txt");
    // Leaves are plain, html, the PDF and b.txt; the multiparts themselves are not counted.
    EXPECT_EQ(w.GetLeafParts().size(), 4u);
    auto single = lib.Load("Content-Type: text/plain\r\n\r\nx");
    EXPECT_EQ(CMimePartWalker(single.get()).FindPart("text/html"), nullptr);
}
