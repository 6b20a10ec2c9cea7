// mime_parser.cpp - reads a stream into an entity tree: header blocks, multipart
// bodies split at their boundaries, leaf bodies decoded by their transfer
// encoding, inline uuencoded files turned into attachments (see mime_entity.h).
#include "mime/mime_entity.h"

#include "mime/body_stream.h"
#include "mime/decoders.h"
#include "mime/exceptions.h"
#include "mime/lazy_writer.h"
#include "mime/source_body.h"
#include "mime/stream_reader.h"

#include <algorithm>
#include <string>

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

// UUBegin - whether a line opens an inline uuencoded file: "begin", a
// blank, an octal mode of 3 or 4 digits, a blank and a name, which may be
// missing. *name gets the name ("" when there is none).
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
    *name = Trim(line.substr(i + 1));
    return true;
}

bool UUEnd(std::string_view line)
{
    return IEquals(Trim(line), "end");
}
}  // namespace

struct CMimeEntity::ParseResult {
    enum Kind { kEnd, kSeparator, kClose } kind = kEnd;
    int level = -1;  // index of the boundary in the context's stack
};

struct CMimeEntity::ParseContext {
    CStreamTextReader reader;
    IStream *stream = nullptr;            // what the reader reads
    ComPtr<IStream> source;               // a stream of our own over it, for bodies read later
    bool sourceAsked = false;             // stream was asked for that stream (Clone)

    // Source - the stream that bodies read from the source keep: the
    // caller's stream is the caller's, so only a clone of it (its own
    // position and lifetime) will do; null when it cannot be cloned.
    IStream *Source()
    {
        if (!source && !sourceAsked && stream) {
            sourceAsked = true;
            IStream *clone = nullptr;
            if (SUCCEEDED(stream->Clone(&clone)) && clone)
                source.Attach(clone);
        }
        return source.Get();
    }
    std::vector<std::string> boundaries;  // enclosing boundaries, innermost last
    size_t parts = 0;

    // Match - whether a line is a boundary line of any enclosing entity,
    // innermost first: "--" boundary, optionally "--", then only blanks.
    // When no boundary gives such a line, one that gives its delimiter
    // followed by text (RFC 2046 5.1.1 compares the start of the line) is
    // a boundary line too: "--" boundary "--" and anything closes, "--"
    // boundary, a blank and anything separates. A longer word that begins
    // with the boundary ("--" boundary "c") is no boundary line of it.
    // Boundaries are compared case-sensitively: "Zz" and "zZ" are two.
    bool Match(const char *line, size_t len, ParseResult *r) const
    {
        if (len < 2 || line[0] != '-' || line[1] != '-' || boundaries.empty())
            return false;
        std::string_view rest(line + 2, len - 2);
        for (bool exact : {true, false}) {
            for (int i = static_cast<int>(boundaries.size()) - 1; i >= 0; --i) {
                const std::string &b = boundaries[i];
                if (rest.size() < b.size() || rest.compare(0, b.size(), b) != 0)
                    continue;
                std::string_view tail = rest.substr(b.size());
                bool close = tail.size() >= 2 && tail[0] == '-' && tail[1] == '-';
                bool matched = exact ? AllBlank(close ? tail.substr(2) : tail)
                                     : close || (!tail.empty() && IsBlank(tail[0]));
                if (matched) {
                    r->kind = close ? ParseResult::kClose : ParseResult::kSeparator;
                    r->level = i;
                    return true;
                }
            }
        }
        return false;
    }

