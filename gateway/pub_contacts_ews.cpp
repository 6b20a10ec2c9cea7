// pub_contacts_ews.cpp - the web-services kind of the public-contacts
// lookup over the SOAP contact component, and the factory of both kinds.
#include "gateway/pub_contacts.h"

#include "platform/com/comerror.h"
#include "platform/contacts/contact_finder.h"
#include "platform/ews/ews_client.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/unicode/utf8.h"
#include "service/db/scrambler.h"
#include "service/service_log.h"

namespace {

using velt::charset::Utf16ToUtf8;
using velt::charset::Utf8ToUtf16;

contactfinder::ContactRecord RecordOf(const EwsContact &c)
{
    contactfinder::ContactRecord r;
    // When the contact has no display name, one is built from given name and surname, with a space
    // only if a given name exists: "Ann" and "Lee" give "Ann Lee", while an empty given name gives
    // just "Lee" and two empty parts give "".
    r.displayName = !c.displayName.empty() ? c.displayName : c.givenName + (c.givenName.empty() ? "" : " ") + c.surname;
    r.company = c.companyName;
    r.department = c.department;
    r.title = c.jobTitle;
    r.email = c.emailAddress;
    r.businessPhone = c.businessPhone;
    r.businessFax = c.businessFax;
    r.homeFax = c.homeFax;
    r.otherFax = c.otherFax;
    return r;
}

}  // namespace

// The constructor opens the client at once, so an open failure thrown here surfaces in
// MakePubContacts, which catches it and hands back null.
CPubContactsEWS::CPubContactsEWS(const PublicContactsSettingsBlock &settings, char separator)
    : CPubContactsBase("CPubContactsEWS", separator), m_client(std::make_unique<CEwsClient>())
{
    // The stored password is unscrambled only for this call; the client receives the clear text
    // along with the user name and server from the same settings block.
    m_client->Open(-1, settings.userName, settings.server, UnscrambleString(settings.password));
}

CPubContactsEWS::~CPubContactsEWS() = default;

int CPubContactsEWS::Test(const char16_t *folderText)
{
    // A null folder is treated as the empty folder name, both in the log and in the test itself.
    std::string folder = Utf16ToUtf8(folderText ? folderText : u"");
    ServiceLogInfo("CPubContactsEWS::Test _ testing folder: '%s'", folder.c_str());
    try {
        // Only a result of 0 from the client counts as success; any other value, or a ComError,
        // makes Test return -1.
        if (m_client->Test(folder) == 0) {
            ServiceLogInfo("CPubContactsEWS::Test _ testing folder succeed: '%s'", folder.c_str());
            return 0;
        }
        ServiceLogInfo("CPubContactsEWS::Test _ testing folder failed '%s'", folder.c_str());
    } catch (const ComError &e) {
        ServiceLogError("CPubContactsEWS::Test _ testing folder failed (Error: %08lx)",
                        static_cast<unsigned long>(static_cast<uint32_t>(e.Error())));
    }
    return -1;
}

int CPubContactsEWS::GetSubFolders(const char16_t *folderText, std::vector<std::u16string> &out)
{
    std::string folder = Utf16ToUtf8(folderText ? folderText : u"");
    ServiceLogInfo("CPubContactsEWS::GetSubFolders _ looking for SubFolders of: '%s'", folder.c_str());
    // The output is emptied first, so a caller never sees names left over from an earlier call.
    out.clear();
    try {
        for (const std::string &name : m_client->SubFolders(folder))
            out.push_back(Utf8ToUtf16(name));
    } catch (const ComError &e) {
        ServiceLogError("CPubContactsEWS::GetSubFolders _ failed (Error: %08lx) %s",
                        static_cast<unsigned long>(static_cast<uint32_t>(e.Error())), e.DescriptionA().c_str());
        // On failure the error code and its description are logged, and -1 is returned in place of
        // the exception.
        return -1;
    }
    ServiceLogInfo("CPubContactsEWS::GetSubFolders _ succeed GetSubFolders");
    return 0;
}

/*
 * FindInFolder - the component searches by the alias itself; a transport
 * failure counts as no contact in this folder (the next folder is tried).
 */
bool CPubContactsEWS::FindInFolder(const std::string &folder, const std::u16string &alias, personalinfo_s *record)
{
    std::string aliasText = Utf16ToUtf8(alias);
    try {
        // An empty optional means the folder holds no match; that is an ordinary false, distinct
        // from a failed search.
        std::optional<EwsContact> contact = m_client->Find(folder, aliasText);
        if (!contact)
            return false;
        // The found contact is first mapped into the finder's record shape by RecordOf, then
        // copied into the caller's record.
        CopyContact(RecordOf(*contact), record, 255);
        ServiceLogInfo("CPubContactsEWS::FindContact _ '%s' found in '%s'", aliasText.c_str(), folder.c_str());
        return true;
    } catch (const ComError &e) {
        ServiceLogError("CPubContactsEWS::FindContact _ search in '%s' failed (Error: %08lx) %s", folder.c_str(),
                        static_cast<unsigned long>(static_cast<uint32_t>(e.Error())), e.DescriptionA().c_str());
        return false;
    }
}

/*
 * MakePubContacts - a web-services kind that cannot be opened leaves the
 * process without a lookup (logged) instead of ending the caller.
 */
std::shared_ptr<IPubContacts> MakePubContacts(const PublicContactsSettingsBlock &settings, char separator)
{
    try {
        // Type 0 builds the MAPI lookup and type 1 the web-services one.
        if (settings.type == 0)
            return std::make_shared<CPubContactsMAPI>(separator);
        if (settings.type == 1)
            return std::make_shared<CPubContactsEWS>(settings, separator);
    } catch (const ComError &e) {
        ServiceLogError("CreatePubContacts _ the web-services contact component cannot be opened (Error: %08lx) %s",
                        static_cast<unsigned long>(static_cast<uint32_t>(e.Error())), e.DescriptionA().c_str());
    } catch (const std::exception &e) {
        ServiceLogError("CreatePubContacts _ the public-contacts lookup cannot be made: %s", e.what());
    }
    // Null is returned for any other type, as well as after either caught failure, so callers must
    // check for it.
    return nullptr;
}
