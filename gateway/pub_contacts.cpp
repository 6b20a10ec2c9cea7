// pub_contacts.cpp - the lookup both kinds share, and the public-folder kind.
#include "gateway/pub_contacts.h"

#include "platform/com/comerror.h"
#include "platform/contacts/contact_finder.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"
#include "service/db/db_connection.h"
#include "service/db/db_error.h"
#include "service/db/generic_record.h"
#include "service/db/table_readers.h"
#include "service/lintrel_app.h"
#include "service/service_log.h"

#include <algorithm>

namespace {

using velt::charset::Utf16ToUtf8;
using velt::charset::Utf8ToUtf16;

// An empty text leaves the field as it was. Otherwise at most `chars` UTF-16 units are copied and
// a terminator is written after them, so the field needs room for chars + 1 units.
void CopyField(char16_t *field, const std::string &text, size_t chars)
{
    if (text.empty())
        return;
    std::u16string w = Utf8ToUtf16(text);
    size_t n = std::min(w.size(), chars);
    std::copy_n(w.data(), n, field);
    field[n] = 0;
}

// kNumberChars - the most characters a number field of the record holds.
constexpr size_t kNumberChars = 63;

// CopyNumber - the number whole, or no number: a number cut to what the
// field holds would dial somebody else. False when it does not fit (the
// field is then emptied).
bool CopyNumber(char *field, const std::string &text)
{
    // For example, a 64-character number empties the field and returns false, while a 63-character
    // one is copied whole.
    if (text.size() > kNumberChars) {
        field[0] = 0;
        return false;
    }
    std::copy(text.begin(), text.end(), field);
    field[text.size()] = 0;
    return true;
}

}  // namespace

std::vector<std::u16string> AliasCandidates(const std::u16string &alias, char16_t separator)
{
    std::vector<std::u16string> out;
    size_t pos = alias.size();
    while (pos > 0) {
        size_t found = alias.rfind(separator, pos - 1);
        if (found == std::u16string::npos)
            break;
        std::u16string candidate = alias;
        candidate[found] = u'@';
        out.push_back(candidate);
        pos = found;
    }
    return out;
}

void CopyContact(const contactfinder::ContactRecord &c, personalinfo_s *r, size_t wideField)
{
    CopyField(r->szText1, c.displayName, 63);
    CopyField(r->szText2, c.company, 63);
    // The third field takes wideField characters, but never more than 255, whatever is passed.
    CopyField(r->szText3, c.email, std::min<size_t>(wideField, 255));
    CopyField(r->szText4, c.title, 63);
    CopyField(r->szText5, c.department, 63);
    const std::string *fax = nullptr;
    // The loop keeps the last non-empty fax, so the other fax beats the home fax and the home fax
    // beats the business fax.
    for (const std::string *f : {&c.businessFax, &c.homeFax, &c.otherFax})
        if (!f->empty())
            fax = f;
    // The warning comes only when a fax exists and is too long. CopyNumber has already emptied the
    // field by then.
    if (fax && !CopyNumber(r->szFaxNumber, *fax))
        ServiceLogWarning("CopyContact _ the fax number of '%s' is longer than %zu characters: no number is taken "
                          "from the contact",
                          c.displayName.c_str(), kNumberChars);
    // A business phone that is too long empties its field without a log line.
    if (!c.businessPhone.empty())
        CopyNumber(r->szNumber2, c.businessPhone);
}

char FirstSeparator()
{
    // If the configuration is not a CMtaConfig, the cast gives null, which is handled like no
    // separators and gives '.'.
    auto *config = dynamic_cast<CMtaConfig *>(GetMtaConfig());
    std::string seps = config ? config->GetFieldSeparators() : "";
    return seps.empty() ? '.' : seps[0];
}

// A separator of 0 is looked up again on each lookup, so configuration changes take effect without
// making a new object.
char CPubContactsBase::Separator() const { return m_separator ? m_separator : FirstSeparator(); }

bool CPubContactsBase::IsEnabled()
{
    CDbConnection db;
    IVeltDbSettings *settings = db.GetSettings();
    // The ComError raised here, like the one from ThrowIfFailed, is caught in FindContact and ends
    // up as a log line.
    if (!settings)
        throw ComError(E_POINTER);
    ComVariant v;
    ThrowIfFailed(settings->GetValue(ComBstr(u"IZQ_PublicContacts_enabled").Get(), v.Receive()));
    return velt::records::LongFromVariant(v) != 0;
}

std::vector<std::string> CPubContactsBase::Folders()
{
    CDbConnection db;
    PublicContactsTable table(db.GetRulesDb());
    std::vector<std::string> folders;
    PublicContact row(db.GetRulesDb());
    // A negative ReadNext result ends the rows. The same row object is reused, and its name is
    // copied out on each pass.
    while (table.ReadNext(&row) >= 0)
        folders.push_back(row.GetName());
    return folders;
}

/*
 * FindContact - the folders in table order; the first that yields a
 * contact ends the search.
 */
