// contact_finder.cpp - vCard folders as the public-folder contact finder.
#include "platform/contacts/contact_finder.h"

#include "platform/core/paths.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace contactfinder {

// Maps public-folder paths to directories of vCard files and looks contacts up there by e-mail
// address. FindContactIni resolves the path through FolderPath and returns a heap-allocated handle
// holding that directory, which FindContact and GetFolderList read and FindContactTerm deletes.
// FindContact reads each small .vcf file in name order, parses it with ParseVcards (unfolding
// lines, splitting structured values and unescaping text), and returns the first contact with a
// matching address. Filesystem errors are taken as error codes and surface as -1 or as entries
// that are skipped.
struct FinderHandle {
    fs::path folder;
};

namespace {

// Only ASCII letters are folded; other bytes, UTF-8 sequences included, are left alone, so
// non-ASCII addresses compare case-sensitively.
std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Unfold - logical lines: a line that begins with a blank or tab continues
// the one before it.
std::vector<std::string> Unfold(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The '\r' of CRLF text is dropped before folding so it never lands inside a joined line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Exactly one leading blank is removed from a continuation; a continuation before any line
        // is kept as a line of its own.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
    }
    return lines;
}

std::string Unescape(const std::string &v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // A backslash escapes the next character: "\n" or "\N" becomes a newline, "\;", "\," or
        // "\\" the character itself, and a trailing lone backslash is kept.
        if (v[i] == '\\' && i + 1 < v.size()) {
            char n = v[++i];
            out += (n == 'n' || n == 'N') ? '\n' : n;
        } else {
            out += v[i];
        }
    }
    return out;
}

