// mime_entity.h - the tree of MIME entities that one message becomes.
//
// CMimeMessage is the root CMimeEntity; each entity has header fields
// (CHeaderField, in order, several of one name allowed), children when it
// is multipart, and a decoded body (an IStream) when it is a leaf. Deleting
// the message deletes the whole tree and releases every body.
//
// Loading (CMimeMessage::LoadFromStream) parses any stream: LF, CR LF and a
// lone CR end lines alike, in headers, boundaries and bodies of every
// transfer encoding. Hostile input is bounded: nesting deeper than
// kMaxDepth is kept as one text part, a message has at most kMaxParts
// parts, a field keeps at most kMaxFieldBytes of its text and an entity
// at most kMaxHeaderBytes of header text, and no
// line costs more memory than the reader's largest piece. A body whose
// encoded form passes kSourceBodyBytes is not copied while loading when
// the stream can be cloned (IStream::Clone; the stream over a file can):
// the body then decodes its range of the clone when it is read
// (source_body.h), and the clone keeps the file open, and must find it
// unchanged, until the last such body is released. Saving
// (CMimeMessage::SaveToStream) writes CR LF line ends. Load and save catch
// every failure and return its HRESULT; nothing leaves them as an
// exception. Other operations raise the library's exceptions only when
// memory runs out.
//
// Field names are compared case-insensitively. Pointers and texts handed
// out stay valid until the entity or the field they come from changes.
#pragma once

#include "mime/utils.h"
#include "platform/com/stream.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CLazyWriter;
class CBodyStore;
class CStreamTextReader;
class CBaseDecoder;

class CHeaderField {
public:
    CHeaderField(std::string name, std::string raw, CUtils *utils)
        : name_(std::move(name)), raw_(std::move(raw)), utils_(utils) {}
    virtual ~CHeaderField() = default;

    // ParseLine - a field from one unfolded line, or null when the line is
    // no field (no colon, or a name holding a blank, a control character or
    // a byte above 126). One blank or tab after the colon is skipped; the
    // comments of "Content-" fields are removed.
    static CHeaderField *ParseLine(std::string_view line, CUtils *utils);
    // Create - a field from a name and a raw value.
    static CHeaderField *Create(std::string_view name, std::string_view value, CUtils *utils);

    const std::string &GetName() const { return name_; }
    // GetValueA - the raw value (encoded words not decoded).
    const std::string &GetValueA() const { return raw_; }
    // GetValueW - the decoded value (cached).
    const WCHAR *GetValueW();
    void SetValueA(std::string_view text);
    void SetValueW(std::u16string_view text);
    // Write - "name: value" folded (see the .cpp), without the line end.
    void Write(CLazyWriter &writer) const;

private:
    std::string name_;      // as read, case kept
    std::string raw_;       // as it stands in the message, after unfolding
    std::u16string wide_;   // cache of the decoded value
    bool stale_ = true;     // wide_ must be decoded again
    CUtils *utils_;         // not owned
};

// CHeaderFieldCollection - fields of an entity (not owned); Item out of
// range is an empty field.
class CHeaderFieldCollection {
public:
    size_t Count() const { return items_.size(); }
    CHeaderField *Item(size_t i) { return i < items_.size() ? items_[i] : &empty_; }
    std::vector<CHeaderField *> items_;

private:
    CHeaderField empty_{"", "", nullptr};
};

class CMimeEntity;

// CMimeEntityCollection - children of an entity (not owned); Item out of
// range is null.
class CMimeEntityCollection {
public:
    size_t Count() const { return items_.size(); }
    CMimeEntity *Item(size_t i) const { return i < items_.size() ? items_[i] : nullptr; }
    std::vector<CMimeEntity *> items_;
};

class CMimeEntity {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr size_t kMaxParts = 10000;
    static constexpr size_t kMaxFieldBytes = 1 << 20;
    // A body whose encoded form is larger is read from the source when it
    // is used, not copied while parsing (source_body.h). What was decoded
    // before the body passed this size is dropped, so it stays small: the
    // decoded copy and its buffer's growth are the parser's peak memory.
    static constexpr size_t kSourceBodyBytes = 64 * 1024;
    static constexpr size_t kMaxHeaderBytes = 4 << 20;

    CMimeEntity(CUtils *utils, CMimeEntity *parent);
    virtual ~CMimeEntity();
    CMimeEntity(const CMimeEntity &) = delete;
    CMimeEntity &operator=(const CMimeEntity &) = delete;

    // Header fields.
    void GetHeaders(std::string_view name, CHeaderFieldCollection &out) const;
    // FindHeader - the first field of that name, or null.
    CHeaderField *FindHeader(std::string_view name) const;
    void SetHeaderA(std::string_view name, std::string_view value);
    void SetHeaderW(std::string_view name, std::u16string_view value);
    void AddHeaderA(std::string_view name, std::string_view value);
    void AddHeaderW(std::string_view name, std::u16string_view value);
    BOOL RemoveHeader(std::string_view name);
    size_t HeaderCount() const { return headers_.size(); }
    CHeaderField *HeaderAt(size_t i) const { return headers_[i].get(); }