void CPubContactsBase::FindContact(const char16_t *aliasText, personalinfo_s *record)
{
    if (!aliasText || !record)
        return;
    std::u16string alias = aliasText;
    ServiceLogInfo("%s::FindContact _ looking for contact: '%s'", m_name, Utf16ToUtf8(alias).c_str());
    // The alias needs at least two characters for the two-character prefix check. The prefix is
    // removed before any search, and the log line calls it a not-fax-number marker.
    if (alias.size() > 1 && alias[0] == 0x7C && alias[1] == 0x01) {
        alias.erase(0, 2);
        ServiceLogInfo("%s::FindContact _ email contained not fax number marker, changed to:'%s'", m_name,
                       Utf16ToUtf8(alias).c_str());
    }
    // IsEnabled and Folders sit inside the try, so database errors end the lookup as log lines and
    // the record stays untouched.
    try {
        if (!IsEnabled())
            return;
        for (const std::string &folder : Folders()) {
            // The first folder that fills the record ends the search, and later folders are never
            // opened.
            if (FindInFolder(folder, alias, record))
                return;
            ServiceLogInfo("%s::FindContact _ '%s' not found in '%s'", m_name, Utf16ToUtf8(alias).c_str(),
                           folder.c_str());
        }
    } catch (const DbError &e) {
        ServiceLogError("%s::FindContact _ %s", m_name, e.what());
    } catch (const ComError &e) {
        ServiceLogError("%s::FindContact _ An error occured while reading public contacts from the database "
                        "(Error: %08lx)",
                        m_name, static_cast<unsigned long>(static_cast<uint32_t>(e.Error())));
    }
}

int CPubContactsMAPI::Test(const char16_t *folderText)
{
    std::string folder = Utf16ToUtf8(folderText ? folderText : u"");
    ServiceLogInfo("CPubContactsMAPI::Test _ testing folder: '%s'", folder.c_str());
    contactfinder::FinderHandle *handle = nullptr;
    if (contactfinder::FindContactIni(folder.c_str(), "", false, &handle) < 0)
        return -1;
    ServiceLogInfo("CPubContactsMAPI::Test _ testing folder succeed '%s'", folder.c_str());
    contactfinder::FindContactTerm(handle);
    return 0;
}

int CPubContactsMAPI::GetSubFolders(const char16_t *folderText, std::vector<std::u16string> &out)
{
    std::string folder = Utf16ToUtf8(folderText ? folderText : u"");
    ServiceLogInfo("CPubContactsMAPI::GetSubFolders _ looking for SubFolders of: '%s'", folder.c_str());
    out.clear();
    contactfinder::FinderHandle *handle = nullptr;
    // A negative result from opening the folder is returned as it is, and `out` stays empty.
    int result = contactfinder::FindContactIni(folder.c_str(), "", false, &handle);
    if (result < 0)
        return result;
    try {
        std::vector<std::string> names;
        // GetFolderList's result is what the function returns, and the names are converted
        // whatever that result is.
        result = contactfinder::GetFolderList(handle, names);
        for (const std::string &n : names)
            out.push_back(Utf8ToUtf16(n));
        ServiceLogInfo("CPubContactsMAPI::GetSubFolders _ succeed GetSubFolders");
    } catch (...) {
        ServiceLogError("CPubContactsMAPI::GetSubFolders _ access violation/exception in function '%s'",
                        "GetFolderList");
        result = -1;
    }
    // After a successful open, the handle is released on both the normal path and the exception
    // path.
    contactfinder::FindContactTerm(handle);
    return result;
}

/*
 * FindInFolder - pubcontacts_finditem: the alias as an address with the
 * at-sign at each separator from the right, until a contact is found.
 */
bool CPubContactsMAPI::FindInFolder(const std::string &folder, const std::u16string &alias, personalinfo_s *record)
{
    ServiceLogInfo("pubcontacts_finditem _ looking in folder '%s'", folder.c_str());
    contactfinder::FinderHandle *handle = nullptr;
    // step records which call was under way, so the catch-all log line names it.
    const char *step = "FindContactIni";
    bool found = false;
    try {
        if (contactfinder::FindContactIni(folder.c_str(), "", false, &handle) < 0)
            return false;
        // An alias with no separator gives no candidates, so this folder is not searched.
        for (const std::u16string &candidate : AliasCandidates(alias, static_cast<char16_t>(Separator()))) {
            std::string address = Utf16ToUtf8(candidate);
            ServiceLogInfo("pubcontacts_finditem _ looking for '%s'", address.c_str());
            step = "FindContact";
            contactfinder::ContactRecord contact;
            // Only a positive result counts as a match. Zero or negative moves on to the next
            // candidate.
            if (contactfinder::FindContact(handle, address.c_str(), &contact) > 0) {
                step = "Copy";
                CopyContact(contact, record);
                ServiceLogInfo("pubcontacts_finditem _ found: '%s', '%s', '%s', '%s', '%s', '%s', '%s'",
                               Utf16ToUtf8(record->szText1).c_str(), Utf16ToUtf8(record->szText2).c_str(),
                               Utf16ToUtf8(record->szText3).c_str(), Utf16ToUtf8(record->szText4).c_str(),
                               record->szFaxNumber, record->szNumber2, Utf16ToUtf8(record->szText5).c_str());
                found = true;
                break;
            }
        }
    } catch (...) {
        ServiceLogError("pubcontacts_find _ access violation/exception in function '%s'", step);
        // A caught exception counts as not found, so FindContact goes on to the next folder.
        found = false;
    }
    contactfinder::FindContactTerm(handle);
    return found;
}

