// html_fuzz.cpp - libFuzzer target of the HTML text extractor and the frame
// scan: HTML bodies come from mail. Any input must be read without a crash,
// leak or undefined behaviour, and the text must never be longer than the
// input allows (entities never expand beyond a few bytes per input byte).
#include "gateway/html_text_extract.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    std::string text;
    htmlslayer_textextract_frommemory_tomemory(input, text, 1);
    if (text.size() > 4 * size + 16)
        std::abort();
    HtmlFrame frame = HtmlScanFrame(input);
    if (frame.html && input.find_first_of("<") == std::string_view::npos)
        std::abort();
    return 0;
}
