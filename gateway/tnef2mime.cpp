// tnef2mime.cpp - TNEF mail rewritten as MIME with UTF-8 text parts.
#include "gateway/tnef2mime.h"

#include "gateway/rtf_decompress.h"
#include "gateway/tnef_reader.h"
#include "mime/email_message.h"
#include "platform/unicode/utf8.h"
#include "service/service_log.h"

#include <memory>
#include <string>

namespace {

using mimetext::IEquals;
using mimetext::IStartsWith;
using mimetext::Trim;

// The deleter lets every early return free the message through DeleteMimeMessage.
struct MessageFree {
    void operator()(CMimeMessage *m) const { DeleteMimeMessage(m); }
};
using MessagePtr = std::unique_ptr<CMimeMessage, MessageFree>;

// Appends to `out` without clearing it, reading 64 KiB blocks. The limit counts bytes already in
// `out`: with a limit of 100 and 90 bytes held, a 20-byte block fails and leaves the 90.
HRESULT ReadBody(CMimeEntity *part, std::string &out, size_t limit)
{
    ComPtr<IStream> body;
    HRESULT hr = part->GetBodyStream(body.Receive());
    // A success code other than S_OK is treated as failure, so a missing body stream is never
    // used.
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    char block[65536];
    for (;;) {
        ULONG done = 0;
        hr = body->Read(block, sizeof block, &done);
        if (FAILED(hr))
            return hr;
        if (done == 0)
            return S_OK;
        if (out.size() + done > limit)
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        out.append(block, done);
    }
}

HRESULT WriteBody(CMimeEntity *part, std::string_view bytes)
{
    ComPtr<IStream> body;
    HRESULT hr = part->GetBodyStream(body.Receive());
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    ULONG done = 0;
    // One Write call for the whole body; the byte count is cast to ULONG.
    return body->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &done);
}

// AddPart - a new part of the root with its type, encoding and content; a
// file name makes it an attachment.
HRESULT AddPart(CMimeEntity *root, const std::string &type, const char *encoding, std::string_view bytes,
                const std::u16string *fileName = nullptr, const std::string &contentId = {})
{
    CMimeEntity *part = root->AddChild(type.c_str());
    if (!part)
        return E_FAIL;
    part->SetHeaderA("Content-Transfer-Encoding", encoding);
    if (fileName)
        part->SetFileName(fileName->c_str(), FALSE);
    // A non-empty Content-ID is wrapped in angle brackets; an empty one adds no header.
    if (!contentId.empty())
        part->SetHeaderA("Content-ID", "<" + contentId + ">");
    return WriteBody(part, bytes);
}

// SafeType - a media type from TNEF when it looks like one, else the
// type of the file's extension.
std::string SafeType(const std::string &type, const std::string &fileName)
{
    // Accepted only if non-empty, under 128 bytes and containing a slash, with every byte
    // printable ASCII other than space, ';' and '"'. So "text/plain; charset=x" fails and the
    // extension decides the type.
    bool ok = !type.empty() && type.size() < 128 && type.find('/') != std::string::npos;
    for (char c : type)
        ok = ok && c > ' ' && c < 127 && c != ';' && c != '"';
    return ok ? type : GetMimeTypeFromExtension(fileName.c_str());
}

// HeaderSafe - text from TNEF made fit for a header value: control
// characters (line breaks above all) become `replacement`, and in a quoted
// or bracketed value also the characters that would end it.
std::string HeaderSafe(std::string_view text, char replacement, bool quoted = true)
{
    // The text is capped at 1024 bytes before characters are replaced.
    std::string out(text.substr(0, 1024));
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
            (quoted && (c == '"' || c == '\\' || c == '<' || c == '>')))
            c = replacement;
    return out;
}

}  // namespace

CMimeEntity *FindTnefPart(CMimeEntity *root)
{
    // There are two passes, so a part typed application/ms-tnef wins over an earlier winmail.dat.
    std::vector<CMimeEntity *> leaves = CMimePartWalker(root).GetLeafParts();
    for (CMimeEntity *part : leaves)
        if (IEquals(Trim(part->GetContentType()), "application/ms-tnef"))
            return part;
    for (CMimeEntity *part : leaves) {
        const WCHAR *name = part->GetFileName();
        // The fallback needs both the octet-stream type and the file name winmail.dat, in any
        // letter case.
        if (IEquals(Trim(part->GetContentType()), "application/octet-stream") && name &&
            IEquals(velt::charset::Utf16ToUtf8(name), "winmail.dat"))
            return part;
    }
    return nullptr;
}

