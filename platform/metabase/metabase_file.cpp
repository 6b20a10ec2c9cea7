// metabase_file.cpp - the store's key tree, its file format, the transport
// list, and reading and writing the files under the machine root.
#include "platform/metabase/metabase_file.h"

#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/core/textutil.h"
#include "platform/files/replace_file.h"
#include "platform/security/private_files.h"
#include "platform/unicode/utf8.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace velt::metabase {

// The pseudo-domains a new store seeds as alias domains.
const char *const kBuiltInDomains[2] = {"fax.quorvel", "sms.quorvel"};

namespace {

// First line of every store file; Parse refuses text whose first line differs, including an empty
// file.
constexpr char kHeader[] = "velt-metabase 1";
// Value of MD_KEY_TYPE that SetAliasDomain gives each alias domain key.
constexpr char kKeyType[] = "IIsSmtpDomain";
// Written after each alias domain in the transport list.
constexpr char kTransport[] = "sinkdrop:";

std::string LowerAscii(std::string s)
{
    for (char &c : s)
        c = velt::platform::ToLowerAscii(c);
    return s;
}

// UTF-16 in the machine's byte order plus a terminating zero unit, so "ab" gives 6 bytes, the
// shape SoundData accepts for strings.
std::vector<BYTE> StringData(const std::string &utf8)
{
    std::u16string wide = velt::charset::Utf8ToUtf16(utf8);
    std::vector<BYTE> data((wide.size() + 1) * sizeof(char16_t), 0);
    std::memcpy(data.data(), wide.data(), wide.size() * sizeof(char16_t));
    return data;
}

// The value's four bytes in the machine's byte order, as GetData hands them back.
std::vector<BYTE> DwordData(DWORD value)
{
    std::vector<BYTE> data(sizeof value);
    std::memcpy(data.data(), &value, sizeof value);
    return data;
}

// StringOf - the UTF-8 text of a string record (up to its first zero).
std::string StringOf(const std::vector<BYTE> &data)
{
    // An odd final byte is dropped by the division, and the text ends at the first zero unit, so
    // the terminator never reaches the file.
    std::u16string wide(data.size() / sizeof(char16_t), u'\0');
    std::memcpy(wide.data(), data.data(), wide.size() * sizeof(char16_t));
    wide.resize(std::find(wide.begin(), wide.end(), u'\0') - wide.begin());
    return velt::charset::Utf16ToUtf8(wide);
}

// Only backslash, newline, carriage return and tab are escaped, enough to keep each record on one
// line; Unescape undoes exactly these four.
std::string Escape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

bool Unescape(const std::string &text, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash at the end of the text, or before any other character, makes the line
        // unreadable rather than being kept as it is.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return false;
        }
    }
    return true;
}

