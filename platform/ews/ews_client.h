// ews_client.h - the web-services contact component: a SOAP client over
// HTTP(S) that browses a server's shared contact folders, finds a contact in
// one of them, tests a folder or the connection, and discovers the service
// address of a mailbox.
//
// Every call is one HTTP POST of a SOAP envelope in the namespace
// kEwsNamespace to the service address, with the account as basic
// authentication. The service address is the server setting when it is a
// URL ("http://..." or "https://..."), else "https://<server>/ews/contacts".
// Discovery posts the mailbox address to the discovery address given, or
// "https://autodiscover.<domain>/autodiscover/contacts" of the mailbox's
// domain, and takes the service address from the answer.
//
// The server's answers are untrusted: at most kEwsMaxResponse bytes are
// read, at most kEwsMaxFolders names kept, texts cut to 1024 bytes. Each
// call waits at most kEwsTimeoutSeconds.
//
// Failures raise ComError: HRESULT_FROM_WIN32 of the transport's failure
// (ERROR_INTERNET_*-like codes are not kept: E_FAIL with the transport's
// text), E_ACCESSDENIED for HTTP 401/403, the SOAP fault's text otherwise.
// One object per thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

inline constexpr char kEwsNamespace[] = "urn:velt:contacts:1";
inline constexpr size_t kEwsMaxResponse = 4u << 20;
inline constexpr size_t kEwsMaxFolders = 10000;
inline constexpr long kEwsTimeoutSeconds = 30;

// EwsContact - the ten text properties of a contact.
struct EwsContact {
    std::string displayName, givenName, surname, companyName, department, jobTitle, emailAddress;
    std::string businessPhone, businessFax, homeFax, otherFax;
};

class CEwsClient {
public:
    // Open - keep the account (mode -1: as stored; 0: discover the service
    // address from the user name when the server is empty). 0 on success;
    // raises ComError when discovery fails.
    short Open(long mode, const std::string &user, const std::string &server, const std::string &password);
    // SubFolders - the names of the folder's sub-folders, in the server's order.
    std::vector<std::string> SubFolders(const std::string &folder);
    // Find - the contact the alias names in the folder (matched by the
    // server on address, local part or display name), or none.
    std::optional<EwsContact> Find(const std::string &folder, const std::string &alias);
    // Test - 0 when the folder exists and can be read, else 1 (a transport
    // failure raises ComError).
    long Test(const std::string &folder);
    // TestConnection - 0 when the server answers for the account.
    long TestConnection();
    // Discover - the service address for a mailbox address.
    std::string Discover(const std::string &address, const std::string &discoveryUrl = "");

    const std::string &ServiceUrl() const { return m_url; }

private:
    // Call - post one request body (the element inside soap:Body) to url and
    // return the answer's document text; raises ComError.
    std::string Call(const std::string &url, const std::string &body);

    std::string m_url, m_user, m_password;
};

// EwsEscape - text made safe inside an XML element.
std::string EwsEscape(const std::string &text);
