// pub_contacts.h - the public-contacts lookup behind IPubContacts: a fax
// recipient's alias resolved to a contact of the organisation's shared
// contact folders, in two kinds:
//   CPubContactsMAPI - public folders through the contact finder
//                      (platform/contacts: folders of vCard files);
//   CPubContactsEWS  - web services through a SOAP client (pub_contacts_ews).
//
// FindContact (both kinds) runs only while the database setting
// "IZQ_PublicContacts_enabled" is nonzero, searches the folders of the table
// "publiccontacts" in table order, and fills the record from the first
// contact found; the record is left as it is otherwise. An alias that is
// dotted words is tried as an e-mail address with the at-sign at each
// separator from the right. Database failures end the lookup with a log
// line; nothing is thrown.
//
// Callers: the conversion on the download thread and the configuration
// page; the objects keep no per-call state.
#pragma once

#include "service/app_components.h"

#include <memory>
#include <string>
#include <vector>

namespace contactfinder {
struct ContactRecord;
}

// CPubContactsBase - the lookup both kinds share.
class CPubContactsBase : public IPubContacts {
public:
    void FindContact(const char16_t *alias, personalinfo_s *record) override;

protected:
    // separator - the alias's dots; 0: the first configured field separator,
    // asked for at each lookup (never while the configuration loads, which
    // is when the lookup is made).
    CPubContactsBase(const char *name, char separator) : m_name(name), m_separator(separator) {}
    // FindInFolder - search one folder; true when the record was filled.
    virtual bool FindInFolder(const std::string &folder, const std::u16string &alias, personalinfo_s *record) = 0;
    // IsEnabled / Folders - the database's setting and folder rows (seams
    // for the tests). They throw DbError or ComError.
    virtual bool IsEnabled();
    virtual std::vector<std::string> Folders();

    // Separator - the separator this lookup uses.
    char Separator() const;

    const char *m_name;   // "CPubContactsMAPI" or "CPubContactsEWS", for log lines
    char m_separator;
};

class CPubContactsMAPI : public CPubContactsBase {
public:
    explicit CPubContactsMAPI(char separator = 0) : CPubContactsBase("CPubContactsMAPI", separator) {}
    int Test(const char16_t *folder) override;
    int GetSubFolders(const char16_t *folder, std::vector<std::u16string> &out) override;

protected:
    bool FindInFolder(const std::string &folder, const std::u16string &alias, personalinfo_s *record) override;
};

class CEwsClient;

// CPubContactsEWS - the web-services kind: the constructor opens the
// component with the settings (the stored password unscrambled) and raises
// ComError when it cannot.
class CPubContactsEWS : public CPubContactsBase {
public:
    CPubContactsEWS(const PublicContactsSettingsBlock &settings, char separator = 0);
    ~CPubContactsEWS() override;
    int Test(const char16_t *folder) override;
    int GetSubFolders(const char16_t *folder, std::vector<std::u16string> &out) override;

protected:
    bool FindInFolder(const std::string &folder, const std::u16string &alias, personalinfo_s *record) override;

private:
    std::unique_ptr<CEwsClient> m_client;
};

// AliasCandidates - the alias with the n-th separator from the right made
// an at-sign, for n = 0, 1, ... (empty when the alias has none).
std::vector<std::u16string> AliasCandidates(const std::u16string &alias, char16_t separator);

// CopyContact - the contact's fields into the record, each only when not
// empty, cut to 63 characters (`wideField` for the third text field): name,
// company, e-mail, title and department into the five text fields, the last
// non-empty of business, home and other fax as the fax number, the business
// phone as the second number. A number is never cut: one longer than 63
// characters leaves its field empty (a record whose fax number a contact
// emptied is refused by the conversion, as an alias without a number is).
void CopyContact(const contactfinder::ContactRecord &contact, personalinfo_s *record, size_t wideField = 63);

// MakePubContacts - the lookup of the settings' type (0 public folders,
// 1 web services), separator as for CPubContactsBase; null for another
// type or when the web-services kind cannot be made (logged, never thrown).
std::shared_ptr<IPubContacts> MakePubContacts(const PublicContactsSettingsBlock &settings, char separator);

// FirstSeparator - the first configured field separator of the running
// application's configuration ('.' without one).
char FirstSeparator();
