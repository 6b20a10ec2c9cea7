// tnef2mime.h - CTnef2Mime, the converter of mail that carries its content
// as TNEF (an "application/ms-tnef" part, or "winmail.dat") into plain MIME.
//
// The output keeps the mail's header fields (its own content fields
// replaced) and holds, in this order: the plain text body (UTF-8), the HTML
// body (UTF-8) when there is one, every attached file, and the RTF body
// decompressed as an attachment named "body.rtf". It holds no TNEF part.
// A mail whose TNEF gives no plain text keeps the text part it came with.
//
// Results: S_OK; ERROR_INVALID_DATA (as HRESULT) for mail without a TNEF
// part, or TNEF that cannot be read (cut, malformed, larger than the
// reader takes); the MIME library's failure otherwise. Nothing is thrown.
// What was written to the output up to a failure stays there: the caller
// writes into a temporary file it removes on failure.
//
// One object per thread (it works on the thread's MIME library handle).
#pragma once

#include "mime/mime_entity.h"

class CTnef2Mime {
public:
    explicit CTnef2Mime(CUtils *mimeLibrary) : m_mimeLibrary(mimeLibrary) {}
    // Convert - the mail in `in` (from its current position) into `out`.
    HRESULT Convert(IStream *in, IStream *out);

private:
    CUtils *m_mimeLibrary;   // not owned
};

// FindTnefPart - the mail's TNEF part: the first leaf of type
// "application/ms-tnef", else an "application/octet-stream" leaf named
// "winmail.dat" (names and types in any case); null when there is none.
CMimeEntity *FindTnefPart(CMimeEntity *root);
