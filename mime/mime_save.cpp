// mime_save.cpp - writing the entity tree back as bytes (see mime_entity.h).
//
// Everything goes through one buffered writer, which also does the
// dot-stuffing of queued files, so every line start is stuffed exactly
// once whatever wrote it. Line ends written are CR LF: text bodies with
// LF or lone CR line ends are written with CR LF.
#include "mime/body_stream.h"
#include "mime/exceptions.h"
#include "mime/lazy_writer.h"
#include "mime/mime_entity.h"
#include "mime/stream_reader.h"

#include <ctime>
#include <new>

using namespace mimetext;

namespace {

using Encoding = CMimeEntity::TransferEncoding;

// WriteLinesCrlf - the bytes with every LF, lone CR and CR LF written as
// CR LF. Returns whether the last thing written was a line end (or nothing).
bool WriteLinesCrlf(CStreamTextReader &in, CLazyWriter &out)
{
    char buf[0x4000];
    bool lastCR = false;
    bool atLineStart = true;
    for (;;) {
        size_t n = in.Read(buf, sizeof(buf));
        if (n == 0)
            break;
        size_t start = 0;
        for (size_t i = 0; i < n; ++i) {
            char c = buf[i];
            if (c != '\r' && c != '\n') {
                lastCR = false;
                continue;
            }
            out.Write(buf + start, i - start);
            start = i + 1;
            if (c == '\n' && lastCR) {
                lastCR = false;  // the CR already wrote the line end
                continue;
            }
            out.Write("\r\n", 2);
            lastCR = (c == '\r');
        }
        out.Write(buf + start, n - start);
        atLineStart = start == n;
    }
    return atLineStart;
}

// WriteQuotedPrintable - lines of at most 76 characters; "=" CR LF breaks
// longer ones. A CR LF (and, in text, a LF alone) is a line break; a blank
// or tab before a line break is encoded, so no transport can strip it.
void WriteQuotedPrintable(CStreamTextReader &in, CLazyWriter &out, bool text)
{
    static const char hex[] = "0123456789ABCDEF";
    int column = 0;
    auto token = [&](const char *s, int width) {
        if (column + width > 75) {
            out.Write("=\r\n", 3);
            column = 0;
        }
        out.Write(s, width);
        column += width;
    };
    auto escape = [&](unsigned char b) {
        char e[3] = {'=', hex[b >> 4], hex[b & 15]};
        token(e, 3);
    };
    for (;;) {
        int c = in.GetChar();
        if (c < 0)
            break;
        if (c == '\r' && in.PeekChar() == '\n') {
            in.GetChar();
            out.Write("\r\n", 2);
            column = 0;
        } else if (c == '\n' && text) {
            out.Write("\r\n", 2);
            column = 0;
        } else if (c == ' ' || c == '\t') {
            int next = in.PeekChar();
            if (next < 0 || next == '\r' || (next == '\n' && text)) {
                escape(static_cast<unsigned char>(c));
            } else {
                char ch = static_cast<char>(c);
                token(&ch, 1);
            }
        } else if (c >= 33 && c <= 126 && c != '=') {
            char ch = static_cast<char>(c);
            token(&ch, 1);
        } else {
            escape(static_cast<unsigned char>(c));
        }
    }
}

// WriteRawBody - a body copied as it stands (binary).
void WriteRawBody(CStreamTextReader &in, CLazyWriter &out)
{
    char buf[0x10000];
    for (;;) {
        size_t n = in.Read(buf, sizeof(buf));
        if (n == 0)
            return;
        out.Write(buf, n);
    }
}

// Rewound - a reader over a body from its start.
void AttachRewound(CStreamTextReader &reader, IStream *body)
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    HRESULT hr = body->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        throw CCOMException(hr, u"Save: failed to seek");
    reader.Attach(body);
}

bool IsTextType(CMimeEntity &e)
{
    return IStartsWith(TrimLeft(e.GetContentType()), "text/");
}

}  // namespace

