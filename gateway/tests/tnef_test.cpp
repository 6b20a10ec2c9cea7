// Tests of the TNEF reader, the RTF decompression and the TNEF-to-MIME
// converter, on fixtures made by the tests' own TNEF writer: a round trip
// of every part, the part detection, and cut or hostile TNEF refused
// without harm.
#include "gateway/rtf_decompress.h"
#include "gateway/tnef2mime.h"
#include "gateway/tnef_reader.h"
#include "gateway/tests/tnef_writer.h"

#include "mime/email_message.h"
#include "mime/tests/mime_test_support.h"
#include "mime/utils.h"
#include "platform/testing/temp_env.h"
#include "platform/unicode/utf8.h"

#include <gtest/gtest.h>

namespace {

using namespace tneftest;

// Builds one TNEF stream that exercises every part the reader and converter handle: a UTF-16 body,
// an HTML body in code page 1252, compressed RTF, a subject, and two attachments, one from plain
// attributes and one from a MAPI property list.
std::string SampleTnef()
{
    Props message;
    // The internet code page property (1252) is what lets the HTML bytes, where "\xE9" is é, come
    // back as UTF-8; the named long sits between ordinary properties so the reader must skip its
    // GUID and name to stay aligned.
    message.Variable(kMapiTypeUnicode, kMapiPropBody, Utf16Le(u"Hello J\u00F6rg"))
        .Long(kMapiPropInternetCpid, 1252)
        .NamedLong(0x8001, 7)
        .Variable(kMapiTypeBinary, kMapiPropBodyHtml, "<p>caf\xE9</p>")
        .Variable(kMapiTypeBinary, kMapiPropRtfCompressed, CompressRtfLiterals("{\\rtf1 Hi}"));
    Props second;
    // The mime tag carries a trailing NUL that the reader must strip, and the content id carries a
    // CRLF and a header line, which the converter must not turn into a header.
    second.Variable(kMapiTypeUnicode, kMapiPropAttachLongFileName, Utf16Le(u"Quarterly report.pdf"))
        .Variable(kMapiTypeBinary, kMapiPropAttachDataBin, std::string("%PDF\0\x01\x02", 7))
        .Variable(kMapiTypeString8, kMapiPropAttachMimeTag, std::string("application/pdf\0", 16))
        .Variable(kMapiTypeString8, kMapiPropAttachContentId, std::string("id1\r\nBcc: x@y\0", 14));
    TnefWriter w;
    // The subject also ends in a NUL, which the read subject must not keep.
    w.Attribute(1, kTnefAttOemCodepage, std::string("\xE4\x04\0\0", 4))
        .Attribute(1, kTnefAttSubject, std::string("Subj\0", 5))
        .Attribute(1, kTnefAttMapiProps, message.Bytes())
        .Attribute(2, kTnefAttAttachRendData, std::string(14, '\0'))
        .Attribute(2, kTnefAttAttachTitle, std::string("notes.txt\0", 10))
        .Attribute(2, kTnefAttAttachData, "plain notes")
        .Attribute(2, kTnefAttAttachRendData, std::string(14, '\0'))
        .Attribute(2, kTnefAttAttachment, second.Bytes());
    return w.Bytes();
}

TEST(TnefReader, ReadsWhatTheWriterWrote)
{
    TnefMessage m;
    ASSERT_TRUE(ReadTnef(SampleTnef(), m));
    EXPECT_EQ(m.subject, "Subj");
    EXPECT_EQ(m.body, "Hello J\xC3\xB6rg");
    EXPECT_EQ(m.html, "<p>caf\xC3\xA9</p>");
    ASSERT_EQ(m.attachments.size(), 2u);
    EXPECT_EQ(m.attachments[0].fileName, "notes.txt");
    EXPECT_EQ(m.attachments[0].data, "plain notes");
    EXPECT_EQ(m.attachments[1].fileName, "Quarterly report.pdf");
    EXPECT_EQ(m.attachments[1].data, std::string("%PDF\0\x01\x02", 7));
    EXPECT_EQ(m.attachments[1].mimeType, "application/pdf");
    std::string rtf;
    // The RTF is kept compressed in the message and only decompressed on request.
    ASSERT_TRUE(DecompressRtf(m.rtfCompressed, rtf));
    EXPECT_EQ(rtf, "{\\rtf1 Hi}");
}

// Every cut of a valid TNEF, and values that lie about their sizes, are
// read without reading past the input (the sanitizer build checks that).
TEST(TnefReader, CutAndLyingInputIsRefused)
{
    std::string tnef = SampleTnef();
    // Only prefixes shorter than six bytes, the signature and key the writer puts first, must
    // fail; longer cuts may be accepted or refused, and only reading past the input (caught by the
    // sanitizer build) counts as a failure.
    for (size_t n = 0; n < tnef.size(); ++n) {
        TnefMessage m;
        std::string cut = tnef.substr(0, n);
        bool ok = ReadTnef(cut, m);
        if (n < 6) {
            EXPECT_FALSE(ok) << n;
        }
    }
    struct Case {
        const char *what;
        std::string bytes;
    };
    std::string hugeCount;
    // A property count far beyond the bytes that follow, with no property behind it.
    Put32(hugeCount, 0x7FFFFFFF);
    std::string hugeValue;
    Put32(hugeValue, 1);
    Put16(hugeValue, kMapiTypeBinary);
    Put16(hugeValue, kMapiPropBody);
    Put32(hugeValue, 1);
    // One binary value whose length field claims almost 4 GB, followed by no data.
    Put32(hugeValue, 0xFFFFFFF0);
    std::string unknownType;
    Put32(unknownType, 1);
    // A property type whose value size the reader cannot know, so it cannot skip to the next
    // property.
    Put16(unknownType, 0x0999);
    Put16(unknownType, 0x1000);
    // The bytes appended to an empty stream form an attribute header whose length field claims
    // about 2 GB.
    const Case cases[] = {
        {"no signature", "hello world"},
        {"attribute longer than the input", TnefWriter().Bytes() + std::string("\x01\x04\x80\x01\x00\xFF\xFF\xFF\x7F", 9)},
        {"property count beyond the bytes", TnefWriter().Attribute(1, kTnefAttMapiProps, hugeCount).Bytes()},
        {"value length beyond the bytes", TnefWriter().Attribute(1, kTnefAttMapiProps, hugeValue).Bytes()},
        {"property type of unknown size", TnefWriter().Attribute(1, kTnefAttMapiProps, unknownType).Bytes()},
    };
    for (const Case &c : cases) {
        TnefMessage m;
        EXPECT_FALSE(ReadTnef(c.bytes, m)) << c.what;
    }
}

TEST(RtfDecompress, StoredCompressedAndBrokenForms)
{
    // A compressed body with a back-reference, as mail clients write it.
    const unsigned char example[] = {0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75,
                                     0xf1, 0xc5, 0xc7, 0xa7, 0x03, 0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67,
                                     0x31, 0x32, 0x35, 0x42, 0x32, 0x0a, 0xf3, 0x20, 0x68, 0x65, 0x6c, 0x09,
                                     0x00, 0x20, 0x62, 0x77, 0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f,
                                     0xa0};
    std::string out;
    // The example holds a back-reference, which the literal-only fixtures from CompressRtfLiterals
    // never produce.
    ASSERT_TRUE(DecompressRtf(std::string(reinterpret_cast<const char *>(example), sizeof example), out));
    EXPECT_EQ(out, "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n");

    struct Case {
        const char *what;
        std::string stored;
        bool ok;
        std::string rtf;
    };
    std::string literals = CompressRtfLiterals("{\\rtf1 0123456789 abcdef}");
    std::string wrongType = literals;
    // Byte 8 is the first byte of the type field, so the stream no longer names a known form.
    wrongType[8] = 'X';
    std::string bigRaw = literals;
    // Byte 7 is the top byte of the raw size; the expected result is still the real text, so the
    // decompressor must produce what the data holds, not what this size claims.
    bigRaw[7] = '\x7F';   // claims 2 GB of output
    const Case cases[] = {
        {"literals", literals, true, "{\\rtf1 0123456789 abcdef}"},
        {"stored", CompressRtfStored("{\\rtf1 x}"), true, "{\\rtf1 x}"},
        {"cut data", literals.substr(0, literals.size() - 6), false, ""},
        {"header only", literals.substr(0, 16), false, ""},
        {"short header", literals.substr(0, 10), false, ""},
        {"unknown type", wrongType, false, ""},
        {"raw size lies", bigRaw, true, "{\\rtf1 0123456789 abcdef}"},
    };
    for (const Case &c : cases) {
        std::string rtf;
        // On refusal only the result is checked, not what was left in rtf.
        EXPECT_EQ(DecompressRtf(c.stored, rtf), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(rtf, c.rtf) << c.what;
        }
    }
}

class Tnef2MimeTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    CUtils *mime = nullptr;
    // The MIME library writes its scratch files to the temp folder of the test's own program
    // folder and is released in TearDown.
    void SetUp() override { ASSERT_EQ(InitMimeLibA((env.program() / "temp").c_str(), &mime), S_OK); }
    void TearDown() override { UninitMimeLib(mime); }

