// dialog_template.cpp - reading dialog templates from resource records.
#include "platform/ui/dialog_template.h"

#include "platform/unicode/utf8.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// UiSetResourceModule writes this and UiResourceModule reads it. It is atomic, so a module set on
// one thread is seen whole by loads on another.
std::atomic<HMODULE> g_module{nullptr};

// One row of the kind table: the word that starts a control record's data, the kind it makes, and
// the style bits the control starts with before its style words are added.
struct KindName {
    const char *name;
    ControlKind kind;
    DWORD style;
};
// ParseControl searches this table in order. "button" and "defbutton" both make a push button and
// differ only in UIS_DEFAULT, just as "combo" and "dropdown" differ only in UIS_DROPDOWNLIST.
const KindName kKinds[] = {
    {"static", ControlKind::Static, 0},
    {"image", ControlKind::Image, 0},
    {"group", ControlKind::GroupBox, 0},
    {"button", ControlKind::PushButton, UIS_TABSTOP},
    {"defbutton", ControlKind::PushButton, UIS_TABSTOP | UIS_DEFAULT},
    {"check", ControlKind::CheckBox, UIS_TABSTOP},
    {"radio", ControlKind::RadioButton, 0},
    {"edit", ControlKind::Edit, UIS_TABSTOP | UIS_BORDER | UIS_AUTOHSCROLL},
    {"combo", ControlKind::ComboBox, UIS_TABSTOP},
    {"dropdown", ControlKind::ComboBox, UIS_TABSTOP | UIS_DROPDOWNLIST},
    {"list", ControlKind::ListBox, UIS_TABSTOP | UIS_BORDER},
    {"ownerlist", ControlKind::ListBox, UIS_TABSTOP | UIS_BORDER | UIS_OWNERDRAW},
    {"checklist", ControlKind::CheckListBox, UIS_TABSTOP | UIS_BORDER | UIS_OWNERDRAW},
    {"tree", ControlKind::Tree, UIS_TABSTOP | UIS_BORDER},
    {"spin", ControlKind::Spin, 0},
    {"progress", ControlKind::Progress, UIS_BORDER},
    {"richedit", ControlKind::RichEdit, UIS_READONLY | UIS_MULTILINE},
};

// These are the words that may follow a control's text. Each word ORs its bit into the style, so a
// repeated word changes nothing, while one unknown word fails the whole record.
const std::map<std::string, DWORD> kStyleWords = {
    {"disabled", UIS_DISABLED},   {"hidden", UIS_HIDDEN},       {"group", UIS_GROUP},
    {"tabstop", UIS_TABSTOP},     {"multiline", UIS_MULTILINE}, {"password", UIS_PASSWORD},
    {"number", UIS_NUMBER},       {"readonly", UIS_READONLY},   {"sort", UIS_SORT},
    {"autohscroll", UIS_AUTOHSCROLL}, {"border", UIS_BORDER},   {"clientedge", UIS_CLIENTEDGE},
    {"buddyint", UIS_SETBUDDYINT},
};

// ReadNumbers - `count` integers from data at pos; false when one is missing.
bool ReadNumbers(const std::string &data, size_t &pos, LONG *out, int count)
{
    for (int i = 0; i < count; ++i) {
        const char *start = data.c_str() + pos;
        char *end = nullptr;
        // Base 0 takes decimal, 0x hex and leading-0 octal, and strtol skips leading blanks
        // itself, so numbers may be separated by any whitespace.
        long v = std::strtol(start, &end, 0);
        // No digits, or a value outside -32768..32767, fails the read. Numbers read before it stay
        // in out, and pos stays at the number that failed.
        if (end == start || v < -32768 || v > 32767)
            return false;
        out[i] = static_cast<LONG>(v);
        // pos moves past the digits just read, so the next number or the quoted text is read from
        // there.
        pos = static_cast<size_t>(end - data.c_str());
    }
    return true;
}

// Reads the quoted text at pos as UTF-16 through ReadQuotedResourceText and hands it back as
// UTF-8; it is false when no quoted text is there. Callers go on reading at pos after the text.
bool ReadText(const std::string &data, size_t &pos, std::string &out)
{
    std::u16string text;
    if (!ReadQuotedResourceText(data, pos, text))
        return false;
    out = velt::charset::Utf16ToUtf8(text);
    return true;
}