// Write - the name, ": " and the value. Folding counts the value's
// characters: once 79 stand on the line and 40 or more remain, a blank or
// tab outside quotes begins a new line, and a comma outside quotes is
// followed by a line break and a tab. A line break inside the value (set
// by a caller) is written as a fold, so it can never start a new field.
void CHeaderField::Write(CLazyWriter &writer) const
{
    writer.Write(name_.data(), name_.size());
    writer.Write(": ", 2);
    const size_t n = raw_.size();
    size_t column = 0;
    bool quoted = false;
    size_t start = 0;  // first value byte not yet written
    auto flush = [&](size_t upTo) {
        writer.Write(raw_.data() + start, upTo - start);
        start = upTo;
    };
    for (size_t i = 0; i < n; ++i) {
        char c = raw_[i];
        if (c == '\r' || c == '\n') {
            flush(i);
            if (c == '\r' && i + 1 < n && raw_[i + 1] == '\n')
                ++i;
            start = i + 1;
            writer.Write("\r\n", 2);
            if (i + 1 >= n || (raw_[i + 1] != ' ' && raw_[i + 1] != '\t'))
                writer.Put(' ');
            column = 0;
            continue;
        }
        if (column >= 79 && n - i >= 40 && !quoted) {
            if (c == ' ' || c == '\t') {
                flush(i);
                writer.Write("\r\n", 2);
                column = 1;
                continue;  // the blank begins the new line (written with the next flush)
            }
            if (c == ',') {
                flush(i);
                writer.Write(",\r\n\t", 4);
                start = i + 1;
                column = 1;
                continue;
            }
        }
        if (c == '"')
            quoted = !quoted;
        ++column;
    }
    flush(n);
}

void CMimeEntity::WriteHeaders(CLazyWriter &writer, bool contentFields, bool transferEncoding) const
{
    for (const auto &f : headers_) {
        if (!contentFields && IStartsWith(f->GetName(), "Content-"))
            continue;
        if (!transferEncoding && IEquals(f->GetName(), "Content-Transfer-Encoding"))
            continue;
        f->Write(writer);
        writer.Write("\r\n", 2);
    }
    writer.Write("\r\n", 2);
}

// Save - the MIME form (see mime_entity.h).
void CMimeEntity::Save(CLazyWriter &writer, std::string_view enclosingBoundary)
{
    if (IsMultipart() && children_.empty())
        return;
    if (IsMultipart() && boundary_.empty()) {
        boundary_ = CUtils::NewBoundary();
        const CHeaderField *last = nullptr;
        for (const auto &f : headers_)
            if (IEquals(f->GetName(), "Content-Type"))
                last = f.get();
        std::string value = last ? last->GetValueA() + "; boundary=\"" + boundary_ + "\""
                                 : "multipart/mixed; boundary=\"" + boundary_ + "\"";
        if (last)
            const_cast<CHeaderField *>(last)->SetValueA(value);
        else
            headers_.emplace_back(CHeaderField::Create("Content-Type", value, utils_));
    }
    if (!enclosingBoundary.empty()) {
        writer.Write("\r\n--", 4);
        writer.Write(enclosingBoundary.data(), enclosingBoundary.size());
        writer.Write("\r\n", 2);
    }
    WriteHeaders(writer);
    if (IsMultipart()) {
        if (!parent_)
            writer.Write("This is a multi-part message in MIME format.\r\n");
        for (auto &c : children_)
            c->Save(writer, boundary_);
        writer.Write("\r\n--", 4);
        writer.Write(boundary_.data(), boundary_.size());
        writer.Write("--\r\n", 4);
        return;
    }
    if (body_)
        SaveLeafBody(writer);
}

