// builtin_codecs.h - the converters this module itself needs by name: the
// "unknown" decoder (UTF-8 when valid, else windows-1252) and UTF-8, which
// the ANSI code page uses.
#pragma once

#include "platform/charset/charset.h"

namespace velt::charset {

std::unique_ptr<Decoder> MakeUnknownDecoder(UINT codePage);
std::unique_ptr<Decoder> MakeUtf8Decoder(UINT codePage);
std::unique_ptr<Encoder> MakeUtf8Encoder(UINT codePage);

}  // namespace velt::charset
