// Tests of the web-services kind of the public-contacts lookup against a
// small SOAP server on loopback that the test runs: contact search, folder
// test and listing, discovery, refused accounts, hostile answers, and the
// factory that survives a component that cannot be opened.
#include "gateway/pub_contacts.h"

#include "platform/com/bstr.h"
#include "platform/com/comerror.h"
#include "platform/com/variant.h"
#include "platform/ews/ews_client.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/serverdb/veltdb.h"
#include "platform/testing/soap_server.h"
#include "platform/testing/temp_env.h"
#include "service/db/db_connection.h"
#include "service/db/public_contact.h"
#include "service/db/scrambler.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using velt::testing::Soap;
using velt::testing::SoapServer;

// Has is a plain substring test on the raw request body, so the fake server recognises a call by
// its text and not by parsing the XML.
bool Has(const std::string &body, const std::string &text) { return body.find(text) != std::string::npos; }

// Directory - the fake server's contacts: "Sales" holds John (alias "john"),
// "Board" holds nobody; any other folder does not exist.
std::pair<int, std::string> Directory(const std::string &body, const std::string &auth)
{
    // Any other Authorization value, such as one built from the password "wrong", gets 401 and an
    // empty body before the body is looked at, so a refused account fails every kind of call the
    // same way.
    if (auth != "dXNlcjpzZWNyZXQ=")   // user:secret
        return {401, ""};
    // A folder test answers status 200 even for an unknown folder and reports the miss only in
    // ResponseCode as ErrorFolderNotFound, so the client has to read the response code and cannot
    // rely on the HTTP status alone.
    if (Has(body, "<c:TestFolder>"))
        return {200, Soap(std::string("<c:TestFolderResponse><c:ResponseCode>") +
                          (Has(body, ">Sales<") || Has(body, ">Board<") ? "NoError" : "ErrorFolderNotFound") +
                          "</c:ResponseCode></c:TestFolderResponse>")};
    // The listing is the same whatever folder is asked for, and it gives Sales before Board;
    // GetSubFolders is expected to keep that order.
    if (Has(body, "<c:FindFolder>"))
        return {200, Soap("<c:FindFolderResponse><c:Folders><c:Folder><c:DisplayName>Sales</c:DisplayName></c:Folder>"
                          "<c:Folder><c:DisplayName>Board</c:DisplayName></c:Folder></c:Folders></c:FindFolderResponse>")};
    // Only a search that names the Sales folder and the alias john finds John; his contact carries
    // a home fax, then an other fax, then a business phone.
    if (Has(body, "<c:FindContact>") && Has(body, ">Sales<") && Has(body, "<c:Alias>john</c:Alias>"))
        return {200, Soap("<c:FindContactResponse><c:Contact><c:DisplayName>John Doe</c:DisplayName>"
                          "<c:CompanyName>Acme</c:CompanyName><c:EmailAddress>john@acme.example</c:EmailAddress>"
                          "<c:HomeFax>0200</c:HomeFax><c:OtherFax>0300</c:OtherFax>"
                          "<c:BusinessPhone>0100</c:BusinessPhone></c:Contact></c:FindContactResponse>")};
    // Any other search, including the one in Board, gets an empty response, which the lookup
    // treats as no match before it tries the next folder.
    if (Has(body, "<c:FindContact>"))
        return {200, Soap("<c:FindContactResponse/>")};
    if (Has(body, "<c:Discover>"))
        return {200, Soap("<c:DiscoverResponse><c:ServiceUrl>https://mail.acme.example/ews/contacts</c:ServiceUrl>"
                          "</c:DiscoverResponse>")};
    // A call of a kind the server does not know gets a SOAP fault with status 500, so an
    // unexpected request shows up as a failure and not as a silent empty answer.
    return {500, Soap("<s:Fault><faultcode>s:Client</faultcode><faultstring>unknown call</faultstring></s:Fault>")};
}

class PubContactsEwsTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    // The server keeps each request body it receives, and the tests read these back through
    // Requests().
    SoapServer server{Directory};

    void SetUp() override
    {
        velt::serverdb::RegisterServer();
        CDbConnection db;
        // The lookup is switched on in the server settings and saved before any lookup is made.
        ASSERT_EQ(db.GetSettings()->SetValue(ComBstr(u"IZQ_PublicContacts_enabled").Get(), ComVariant(LONG(1))), S_OK);
        ASSERT_EQ(db.GetSettings()->Save(), S_OK);
        // The rows are saved Board first, then Sales; the lookup searches the folders in this
        // table order and not in the order the server lists them.
        for (const char *name : {"Board", "Sales"}) {
            PublicContact row(db.GetRulesDb());
            row.SetName(name);
            ASSERT_TRUE(row.Save());
        }
    }
    // Settings builds a block with type 1 and mode 1 that points at this test's server; the
    // password is stored scrambled, and the default is the one Directory accepts.
    PublicContactsSettingsBlock Settings(const std::string &password = "secret")
    {
        PublicContactsSettingsBlock s;
        s.type = 1;
        s.mode = 1;
        s.userName = "user";
        s.password = ScrambleString(password);
        s.server = server.Url();
        return s;
    }
};

