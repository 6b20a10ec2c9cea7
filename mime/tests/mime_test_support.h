// Helpers of the MIME tests: a library handle on a private folder, messages
// loaded from and saved to memory, bodies read back.
#pragma once

#include "mime/body_stream.h"
#include "mime/mime_entity.h"
#include "mime/utils.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mimetest {

// MemStream - an IStream in memory (a body stream of its own store).
inline ComPtr<IStream> MemStream(const std::string &content = {})
{
    static auto store = std::make_shared<CBodyStore>(std::string("/tmp"));
    ComPtr<IStream> s;
    s.Attach(CBodyStore::CreateBody(store));
    ULONG done = 0;
    if (!content.empty())
        s->Write(content.data(), static_cast<ULONG>(content.size()), &done);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return s;
}

inline std::string ReadAll(IStream *s)
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::string out;
    char buf[65536];
    for (;;) {
        ULONG got = 0;
        s->Read(buf, sizeof(buf), &got);
        if (got == 0)
            return out;
        out.append(buf, got);
    }
}

// Body - the decoded body of an entity.
inline std::string Body(CMimeEntity *e)
{
    ComPtr<IStream> s;
    if (e->GetBodyStream(s.Receive()) != S_OK)
        return "<no body>";
    return ReadAll(s.Get());
}

struct MessageDeleter {
    void operator()(CMimeMessage *m) const { DeleteMimeMessage(m); }
};
using MessagePtr = std::unique_ptr<CMimeMessage, MessageDeleter>;

// Lib - a library handle on the test's own temporary folder.
class Lib {
public:
    Lib()
    {
        std::u16string folder = CUtils::A2U((env_.program() / "temp").string());
        EXPECT_EQ(InitMimeLib(folder.c_str(), &utils_), S_OK);
    }
    ~Lib() { UninitMimeLib(utils_); }
    CUtils *utils() const { return utils_; }
    const velt::testing::TempEnv &env() const { return env_; }

    MessagePtr New() const
    {
        CMimeMessage *m = nullptr;
        EXPECT_EQ(CreateMimeMessage(&m, utils_), S_OK);
        return MessagePtr(m);
    }
    MessagePtr Load(const std::string &bytes, HRESULT expect = S_OK) const
    {
        MessagePtr m = New();
        ComPtr<IStream> s = MemStream(bytes);
        EXPECT_EQ(m->LoadFromStream(s.Get()), expect);
        return m;
    }
    static std::string Save(CMimeMessage *m, bool dotStuffing = false)
    {
        ComPtr<IStream> s = MemStream();
        EXPECT_EQ(m->SaveToStream(s.Get(), dotStuffing), S_OK);
        return ReadAll(s.Get());
    }

private:
    velt::testing::TempEnv env_;
    CUtils *utils_ = nullptr;
};

// Lf / Cr - the same text with other line ends.
inline std::string WithLineEnds(std::string crlf, const std::string &end)
{
    std::string out;
    for (size_t i = 0; i < crlf.size(); ++i) {
        if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') {
            out += end;
            ++i;
        } else {
            out.push_back(crlf[i]);
        }
    }
    return out;
}

}  // namespace mimetest
