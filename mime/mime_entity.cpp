// mime_entity.cpp - the entity model and the parser (see mime_entity.h).
#include "mime/mime_entity.h"

#include "mime/body_stream.h"
#include "mime/decoders.h"
#include "mime/exceptions.h"
#include "mime/lazy_writer.h"
#include "mime/stream_reader.h"

#include <new>

using namespace mimetext;
using Encoding = CMimeEntity::TransferEncoding;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool AllBlank(std::string_view s)
{
    for (char c : s)
        if (!IsBlank(c))
            return false;
    return true;
}

// RemoveComments - the value without parenthesised comments; parentheses
// nest, an escaped one does not count, nothing inside quotes counts.
std::string RemoveComments(std::string_view v)
{
    std::string out;
    out.reserve(v.size());
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '\\' && i + 1 < v.size()) {
            if (depth == 0) {
                out.push_back(c);
                out.push_back(v[i + 1]);
            }
            ++i;
            continue;
        }
        if (depth == 0 && c == '"')
            quoted = !quoted;
        if (!quoted && c == '(') {
            ++depth;
            continue;
        }
        if (!quoted && c == ')' && depth > 0) {
            --depth;
            continue;
        }
        if (depth == 0)
            out.push_back(c);
    }
    return out;
}

// UUBegin - whether a line opens an inline uuencoded file: "begin", a
// blank, an octal mode of 3 or 4 digits, a blank and a name. *name gets
// the name.
bool UUBegin(std::string_view line, std::string_view *name)
{
    if (line.size() < 10 || !IStartsWith(line, "begin "))
        return false;
    size_t i = 6;
    size_t digits = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '7') {
        ++i;
        ++digits;
    }
    if (digits < 3 || digits > 4 || i >= line.size() || line[i] != ' ')
        return false;
    std::string_view rest = Trim(line.substr(i + 1));
    if (rest.empty())
        return false;
    *name = rest;
    return true;
}

bool UUEnd(std::string_view line)
{
    return IEquals(Trim(line), "end");
}

}  // namespace

// ---------------------------------------------------------------- fields

CHeaderField *CHeaderField::ParseLine(std::string_view line, CUtils *utils)
{
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return nullptr;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 33 || c > 126)
            return nullptr;
    }
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && IsBlank(value[0]))
        value.remove_prefix(1);
    std::string name(line.substr(0, colon));
    if (IStartsWith(name, "content-"))
        return new CHeaderField(std::move(name), RemoveComments(value), utils);
    return new CHeaderField(std::move(name), std::string(value), utils);
}

CHeaderField *CHeaderField::Create(std::string_view name, std::string_view value, CUtils *utils)
{
    return new CHeaderField(std::string(name), std::string(value), utils);
}

const WCHAR *CHeaderField::GetValueW()
{
    if (stale_ || wide_.empty()) {
        wide_ = CUtils::DecodeHeaderValue(raw_);
        stale_ = false;
    }
    return wide_.c_str();
}

void CHeaderField::SetValueA(std::string_view text)
{
    raw_.assign(text);
    wide_.clear();
    stale_ = true;
}

void CHeaderField::SetValueW(std::u16string_view text)
{
    raw_ = CUtils::IsAddressField(name_) ? CUtils::EncodeAddressListW(text) : CUtils::EncodeHeaderValueW(text, true);
    wide_.assign(text);
    stale_ = false;
}

// ---------------------------------------------------------------- entity

CMimeEntity::CMimeEntity(CUtils *utils, CMimeEntity *parent) : parent_(parent), utils_(utils)
{
    if (parent)
        store_ = parent->Store();
}

CMimeEntity::~CMimeEntity() = default;

std::shared_ptr<CBodyStore> CMimeEntity::Store()
{
    if (!store_)
        store_ = utils_ ? utils_->NewBodyStore() : std::make_shared<CBodyStore>(std::string());
    return store_;
}

void CMimeEntity::GetHeaders(std::string_view name, CHeaderFieldCollection &out) const
{
    out.items_.clear();
    for (const auto &f : headers_)
        if (IEquals(f->GetName(), name))
            out.items_.push_back(f.get());
}

CHeaderField *CMimeEntity::FindHeader(std::string_view name) const
{
    for (const auto &f : headers_)
        if (IEquals(f->GetName(), name))
            return f.get();
    return nullptr;
}

