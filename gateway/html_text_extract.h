// html_text_extract.h - the HTML text extractor and the frame check of an
// HTML body file.
//
// Text extraction parses HTML with libxml2's tolerant HTML parser (no network,
// no error output) and returns the readable text: entities decoded, script
// and style contents dropped, a line break after block elements. The input
// is untrusted mail content: at most kHtmlExtractMaxInput bytes are parsed
// (the rest is ignored), the tree is walked without recursion, and the output
// grows as needed, never into a fixed buffer.
//
// The frame check is a lexical scan (no parse): it tells whether the body
// already opens with an "<html>" and a "<body>" element, skipping comments,
// so a fax body can be framed before the fax server renders it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kHtmlExtractMaxInput = 16u << 20;

// HtmlExtractText - the text of UTF-8 HTML as UTF-8 (see above).
std::string HtmlExtractText(std::string_view html);

// htmlslayer_textextract_frommemory_tomemory - HtmlExtractText into `out`;
// `options` 1 keeps line breaks, 0 joins lines with blanks. 0 on success,
// -1 for empty input.
int htmlslayer_textextract_frommemory_tomemory(std::string_view html, std::string &out, int options);

// HtmlFrame - the frame elements a body shows.
struct HtmlFrame {
    bool html = false;   // an "<html" start tag
    bool body = false;   // a "<body" start tag
};

// HtmlScanFrame - scan the text for the frame's start tags (any case, any
// attributes); NUL bytes (UTF-16 text) are passed over. Stops at both.
HtmlFrame HtmlScanFrame(std::string_view text);

// HtmlScanFrameFile - the same for a file, read in blocks; false when the
// file cannot be read (frame then unspecified).
bool HtmlScanFrameFile(const char *path, HtmlFrame &frame);