// Component - the n-th ';'-separated component of a structured value.
std::string Component(const std::string &v, size_t n)
{
    size_t start = 0;
    // Semicolons after a backslash are not separators; for "Doe;Jane;;;" component 0 is "Doe", 1
    // is "Jane", and asking past the last separator gives "".
    for (size_t i = 0; i < n; ++i) {
        size_t semi = v.find(';', start);
        while (semi != std::string::npos && semi > 0 && v[semi - 1] == '\\')
            semi = v.find(';', semi + 1);
        if (semi == std::string::npos)
            return "";
        start = semi + 1;
    }
    size_t end = v.find(';', start);
    while (end != std::string::npos && end > 0 && v[end - 1] == '\\')
        end = v.find(';', end + 1);
    return Unescape(v.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

bool HasType(const std::string &params, const char *type)
{
    // Types come as "TYPE=work,fax", "type=FAX;type=home" or bare "WORK;FAX".
    std::string p = Lower(params);
    std::string t = type;
    // Each hit must be bounded by a separator or quote on both sides, so "fax" matches
    // "TYPE=work,fax" but not "faxback"; type must be lower case since only params is lowered.
    for (size_t pos = p.find(t); pos != std::string::npos; pos = p.find(t, pos + 1)) {
        bool startOk = pos == 0 || p[pos - 1] == ';' || p[pos - 1] == ',' || p[pos - 1] == '=' || p[pos - 1] == '"';
        size_t end = pos + t.size();
        bool endOk = end == p.size() || p[end] == ';' || p[end] == ',' || p[end] == '"';
        if (startOk && endOk)
            return true;
    }
    return false;
}

}  // namespace

std::vector<VcardContact> ParseVcards(const std::string &text)
{
    std::vector<VcardContact> out;
    VcardContact *current = nullptr;
    for (const std::string &line : Unfold(text)) {
        // The first colon splits name from value, so "TEL;VALUE=uri:tel:+1555" gives the value
        // "tel:+1555"; lines with no colon are ignored.
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string head = line.substr(0, colon), value = line.substr(colon + 1);
        size_t semi = head.find(';');
        std::string name = Lower(head.substr(0, semi));
        std::string params = semi == std::string::npos ? "" : head.substr(semi + 1);
        if (size_t dot = name.find('.'); dot != std::string::npos)
            name = name.substr(dot + 1);   // grouped properties ("item1.email")
        // current points into out, so it is re-taken after each emplace_back; no pointer to an
        // earlier card is used once the vector may have grown.
        if (name == "begin" && Lower(value) == "vcard") {
            out.emplace_back();
            current = &out.back();
            continue;
        }
        // Properties outside a BEGIN:VCARD ... END block are ignored.
        if (!current)
            continue;
        ContactRecord &r = current->record;
        if (name == "end") {
            current = nullptr;
        } else if (name == "fn") {
            r.displayName = Unescape(value);
        } else if (name == "n" && r.displayName.empty()) {
            // N counts only while no FN has been seen, and a later FN overwrites it; "N:Doe;Jane"
            // gives "Jane Doe", either part alone is used as it is.
            std::string given = Component(value, 1), family = Component(value, 0);
            r.displayName = given.empty() ? family : family.empty() ? given : given + " " + family;
        } else if (name == "org") {
            r.company = Component(value, 0);
            r.department = Component(value, 1);
        } else if (name == "title") {
            r.title = Unescape(value);
        } else if (name == "email") {
            current->emails.push_back(Unescape(value));
        } else if (name == "tel") {
            std::string number = Unescape(value);
            // A vCard 4.0 number may come as a tel: URI; stripping the prefix yields the bare
            // number in every version.
            if (number.rfind("tel:", 0) == 0)
                number = number.substr(4);
            // A fax goes to business, home or other by its extra type, a later one of the same
            // kind replacing the earlier; of non-fax numbers only the first of type work is kept.
            if (HasType(params, "fax")) {
                if (HasType(params, "work"))
                    r.businessFax = number;
                else if (HasType(params, "home"))
                    r.homeFax = number;
                else
                    r.otherFax = number;
            } else if (HasType(params, "work") && r.businessPhone.empty()) {
                r.businessPhone = number;
            }
        }
    }
    return out;
}

std::string FolderPath(const std::string &publicFolder)
{
    fs::path path = fs::path(velt::platform::MachineRootPath()) / "publicfolders";
    std::string component;
    bool any = false;
    // flush appends the pending component, skipping empty ones from doubled separators, and
    // returns false for "." or "..", which invalidates the whole path.
    auto flush = [&]() {
        if (component.empty())
            return true;
        if (component == "." || component == "..")
            return false;
        path /= component;
        component.clear();
        any = true;
        return true;
    };
    for (char c : publicFolder) {
        if (c == '\\' || c == '/') {
            if (!flush())
                return "";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // Any control character makes the path invalid.
            return "";
        } else {
            component += c;
        }
    }
    // A path of separators alone ("\") names the root of the folders.
    if (!flush() || (!any && publicFolder.empty()))
        return "";
    // "Public Folders\Sales" gives <machine root>/publicfolders/Public Folders/Sales; an empty
    // string gives "" while "\" gives the publicfolders directory itself.
    return path.string();
}

int FindContactIni(const char *folder, const char *, bool, FinderHandle **handle)
{
    if (!folder || !handle)
        return -1;
    *handle = nullptr;
    // *handle was nulled above, so every later failure leaves the caller with no handle; a
    // filesystem error while checking counts as no folder.
    std::string path = FolderPath(folder);
    std::error_code ec;
    if (path.empty() || !fs::is_directory(path, ec))
        return -1;
    *handle = new FinderHandle{path};
    return 0;
}

int FindContact(FinderHandle *handle, const char *address, ContactRecord *contact)
{
    if (!handle || !address || !*address || !contact)
        return -1;
    std::vector<fs::path> files;
    std::error_code ec;
    // Iteration stops quietly at the first error and an entry whose checks fail is skipped; the
    // extension is lowered, so ".VCF" counts too.
    for (fs::directory_iterator it(handle->folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (Lower(it->path().extension().string()) == ".vcf" && it->is_regular_file(sec) &&
            it->file_size(sec) <= kMaxVcardFile)
            files.push_back(it->path());
    }
    // Sorting makes the search order, and so the first match, independent of directory order.
    std::sort(files.begin(), files.end());
    std::string wanted = Lower(address);
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        // An unreadable file reads as empty text and yields no contacts.
        text << in.rdbuf();
        for (VcardContact &c : ParseVcards(text.str())) {
            for (const std::string &email : c.emails) {
                if (Lower(email) == wanted) {
                    *contact = c.record;
                    // email takes the address as spelled in the file, not as the caller typed it.
                    contact->email = email;
                    return 1;
                }
            }
        }
    }
    return 0;
}

int GetFolderList(FinderHandle *handle, std::vector<std::string> &folders)
{
    if (!handle)
        return -1;
    // folders is cleared first, so after -1 it holds, sorted, only the names read before the
    // error.
    folders.clear();
    std::error_code ec;
    for (fs::directory_iterator it(handle->folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_directory(sec))
            folders.push_back(it->path().filename().string());
    }
    std::sort(folders.begin(), folders.end());
    return ec ? -1 : 0;
}

// Deleting null does nothing, so a handle left null by a failed FindContactIni may be passed here.
void FindContactTerm(FinderHandle *handle) { delete handle; }

}  // namespace contactfinder