void CMimeEntity::SetHeaderA(std::string_view name, std::string_view value)
{
    if (IEquals(name, "Content-Type"))
        ForgetContentType();
    if (CHeaderField *f = FindHeader(name))
        f->SetValueA(value);
    else
        AddHeaderA(name, value);
}

void CMimeEntity::SetHeaderW(std::string_view name, std::u16string_view value)
{
    if (IEquals(name, "Content-Type"))
        ForgetContentType();
    if (CHeaderField *f = FindHeader(name))
        f->SetValueW(value);
    else
        AddHeaderW(name, value);
}

void CMimeEntity::AddHeaderA(std::string_view name, std::string_view value)
{
    if (IEquals(name, "Content-Type"))
        ForgetContentType();
    headers_.emplace_back(CHeaderField::Create(name, value, utils_));
}

void CMimeEntity::AddHeaderW(std::string_view name, std::u16string_view value)
{
    if (IEquals(name, "Content-Type"))
        ForgetContentType();
    auto f = std::make_unique<CHeaderField>(std::string(name), std::string(), utils_);
    f->SetValueW(value);
    headers_.push_back(std::move(f));
}

BOOL CMimeEntity::RemoveHeader(std::string_view name)
{
    for (auto it = headers_.begin(); it != headers_.end(); ++it) {
        if (IEquals((*it)->GetName(), name)) {
            headers_.erase(it);
            if (IEquals(name, "Content-Type"))
                ForgetContentType();
            return TRUE;
        }
    }
    return FALSE;
}

CMimeEntity::TransferEncoding CMimeEntity::GetTransferEncoding() const
{
    CHeaderField *f = FindHeader("Content-Transfer-Encoding");
    if (!f)
        return TransferEncoding::Plain;
    std::string_view v = Trim(f->GetValueA());
    if (IEquals(v, "quoted-printable"))
        return TransferEncoding::QP;
    if (IEquals(v, "base64"))
        return TransferEncoding::Base64;
    if (IEquals(v, "uuencode") || IEquals(v, "x-uuencode") || IEquals(v, "x-uue"))
        return TransferEncoding::UU;
    if (IEquals(v, "binary"))
        return TransferEncoding::Binary;
    return TransferEncoding::Plain;
}

void CMimeEntity::GetChildren(CMimeEntityCollection &out) const
{
    out.items_.clear();
    for (const auto &c : children_)
        out.items_.push_back(c.get());
}

CMimeEntity *CMimeEntity::GetChild(size_t index) const
{
    return index < children_.size() ? children_[index].get() : nullptr;
}

// AnalyseContentType - media type, boundary and charset from the last
// Content-Type field. Trailing blanks after the media type and after an
// unquoted boundary or charset do not count.
void CMimeEntity::AnalyseContentType()
{
    mediaType_.clear();
    boundary_.clear();
    charset_.clear();
    hasCharset_ = false;
    multipart_ = false;
    const CHeaderField *last = nullptr;
    for (const auto &f : headers_)
        if (IEquals(f->GetName(), "Content-Type"))
            last = f.get();
    if (!last || Trim(last->GetValueA()).empty()) {
        mediaType_ = "text/plain";
        return;
    }
    std::vector<std::string_view> pieces = CUtils::SplitOutsideQuotes(last->GetValueA(), ';');
    if (pieces.empty()) {
        mediaType_ = "text/plain";
        return;
    }
    mediaType_.assign(Trim(pieces[0]));
    if (mediaType_.empty())
        mediaType_ = "text/plain";
    if (IStartsWith(mediaType_, "multipart")) {
        multipart_ = true;
        boundary_ = CUtils::GetHeaderParamA(last->GetValueA(), "boundary");
    } else if (IStartsWith(mediaType_, "text")) {
        charset_ = CUtils::GetHeaderParamA(last->GetValueA(), "charset", &hasCharset_);
        hasCharset_ = hasCharset_ && !charset_.empty();
    }
}

BOOL CMimeEntity::IsMultipart()
{
    if (mediaType_.empty())
        AnalyseContentType();
    return multipart_;
}

const char *CMimeEntity::GetContentType()
{
    if (mediaType_.empty())
        AnalyseContentType();
    return mediaType_.c_str();
}

const char *CMimeEntity::GetCharset()
{
    if (mediaType_.empty())
        AnalyseContentType();
    return hasCharset_ ? charset_.c_str() : nullptr;
}

