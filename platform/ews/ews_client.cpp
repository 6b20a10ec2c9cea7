// ews_client.cpp - SOAP over HTTP(S) with libcurl; answers read with pugixml.
#include "platform/ews/ews_client.h"

#include "platform/com/comerror.h"
#include "platform/unicode/utf8.h"

#include <curl/curl.h>
#include <pugixml.hpp>

#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr char kContentType[] = "Content-Type: text/xml; charset=utf-8";
constexpr size_t kMaxText = 1024;

void GlobalInit()
{
    // One flag for the process, so curl_global_init runs once before any easy handle, however many
    // calls or threads reach here.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// tooLong records that Collect refused a chunk, so Call can tell that case from other transfer
// failures.
struct Body {
    std::string text;
    bool tooLong = false;
};

size_t Collect(char *data, size_t size, size_t count, void *user)
{
    auto *body = static_cast<Body *>(user);
    size_t n = size * count;
    // Checked before appending, so text never exceeds kEwsMaxResponse (4194304 bytes): holding
    // 4194000 bytes, a 16384-byte chunk is refused whole, and returning a count other than n makes
    // libcurl abort.
    if (body->text.size() + n > kEwsMaxResponse) {
        body->tooLong = true;
        return 0;   // ends the transfer
    }
    body->text.append(data, n);
    return n;
}

[[noreturn]] void Fail(HRESULT hr, const std::string &text)
{
    throw ComError(hr, velt::charset::Utf8ToUtf16(text));
}

std::string Cut(const char *text)
{
    // A null text becomes empty; a 1500-byte text keeps its first 1024 bytes (kMaxText).
    std::string s = text ? text : "";
    if (s.size() > kMaxText)
        s.resize(kMaxText);
    return s;
}

std::string Envelope(const std::string &body)
{
    // The body is inserted as given, so callers wrap every outside text in EwsEscape; the prefix c
    // is bound to kEwsNamespace.
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:c=\"") +
           kEwsNamespace + "\"><soap:Body>" + body + "</soap:Body></soap:Envelope>";
}

// Answer - the first element inside soap:Body of a parsed answer; a SOAP
// fault raises ComError with its text.
pugi::xml_node Answer(const pugi::xml_document &doc)
{
    // Any root child whose name contains "Body" is taken, the last one winning; with none, the
    // empty node's first child is empty too, and the no-body failure follows.
    pugi::xml_node body;
    for (pugi::xml_node n : doc.document_element().children())
        if (std::strstr(n.name(), "Body"))
            body = n;
    pugi::xml_node answer = body.first_child();
    if (!answer)
        Fail(E_FAIL, "the server's answer holds no body");
    if (std::strstr(answer.name(), "Fault"))
        Fail(E_FAIL, "server fault: " + Cut(answer.child_value("faultstring")));
    return answer;
}

// Child - a child element by local name (any prefix).
pugi::xml_node Child(pugi::xml_node node, const char *local)
{
    for (pugi::xml_node c : node.children()) {
        const char *name = c.name();
        // The local name is what follows the first colon, or the whole name when there is none, so
        // "t:Folders" matches "Folders"; the first match wins, and with no match Text gets an
        // empty string.
        const char *colon = std::strchr(name, ':');
        if (std::strcmp(colon ? colon + 1 : name, local) == 0)
            return c;
    }
    return {};
}

std::string Text(pugi::xml_node node, const char *local) { return Cut(Child(node, local).text().get()); }

std::string DomainOf(const std::string &address)
{
    // The last '@' splits, so "a@b@host" gives "host"; without any '@' the domain is empty.
    size_t at = address.rfind('@');
    return at == std::string::npos ? "" : address.substr(at + 1);
}

}  // namespace

std::string EwsEscape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control bytes other than tab, line feed and carriage return are dropped; bytes of
            // 0x80 and up pass, so UTF-8 stays whole.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += c;
        }
    }
    return out;
}

short CEwsClient::Open(long mode, const std::string &user, const std::string &server, const std::string &password)
{
    // Stored first because Discover posts through Call, which authenticates with m_user and
    // m_password.
    m_user = user;
    m_password = password;
    if (server.rfind("http://", 0) == 0 || server.rfind("https://", 0) == 0)
        m_url = server;
    else if (!server.empty())
        m_url = "https://" + server + "/ews/contacts";
    else if (mode == 0)
        m_url = Discover(user);
    else
        Fail(E_INVALIDARG, "no server for the contact service");
    return 0;
}