// Two lowercase digits per byte, high half first: the byte 0xA5 becomes "a5", and empty data gives
// empty text.
std::string Hex(const std::vector<BYTE> &data)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (BYTE b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool FromHex(const std::string &text, std::vector<BYTE> &out)
{
    auto value = [](char c) {
        c = velt::platform::ToLowerAscii(c);
        return c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
    };
    // Odd lengths are refused; digits of either case are read.
    if (text.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = value(text[i]), low = value(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out.push_back(static_cast<BYTE>(high * 16 + low));
    }
    return true;
}

// ParseNumber - a decimal DWORD, the whole text.
bool ParseNumber(const std::string &text, DWORD &value)
{
    // With at most ten digits n cannot overflow; the range test still refuses "4294967296", ten
    // digits but one above the largest DWORD. Signs, blanks and empty text fail.
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 0xFFFFFFFFull)
        return false;
    value = static_cast<DWORD>(n);
    return true;
}

// ParseRecord - " id attributes usertype datatype value".
bool ParseRecord(const std::string &line, DWORD &id, MetabaseValue &value)
{
    // Starts past the leading blank Parse has matched; each number must be followed by one blank.
    // Example: " 36946 1 1 1 16" gives id 36946, attributes 1, user type 1, data type 1 and the
    // DWORD 16.
    size_t at = 1;
    DWORD fields[4];
    for (DWORD &field : fields) {
        size_t blank = line.find(' ', at);
        if (blank == std::string::npos || !ParseNumber(line.substr(at, blank - at), field))
            return false;
        at = blank + 1;
    }
    id = fields[0];
    value.attributes = fields[1];
    value.userType = fields[2];
    value.dataType = fields[3];
    // Everything after the fourth blank is the value, so a string may itself hold blanks.
    std::string text = line.substr(at);
    if (value.dataType == DWORD_METADATA) {
        DWORD number = 0;
        if (!ParseNumber(text, number))
            return false;
        value.data = DwordData(number);
        return true;
    }
    if (value.dataType == STRING_METADATA) {
        std::string unescaped;
        if (!Unescape(text, unescaped) || !velt::charset::IsValidUtf8(unescaped))
            return false;
        value.data = StringData(unescaped);
        return true;
    }
    // Any data type other than DWORD and string, binary included, is read as hex.
    return FromHex(text, value.data);
}

std::string RecordLine(DWORD id, const MetabaseValue &value)
{
    std::string line = " " + std::to_string(id) + " " + std::to_string(value.attributes) + " " +
                       std::to_string(value.userType) + " " + std::to_string(value.dataType) + " ";
    if (value.dataType == DWORD_METADATA && value.data.size() == sizeof(DWORD)) {
        DWORD number;
        std::memcpy(&number, value.data.data(), sizeof number);
        return line + std::to_string(number);
    }
    // Strings go out without their terminator; StringData adds it back when the file is read.
    if (value.dataType == STRING_METADATA)
        return line + Escape(StringOf(value.data));
    return line + Hex(value.data);
}

// ParentOf / LastName - the parts of a normal path.
std::string ParentOf(const std::string &path)
{
    // "/LM/SmtpSvc" gives "/LM"; a top-level key such as "/LM" gives "", the root.
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string LastName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// Joins the non-empty names between slashes: "//LM//SmtpSvc/" becomes "/LM/SmtpSvc", and "" or
// "///" become "". Running the loop up to at == size takes the last name even without a trailing
// slash.
std::string MetabaseTree::NormalPath(const std::string &path)
{
    std::string out;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        std::string name = path.substr(at, slash - at);
        if (!name.empty())
            out += "/" + name;
        at = slash + 1;
    }
    // A control character or DEL anywhere also yields "", the same result as the root.
    for (char c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::string();
    return out;
}

// The map key of keys_: the normal path lowercased in ASCII only, so "/LM" and "/lm" name one key
// while non-ASCII letters keep their case.
std::string MetabaseTree::Fold(const std::string &path) { return LowerAscii(NormalPath(path)); }

bool MetabaseTree::HasKey(const std::string &path) const
{
    std::string normal = NormalPath(path);
    // The root is never stored in keys_ but always counts as present.
    return normal.empty() || keys_.count(LowerAscii(normal));  // "" is the root
}

bool MetabaseTree::AddKey(const std::string &path)
{
    std::string normal = NormalPath(path);
    // The root and existing keys are refused; Parse and SetAliasDomain ignore that false result
    // for keys that already exist.
    if (normal.empty() || HasKey(normal))
        return false;
    std::string parent = ParentOf(normal);
    // Missing ancestors are made first by recursion: AddKey("/LM/SmtpSvc/1") on an empty tree
    // makes three keys.
    if (!parent.empty() && !HasKey(parent))
        AddKey(parent);
    // The parent's spelling wins for the part the key shares with it.
    std::string spelt = parent.empty() ? normal : keys_[LowerAscii(parent)].path + "/" + LastName(normal);
    // Example: with "/LM/SmtpSvc" stored, adding "/lm/smtpsvc/2" stores the spelling
    // "/LM/SmtpSvc/2".
    keys_[LowerAscii(normal)] = Key{spelt, {}};
    return true;
}

bool MetabaseTree::DeleteKey(const std::string &path)
{
    std::string folded = Fold(path);
    // The root cannot be deleted.
    if (folded.empty() || !keys_.count(folded))
        return false;
    auto it = keys_.lower_bound(folded);
    while (it != keys_.end() && (it->first == folded || it->first.rfind(folded + "/", 0) == 0))
        it = keys_.erase(it);
    return true;
}

bool MetabaseTree::RenameKey(const std::string &path, const std::string &newName)
{
    std::string folded = Fold(path);
    // On top of the key checks, the new name must be a single name with no control characters.
    if (folded.empty() || !keys_.count(folded) || newName.empty() || newName.find('/') != std::string::npos ||
        NormalPath("/" + newName).empty())
        return false;
    std::string oldSpelt = keys_[folded].path;
    // The key keeps its parent's stored spelling; a top-level key's parent is "", so renaming
    // "/LM" to "X" gives "/X".
    std::string newSpelt = ParentOf(oldSpelt) + "/" + newName;
    std::string newFolded = LowerAscii(newSpelt);
    // A sibling of that name in any case blocks the rename before anything moves.
    if (keys_.count(newFolded))
        return false;
    // Move the key and everything below it.
    std::map<std::string, Key> moved;
    // Moved keys are collected in a separate map and merged after the loop, so no new entry lands
    // in keys_ where the loop could meet it again.
    auto it = keys_.lower_bound(folded);
    while (it != keys_.end() && (it->first == folded || it->first.rfind(folded + "/", 0) == 0)) {
        Key key = std::move(it->second);
        // Each stored path swaps the old prefix for the new one: renaming "/LM/SmtpSvc/1" to "2"
        // turns "/LM/SmtpSvc/1/Domain" into "/LM/SmtpSvc/2/Domain".
        key.path = newSpelt + key.path.substr(oldSpelt.size());
        moved[LowerAscii(key.path)] = std::move(key);
        it = keys_.erase(it);
    }
    keys_.merge(moved);
    return true;
}

bool MetabaseTree::SetValue(const std::string &path, DWORD id, const MetabaseValue &value)
{
    // Makes no key: a missing key gives false, and a record with the same id is replaced.
    auto it = keys_.find(Fold(path));
    if (it == keys_.end())
        return false;
    it->second.values[id] = value;
    return true;
}

// The pointer points into keys_ and is good only until that key or record is changed or removed.
const MetabaseValue *MetabaseTree::FindValue(const std::string &path, DWORD id) const
{
    auto it = keys_.find(Fold(path));
    if (it == keys_.end())
        return nullptr;
    auto value = it->second.values.find(id);
    return value == it->second.values.end() ? nullptr : &value->second;
}

std::vector<std::string> MetabaseTree::Children(const std::string &path) const
{
    // For the root the prefix is "/", so the top-level keys are listed.
    std::string prefix = Fold(path) + "/";
    std::vector<std::string> names;
    for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.rfind(prefix, 0) == 0; ++it)
        if (it->first.find('/', prefix.size()) == std::string::npos)
            names.push_back(LastName(it->second.path));
    return names;
}

void MetabaseTree::SetAliasDomain(const std::string &domain)
{
    // Makes the key if needed; an existing key has these two records overwritten and keeps any
    // others.
    std::string path = std::string(kDomainKey) + "/" + domain;
    AddKey(path);
    SetValue(path, MD_KEY_TYPE, {METADATA_INHERIT, IIS_MD_UT_SERVER, STRING_METADATA, StringData(kKeyType)});
    SetValue(path, MD_ROUTE_ACTION,
             {METADATA_INHERIT, IIS_MD_UT_SERVER, DWORD_METADATA, DwordData(MD_ROUTE_ACTION_ALIAS)});
}

MetabaseTree MetabaseTree::Seeded(const std::string &defaultDomain, const std::vector<std::string> &aliasDomains)
{
    MetabaseTree tree;
    // Creates kDomainKey with all its missing ancestors; SetValue makes no key, so the default
    // domain record depends on kServiceKey being one of them.
    tree.AddKey(kDomainKey);
    tree.SetValue(kServiceKey, MD_DEFAULT_DOMAIN,
                  {METADATA_INHERIT, IIS_MD_UT_SERVER, STRING_METADATA, StringData(defaultDomain)});
    for (const std::string &domain : aliasDomains)
        tree.SetAliasDomain(domain);
    return tree;
}

std::string MetabaseTree::Text() const
{
    // Keys come in folded-path order, so each key's line follows its parent's, since a parent's
    // folded path is a prefix of its child's.
    std::string text = std::string(kHeader) + "\n";
    for (const auto &[folded, key] : keys_) {
        text += "key " + key.path + "\n";
        for (const auto &[id, value] : key.values)
            text += RecordLine(id, value) + "\n";
    }
    return text;
}

bool MetabaseTree::Parse(const std::string &text, MetabaseTree &tree)
{
    // The tree is reset first and holds a partial result after a failure, so callers parse into a
    // tree they can drop.
    tree = MetabaseTree();
    size_t at = 0;
    std::string current;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline is still read; blank lines are skipped anywhere after the
        // header.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != kHeader)
                return false;
            first = false;
        } else if (line.rfind("key ", 0) == 0) {
            // A key may have come already as the parent of an earlier one.
            current = NormalPath(line.substr(4));
            if (current.empty())
                return false;
            tree.AddKey(current);
        } else if (line.rfind(" ", 0) == 0 && !current.empty()) {
            DWORD id = 0;
            MetabaseValue value;
            if (!ParseRecord(line, id, value))
                return false;
            tree.SetValue(current, id, value);
        } else if (!line.empty()) {
            return false;
        }
    }
    // Empty text never reaches the header check and fails here.
    return !first;
}