const std::string &CMimeEntity::GetBoundary()
{
    if (mediaType_.empty())
        AnalyseContentType();
    return boundary_;
}

const WCHAR *CMimeEntity::GetFileName()
{
    if (IsMultipart())
        return nullptr;
    if (!fileNameLookedUp_) {
        fileNameLookedUp_ = true;
        hasFileName_ = false;
        bool found = false;
        if (CHeaderField *cd = FindHeader("Content-Disposition")) {
            CUtils::GetHeaderParamA(cd->GetValueA(), "filename", &found);
            if (found)
                fileName_ = CUtils::GetHeaderParam(cd->GetValueA(), "filename");
        }
        if (!found) {
            const CHeaderField *ct = nullptr;
            for (const auto &f : headers_)
                if (IEquals(f->GetName(), "Content-Type"))
                    ct = f.get();
            if (ct) {
                CUtils::GetHeaderParamA(ct->GetValueA(), "name", &found);
                if (found)
                    fileName_ = CUtils::GetHeaderParam(ct->GetValueA(), "name");
            }
        }
        hasFileName_ = found;
    }
    return hasFileName_ ? fileName_.c_str() : nullptr;
}

void CMimeEntity::SetFileName(const WCHAR *name, BOOL isInline)
{
    std::u16string n = name ? name : u"";
    std::string value = isInline ? "inline; filename=\"" : "attachment; filename=\"";
    value += CUtils::EncodeHeaderValueW(n, false);
    value += '"';
    SetHeaderA("Content-Disposition", value);
    fileName_ = n;
    fileNameLookedUp_ = hasFileName_ = true;
}

void CMimeEntity::NewBody()
{
    IStream *s = CBodyStore::CreateBody(Store());
    if (!s)
        throw CAllocException(u"MimeEntity::Parse: failed to create StreamOnFile");
    body_.Attach(s);
}

HRESULT CMimeEntity::GetBodyStream(IStream **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (IsMultipart())
        return S_FALSE;
    if (!body_) {
        IStream *s = CBodyStore::CreateBody(Store());
        if (!s)
            return E_OUTOFMEMORY;
        body_.Attach(s);
    }
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    HRESULT hr = body_->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return hr;
    body_->AddRef();
    *out = body_.Get();
    return S_OK;
}

CMimeEntity *CMimeEntity::AddChild(const char *contentType)
{
    if (!IsMultipart())
        return nullptr;
    auto child = std::make_unique<CMimeEntity>(utils_, this);
    child->SetHeaderA("Content-Type", contentType ? contentType : "text/plain");
    children_.push_back(std::move(child));
    return children_.back().get();
}

CMimeEntity *CMimeEntity::AddAttachment(const char *contentType, const WCHAR *fileName, BOOL isInline)
{
    // An entity that is not multipart/mixed hands its content to a new
    // first part and becomes multipart/mixed itself.
    if (!IsMultipart() || !IEquals(GetContentType(), "multipart/mixed")) {
        auto first = std::make_unique<CMimeEntity>(utils_, this);
        first->multipart_ = multipart_;
        first->boundary_ = boundary_;
        first->mediaType_ = mediaType_;
        first->charset_ = charset_;
        first->hasCharset_ = hasCharset_;
        first->body_ = body_;
        first->children_ = std::move(children_);
        for (auto &c : first->children_)
            c->parent_ = first.get();
        for (auto it = headers_.begin(); it != headers_.end();) {
            if (IStartsWith((*it)->GetName(), "Content-")) {
                first->headers_.push_back(std::move(*it));
                it = headers_.erase(it);
            } else {
                ++it;
            }
        }
        children_.clear();
        body_.Reset();
        fileNameLookedUp_ = false;
        boundary_ = CUtils::NewBoundary();
        SetHeaderA("Content-Type", "multipart/mixed; boundary=\"" + boundary_ + "\"");
        mediaType_ = "multipart/mixed";
        multipart_ = true;
        hasCharset_ = false;
        charset_.clear();
        children_.push_back(std::move(first));
    }
    auto part = std::make_unique<CMimeEntity>(utils_, this);
    std::string encodedName;
    if (fileName) {
        encodedName = CUtils::EncodeHeaderValueW(fileName, false);
        part->SetHeaderA("Content-Disposition", std::string(isInline ? "inline" : "attachment") +
                                                    "; filename=\"" + encodedName + "\"");
        part->fileName_ = fileName;
        part->fileNameLookedUp_ = part->hasFileName_ = true;
    }
    if (contentType && *contentType) {
        std::string ct = contentType;
        if (fileName)
            ct += "; name=\"" + encodedName + "\"";
        part->SetHeaderA("Content-Type", ct);
    }
    children_.push_back(std::move(part));
    return children_.back().get();
}