    // Convert - run the converter over a mail text; the output text.
    HRESULT Convert(const std::string &mail, std::string &output)
    {
        ComPtr<IStream> in = mimetest::MemStream(mail), out = mimetest::MemStream();
        // Both streams are in memory, and the output is read back even when the converter fails,
        // so a test can look at what was written.
        HRESULT hr = CTnef2Mime(mime).Convert(in.Get(), out.Get());
        output = mimetest::ReadAll(out.Get());
        return hr;
    }
    // Load - a message parsed from text.
    mimetest::MessagePtr Load(const std::string &text)
    {
        CMimeMessage *m = nullptr;
        // EXPECT rather than ASSERT because the helper returns a value; a failed parse still hands
        // the message back.
        EXPECT_EQ(CreateMimeMessage(&m, mime), S_OK);
        mimetest::MessagePtr message(m);
        ComPtr<IStream> in = mimetest::MemStream(text);
        EXPECT_EQ(m->LoadFromStream(in.Get()), S_OK);
        return message;
    }
};

// The mail headers include x-receiver and Subject so the tests can check they survive conversion.
std::string TnefMail(const std::string &tnef, bool withText, const char *type = "application/ms-tnef",
                     const char *name = "winmail.dat")
{
    std::string head = "From: Ann <ann@example.com>\r\nx-receiver: <1@fax.quorvel>\r\nSubject: Orig\r\n"
                       "MIME-Version: 1.0\r\n";
    std::string part = std::string("Content-Type: ") + type + "\r\nContent-Transfer-Encoding: base64\r\n" +
                       "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" +
                       CUtils::Base64Encode(tnef) + "\r\n";
    // Without text, the TNEF part's headers follow the mail's own headers, so the TNEF is the root
    // body.
    if (!withText)
        return head + part;
    // With text, a plain text part "outer text" comes before the TNEF part inside multipart/mixed.
    return head + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                  "outer text\r\n--b\r\n" + part + "--b--\r\n";
}

