// mime_entity.cpp - the entity model: header fields, entities, attachments and
// the message (see mime_entity.h). The parser is in mime_parser.cpp.
#include "mime/mime_entity.h"

#include "mime/body_stream.h"
#include "mime/exceptions.h"

#include <new>

using namespace mimetext;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// RemoveComments - the value without parenthesised comments; parentheses
// nest, an escaped one does not count, nothing inside quotes counts.
std::string RemoveComments(std::string_view v)
{
    // Each input character adds at most one output character, so reserving the input size is
    // enough and the string never grows again.
    std::string out;
    out.reserve(v.size());
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        // A backslash and the character after it are handled as a pair, so an escaped "(", ")" or
        // quote never changes the depth or the quoting. Outside a comment the pair is kept; inside
        // one it is dropped with the comment. For example, a\(b stays a\(b.
        if (c == '\\' && i + 1 < v.size()) {
            if (depth == 0) {
                out.push_back(c);
                out.push_back(v[i + 1]);
            }
            ++i;
            continue;
        }
        // A quote switches quoting only outside comments, so a quote inside a comment cannot hide
        // the ")" that closes it.
        if (depth == 0 && c == '"')
            quoted = !quoted;
        if (!quoted && c == '(') {
            ++depth;
            continue;
        }
        // A ")" with no open comment is kept as an ordinary character. An unclosed "(" drops
        // everything after it. Example: "a (b (c)) d" becomes "a  d", with both blanks around the
        // comment kept.
        if (!quoted && c == ')' && depth > 0) {
            --depth;
            continue;
        }
        if (depth == 0)
            out.push_back(c);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- fields

CHeaderField *CHeaderField::ParseLine(std::string_view line, CUtils *utils)
{
    // The result is null when there is no colon or when a name byte lies outside 33..126, which
    // covers controls, space and non-ASCII; "Subject : x" is rejected because of the blank before
    // the colon.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return nullptr;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 33 || c > 126)
            return nullptr;
    }
    std::string_view value = line.substr(colon + 1);
    // Only one blank after the colon is dropped: "Subject:  x" keeps the value " x".
    if (!value.empty() && IsBlank(value[0]))
        value.remove_prefix(1);
    std::string name(line.substr(0, colon));
    // Only fields whose name starts with "content-" lose their comments, so the analysis of their
    // parameters never sees comment text; other values stay as received.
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
    // The decoded text is cached, but an empty cache counts as not decoded, so a value that
    // decodes to nothing is decoded again on every call.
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
    // Address fields and other fields are encoded differently, chosen by the field name. The given
    // text becomes the cache directly, so the next GetValueW does not decode the encoded form.
    raw_ = CUtils::IsAddressField(name_) ? CUtils::EncodeAddressListW(text) : CUtils::EncodeHeaderValueW(text, true);
    wide_.assign(text);
    stale_ = false;
}

// ---------------------------------------------------------------- entity

CMimeEntity::CMimeEntity(CUtils *utils, CMimeEntity *parent) : parent_(parent), utils_(utils)
{
    // A child takes its parent's body store, so the bodies of one tree share a single store.
    if (parent)
        store_ = parent->Store();
}

CMimeEntity::~CMimeEntity() = default;

std::shared_ptr<CBodyStore> CMimeEntity::Store()
{
    // The store is made on first use: through the utils when present, otherwise a store of its
    // own.
    if (!store_)
        store_ = utils_ ? utils_->NewBodyStore() : std::make_shared<CBodyStore>(std::string());
    return store_;
}

void CMimeEntity::GetHeaders(std::string_view name, CHeaderFieldCollection &out) const
{
    // The collection is emptied first; the pointers it gets belong to headers_ and last only while
    // those fields do.
    out.items_.clear();
    for (const auto &f : headers_)
        if (IEquals(f->GetName(), name))
            out.items_.push_back(f.get());
}

CHeaderField *CMimeEntity::FindHeader(std::string_view name) const
{
    // This returns the first field of the name, whereas AnalyseContentType and GetFileName read
    // the last Content-Type.
    for (const auto &f : headers_)
        if (IEquals(f->GetName(), name))
            return f.get();
    return nullptr;
}