// ---------------------------------------------------------------- parser

struct CMimeEntity::ParseResult {
    enum Kind { kEnd, kSeparator, kClose } kind = kEnd;
    int level = -1;  // index of the boundary in the context's stack
};

struct CMimeEntity::ParseContext {
    CStreamTextReader reader;
    std::vector<std::string> boundaries;  // enclosing boundaries, innermost last
    size_t parts = 0;

    // Match - whether a line is a boundary line of any enclosing entity
    // ("--" boundary, optionally "--", then only blanks), innermost first.
    bool Match(const char *line, size_t len, ParseResult *r) const
    {
        if (len < 2 || line[0] != '-' || line[1] != '-' || boundaries.empty())
            return false;
        std::string_view rest(line + 2, len - 2);
        for (int i = static_cast<int>(boundaries.size()) - 1; i >= 0; --i) {
            const std::string &b = boundaries[i];
            if (rest.size() < b.size() || !IEquals(rest.substr(0, b.size()), b))
                continue;
            std::string_view tail = rest.substr(b.size());
            if (AllBlank(tail)) {
                r->kind = ParseResult::kSeparator;
                r->level = i;
                return true;
            }
            if (tail.size() >= 2 && tail[0] == '-' && tail[1] == '-' && AllBlank(tail.substr(2))) {
                r->kind = ParseResult::kClose;
                r->level = i;
                return true;
            }
        }
        return false;
    }

    // SkipToBoundary - discard lines up to a boundary line of any
    // enclosing entity, or the end of the input.
    ParseResult SkipToBoundary()
    {
        ParseResult r;
        bool continuation = false;
        for (;;) {
            size_t len;
            bool partial;
            const char *line = reader.ReadLine(&len, &partial);
            if (!continuation && Match(line, len, &r))
                return r;
            if (reader.AtEnd())
                return ParseResult();
            continuation = partial;
        }
    }
};

void CMimeEntity::LoadFromStream(IStream *stream)
{
    ParseContext ctx;
    ctx.reader.Attach(stream);
    Parse(ctx, 0);
}

// ParseHeaders - fields up to the empty line. Continuation lines (those
// that begin with a blank or tab) are unfolded by the library's mode; a
// continuation that unfolds to nothing adds nothing (it never ends the
// block). Header text past kMaxHeaderBytes is read and dropped.
void CMimeEntity::ParseHeaders(ParseContext &ctx)
{
    const int mode = utils_ ? utils_->Settings().UnfoldMode() : 0;
    size_t kept = 0;
    std::string field;
    for (;;) {
        size_t len;
        bool partial;
        const char *line = ctx.reader.ReadLine(&len, &partial);
        if (len == 0 && !partial)
            return;  // the empty line, or the end of the input
        field.assign(line, len);
        while (partial) {
            line = ctx.reader.ReadLine(&len, &partial);
            if (field.size() < kMaxHeaderBytes)
                field.append(line, len);
        }
        for (;;) {
            int next = ctx.reader.PeekChar();
            if (next != ' ' && next != '\t')
                break;
            line = ctx.reader.ReadLine(&len, &partial);
            std::string_view cont(line, len);
            if (mode == 0 && !cont.empty() && cont[0] == '\t')
                cont.remove_prefix(1);
            if (field.size() + cont.size() <= kMaxHeaderBytes) {
                if (mode == 2) {
                    field.push_back(' ');
                    field.append(cont.substr(1));
                } else {
                    field.append(cont);
                }
            }
            while (partial)
                ctx.reader.ReadLine(&len, &partial);
        }
        if (kept + field.size() <= kMaxHeaderBytes) {
            if (CHeaderField *f = CHeaderField::ParseLine(field, utils_)) {
                headers_.emplace_back(f);
                kept += field.size();
            }
        }
        if (ctx.reader.AtEnd())
            return;
    }
}