std::string MetabaseTree::TransportList() const
{
    // The set keeps lowercase names sorted and without duplicates.
    std::set<std::string> domains;
    // Only direct children of kDomainKey whose route action is four bytes holding 16 are listed.
    for (const std::string &name : Children(kDomainKey)) {
        const MetabaseValue *action = FindValue(std::string(kDomainKey) + "/" + name, MD_ROUTE_ACTION);
        DWORD value = 0;
        if (action && action->data.size() == sizeof value) {
            std::memcpy(&value, action->data.data(), sizeof value);
            // A name with blanks or '#' would break the table's lines.
            if (value == MD_ROUTE_ACTION_ALIAS && name.find_first_of(" \t#") == std::string::npos)
                domains.insert(LowerAscii(name));
        }
    }
    // The '#' lines are comments in the table, which is why names holding '#' are left out above.
    std::string text = "# The alias domains of the SMTP service's domain store, delivered into SinkDrop.\n"
                       "# Written by zqmta; a Postfix texthash: table for transport_maps and relay_domains.\n";
    for (const std::string &domain : domains)
        text += domain + " " + kTransport + "\n";
    return text;
}

std::string MetabaseFolder()
{
    std::string folder = velt::platform::MachineRoot() + "/smtpsvc";
    // Every path function comes through here, so the folder is made before any file in it is read
    // or written.
    velt::platform::MakePrivateFolder(folder);
    return folder;
}