void CMimeEntity::SetHeaderA(std::string_view name, std::string_view value)
{
    // The cached content-type analysis is dropped before the field changes, so the next getter
    // analyses again. Only the first field of the name is replaced; duplicates stay.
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
    // The field starts empty and gets its value through SetValueW, so the field name decides
    // whether it is encoded as an address list.
    auto f = std::make_unique<CHeaderField>(std::string(name), std::string(), utils_);
    f->SetValueW(value);
    headers_.push_back(std::move(f));
}

BOOL CMimeEntity::RemoveHeader(std::string_view name)
{
    // Only the first field of the name is removed; SetMimeVersion loops to remove every copy.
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
    // No field, an unknown value, or values such as "7bit" all give Plain.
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
    // An empty mediaType_ marks "not analysed" for the getters, so each path below leaves it
    // non-empty, with "text/plain" as the default.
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
        // A charset counts only when present and non-empty: "text/plain; charset=" makes
        // GetCharset return null.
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
    // Multipart entities have no file name. The answer is cached after the first lookup. A
    // filename parameter of Content-Disposition wins over the name parameter of the last
    // Content-Type.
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
    // A null name becomes an empty file name. The caches are set directly, so the new header is
    // not parsed back.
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
    // A failure here raises CAllocException, whereas GetBodyStream reports the same failure as
    // E_OUTOFMEMORY.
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
    // A multipart entity has no body of its own: S_FALSE with *out left null.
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
    // The body is rewound on every call, so each caller starts reading at byte 0. All callers
    // share one stream and its position.
    HRESULT hr = body_->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return hr;
    // The caller receives its own reference and must release it.
    body_->AddRef();
    *out = body_.Get();
    return S_OK;
}

CMimeEntity *CMimeEntity::AddChild(const char *contentType)
{
    // Only a multipart entity takes children; for others the result is null. A null type gives a
    // text/plain child.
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
        // The new first part takes the entity's cached analysis, shares its body, and takes over
        // its children (re-parented to it) and every Content-* field. Other fields, such as From
        // or Subject, stay outside. Example: a text/plain message becomes multipart/mixed with a
        // fresh boundary, and its first child holds the text/plain field and the body.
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
        // A moved-from vector has no guaranteed contents; clearing it makes it empty.
        children_.clear();
        body_.Reset();
        fileNameLookedUp_ = false;
        boundary_ = CUtils::NewBoundary();
        SetHeaderA("Content-Type", "multipart/mixed; boundary=\"" + boundary_ + "\"");
        // The cache is filled by hand after SetHeaderA dropped it, so it is not analysed again.
        mediaType_ = "multipart/mixed";
        multipart_ = true;
        hasCharset_ = false;
        charset_.clear();
        children_.push_back(std::move(first));
    }
    auto part = std::make_unique<CMimeEntity>(utils_, this);
    std::string encodedName;
    // The encoded name is reused for the Content-Type name parameter. Without a content type the
    // part gets no Content-Type and reads as text/plain.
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
    return HresultOf([&] {
        source();
        // The MIME-Version flag follows whether the parsed header has the field; it is set only
        // when the parse succeeded.
        mimeVersion_ = FindHeader("MIME-Version") != nullptr;
    });
}

void CMimeMessage::SetMimeVersion(BOOL on)
{
    // Turning it on replaces the first existing MIME-Version field instead of adding another.
    if (on)
        SetHeaderA("MIME-Version", "1.0");
    else
        while (RemoveHeader("MIME-Version")) {
        }
    mimeVersion_ = on ? TRUE : FALSE;
}

HRESULT CreateMimeMessage(CMimeMessage **out, CUtils *utils)
{
    // A null utils is rejected before out is checked; on E_OUTOFMEMORY *out is null.
    if (!utils)
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) CMimeMessage(utils);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT DeleteMimeMessage(CMimeMessage *message)
{
    // Deleting null does nothing, and the result is S_OK in every case.
    delete message;
    return S_OK;
}