    // Parts. A multipart entity has its parts as children; an attached
    // message (message/rfc822, not multipart) has its parsed message as
    // its one child, and its body is the whole message.
    void GetChildren(CMimeEntityCollection &out) const;
    CMimeEntity *GetChild(size_t index) const;
    size_t ChildCount() const { return children_.size(); }
    CMimeEntity *GetParent() const { return parent_; }
    // AddChild - on a multipart entity: a new part with this Content-Type
    // ("text/plain" when null); null on a leaf.
    CMimeEntity *AddChild(const char *contentType);
    // AddAttachment - a new attachment part; an entity that is not
    // multipart/mixed first becomes one (its content moves into a first
    // part). Returns the part.
    CMimeEntity *AddAttachment(const char *contentType, const WCHAR *fileName, BOOL isInline);

    // Content type.
    BOOL IsMultipart();
    // GetContentType - the media type, "text/plain" when there is none.
    const char *GetContentType();
    // GetCharset - the charset of a text entity, or null.
    const char *GetCharset();
    // GetBoundary - the boundary of a multipart entity (may be empty).
    const std::string &GetBoundary();
    // GetFileName - a leaf's file name (cached), or null.
    const WCHAR *GetFileName();
    void SetFileName(const WCHAR *name, BOOL isInline);

    // GetBodyStream - the body, rewound, with a new reference: S_OK;
    // S_FALSE and null for a multipart entity; E_POINTER without out.
    // A leaf without a body gets an empty one.
    HRESULT GetBodyStream(IStream **out);
    // TransferEncoding - what the first Content-Transfer-Encoding names
    // (trimmed, any case); Plain for 7bit, 8bit, anything unknown or none.
    enum class TransferEncoding { Plain, QP, Base64, UU, Binary };
    TransferEncoding GetTransferEncoding() const;
    // HasBody - whether a leaf holds a body stream.
    bool HasBody() const { return static_cast<bool>(body_); }

    // Saving (see mime_save.cpp).
    void Save(CLazyWriter &writer, std::string_view enclosingBoundary);
    void SaveWithoutMime(CLazyWriter &writer);
    void WriteHeaders(CLazyWriter &writer, bool contentFields = true, bool transferEncoding = true) const;

protected:
    struct ParseContext;
    struct ParseResult;
    // LoadFromStream - parse the stream into this entity (fields appended).
    void LoadFromStream(IStream *stream);
    std::shared_ptr<CBodyStore> Store();

private:
    void ParseHeaders(ParseContext &ctx);
    ParseResult Parse(ParseContext &ctx, int depth);
    ParseResult ParseLeafBody(ParseContext &ctx, bool inlineUU);
    void ParseAttachedMessage(ParseContext &ctx, int depth);
    void TryInlineUU(ParseContext &ctx, CBaseDecoder &text, std::string_view beginLine, bool &first,
                     std::string &pushedBack, bool &havePushedBack);
    void AnalyseContentType();
    void ForgetContentType() { mediaType_.clear(); }
    void SaveLeafBody(CLazyWriter &writer);
    void SaveLeaf(CLazyWriter &writer, int &partNumber, bool &atLineStart);
    bool AnyLeafHasFileName();
    void NewBody();

    std::vector<std::unique_ptr<CHeaderField>> headers_;
    std::vector<std::unique_ptr<CMimeEntity>> children_;
    CMimeEntity *parent_;          // null for the message
    bool multipart_ = false;       // set by the content-type analysis
    std::string boundary_;         // without quotes and leading dashes
    std::string mediaType_;        // empty: not analysed yet
    std::string charset_;          // "charset" of a text entity
    bool hasCharset_ = false;
    std::u16string fileName_;      // cache of the file name
    bool fileNameLookedUp_ = false;
    bool hasFileName_ = false;
    ComPtr<IStream> body_;         // decoded body of a leaf, or null
    std::shared_ptr<CBodyStore> store_;  // where bodies of this message live
    CUtils *utils_;                // not owned
};

class CMimeMessage : public CMimeEntity {
public:
    explicit CMimeMessage(CUtils *utils) : CMimeEntity(utils, nullptr) {}

    // LoadFromStream - parse the whole message; then the MIME-Version flag
    // tells whether a "MIME-Version" field exists. S_OK or the failure.
    HRESULT LoadFromStream(IStream *stream);
    // SaveToStream - add "Date" when missing, then write the MIME form (flag
    // on) or the plain form (flag off). S_OK or the failure; what was
    // written up to a failure stays in the stream.
    HRESULT SaveToStream(IStream *stream, BOOL dotStuffing);
    // SetMimeVersion - on: "MIME-Version: 1.0"; off: no such field.
    void SetMimeVersion(BOOL on);
    BOOL GetMimeVersion() const { return mimeVersion_; }
    // AddDateHeader - a "Date" field of the local time, when none exists.
    void AddDateHeader();

private:
    template <class Source>
    HRESULT Load(Source source);

    BOOL mimeVersion_ = TRUE;
};

// CreateMimeMessage - E_INVALIDARG without a handle, E_POINTER without
// out, E_OUTOFMEMORY, or S_OK with an empty message.
HRESULT CreateMimeMessage(CMimeMessage **out, CUtils *utils);
// DeleteMimeMessage - null is ignored; S_OK.
HRESULT DeleteMimeMessage(CMimeMessage *message);