TEST_F(PubContactsEwsTest, ContactFoundInTheFolderThatHasIt)
{
    std::shared_ptr<IPubContacts> contacts = MakePubContacts(Settings(), '.');
    ASSERT_TRUE(contacts);
    personalinfo_s record{};
    // The two leading characters are a marker that the lookup strips, so the search is made for
    // john.
    contacts->FindContact(u"\x7C\x01john", &record);
    EXPECT_EQ(std::u16string(record.szText1), u"John Doe");
    EXPECT_EQ(std::u16string(record.szText2), u"Acme");
    EXPECT_EQ(std::u16string(record.szText3), u"john@acme.example");
    EXPECT_STREQ(record.szFaxNumber, "0300");   // the last fax number given
    EXPECT_STREQ(record.szNumber2, "0100");
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);   // Board first (table order), then Sales
    EXPECT_TRUE(Has(requests[0], ">Board<"));
    EXPECT_TRUE(Has(requests[1], ">Sales<"));

    // A search with no match leaves the zeroed record untouched; the XML special characters in the
    // alias must reach the server escaped, so they cannot break the SOAP body.
    personalinfo_s untouched{};
    contacts->FindContact(u"<nobody&>", &untouched);
    EXPECT_STREQ(untouched.szFaxNumber, "");
    EXPECT_TRUE(Has(server.Requests().back(), "&lt;nobody&amp;&gt;"));
}

TEST_F(PubContactsEwsTest, FolderTestsAndListing)
{
    std::shared_ptr<IPubContacts> contacts = MakePubContacts(Settings(), '.');
    ASSERT_TRUE(contacts);
    // Test gives 0 for a folder the server knows and exactly -1 for one it answers with
    // ErrorFolderNotFound.
    EXPECT_EQ(contacts->Test(u"Sales"), 0);
    EXPECT_EQ(contacts->Test(u"Missing"), -1);
    std::vector<std::u16string> folders;
    EXPECT_EQ(contacts->GetSubFolders(u"\\", folders), 0);
    EXPECT_EQ(folders, (std::vector<std::u16string>{u"Sales", u"Board"}));

    // A refused account fails each call, and nothing is found.
    std::shared_ptr<IPubContacts> refused = MakePubContacts(Settings("wrong"), '.');
    // The factory still gives a lookup for a wrong password; the refusal shows only when a call
    // reaches the server.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Test(u"Sales"), -1);
    // A failed listing is only checked to be negative, while a failed folder test gives exactly
    // -1.
    EXPECT_LT(refused->GetSubFolders(u"\\", folders), 0);
    personalinfo_s record{};
    // Every request of the refused account gets 401, so the record stays zeroed.
    refused->FindContact(u"john", &record);
    EXPECT_STREQ(record.szFaxNumber, "");
}

TEST_F(PubContactsEwsTest, DiscoveryAndConnectionTest)
{
    CEwsClient client;
    // The client is used directly here, without the lookup; each Open sets the account that later
    // calls present.
    client.Open(-1, "user", server.Url(), "secret");
    // Discover posts the address to the URL given and returns the ServiceUrl taken from the
    // answer.
    EXPECT_EQ(client.Discover("ann@acme.example", server.Url()), "https://mail.acme.example/ews/contacts");
    EXPECT_TRUE(Has(server.Requests().back(), "<c:EMailAddress>ann@acme.example</c:EMailAddress>"));
    EXPECT_EQ(client.TestConnection(), 0);
    // Opening again with another password replaces the account; the 401 then surfaces as a
    // ComError with E_ACCESSDENIED that TestConnection throws, unlike the lookup's Test, which
    // returns -1.
    client.Open(-1, "user", server.Url(), "wrong");
    try {
        client.TestConnection();
        ADD_FAILURE() << "a refused account passed the test";
    } catch (const ComError &e) {
        EXPECT_EQ(e.Error(), E_ACCESSDENIED);
    }
}

// Answers that are no answers raise a failure the lookup logs; they never
// crash it or make it read without end.
TEST(EwsClientHostile, BadAnswersFail)
{
    struct Case {
        const char *what;
        int status;
        std::string document;
    };
    // The server gives each case's answer to every request; the "too long" payload alone is
    // kEwsMaxResponse bytes, and the SOAP envelope takes it past the limit; the discovery answer
    // carries a file URL that must not be taken as a service URL.
    const Case cases[] = {
        {"not XML", 200, "<<<"},
        {"no body", 200, "<s:Envelope xmlns:s=\"x\"/>"},
        {"fault", 500, Soap("<s:Fault><faultstring>boom</faultstring></s:Fault>")},
        {"server error", 503, "down"},
        {"too long", 200, Soap("<c:R>" + std::string(kEwsMaxResponse, 'x') + "</c:R>")},
        {"discovery without a URL", 200, Soap("<c:DiscoverResponse><c:ServiceUrl>file:///etc</c:ServiceUrl>"
                                              "</c:DiscoverResponse>")},
    };
    for (const Case &c : cases) {
        SoapServer server([&](const std::string &, const std::string &) { return std::make_pair(c.status, c.document); });
        CEwsClient client;
        client.Open(-1, "", server.Url(), "");
        bool failed = false;
        try {
            // rfind at position 0 is a prefix test, so only the discovery case calls Discover and
            // every other answer is fed to SubFolders.
            if (std::string(c.what).rfind("discovery", 0) == 0)
                client.Discover("a@b.example", server.Url());
            else
                client.SubFolders("\\");
        } catch (const ComError &) {
            failed = true;
        }
        // A case passes only by throwing ComError; a normal return fails this expectation, and any
        // other exception escapes the loop and fails the test.
        EXPECT_TRUE(failed) << c.what;
    }
}

TEST(EwsFactory, AComponentThatCannotBeOpenedLeavesNoLookup)
{
    PublicContactsSettingsBlock s;
    s.type = 1;
    s.mode = 1;   // manual settings without a server cannot be opened
    EXPECT_FALSE(MakePubContacts(s, '.'));
    s.type = 7;
    // A block of type 7 gives no lookup either.
    EXPECT_FALSE(MakePubContacts(s, '.'));
    s.type = 0;
    // With type 0 the same block, still without a server, does give a lookup, so the missing
    // server stops only the type 1 block.
    EXPECT_TRUE(MakePubContacts(s, '.'));
}

}  // namespace
