// html_text_extract.cpp - text of HTML over libxml2's HTML parser, and the
// lexical frame scan of HTML bodies.
#include "gateway/html_text_extract.h"

#include "platform/files/shared_folders.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <memory>

namespace {

bool IsNamed(const xmlNode *node, const char *name)
{
    return node->name && xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

// IsSkipped - elements whose content is never text for a reader.
bool IsSkipped(const xmlNode *node)
{
    return IsNamed(node, "script") || IsNamed(node, "style") || IsNamed(node, "head") || IsNamed(node, "noscript");
}

// EndsLine - elements after which the text goes on in a new line.
bool EndsLine(const xmlNode *node)
{
    static const char *const kBlocks[] = {"p", "br", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6",
                                          "table", "ul", "ol", "pre", "blockquote", "hr", "title"};
    for (const char *name : kBlocks)
        if (IsNamed(node, name))
            return true;
    return false;
}

void AppendNewline(std::string &out)
{
    if (!out.empty() && out.back() != '\n')
        out += '\n';
}

// AppendText - text with runs of white space made one blank.
void AppendText(std::string &out, const char *text)
{
    for (const char *p = text; *p; ++p) {
        char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!out.empty() && out.back() != ' ' && out.back() != '\n')
                out += ' ';
        } else {
            out += c;
        }
    }
}

struct DocFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};

}  // namespace

/*
 * HtmlExtractText - walk the tree depth first with parent links, so a
 * deeply nested document costs no stack.
 */
std::string HtmlExtractText(std::string_view html)
{
    std::string out;
    if (html.empty())
        return out;
    if (html.size() > kHtmlExtractMaxInput)
        html = html.substr(0, kHtmlExtractMaxInput);
    int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    std::unique_ptr<xmlDoc, DocFree> doc(
        htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options));
    if (!doc)
        return out;

    xmlNode *node = xmlDocGetRootElement(doc.get());
    while (node) {
        bool descend = false;
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                AppendText(out, reinterpret_cast<const char *>(node->content));
        } else if (node->type == XML_ELEMENT_NODE && !IsSkipped(node)) {
            descend = node->children != nullptr;
            if (!descend && EndsLine(node))
                AppendNewline(out);
        }
        if (descend) {
            node = node->children;
            continue;
        }
        while (node && !node->next) {
            node = node->parent;
            if (node && node->type == XML_ELEMENT_NODE && EndsLine(node))
                AppendNewline(out);
            if (node && node->type != XML_ELEMENT_NODE)
                node = nullptr;   // back at the document
        }
        if (node)
            node = node->next;
    }
    return out;
}

int htmlslayer_textextract_frommemory_tomemory(std::string_view html, std::string &out, int options)
{
    out.clear();
    if (html.empty())
        return -1;
    out = HtmlExtractText(html);
    if (!(options & 1))
        for (char &c : out)
            if (c == '\n')
                c = ' ';
    return 0;
}

namespace {

// FrameScanner - the lexical state of the frame scan, fed byte by byte so a
// file can be scanned in blocks.
class FrameScanner {
public:
    void Feed(char c)
    {
        if (c == 0)
            return;
        char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (inComment_) {
            tail_ += lower;
            if (tail_.size() > 3)
                tail_.erase(0, tail_.size() - 3);
            if (tail_ == "-->") {
                inComment_ = false;
                tail_.clear();
            }
            return;
        }
        if (!inTag_) {
            if (c == '<') {
                inTag_ = true;
                tag_.clear();
            }
            return;
        }
        tag_ += lower;
        if (tag_ == "!--") {
            inTag_ = false;
            inComment_ = true;
            tail_.clear();
            return;
        }
        bool ends = lower == '>' || lower == ' ' || lower == '\t' || lower == '\r' || lower == '\n' || lower == '/';
        if (ends || tag_.size() > 5) {
            std::string name = ends ? tag_.substr(0, tag_.size() - 1) : tag_;
            if (name == "html" && ends)
                frame_.html = true;
            if (name == "body" && ends)
                frame_.body = true;
            inTag_ = false;
        }
    }
    bool Done() const { return frame_.html && frame_.body; }
    const HtmlFrame &Frame() const { return frame_; }

private:
    HtmlFrame frame_;
    bool inTag_ = false, inComment_ = false;
    std::string tag_, tail_;
};

}  // namespace

HtmlFrame HtmlScanFrame(std::string_view text)
{
    FrameScanner scanner;
    for (char c : text) {
        scanner.Feed(c);
        if (scanner.Done())
            break;
    }
    return scanner.Frame();
}

bool HtmlScanFrameFile(const char *path, HtmlFrame &frame)
{
    int fd = path ? velt::platform::EntryOpen(path, O_RDONLY) : -1;
    std::FILE *f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    FrameScanner scanner;
    char block[16384];
    size_t n;
    while (!scanner.Done() && (n = std::fread(block, 1, sizeof block, f)) > 0)
        for (size_t i = 0; i < n && !scanner.Done(); ++i)
            scanner.Feed(block[i]);
    bool ok = !std::ferror(f);
    std::fclose(f);
    frame = scanner.Frame();
    return ok;
}
