// Build, save, load and compare text in every charset family mail uses:
// encoded words in the subject and bodies in both text encodings.
#include "mime/tests/mime_test_support.h"

using namespace mimetest;

// Crosses 14 charsets with three transfer encodings, 42 passes in all, each building, saving and
// reloading a fresh message.
TEST(CharsetRoundTrip, EveryFamily)
{
    struct Family {
        const char *charset;
        std::u16string text;
    } families[] = {
        {"iso-8859-1", u"café déjà vu"},        {"iso-8859-2", u"Zażółć gęślą jaźń"},
        {"iso-8859-15", u"prix 10 €"},          {"windows-1251", u"Съешь же ещё"},
        {"windows-1252", u"smart “quotes” — ok"}, {"koi8-r", u"Съешь же ещё этих"},
        {"shift_jis", u"日本語のテキスト"},     {"iso-2022-jp", u"日本語のテキストです"},
        {"euc-jp", u"日本語"},                  {"gb2312", u"中文文本"},
        {"big5", u"繁體中文"},                  {"euc-kr", u"한국어 텍스트"},
        {"utf-7", u"Hi Mom -☺-!"},              {"utf-8", u"mixed ünïcödé 𝄞 text"},
    };
    for (const auto &f : families) {
        for (const char *cte : {"base64", "quoted-printable", "8bit"}) {
            Lib lib;
            auto m = lib.New();
            m->SetMimeVersion(TRUE);
            // One conversion feeds both the subject's encoded word and the body, so both checks
            // expect the same text.
            std::string bytes = CUtils::U2ACharset(f.text, f.charset);
            // The encoded word is built by hand as "=?charset?B?base64?=", so after loading, the
            // Subject value should decode back to the original text.
            m->SetHeaderA("Subject", std::string("=?") + f.charset + "?B?" + CUtils::Base64Encode(bytes) + "?=");
            m->SetHeaderA("Content-Type", std::string("text/plain; charset=\"") + f.charset + "\"");
            m->SetHeaderA("Content-Transfer-Encoding", cte);
            ComPtr<IStream> body;
            ASSERT_EQ(m->GetBodyStream(body.Receive()), S_OK);
            ULONG done = 0;
            // The body gets the raw charset bytes, under the Content-Transfer-Encoding header set
            // above.
            body->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &done);
            auto back = lib.Load(Lib::Save(m.get()));
            // Stops this pass before A2UCharset would be handed a null charset.
            ASSERT_NE(back->GetCharset(), nullptr);
            // The body is decoded with the charset the reloaded message reports, not the one it
            // was built with.
            EXPECT_EQ(CUtils::A2UCharset(Body(back.get()), back->GetCharset()), f.text) << f.charset << " " << cte;
            EXPECT_EQ(std::u16string(back->FindHeader("Subject")->GetValueW()), f.text) << f.charset;
        }
    }
}
