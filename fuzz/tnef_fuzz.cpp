// tnef_fuzz.cpp - libFuzzer target of the TNEF reader and the RTF
// decompression: TNEF comes from mail. Any input must be read or refused
// without a crash, leak or undefined behaviour, and nothing read may be
// larger than the input allows.
#include "gateway/rtf_decompress.h"
#include "gateway/tnef_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    TnefMessage message;
    ReadTnef(input, message);
    size_t total = message.body.size() + message.html.size() + message.rtfCompressed.size();
    for (const TnefAttachment &a : message.attachments)
        total += a.data.size();
    // Texts may grow in their conversion to UTF-8 (three bytes per byte at
    // most); binary values are copies of input bytes.
    if (total > 3 * size + 64)
        std::abort();
    std::string rtf;
    DecompressRtf(message.rtfCompressed, rtf);
    DecompressRtf(input, rtf);
    if (rtf.size() > kRtfMaxOutput)
        std::abort();
    return 0;
}
