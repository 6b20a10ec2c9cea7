// template_filler.cpp - filling ".fbt" templates (see template_filler.h).
#include "platform/notifications/template_filler.h"

#include "platform/files/replace_file.h"
#include "platform/files/shared_folders.h"
#include "platform/files/text_convert.h"
#include "platform/notifications/notifications.h"
#include "platform/unicode/utf8.h"

#include <cctype>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace velt::notifications {

namespace {

// Only the five markup characters are replaced; every other byte is copied as is, so UTF-8
// sequences pass unchanged: "a<b" becomes "a&lt;b".
std::string HtmlEscaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Drops leading spaces and tabs and trailing spaces, tabs and CR, so a CRLF line loses its CR; "
// x \r" gives "x", an all-blank string gives "".
std::string Trimmed(std::string_view s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

// ASCII case-insensitive prefix test; the unsigned char casts keep tolower defined for bytes above
// 0x7F.
bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Filler - fills one piece of a template.
struct Filler {
    // Held by reference: the map and error string must outlive the Filler, and error receives the
    // message of the failing tag.
    const std::map<std::string, std::u16string> &fields;
    bool html;
    std::string &error;

    // Lookup is exact and case-sensitive, so a tag must match a key of NotificationFields spelled
    // in lower case.
    bool Value(const std::string &name, std::string &out) const
    {
        auto it = fields.find(name);
        if (it == fields.end()) {
            error = "unknown tag {{" + name + "}}";
            return false;
        }
        out = charset::Utf16ToUtf8(it->second);
        return true;
    }

    // Fails only for an unknown tag name; an empty path or an unreadable file adds nothing.
    // Included text is appended raw: neither HTML-escaped nor scanned for tags.
    bool Include(const std::string &name, std::string &out) const
    {
        std::string path;
        if (!Value(name, path))
            return false;
        std::string content;
        if (!path.empty() && ReadOwnFile(platform::NativePath(path.c_str()), content))
            out += content;
        return true;   // otherwise nothing collected (yet), or not ours: nothing to include
    }

    // ReadOwnFile - the content of `path` when it is a regular file of this
    // process's user with one name (the file layer refuses links, FIFOs and
    // second names below the shared folders); a file someone else put under
    // that name is never read into a mail.
    static bool ReadOwnFile(const std::string &path, std::string &content)
    {
        const int fd = platform::EntryOpen(path, O_RDONLY);
        if (fd < 0)
            return false;
        struct stat st {};
        // Checked through the open descriptor, so the file examined is the one read: it must be
        // regular and owned by the effective user.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            ::close(fd);
            return false;
        }
        return platform::ReadWholeDescriptor(fd, content, kIncludeLimit);
    }

    bool Fill(std::string_view text, std::string &out) const
    {
        size_t pos = 0;
        while (pos < text.size()) {
            // Text between tags is copied unchanged; "Hi {{ sender }}!" with sender "Ann" gives
            // "Hi Ann!".
            size_t open = text.find("{{", pos);
            if (open == std::string_view::npos) {
                out.append(text.substr(pos));
                break;
            }
            out.append(text.substr(pos, open - pos));
            // Four braces stand for two literal ones and are checked before any closing brace is
            // sought; "}}" needs no escape, as it is only sought after an opening.
            if (text.substr(open, 4) == "{{{{") {
                out += "{{";
                pos = open + 4;
                continue;
            }
            // The search starts after the opening braces, so "{{}}" yields an empty tag name,
            // which fails as unknown.
            size_t close = text.find("}}", open + 2);
            if (close == std::string_view::npos) {
                error = "unclosed tag";
                return false;
            }
            std::string tag = Trimmed(text.substr(open + 2, close - open - 2));
            pos = close + 2;
            // Starts-with test; "include" is case-sensitive and needs one following space, and the
            // rest trimmed is the field holding the path.
            if (tag.rfind("include ", 0) == 0) {
                if (!Include(Trimmed(std::string_view(tag).substr(8)), out))
                    return false;
                continue;
            }
            std::string value;
            if (!Value(tag, value))
                return false;
            // Escaping applies to values only, and only for an HTML body; the subject's filler
            // never escapes.
            out += html ? HtmlEscaped(value) : value;
        }
        return true;
    }
};

std::u16string Number(long long value)
{
    // Decimal digits and the minus sign are ASCII, so widening each char to char16_t is exact: 42
    // gives u"42".
    std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

}  // namespace

std::map<std::string, std::u16string> NotificationFields(const NotificationData &r)
{
    return {
        {"kind", Number(r.kind)},
        {"faxdomain", r.faxDomain},
        {"smsdomain", r.smsDomain},
        {"serversender", r.serverSender},
        {"pop3mailbox", r.pop3Mailbox},
        {"pop3server", r.pop3Server},
        {"headline", r.headline},
        {"sender", r.senderDisplay},
        {"recipient", r.recipient},
        {"text1", r.text1},
        {"text2", r.text2},
        {"failurecode", Number(r.failureCode)},
        {"total", r.totalAll},
        {"sent", r.totalSent},
        {"failed", r.totalFailed},
        {"unknown", r.totalUnknown.empty() ? std::u16string(u"0") : r.totalUnknown},
        {"summaryfile", r.summaryText},
        {"reporttype", Number(r.numbers172[1])},
        {"reporttext", r.texts204[1]},
        {"text3", r.text3648},
        {"text4", r.text3656},
        {"number", r.text3664},
        {"created", Number(r.creationTime)},
    };
}

HRESULT FillTemplate(const std::string &text, const std::map<std::string, std::u16string> &fields,
                     FilledTemplate &out, std::string &error)
{
    // Size is checked before any parsing, so an oversized template fails with no output.
    if (text.size() > kTemplateLimit) {
        error = "template too large";
        return E_INVALIDARG;
    }
    std::string_view rest = text;
    // A UTF-8 byte order mark is skipped so the first header line still matches.
    if (rest.substr(0, 3) == "\xef\xbb\xbf")
        rest.remove_prefix(3);

    /*
     * Headers, up to the first empty line.
     */
    out = FilledTemplate{};
    std::string subject;
    // Each header line is trimmed; the first blank line ends the headers and the rest is the body.
    // A repeated header overrides the earlier one; "Content-Type: text/HTML; charset=utf-8" sets
    // html.
    for (;;) {
        size_t eol = rest.find('\n');
        std::string line = Trimmed(rest.substr(0, eol));
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (line.empty())
            break;
        if (StartsWithNoCase(line, "subject:"))
            subject = Trimmed(std::string_view(line).substr(8));
        else if (StartsWithNoCase(line, "content-type:"))
            out.html = StartsWithNoCase(Trimmed(std::string_view(line).substr(13)), "text/html");
        else {
            error = "unknown header line: " + line;
            return E_INVALIDARG;
        }
        if (rest.empty())
            break;
    }

    /*
     * The subject is a header: never escaped, and kept on one line.
     */
    Filler subjectFiller{fields, false, error};
    Filler bodyFiller{fields, out.html, error};
    // Both fillers share one error string; if the subject fails, the body is not filled, and out
    // may be left partly filled.
    if (!subjectFiller.Fill(subject, out.subject) || !bodyFiller.Fill(rest, out.body))
        return E_INVALIDARG;
    // Runs after filling, so values put into the subject cannot break it onto a new line once it
    // is written as the Subject header.
    for (char &c : out.subject)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    return S_OK;
}

}  // namespace velt::notifications