// Parse - one entity: its header block, then its parts or its body. The
// result tells how the entity ended: at a separator or closing line of one
// of the enclosing boundaries (which one: level), or at the end of the
// input. Every leaf watches the boundaries of all enclosing entities, so a
// nested multipart whose closing line is missing ends where an outer
// boundary comes, and the parts after it stay parts.
CMimeEntity::ParseResult CMimeEntity::Parse(ParseContext &ctx, int depth)
{
    ctx.reader.SetLineMode(CStreamTextReader::kText);
    ParseHeaders(ctx);
    ForgetContentType();
    AnalyseContentType();
    if (!multipart_)
        return ParseLeafBody(ctx, ctx.boundaries.empty());

    bool fallBack = boundary_.empty() || depth >= kMaxDepth;
    ULONGLONG headerEnd = ctx.reader.Position();
    ParseResult r;
    const int level = static_cast<int>(ctx.boundaries.size());
    if (!fallBack) {
        // Preamble: up to the first separator line of this entity.
        ctx.boundaries.push_back(boundary_);
        r = ctx.SkipToBoundary();
        // A closing line before the first separator opens no part: the
        // search goes on, so the entity never ends up as a multipart
        // without parts (which saving would drop whole).
        while (r.kind == ParseResult::kClose && r.level == level)
            r = ctx.SkipToBoundary();
        if (r.kind == ParseResult::kEnd || r.level != level) {
            ctx.boundaries.pop_back();
            ctx.reader.SeekTo(headerEnd);
            fallBack = true;
        }
    }
    if (fallBack) {
        // No usable boundary: everything up to the end (or an enclosing
        // boundary) is one text body.
        SetHeaderA("Content-Type", "text/plain");
        ForgetContentType();
        AnalyseContentType();
        return ParseLeafBody(ctx, false);
    }
    while (r.level == level && r.kind == ParseResult::kSeparator) {
        if (ctx.parts >= kMaxParts) {
            r = ctx.SkipToBoundary();
            continue;
        }
        ++ctx.parts;
        children_.push_back(std::make_unique<CMimeEntity>(utils_, this));
        r = children_.back()->Parse(ctx, depth + 1);
    }
    ctx.boundaries.pop_back();
    if (r.level == level) {
        // Closing line: the epilogue runs to an enclosing boundary.
        return ctx.SkipToBoundary();
    }
    return r;
}

// ParseLeafBody - the body up to the next boundary line of an enclosing
// entity, decoded into a new body stream. Lines are joined by CR LF; the
// line break before a boundary line belongs to the boundary.
CMimeEntity::ParseResult CMimeEntity::ParseLeafBody(ParseContext &ctx, bool inlineUU)
{
    NewBody();
    Encoding enc = GetTransferEncoding();
    auto writer = std::make_unique<CLazyStreamWriter>(body_.Get());
    std::unique_ptr<CBaseDecoder> decoder;
    switch (enc) {
    case Encoding::QP: decoder = std::make_unique<CQDecoder>(std::move(writer)); break;
    case Encoding::Base64: decoder = std::make_unique<CBase64Decoder>(std::move(writer)); break;
    case Encoding::UU: decoder = std::make_unique<CUUDecoder>(std::move(writer)); break;
    default: decoder = std::make_unique<CBaseDecoder>(std::move(writer)); break;
    }
    if (enc == Encoding::Binary)
        ctx.reader.SetLineMode(CStreamTextReader::kBinary);
    inlineUU = inlineUU && enc != Encoding::Binary && enc != Encoding::UU;

    ParseResult r;
    bool first = true;
    bool continuation = false;
    std::string pushedBack;  // a line read ahead by the uuencode check
    bool havePushedBack = false;
    for (;;) {
        size_t len;
        bool partial = false;
        const char *line;
        if (havePushedBack) {
            havePushedBack = false;
            line = pushedBack.data();
            len = pushedBack.size();
        } else {
            line = ctx.reader.ReadLine(&len, &partial);
            if (len == 0 && !partial && ctx.reader.AtEnd() && !continuation)
                break;
            if (!continuation && ctx.Match(line, len, &r))
                break;
        }
        if (!continuation && inlineUU) {
            std::string_view name;
            if (UUBegin(std::string_view(line, len), &name)) {
                std::string begin(line, len);
                if (TryInlineUU(ctx, *decoder, begin, first, pushedBack, havePushedBack))
                    continue;
                line = begin.data();
                len = begin.size();
            }
        }
        if (!continuation && !first)
            decoder->Write("\r\n", 2);
        decoder->Write(line, len);
        first = false;
        continuation = partial;
        if (ctx.reader.AtEnd() && !havePushedBack)
            break;
    }
    decoder->Flush();
    ctx.reader.SetLineMode(CStreamTextReader::kText);
    return r;
}

