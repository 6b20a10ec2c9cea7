// libFuzzer target of the MIME library: loads arbitrary bytes as a message,
// walks every part (content type, charset, file name, decoded header
// values, decoded body) and saves the message again in both forms.
#include "mime/body_stream.h"
#include "mime/mime_entity.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

CUtils *Library()
{
    static CUtils *utils = [] {
        CUtils *u = nullptr;
        const char *tmp = std::getenv("TMPDIR");
        std::u16string folder = CUtils::A2U(std::string(tmp && *tmp ? tmp : "/tmp") + "/mime-fuzz");
        if (FAILED(InitMimeLib(folder.c_str(), &u)))
            std::abort();
        return u;
    }();
    return utils;
}

ComPtr<IStream> NewStream(const std::shared_ptr<CBodyStore> &store)
{
    ComPtr<IStream> s;
    s.Attach(CBodyStore::CreateBody(store));
    return s;
}

// Walk - read everything a caller may read of the tree, summed into `sink`.
void Walk(CMimeEntity *e, size_t &sink)
{
    sink += std::string(e->GetContentType()).size();
    if (const char *cs = e->GetCharset())
        sink += CUtils::A2UCharset("text", cs).size();
    if (const WCHAR *name = e->GetFileName())
        sink += name[0];
    for (size_t i = 0; i < e->HeaderCount(); ++i)
        sink += e->HeaderAt(i)->GetValueW()[0];
    // The parts of a multipart, or the parsed message of an attached one.
    for (size_t i = 0; i < e->ChildCount(); ++i)
        Walk(e->GetChild(i), sink);
    if (e->IsMultipart())
        return;
    ComPtr<IStream> body;
    if (e->GetBodyStream(body.Receive()) == S_OK) {
        char buf[4096];
        ULONG got = 0;
        while (SUCCEEDED(body->Read(buf, sizeof(buf), &got)) && got > 0)
            sink += static_cast<unsigned char>(buf[0]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CUtils *utils = Library();
    auto store = utils->NewBodyStore();
    ComPtr<IStream> in = NewStream(store);
    ULONG done = 0;
    in->Write(data, static_cast<ULONG>(size), &done);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    in->Seek(zero, STREAM_SEEK_SET, nullptr);

    CMimeMessage *m = nullptr;
    CreateMimeMessage(&m, utils);
    if (SUCCEEDED(m->LoadFromStream(in.Get()))) {
        size_t sum = 0;
        Walk(m, sum);
        // A store the compiler must keep, so the reads are not optimised away.
        volatile size_t sink = sum;
        (void)sink;
        for (BOOL stuffing : {FALSE, TRUE}) {
            ComPtr<IStream> out = NewStream(store);
            m->SaveToStream(out.Get(), stuffing);
        }
        m->SetMimeVersion(!m->GetMimeVersion());
        ComPtr<IStream> out = NewStream(store);
        m->SaveToStream(out.Get(), TRUE);
    }
    DeleteMimeMessage(m);
    return 0;
}