    // AtBoundary - whether the next line is a boundary line; it is consumed
    // when it is, and left to be read otherwise.
    bool AtBoundary(ParseResult *r)
    {
        const ULONGLONG start = reader.Position();
        size_t len;
        bool partial;
        const char *line = reader.ReadLine(&len, &partial);
        if (Match(line, len, r))
            return true;
        reader.SeekTo(start);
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
    ctx.stream = stream;
    Parse(ctx, 0);
}

// ParseHeaders - fields up to the empty line. Continuation lines (those
// that begin with a blank or tab) are joined to their field without their
// line break; their white space stays. A line that is neither a field nor
// a continuation ends the block too, and is the first line of the body
// (mail whose empty line is missing), except a "From " line that opens a
// message, the postmark of a mailbox file, which is dropped. Each field
// keeps at most kMaxFieldBytes (the rest is read and dropped) and the
// block at most kMaxHeaderBytes, so one enormous field costs none of the
// fields after it.
void CMimeEntity::ParseHeaders(ParseContext &ctx)
{
    const int mode = utils_ ? utils_->Settings().UnfoldMode() : 0;
    size_t kept = 0;
    std::string field;
    bool firstLine = parent_ == nullptr && headers_.empty();
    for (;;) {
        const ULONGLONG lineStart = ctx.reader.Position();
        size_t len;
        bool partial;
        const char *line = ctx.reader.ReadLine(&len, &partial);
        if (len == 0 && !partial)
            return;  // the empty line, or the end of the input
        field.assign(line, std::min(len, kMaxFieldBytes));
        while (partial) {
            line = ctx.reader.ReadLine(&len, &partial);
            field.append(line, std::min(len, kMaxFieldBytes - field.size()));
        }
        for (;;) {
            int next = ctx.reader.PeekChar();
            if (next != ' ' && next != '\t')
                break;
            line = ctx.reader.ReadLine(&len, &partial);
            std::string_view cont(line, std::min(len, kMaxFieldBytes - field.size()));
            if (mode == 2 && !cont.empty()) {
                field.push_back(' ');
                cont.remove_prefix(1);
            }
            field.append(cont.substr(0, kMaxFieldBytes - field.size()));
            while (partial)
                ctx.reader.ReadLine(&len, &partial);
        }
        CHeaderField *f = CHeaderField::ParseLine(field, utils_);
        if (!f) {
            if (firstLine && field.compare(0, 5, "From ") == 0) {
                firstLine = false;
                continue;
            }
            ctx.reader.SeekTo(lineStart);
            return;
        }
        firstLine = false;
        if (kept + field.size() <= kMaxHeaderBytes) {
            headers_.emplace_back(f);
            kept += field.size();
        } else {
            delete f;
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
    if (!multipart_) {
        ParseResult r = ParseLeafBody(ctx, ctx.boundaries.empty());
        if (IEquals(mediaType_, "message/rfc822") && depth < kMaxDepth)
            ParseAttachedMessage(ctx, depth);
        return r;
    }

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
        // A boundary line right after a separator: an empty part, which
        // holds nothing and is not kept.
        if (ctx.AtBoundary(&r))
            continue;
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
// entity, or the end of the input. Every line break of the body is content
// (written as CR LF), except the one right before a boundary line, which
// belongs to the boundary. A body is decoded into a new body stream while
// it is read; once its encoded form passes kSourceBodyBytes, decoding stops
// and the body becomes a range of the source, decoded when it is read
// (source_body.h), so a large attachment is never copied. Bodies that the
// inline uuencode check reads stay decoded copies.
CMimeEntity::ParseResult CMimeEntity::ParseLeafBody(ParseContext &ctx, bool inlineUU)
{
    NewBody();
    Encoding enc = GetTransferEncoding();
    std::unique_ptr<CBaseDecoder> decoder = NewDecoder(enc, std::make_unique<CLazyStreamWriter>(body_.Get()));
    if (enc == Encoding::Binary)
        ctx.reader.SetLineMode(CStreamTextReader::kBinary);
    inlineUU = inlineUU && enc != Encoding::Binary && enc != Encoding::UU;
    const bool mayUseSource = !inlineUU;
    const ULONGLONG bodyStart = ctx.reader.Position();
    ULONGLONG contentEnd = bodyStart;  // end of the last content line, before its line break
    bool fromSource = false;

    ParseResult r;
    bool lineBreak = false;  // the line written last ended with a line break
    bool continuation = false;
    std::string pushedBack;  // a line read ahead by the uuencode check
    bool havePushedBack = false;
    for (;;) {
        size_t len;
        bool partial = false;
        bool ended = true;
        const char *line;
        if (havePushedBack) {
            havePushedBack = false;
            line = pushedBack.data();
            len = pushedBack.size();
            ended = !ctx.reader.AtEnd() || ctx.reader.LineEnded();
        } else {
            // A body read from the source only looks for its boundary: the
            // lines that cannot be boundary lines are passed over at once.
            if (fromSource && !continuation && !ctx.reader.SkipToLineStartingWith('-', &contentEnd))
                break;  // the end of the input
            const ULONGLONG lineStart = ctx.reader.Position();
            line = ctx.reader.ReadLine(&len, &partial);
            ended = ctx.reader.LineEnded();
            if (len == 0 && !partial && !ended && !continuation)
                break;  // the end of the input
            if (!continuation && ctx.Match(line, len, &r)) {
                lineBreak = false;
                break;
            }
            contentEnd = lineStart + len;
        }
        if (fromSource) {
            continuation = partial;
            if (!ended && !partial)
                break;
            continue;
        }
        if (!continuation && inlineUU) {
            std::string_view name;
            if (UUBegin(std::string_view(line, len), &name)) {
                // A copy: reading on reuses the reader's line buffer.
                std::string begin(line, len);
                bool first = !lineBreak;
                TryInlineUU(ctx, *decoder, begin, first, pushedBack, havePushedBack);
                lineBreak = !first;
                continue;
            }
        }
        if (lineBreak)
            decoder->Write("\r\n", 2);
        decoder->Write(line, len);
        lineBreak = ended;
        continuation = partial;
        if (!ended && !partial && !havePushedBack)
            break;  // a last line without a line end
        if (mayUseSource && contentEnd - bodyStart > kSourceBodyBytes)
            fromSource = ctx.Source() != nullptr;
    }
    if (fromSource) {
        // The end of the input ends the body after its last line break; a
        // boundary line ends it before the line break that precedes it.
        SourceRange range;
        range.source = ComPtr<IStream>(ctx.Source());
        range.begin = bodyStart;
        range.end = r.kind == ParseResult::kEnd ? ctx.reader.Position() : contentEnd;
        range.encoding = enc;
        decoder.reset();
        body_.Attach(CreateSourceBody(range, Store()));
        if (!body_)
            throw CAllocException(u"MimeEntity::Parse: failed to create StreamOnFile");
    } else {
        if (lineBreak)
            decoder->Write("\r\n", 2);
        decoder->Flush();
    }
    ctx.reader.SetLineMode(CStreamTextReader::kText);
    return r;
}

// ParseAttachedMessage - an attached message (message/rfc822) stays a leaf
// whose body is the whole message, so it travels on as one attachment; its
// own entity tree is parsed from that body into one child, for readers that
// look inside it.
void CMimeEntity::ParseAttachedMessage(ParseContext &ctx, int depth)
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (FAILED(body_->Seek(zero, STREAM_SEEK_SET, nullptr)))
        throw CCOMException(E_FAIL, u"MimeEntity::Parse: failed to seek");
    children_.push_back(std::make_unique<CMimeEntity>(utils_, this));
    ParseContext inner;
    inner.parts = ctx.parts;
    inner.reader.Attach(body_.Get());
    inner.stream = body_.Get();
    inner.source = body_;  // the entity's own body: held safely as it is
    children_.back()->Parse(inner, depth + 1);
    ctx.parts = inner.parts;
}

// TryInlineUU - after a "begin" line: read the lines that follow while they
// are valid uuencode. Closed by an "end" line, they become an attachment
// part (the entity turns into multipart/mixed and its text stays in the
// first part); otherwise they are text after all and go to the text
// decoder, with the begin line, and the line that broke the run is handed
// back in pushedBack. Either way the begin line is dealt with.
// The lines are kept in a body stream meanwhile, so a large file costs no
// memory.
void CMimeEntity::TryInlineUU(ParseContext &ctx, CBaseDecoder &text, std::string_view beginLine, bool &first,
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
        return;
    }

    std::string_view name;
    UUBegin(beginLine, &name);
    std::u16string fileName = CUtils::DecodeHeaderValue(name);
    if (fileName.empty()) {
        // A file without a name gets one by its place among the attachments
        // (the text stays the first part once there is one).
        std::string generated = "attachment" + std::to_string(std::max<size_t>(ChildCount(), 1)) + ".dat";
        fileName.assign(generated.begin(), generated.end());
    }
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
}