/*
 * Convert - read the mail, decode its TNEF, build the new message beside
 * it and save that: the source message is never changed.
 */
HRESULT CTnef2Mime::Convert(IStream *in, IStream *out)
{
    if (!in || !out)
        return E_POINTER;
    try {
        CMimeMessage *raw = nullptr;
        HRESULT hr = CreateMimeMessage(&raw, m_mimeLibrary);
        if (FAILED(hr))
            return hr;
        MessagePtr source(raw);
        if (FAILED(hr = source->LoadFromStream(in)))
            return hr;
        CMimeEntity *tnefPart = FindTnefPart(source.get());
        if (!tnefPart)
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        std::string tnefBytes;
        // kTnefMaxInput caps how much of the TNEF part is read.
        if (FAILED(hr = ReadBody(tnefPart, tnefBytes, kTnefMaxInput)))
            return hr;
        TnefMessage tnef;
        if (!ReadTnef(tnefBytes, tnef)) {
            ServiceLogError("Tnef2Mime: the TNEF part cannot be read (%zu bytes)", tnefBytes.size());
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        }

        // A text part that came beside the TNEF part stands for the body
        // when the TNEF holds none.
        std::string text = tnef.body;
        if (text.empty())
            if (CMimeEntity *plain = CMimePartWalker(source.get()).FindPart("text/plain"); plain && plain != tnefPart) {
                std::string bytes;
                if (SUCCEEDED(ReadBody(plain, bytes, kTnefMaxInput))) {
                    const char *cs = plain->GetCharset();
                    text = velt::charset::Utf16ToUtf8(CUtils::A2UCharset(bytes, cs ? cs : "us-ascii"));
                }
            }

        // `raw` is reset before reuse; the source message stays owned by `source`.
        raw = nullptr;
        if (FAILED(hr = CreateMimeMessage(&raw, m_mimeLibrary)))
            return hr;
        MessagePtr result(raw);
        // Content headers and MIME-Version are left out because the new message sets its own
        // structure below.
        for (size_t i = 0; i < source->HeaderCount(); ++i) {
            CHeaderField *f = source->HeaderAt(i);
            if (!IStartsWith(f->GetName(), "Content-") && !IEquals(f->GetName(), "MIME-Version"))
                result->AddHeaderA(f->GetName(), f->GetValueA());
        }
        // The TNEF subject is used only when the mail has none; its control characters become
        // spaces.
        if (!source->FindHeader("Subject") && !tnef.subject.empty())
            result->SetHeaderW("Subject", velt::charset::Utf8ToUtf16(HeaderSafe(tnef.subject, ' ', false)));
        result->SetMimeVersion(TRUE);
        result->SetHeaderA("Content-Type", "multipart/mixed; boundary=\"" + CUtils::NewBoundary() + "\"");

        // The text part is always added, even with an empty body.
        if (FAILED(hr = AddPart(result.get(), "text/plain; charset=utf-8", "quoted-printable", text)))
            return hr;
        if (!tnef.html.empty() &&
            FAILED(hr = AddPart(result.get(), "text/html; charset=utf-8", "quoted-printable", tnef.html)))
            return hr;
        for (const TnefAttachment &a : tnef.attachments) {
            // Quote, backslash, bracket and control characters in the name become '_'.
            std::string fileName = HeaderSafe(a.fileName.empty() ? "attachment.dat" : a.fileName, '_');
            std::u16string name = velt::charset::Utf8ToUtf16(fileName);
            std::string contentId = HeaderSafe(a.contentId, '_');
            if (FAILED(hr = AddPart(result.get(), SafeType(a.mimeType, fileName), "base64", a.data, &name,
                                    contentId)))
                return hr;
        }
        if (!tnef.rtfCompressed.empty()) {
            std::string rtf;
            // The RTF part is added when decompression succeeds or yields any output at all.
            if (DecompressRtf(tnef.rtfCompressed, rtf) || !rtf.empty()) {
                std::u16string name = u"body.rtf";
                if (FAILED(hr = AddPart(result.get(), "application/rtf", "base64", rtf, &name)))
                    return hr;
            } else {
                ServiceLogWarning("Tnef2Mime: the RTF body cannot be decompressed; it is left out");
            }
        }
        return result->SaveToStream(out, FALSE);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