// TryInlineUU - after a "begin" line: read the lines that follow while they
// are valid uuencode. Closed by an "end" line, they become an attachment
// part (the entity turns into multipart/mixed and its text stays in the
// first part); otherwise they are text after all and go to the text
// decoder, and the line that broke the run is handed back in pushedBack.
// The lines are kept in a body stream meanwhile, so a large file costs no
// memory.
bool CMimeEntity::TryInlineUU(ParseContext &ctx, CBaseDecoder &text, std::string_view beginLine, bool &first,
                              std::string &pushedBack, bool &havePushedBack)
{
    ComPtr<IStream> raw;
    raw.Attach(CBodyStore::CreateBody(Store()));
    if (!raw)
        throw CAllocException(u"Failed to add new attachment while parsing uuencode");
    bool closed = false;
    {
        CLazyStreamWriter keep(raw.Get());
        for (;;) {
            size_t len;
            bool partial;
            const char *line = ctx.reader.ReadLine(&len, &partial);
            if (len == 0 && !partial && ctx.reader.AtEnd())
                break;
            std::string_view l(line, len);
            if (!partial && UUEnd(l)) {
                closed = true;
                break;
            }
            if (partial || !IsUULine(line, len)) {
                pushedBack.assign(line, len);
                havePushedBack = true;
                // The rest of an overlong line is text too.
                while (partial) {
                    line = ctx.reader.ReadLine(&len, &partial);
                    pushedBack.append(line, std::min(len, CStreamTextReader::kMaxChunk));
                }
                break;
            }
            keep.Write(line, len);
            keep.Write("\r\n", 2);
            if (ctx.reader.AtEnd())
                break;
        }
        keep.Flush();
    }
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (FAILED(raw->Seek(zero, STREAM_SEEK_SET, nullptr)))
        throw CCOMException(E_FAIL, u"MimeEntity::Parse: failed to seek");
    CStreamTextReader lines;
    lines.Attach(raw.Get());
    lines.SetLineMode(CStreamTextReader::kText);

    if (!closed) {
        // Text after all: the begin line and the lines read so far.
        if (!first)
            text.Write("\r\n", 2);
        text.Write(beginLine.data(), beginLine.size());
        first = false;
        for (;;) {
            size_t len;
            const char *line = lines.ReadLine(&len);
            if (len == 0 && lines.AtEnd())
                break;
            text.Write("\r\n", 2);
            text.Write(line, len);
        }
        return true;
    }

    std::string_view name;
    UUBegin(beginLine, &name);
    std::u16string fileName = CUtils::DecodeHeaderValue(name);
    CMimeEntity *part = AddAttachment("application/octet-stream", fileName.c_str(), FALSE);
    if (!part)
        throw CAllocException(u"Failed to add new attachment while parsing uuencode");
    part->SetHeaderA("Content-Transfer-Encoding", "uuencode");
    part->NewBody();
    CUUDecoder uu(std::make_unique<CLazyStreamWriter>(part->body_.Get()));
    for (;;) {
        size_t len;
        const char *line = lines.ReadLine(&len);
        if (len == 0 && lines.AtEnd())
            break;
        uu.Write(line, len);
    }
    uu.Flush();
    return true;
}

// ---------------------------------------------------------------- message

HRESULT CMimeMessage::LoadFromStream(IStream *stream)
{
    if (!stream)
        return E_POINTER;
    return Load([&] { CMimeEntity::LoadFromStream(stream); });
}

// Load - run a parse; every failure becomes the HRESULT.
template <class Source>
HRESULT CMimeMessage::Load(Source source)
{
    try {
        source();
        mimeVersion_ = FindHeader("MIME-Version") != nullptr;
        return S_OK;
    } catch (const CBaseException &e) {
        return e.GetErrorCode();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

void CMimeMessage::SetMimeVersion(BOOL on)
{
    if (on)
        SetHeaderA("MIME-Version", "1.0");
    else
        while (RemoveHeader("MIME-Version")) {
        }
    mimeVersion_ = on ? TRUE : FALSE;
}

HRESULT CreateMimeMessage(CMimeMessage **out, CUtils *utils)
{
    if (!utils)
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) CMimeMessage(utils);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT DeleteMimeMessage(CMimeMessage *message)
{
    delete message;
    return S_OK;
}