// The data is "<kind> <control id> <x> <y> <width> <height> "<text>" [style ...]". On false, error
// names the bad kind, the malformed record or the unknown style word.
bool ParseControl(const std::string &data, ControlTemplate &c, std::string &error)
{
    std::istringstream words(data);
    std::string kindName;
    words >> kindName;
    const KindName *kind = nullptr;
    for (const KindName &k : kKinds)
        if (kindName == k.name)
            kind = &k;
    // An empty record leaves kindName empty, which matches no row and ends here.
    if (!kind) {
        error = "unknown control kind '" + kindName + "'";
        return false;
    }
    // The numbers start right after the kind word. Its first occurrence is the word itself, since
    // only blanks can come before it.
    size_t pos = data.find(kindName) + kindName.size();
    LONG n[5];
    // The five numbers are the control id, then x, y, width and height in dialog units.
    if (!ReadNumbers(data, pos, n, 5) || !ReadText(data, pos, c.text)) {
        error = "malformed control '" + data + "'";
        return false;
    }
    c.kind = kind->kind;
    c.id = n[0];
    c.rect = DialogUnitsToPixels(n[1], n[2], n[3], n[4]);
    // The kind's default bits come first, and the style words below only add bits; none can clear
    // a default.
    c.style = kind->style;
    // Only what follows the closing quote is split into style words.
    std::istringstream rest(data.substr(pos));
    std::string word;
    while (rest >> word) {
        auto it = kStyleWords.find(word);
        if (it == kStyleWords.end()) {
            error = "unknown style '" + word + "'";
            return false;
        }
        c.style |= it->second;
    }
    return true;
}

}  // namespace

// Each edge is scaled on its own. For example, x=10, y=8, width=50, height=14 gives left 15, top
// 13, right 60*3/2=90 and bottom 22*13/8=35, with integer division dropping the fraction.
RECT DialogUnitsToPixels(LONG x, LONG y, LONG width, LONG height)
{
    RECT r;
    r.left = x * 3 / 2;
    r.top = y * 13 / 8;
    // The right and bottom edges are scaled from x+width and y+height rather than as left plus a
    // scaled width, so two controls that meet in dialog units also meet in pixels.
    r.right = (x + width) * 3 / 2;
    r.bottom = (y + height) * 13 / 8;
    return r;
}

bool ParseDialogTemplate(UINT id, const std::vector<ResourceRecord> &records, DialogTemplate &out,
                         std::string &error)
{
    // out is cleared first, so nothing from an earlier template survives. On failure it holds
    // whatever was read before the bad record.
    out = DialogTemplate{};
    out.id = id;
    bool found = false;
    // Records are taken in file order. Controls are appended in that order whether they come
    // before or after the dialog record, and other record kinds with the same id are passed over.
    for (const ResourceRecord &r : records) {
        if (r.id != id)
            continue;
        if (r.kind == "dialog") {
            size_t pos = 0;
            LONG size[2];
            // If there are several dialog records for the id, each one overwrites the caption and
            // size, so the last one wins.
            if (!ReadNumbers(r.data, pos, size, 2) || !ReadText(r.data, pos, out.caption)) {
                error = "malformed dialog " + std::to_string(id);
                return false;
            }
            // Only the size is scaled, so width is size[0]*3/2 and height is size[1]*13/8. For
            // example, 200x100 gives 300x162.
            RECT px = DialogUnitsToPixels(0, 0, size[0], size[1]);
            out.width = px.right;
            out.height = px.bottom;
            found = true;
        } else if (r.kind == "control") {
            ControlTemplate c;
            // ParseControl's own reason is kept and prefixed with the dialog id.
            if (!ParseControl(r.data, c, error)) {
                error = "dialog " + std::to_string(id) + ": " + error;
                return false;
            }
            out.controls.push_back(c);
        }
    }
    // Control records without a dialog record still fail with "no dialog"; out then holds those
    // controls.
    if (!found)
        error = "no dialog " + std::to_string(id);
    return found;
}

void UiSetResourceModule(HMODULE module) { g_module = module; }

HMODULE UiResourceModule() { return g_module.load(); }

bool UiLoadDialogTemplate(UINT id, DialogTemplate &out, std::string &error)
{
    std::vector<ResourceRecord> records;
    // The records are read afresh from the module on each call.
    if (!ModuleResourceRecords(UiResourceModule(), records)) {
        error = "no resource module";
        return false;
    }
    return ParseDialogTemplate(id, records, out, error);
}