std::string MetabaseFilePath() { return MetabaseFolder() + "/metabase.txt"; }

std::string TransportListPath() { return MetabaseFolder() + "/transport"; }

std::string BackupFilePath(const std::string &location, DWORD version)
{
    // The location becomes part of a file name: only letters, digits, '-' and '_'.
    std::string name = location.empty() ? "default" : location;
    // Different locations can share a file: "a b" and "a_b" both give "backup-a_b.<version>"; an
    // empty location with version 2 gives "backup-default.2".
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            c = '_';
    return MetabaseFolder() + "/backup-" + name + "." + std::to_string(version);
}

HRESULT LoadMetabase(const std::string &path, MetabaseTree &tree)
{
    struct stat st;
    // Only a missing file starts a seeded store; other stat failures go on to the read, which
    // reports its own error. A seeded store reaches disk only through a later write.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        // The buffer is zeroed and gethostname gets one byte less, so the name ends in a zero even
        // when cut short.
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0 || !*host)
            std::strcpy(host, "localhost");
        tree = MetabaseTree::Seeded(host, {kBuiltInDomains[0], kBuiltInDomains[1]});
        return S_OK;
    }
    std::string text;
    if (!velt::platform::ReadWholeFile(path, text))
        return HRESULT_FROM_WIN32(GetLastError());
    // A file that does not parse gives E_FAIL and is not rewritten here.
    return MetabaseTree::Parse(text, tree) ? S_OK : E_FAIL;
}

HRESULT WriteMetabase(const std::string &path, const MetabaseTree &tree, bool withTransport)
{
    using velt::platform::kPrivateFileMode;
    // The store is written first; if the transport list then fails, the new store file stays in
    // place.
    if (!velt::platform::ReplaceFileContents(path, tree.Text(), kPrivateFileMode))
        return HRESULT_FROM_WIN32(GetLastError());
    // Backups pass false, so only the live store rewrites the transport list.
    if (withTransport && !velt::platform::ReplaceFileContents(TransportListPath(), tree.TransportList(),
                                                              kPrivateFileMode))
        return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}

}  // namespace velt::metabase