using mimetest::Body;

TEST_F(Tnef2MimeTest, RoundTripThroughTheWriter)
{
    std::string output;
    ASSERT_EQ(Convert(TnefMail(SampleTnef(), true), output), S_OK);
    mimetest::MessagePtr message = Load(output);
    CMimeMessage *m = message.get();
    EXPECT_EQ(m->FindHeader("x-receiver")->GetValueA(), "<1@fax.quorvel>");
    EXPECT_EQ(m->FindHeader("Subject")->GetValueA(), "Orig");
    std::vector<CMimeEntity *> leaves = CMimePartWalker(m).GetLeafParts();
    std::vector<std::string> seen;
    for (CMimeEntity *p : leaves) {
        const WCHAR *name = p->GetFileName();
        seen.push_back(std::string(p->GetContentType()) + "|" + (name ? velt::charset::Utf16ToUtf8(name) : "") + "|" +
                       Body(p));
        EXPECT_STRNE(p->GetContentType(), "application/ms-tnef");
    }
    // The outer text is missing because the TNEF has its own body; the first attachment has no
    // mime tag, so it becomes octet-stream, and the RTF comes last as body.rtf.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "text/plain||Hello J\xC3\xB6rg",
                        "text/html||<p>caf\xC3\xA9</p>",
                        "application/octet-stream|notes.txt|plain notes",
                        "application/pdf|Quarterly report.pdf|" + std::string("%PDF\0\x01\x02", 7),
                        "application/rtf|body.rtf|{\\rtf1 Hi}",
                    }));
    // Guards the index 3 used below, which is the PDF attachment that carried the content id.
    ASSERT_GE(leaves.size(), 4u);
    // A content id with a line break does not become a header of its own.
    EXPECT_EQ(m->FindHeader("Bcc"), nullptr);
    EXPECT_EQ(leaves[3]->FindHeader("Bcc"), nullptr);
    // The body came from UTF-16, so the text part is labelled UTF-8.
    EXPECT_EQ(leaves[0]->GetCharset(), std::string("utf-8"));
}

TEST_F(Tnef2MimeTest, WhereTheTnefIsAndWhatIsRefused)
{
    Props empty;
    // A property list with no properties, so the TNEF gives no body and the outer text must be
    // kept.
    std::string noBody = TnefWriter().Attribute(1, kTnefAttMapiProps, empty.Bytes()).Bytes();
    struct Case {
        const char *what;
        std::string mail;
        HRESULT hr;
        const char *text;   // expected text part, null: not checked
    };
    // An octet-stream part counts as TNEF only when named winmail.dat, in any letter case; any
    // other name, or bytes without the TNEF signature, gives ERROR_INVALID_DATA.
    const Case cases[] = {
        {"root TNEF part", TnefMail(SampleTnef(), false), S_OK, "Hello J\xC3\xB6rg"},
        {"winmail.dat as octet-stream", TnefMail(SampleTnef(), false, "application/octet-stream", "WINMAIL.DAT"), S_OK,
         "Hello J\xC3\xB6rg"},
        {"text beside TNEF without a body", TnefMail(noBody, true), S_OK, "outer text"},
        {"other octet-stream", TnefMail(SampleTnef(), false, "application/octet-stream", "data.bin"),
         HRESULT_FROM_WIN32(ERROR_INVALID_DATA), nullptr},
        {"not TNEF inside", TnefMail("garbage bytes", false), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), nullptr},
        {"cut TNEF", TnefMail(SampleTnef().substr(0, 100), false), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), nullptr},
    };
    for (const Case &c : cases) {
        std::string output;
        EXPECT_EQ(Convert(c.mail, output), c.hr) << c.what;
        if (c.text) {
            // The text part must be marked UTF-8 in the raw output, whether it came from the TNEF
            // or from the outer text.
            EXPECT_NE(output.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << c.what;
            mimetest::MessagePtr m = Load(output);
            EXPECT_EQ(Body(CMimePartWalker(m.get()).FindPart("text/plain")), c.text) << c.what;
        }
    }
}

}  // namespace