std::string CEwsClient::Call(const std::string &url, const std::string &body)
{
    GlobalInit();
    std::unique_ptr<CURL, void (*)(CURL *)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        Fail(E_OUTOFMEMORY, "no transfer handle");
    // request, error and the header list must outlive curl_easy_perform, since libcurl keeps
    // pointers to them.
    std::string request = Envelope(body);
    Body answer;
    char error[CURL_ERROR_SIZE] = "";
    curl_slist *headers = curl_slist_append(nullptr, kContentType);
    std::unique_ptr<curl_slist, void (*)(curl_slist *)> headerList(headers, curl_slist_free_all);
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // No signals for timeouts, as libcurl needs when threads are used; connecting may take 10
    // seconds, the whole call kEwsTimeoutSeconds.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kEwsTimeoutSeconds);
    if (!m_user.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERNAME, m_user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, m_password.c_str());
    }
    CURLcode rc = curl_easy_perform(c);
    // Checked before rc because a refused chunk also makes the transfer fail, and this message
    // says why.
    if (answer.tooLong)
        Fail(E_FAIL, "the server's answer is too long");
    if (rc != CURLE_OK)
        Fail(E_FAIL, std::string("transfer failed: ") + (error[0] ? error : curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status == 401 || status == 403)
        Fail(E_ACCESSDENIED, "the server refused the account");
    if (status != 200 && status != 500)   // SOAP faults come with 500
        Fail(E_FAIL, "HTTP status " + std::to_string(status));
    // A 500 answer is returned too, so Parse raises the SOAP fault it carries.
    return answer.text;
}

namespace {

pugi::xml_node Parse(pugi::xml_document &doc, const std::string &text)
{
    // Text that is not well-formed XML fails here, before Answer looks for the body; a DOCTYPE is
    // not kept as a node.
    if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_doctype))
        Fail(E_FAIL, "the server's answer is no XML");
    return Answer(doc);
}

std::string FolderElement(const std::string &folder) { return "<c:FolderPath>" + EwsEscape(folder) + "</c:FolderPath>"; }

}  // namespace

std::vector<std::string> CEwsClient::SubFolders(const std::string &folder)
{
    pugi::xml_document doc;
    pugi::xml_node answer = Parse(doc, Call(m_url, "<c:FindFolder>" + FolderElement(folder) + "</c:FindFolder>"));
    std::vector<std::string> names;
    // Every child of Folders counts, whatever its name; after 10000 names the rest are ignored,
    // and a missing DisplayName gives an empty name.
    for (pugi::xml_node f : Child(answer, "Folders").children()) {
        if (names.size() >= kEwsMaxFolders)
            break;
        names.push_back(Text(f, "DisplayName"));
    }
    return names;
}

std::optional<EwsContact> CEwsClient::Find(const std::string &folder, const std::string &alias)
{
    pugi::xml_document doc;
    pugi::xml_node answer = Parse(doc, Call(m_url, "<c:FindContact>" + FolderElement(folder) + "<c:Alias>" +
                                                       EwsEscape(alias) + "</c:Alias></c:FindContact>"));
    // Only the first Contact is read; each missing property becomes an empty string.
    pugi::xml_node c = Child(answer, "Contact");
    if (!c)
        return std::nullopt;
    EwsContact contact;
    contact.displayName = Text(c, "DisplayName");
    contact.givenName = Text(c, "GivenName");
    contact.surname = Text(c, "Surname");
    contact.companyName = Text(c, "CompanyName");
    contact.department = Text(c, "Department");
    contact.jobTitle = Text(c, "JobTitle");
    contact.emailAddress = Text(c, "EmailAddress");
    contact.businessPhone = Text(c, "BusinessPhone");
    contact.businessFax = Text(c, "BusinessFax");
    contact.homeFax = Text(c, "HomeFax");
    contact.otherFax = Text(c, "OtherFax");
    return contact;
}

long CEwsClient::Test(const std::string &folder)
{
    pugi::xml_document doc;
    pugi::xml_node answer = Parse(doc, Call(m_url, "<c:TestFolder>" + FolderElement(folder) + "</c:TestFolder>"));
    // Only the exact text "NoError" gives 0; any other code or a missing one gives 1, while faults
    // and transport failures throw.
    return Text(answer, "ResponseCode") == "NoError" ? 0 : 1;
}

long CEwsClient::TestConnection()
{
    // Lists the root "\\" (one backslash) and drops the names; a failure throws, so 0 is the only
    // value returned.
    SubFolders("\\");
    return 0;
}

std::string CEwsClient::Discover(const std::string &address, const std::string &discoveryUrl)
{
    std::string domain = DomainOf(address);
    std::string url = !discoveryUrl.empty() ? discoveryUrl : "https://autodiscover." + domain + "/autodiscover/contacts";
    if (discoveryUrl.empty() && domain.empty())
        Fail(E_INVALIDARG, "no domain in the discovery address");
    pugi::xml_document doc;
    pugi::xml_node answer =
        Parse(doc, Call(url, "<c:Discover><c:EMailAddress>" + EwsEscape(address) + "</c:EMailAddress></c:Discover>"));
    std::string service = Text(answer, "ServiceUrl");
    // A missing ServiceUrl reads as empty and fails this starts-with test too.
    if (service.rfind("http://", 0) != 0 && service.rfind("https://", 0) != 0)
        Fail(E_FAIL, "discovery gave no service address");
    return service;
}