bool UiLoadImage(UINT id, std::vector<std::string> &xpmLines)
{
    // xpmLines is cleared first, so a missing image leaves it empty.
    xpmLines.clear();
    std::vector<ResourceRecord> records;
    if (!ModuleResourceRecords(UiResourceModule(), records))
        return false;
    // The first image record with this id decides the result; a later record with the same id is
    // never tried.
    for (const ResourceRecord &r : records) {
        if (r.kind != "image" || r.id != id)
            continue;
        size_t pos = 0;
        std::string text;
        if (!ReadText(r.data, pos, text))
            return false;
        std::istringstream lines(text);
        // The XPM text is split at '\n', one entry per line, and holds no C quoting.
        for (std::string line; std::getline(lines, line);)
            xpmLines.push_back(line);
        // The first line holds width, height, colours and characters per pixel.
        int w = 0, h = 0, colours = 0, perPixel = 0;
        // The header must hold four numbers, with one character per pixel and sides up to 1024.
        // For example, "16 16 2 1" needs exactly 1+2+16=19 lines: the header, two colour lines and
        // sixteen pixel rows.
        if (xpmLines.empty() || std::sscanf(xpmLines[0].c_str(), "%d %d %d %d", &w, &h, &colours, &perPixel) != 4 ||
            w <= 0 || h <= 0 || colours <= 0 || perPixel != 1 || w > 1024 || h > 1024 ||
            xpmLines.size() != static_cast<size_t>(1 + colours + h))
            return false;
        // Each pixel row must have exactly w characters, since each character is one pixel.
        for (int row = 0; row < h; ++row)
            if (xpmLines[static_cast<size_t>(1 + colours + row)].size() != static_cast<size_t>(w))
                return false;
        return true;
    }
    return false;
}

namespace {

// ColourValueIs - an XPM colour value ("#rrggbb", "white", "black") names rgb.
bool ColourValueIs(const std::string &value, uint32_t rgb)
{
    // The value is lowercased, so "WHITE" or "#FFffFF" match as well.
    std::string lower;
    for (char c : value)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "white")
        return rgb == 0xFFFFFF;
    if (lower == "black")
        return rgb == 0;
    // Only '#' followed by exactly six hex digits is read as a number. For example, "#ff00ff" is
    // compared as 0xFF00FF, and any other colour name never matches.
    if (lower.size() != 7 || lower[0] != '#' || lower.find_first_not_of("0123456789abcdef", 1) != std::string::npos)
        return false;
    return std::strtoul(lower.c_str() + 1, nullptr, 16) == rgb;
}

}  // namespace

void XpmMakeTransparent(std::vector<std::string> &xpmLines, uint32_t rgb)
{
    int w = 0, h = 0, colours = 0, perPixel = 0;
    // This header check is looser than UiLoadImage's: only the colour count and the characters per
    // pixel are needed, to find the colour lines.
    if (xpmLines.empty() || std::sscanf(xpmLines[0].c_str(), "%d %d %d %d", &w, &h, &colours, &perPixel) != 4 ||
        colours <= 0 || perPixel <= 0)
        return;
    for (size_t i = 1; i <= static_cast<size_t>(colours) && i < xpmLines.size(); ++i) {
        std::string &line = xpmLines[i];
        // A colour line starts with its perPixel pixel characters, which may include a blank. A
        // line with nothing after them has no pairs to change.
        if (line.size() <= static_cast<size_t>(perPixel))
            continue;
        std::istringstream in(line.substr(static_cast<size_t>(perPixel)));
        std::vector<std::string> tokens;
        for (std::string token; in >> token;)
            tokens.push_back(token);
        bool changed = false;
        // The tokens after the pixel characters are read as key/value pairs, and only the "c" key
        // is compared. For example, ". c #FFFFFF" with rgb 0xFFFFFF becomes ". c None". An odd
        // last token is kept unchanged.
        for (size_t k = 0; k + 1 < tokens.size(); k += 2)
            if (tokens[k] == "c" && ColourValueIs(tokens[k + 1], rgb)) {
                tokens[k + 1] = "None";
                changed = true;
            }
        if (!changed)
            continue;
        // The pixel characters are kept verbatim and the tokens are rejoined with single spaces.
        // Lines with no match keep their original spacing.
        std::string rebuilt = line.substr(0, static_cast<size_t>(perPixel));
        for (const std::string &token : tokens)
            rebuilt += " " + token;
        line = rebuilt;
    }
}

std::string UiLoadString(UINT id)
{
    HMODULE module = UiResourceModule();
    if (!module)
        return "";
    // The 8192-byte buffer bounds the string; LoadStringA cuts a longer string to fit it.
    std::string buffer(8192, '\0');
    int n = LoadStringA(module, id, buffer.data(), static_cast<int>(buffer.size()));
    // n is the number of characters copied, so the result is exactly the string, without the
    // buffer's trailing zeros; zero or a negative count gives "".
    return n > 0 ? buffer.substr(0, static_cast<size_t>(n)) : std::string();
}
