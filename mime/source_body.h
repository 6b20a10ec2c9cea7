// source_body.h - bodies that are decoded from the message source when they
// are read.
//
// A large leaf body is not copied while its message is parsed: the entity
// keeps the range of the source where the body's encoded form stands, and
// CreateSourceBody makes an IStream that decodes that range whenever it is
// read, with the line handling of the parser (lines joined by CR LF, the
// line break before a boundary line outside the range). So a large
// attachment costs one read of the source while parsing and one read and
// one decode when it is used, and no copy.
//
// The source must stay unchanged while the body lives (the stream holds a
// reference to it); reading never moves the source's own position. Seeking
// backwards decodes again from the start. Writing to the body, or SetSize,
// first copies the decoded bytes into a body of the store
// (CBodyStore::CreateBody), which holds them from then on.
//
// NewDecoder is the decoder of a transfer encoding, shared with the parser.
#pragma once

#include "mime/decoders.h"
#include "mime/mime_entity.h"

#include <memory>

class CBodyStore;

// SourceRange - where a body stands in its source.
struct SourceRange {
    ComPtr<IStream> source;
    ULONGLONG begin = 0;
    ULONGLONG end = 0;
    CMimeEntity::TransferEncoding encoding = CMimeEntity::TransferEncoding::Plain;
};

// CreateSourceBody - the decoding stream (one reference), or null when out
// of memory.
IStream *CreateSourceBody(const SourceRange &range, const std::shared_ptr<CBodyStore> &store);

// NewDecoder - the decoder of an encoding, writing to writer.
std::unique_ptr<CBaseDecoder> NewDecoder(CMimeEntity::TransferEncoding encoding, std::unique_ptr<CLazyWriter> writer);