// SaveLeafBody - the body in the encoding its Content-Transfer-Encoding
// names; nothing follows it (the next boundary line brings the line break).
void CMimeEntity::SaveLeafBody(CLazyWriter &writer)
{
    CStreamTextReader reader;
    AttachRewound(reader, body_.Get());
    switch (GetTransferEncoding()) {
    case Encoding::QP:
        WriteQuotedPrintable(reader, writer, IsTextType(*this));
        break;
    case Encoding::Binary:
        WriteRawBody(reader, writer);
        break;
    case Encoding::Base64:
        CUtils::EncodeBase64(reader, writer);
        break;
    case Encoding::UU:
        CUtils::EncodeUU(reader, writer);
        writer.Put('`');
        break;
    case Encoding::Plain:
        WriteLinesCrlf(reader, writer);
        break;
    }
}

bool CMimeEntity::AnyLeafHasFileName()
{
    if (!IsMultipart())
        return GetFileName() != nullptr;
    for (auto &c : children_)
        if (c->AnyLeafHasFileName())
            return true;
    return false;
}

// SaveWithoutMime - the plain form: the header block (without the
// Content- fields when attachments follow), then the bodies depth first:
// text as it stands, anything else uuencoded. Bodies are written decoded,
// so Content-Transfer-Encoding is never written here: a reload would
// decode them a second time.
void CMimeEntity::SaveWithoutMime(CLazyWriter &writer)
{
    bool attachments = AnyLeafHasFileName();
    WriteHeaders(writer, !attachments, false);
    int partNumber = 0;
    bool atLineStart = true;
    SaveLeaf(writer, partNumber, atLineStart);
}

// SaveLeaf - one body of the plain form. Each body begins on a line of its
// own, so a text without a final line break cannot hide the "begin" line
// of the file after it.
void CMimeEntity::SaveLeaf(CLazyWriter &writer, int &partNumber, bool &atLineStart)
{
    if (IsMultipart()) {
        for (auto &c : children_) {
            c->SaveLeaf(writer, partNumber, atLineStart);
            ++partNumber;
        }
        return;
    }
    if (!body_)
        return;
    if (!atLineStart)
        writer.Write("\r\n", 2);
    CHeaderField *ct = FindHeader("Content-Type");
    CStreamTextReader reader;
    AttachRewound(reader, body_.Get());
    if (!ct || IStartsWith(TrimLeft(ct->GetValueA()), "text/")) {
        atLineStart = WriteLinesCrlf(reader, writer);
        return;
    }
    std::string name;
    if (const WCHAR *fn = GetFileName()) {
        std::u16string_view w(fn);
        bool plain = true;
        for (char16_t c : w)
            if (c < 32 || c > 127)
                plain = false;
        name = plain ? CUtils::U2A(w) : "=?utf-8?B?" + CUtils::Base64Encode(CUtils::U2A(w)) + "?=";
    } else {
        char buf[32];
        std::snprintf(buf, sizeof(buf), "ATT%06d.dat", partNumber);
        name = buf;
    }
    writer.Write("begin 666 ");
    writer.Write(name.data(), name.size());
    writer.Write("\r\n", 2);
    CUtils::EncodeUU(reader, writer);
    writer.Write("`\r\nend\r\n\r\n");
    atLineStart = true;
}

// AddDateHeader - "ddd, dd MMM yyyy HH:mm:ss +hhmm" in the local time zone,
// English names whatever the locale.
void CMimeMessage::AddDateHeader()
{
    if (FindHeader("Date"))
        return;
    static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    long offset = local.tm_gmtoff / 60;  // minutes east of UTC
    char sign = offset >= 0 ? '+' : '-';
    if (offset < 0)
        offset = -offset;
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, sign, offset / 60, offset % 60);
    SetHeaderA("Date", buf);
}

HRESULT CMimeMessage::SaveToStream(IStream *stream, BOOL dotStuffing)
{
    if (!stream)
        return E_POINTER;
    return HresultOf([&] {
        AddDateHeader();
        CLazyStreamWriter writer(stream);
        writer.SetDotStuffing(dotStuffing != FALSE);
        if (mimeVersion_)
            Save(writer, std::string_view());
        else
            SaveWithoutMime(writer);
        writer.Flush();
    });
}
