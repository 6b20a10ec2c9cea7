// mail_head.cpp - the sender from a mail's bounded head (contract in the
// header).
#include "gateway/mail_head.h"

#include "gateway/address_checks.h"
#include "platform/files/shared_file.h"
#include "platform/unicode/utf8.h"

#include <strings.h>
#include <unistd.h>

namespace {

// FieldValue - the unfolded value of the first header field `name` ("" when
// there is none).
std::string FieldValue(const std::string &head, const char *name)
{
    const size_t nameLength = std::char_traits<char>::length(name);
    size_t at = 0;
    while (at < head.size()) {
        size_t end = head.find('\n', at);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            return "";   // the end of the header
        at = end + 1;
        // The name must be followed directly by ':' and match regardless of case, so "from:"
        // matches "From", but "From :" and "Fromage:" do not.
        if (line.size() <= nameLength || line[nameLength] != ':' || strncasecmp(line.c_str(), name, nameLength) != 0)
            continue;
        std::string value = line.substr(nameLength + 1);
        // Following lines that begin with a space or tab are folded into the value with their
        // leading blank kept and any '\r' dropped, so "From: a\r\n b" yields " a b".
        while (at < head.size() && (head[at] == ' ' || head[at] == '\t')) {
            end = head.find('\n', at);
            if (end == std::string::npos)
                end = head.size();
            std::string more = head.substr(at, end - at);
            if (!more.empty() && more.back() == '\r')
                more.pop_back();
            value += more;
            at = end + 1;
        }
        return value;
    }
    return "";
}

}  // namespace

std::u16string AnswerAddressOfHead(const std::string &head)
{
    std::string bounded = head.substr(0, kMaxMailHead);
    // "Sender" is preferred; an empty "Sender:" value falls through to "From".
    for (const char *name : {"Sender", "From"}) {
        std::string value = FieldValue(bounded, name);
        if (!value.empty())
            return AnswerAddress(velt::charset::Utf8ToUtf16(value).c_str());
    }
    return u"";
}

std::string ReadMailHead(const std::string &path)
{
    std::string refusal;
    // A refusal to open ends the read with "" and its reason unused.
    int fd = velt::platform::OpenSharedFile(path, refusal);
    if (fd < 0)
        return "";
    std::string head(kMaxMailHead, '\0');
    size_t got = 0;
    while (got < head.size()) {
        // Each read resumes at offset `got`, so short reads are joined; end of file or an error
        // stops the loop and keeps what was read.
        ssize_t n = ::pread(fd, &head[got], head.size() - got, static_cast<off_t>(got));
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // This trims the unread zero-filled tail, so a short file gives only its own bytes.
    head.resize(got);
    return head;
}
