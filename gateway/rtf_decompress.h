// rtf_decompress.h - the compressed RTF body of TNEF and MAPI messages.
//
// The stored form has a 16-byte header (compressed size, raw size, a
// compression type: "LZFu" compressed, "MELA" stored, and a CRC) and then
// the data. Compressed data is a run of control bytes, each followed by up
// to eight items: a literal byte, or a 2-byte reference into a 4096-byte
// ring that starts with a fixed RTF preamble. Bounded: the output never
// exceeds the raw size from the header nor kRtfMaxOutput, and a reference
// to the ring's write position ends the data.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kRtfMaxOutput = 64u << 20;

// DecompressRtf - the RTF text into `out`; false for data that is cut or
// of an unknown type (out then holds what was decoded).
bool DecompressRtf(std::string_view stored, std::string &out);

// CompressRtfStored - the "MELA" (uncompressed) stored form of RTF text,
// as writers without a compressor produce it.
std::string CompressRtfStored(std::string_view rtf);
