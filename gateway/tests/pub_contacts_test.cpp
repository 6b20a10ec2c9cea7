// Tests of the public-contacts lookup, public-folder kind: vCard folders
// under the machine root, the folder rows and the switch in the server
// database, the alias tried as addresses from the right, and the record
// filled from the contact.
#include "gateway/pub_contacts.h"

#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/contacts/contact_finder.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/serverdb/veltdb.h"
#include "platform/testing/temp_env.h"
#include "platform/unicode/utf8.h"
#include "service/db/db_connection.h"
#include "service/db/public_contact.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// ParseVcards sorts each TEL line by its TYPE parameters into business fax, home fax, other fax or
// business phone; a number whose types fit none of these is not kept.
TEST(ContactFinder, FaxNumbersByTheirTypes)
{
    struct Case {
        const char *what;
        const char *vcard;
        const char *businessFax, *homeFax, *otherFax, *phone;
    };
    // A FAX with no WORK or HOME type goes to other fax, as in the 2.1 case; the 4.0 case repeats
    // TYPE and must yield the number without its "tel:" scheme; the last case has only fax-like
    // words, so it yields no number at all.
    const Case cases[] = {
        {"3.0 types", "BEGIN:VCARD\r\nVERSION:3.0\r\nTEL;TYPE=WORK,FAX:+1 555 0100\r\nTEL;TYPE=HOME,FAX:0200\r\n"
                      "TEL;TYPE=WORK,VOICE:0300\r\nEND:VCARD\r\n", "+1 555 0100", "0200", "", "0300"},
        {"2.1 bare types", "BEGIN:VCARD\nVERSION:2.1\nTEL;FAX;HOME:0200\nTEL;FAX:0400\nEND:VCARD\n", "", "0200", "0400",
         ""},
        {"4.0 uri and repeated types", "BEGIN:VCARD\r\nVERSION:4.0\r\nTEL;TYPE=fax;TYPE=work;VALUE=uri:tel:+44-20\r\n"
                                       "END:VCARD\r\n", "+44-20", "", "", ""},
        {"fax-like words are no fax type", "BEGIN:VCARD\r\nTEL;TYPE=faxes:1\r\nTEL;X-FAX=1:2\r\nEND:VCARD\r\n", "", "",
         "", ""},
    };
    for (const Case &c : cases) {
        std::vector<contactfinder::VcardContact> contacts = contactfinder::ParseVcards(c.vcard);
        // Each input holds exactly one vCard, and this includes the 2.1 text that ends its lines
        // with a bare LF.
        ASSERT_EQ(contacts.size(), 1u) << c.what;
        const contactfinder::ContactRecord &r = contacts[0].record;
        EXPECT_EQ(r.businessFax, c.businessFax) << c.what;
        EXPECT_EQ(r.homeFax, c.homeFax) << c.what;
        EXPECT_EQ(r.otherFax, c.otherFax) << c.what;
        EXPECT_EQ(r.businessPhone, c.phone) << c.what;
    }
}

TEST(ContactFinder, CandidatesFromTheRight)
{
    EXPECT_EQ(AliasCandidates(u"a.b.c", u'.'), (std::vector<std::u16string>{u"a.b@c", u"a@b.c"}));
    EXPECT_TRUE(AliasCandidates(u"abc", u'.').empty());
}

class PubContactsTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;

    void SetUp() override
    {
        velt::serverdb::RegisterServer();
        // Contacts gets an empty Sub folder, so the listing of it in FolderTestAndSubFolders has
        // something to show.
        fs::path folder = env.machine() / "publicfolders" / "Company" / "Contacts";
        fs::create_directories(folder / "Sub");
        std::ofstream(folder / "a.vcf") << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:John Doe\r\nORG:Acme;Sales\r\n"
                                           "TITLE:Buyer\r\nEMAIL:John.Doe@Example.com\r\nTEL;TYPE=WORK,FAX:+1 555 0100\r\n"
                                           "TEL;TYPE=WORK,VOICE:+1 555 0101\r\nEND:VCARD\r\n"
                                           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Right First\r\nEMAIL:a.b@c\r\n"
                                           "TEL;TYPE=FAX:777\r\nEND:VCARD\r\n"
                                           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Left Second\r\nEMAIL:a@b.c\r\n"
                                           "TEL;TYPE=FAX:888\r\nEND:VCARD\r\n";
        fs::create_directories(env.machine() / "publicfolders" / "Other");
        std::ofstream(env.machine() / "publicfolders" / "Other" / "b.vcf")
            << "BEGIN:VCARD\r\nFN:Elsewhere\r\nEMAIL:x@y.z\r\nTEL;TYPE=FAX:999\r\nEND:VCARD\r\n";
        SetEnabled(1);
        // Other is saved first, and its row is searched first; the second row is written with
        // backslashes and a leading one.
        AddFolder("Other");
        AddFolder("\\Company\\Contacts");
    }
    // SetEnabled writes and saves the on/off setting in the server database, in a connection of
    // its own.
    void SetEnabled(LONG value)
    {
        CDbConnection db;
        ASSERT_EQ(db.GetSettings()->SetValue(ComBstr(u"IZQ_PublicContacts_enabled").Get(), ComVariant(value)), S_OK);
        ASSERT_EQ(db.GetSettings()->Save(), S_OK);
    }
    void AddFolder(const char *name)
    {
        CDbConnection db;
        PublicContact row(db.GetRulesDb());
        row.SetName(name);
        ASSERT_TRUE(row.Save());
    }
};

TEST_F(PubContactsTest, AliasesResolvedToContacts)
{
    struct Case {
        const char16_t *alias;
        const char *fax;          // "" : record untouched
        const char16_t *text1;
    };
    const Case cases[] = {
        {u"john.doe.example.com", "+1 555 0100", u"John Doe"},
        {u"\x7C\x01" u"john.doe.example.com", "+1 555 0100", u"John Doe"},   // the marker is dropped
        {u"a.b.c", "777", u"Right First"},                                  // the at-sign from the right first
        {u"x.y.z", "999", u"Elsewhere"},                                    // the first folder row first
        {u"nobody.example.com", "", u"kept"},
        {u"nodots", "", u"kept"},
    };
    // The public-folder lookup is built directly, with '.' as the separator in aliases.
    CPubContactsMAPI contacts('.');
    for (const Case &c : cases) {
        personalinfo_s record{};
        // "kept" is copied with its terminator, five characters in all, so a miss can be told
        // apart: a miss leaves the record as it was, while a hit overwrites szText1.
        std::copy_n(u"kept", 5, record.szText1);
        contacts.FindContact(c.alias, &record);
        EXPECT_STREQ(record.szFaxNumber, c.fax) << velt::charset::Utf16ToUtf8(c.alias);
        EXPECT_EQ(std::u16string(record.szText1), c.text1) << velt::charset::Utf16ToUtf8(c.alias);
    }
    // A hit on John fills the whole record: the first ORG part, the e-mail as written in the card
    // even though the alias is lower case, the title, the second ORG part, and the voice number as
    // the second number.
    personalinfo_s record{};
    contacts.FindContact(u"john.doe.example.com", &record);
    EXPECT_EQ(std::u16string(record.szText2), u"Acme");
    EXPECT_EQ(std::u16string(record.szText3), u"John.Doe@Example.com");
    EXPECT_EQ(std::u16string(record.szText4), u"Buyer");
    EXPECT_EQ(std::u16string(record.szText5), u"Sales");
    EXPECT_STREQ(record.szNumber2, "+1 555 0101");
}

// A number is never cut to what the record holds (a cut one dials somebody
// else): a contact's fax number longer than 63 characters gives the record
// no fax number at all, even where the alias had given one; one of 63 is
// taken whole. The second number is treated alike.
TEST_F(PubContactsTest, ANumberLongerThanTheRecordHoldsIsNoNumber)
{
    const fs::path folder = env.machine() / "publicfolders" / "Company" / "Contacts";
    // 63 characters fit the record and 64 do not.
    const std::string fits(63, '1'), tooLong(64, '2');
    std::ofstream(folder / "long.vcf") << "BEGIN:VCARD\r\nFN:Fits\r\nEMAIL:fits@x.y\r\nTEL;TYPE=FAX:" << fits
                                       << "\r\nTEL;TYPE=WORK,VOICE:" << fits << "\r\nEND:VCARD\r\n"
                                       << "BEGIN:VCARD\r\nFN:Too Long\r\nEMAIL:long@x.y\r\nTEL;TYPE=FAX:"
                                       << tooLong << "\r\nTEL;TYPE=WORK,VOICE:" << tooLong << "\r\nEND:VCARD\r\n";
    struct Case {
        const char16_t *alias;
        std::string fax, number2;
    } cases[] = {
        {u"fits.x.y", fits, fits},
        {u"long.x.y", "", ""},
    };
    CPubContactsMAPI contacts('.');
    for (const Case &c : cases) {
        personalinfo_s record{};
        // The prefilled number must be kept when the contact's number fits, and cleared when it is
        // too long.
        std::strcpy(record.szFaxNumber, "5550100");   // the alias's own number
        contacts.FindContact(c.alias, &record);
        EXPECT_EQ(std::string(record.szFaxNumber), c.fax) << velt::charset::Utf16ToUtf8(c.alias);
        EXPECT_EQ(std::string(record.szNumber2), c.number2) << velt::charset::Utf16ToUtf8(c.alias);
    }
}

TEST_F(PubContactsTest, SwitchedOffSearchesNothing)
{
    // The switch is set off before the lookup is made; the contact found in
    // AliasesResolvedToContacts is then not found.
    SetEnabled(0);
    personalinfo_s record{};
    CPubContactsMAPI('.').FindContact(u"john.doe.example.com", &record);
    EXPECT_STREQ(record.szFaxNumber, "");
}

TEST_F(PubContactsTest, FolderTestAndSubFolders)
{
    CPubContactsMAPI contacts('.');
    struct Case {
        const char16_t *folder;
        int result;
    };
    // Forward and back slashes and a trailing separator are all accepted; a path with ".." is
    // refused even when it would lead to an existing folder, and so is the empty path; "\\" is the
    // root.
    const Case cases[] = {
        {u"Company/Contacts", 0}, {u"\\Company\\Contacts\\", 0}, {u"Missing", -1},
        {u"Company/../Other", -1}, {u"..", -1}, {u"", -1}, {u"\\", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(contacts.Test(c.folder), c.result) << velt::charset::Utf16ToUtf8(c.folder);
    std::vector<std::u16string> subs;
    EXPECT_EQ(contacts.GetSubFolders(u"\\", subs), 0);
    EXPECT_EQ(subs, (std::vector<std::u16string>{u"Company", u"Other"}));
    // Each call replaces the contents of subs and does not append to them, so subs holds only the
    // latest folder's children.
    EXPECT_EQ(contacts.GetSubFolders(u"Company", subs), 0);
    EXPECT_EQ(subs, (std::vector<std::u16string>{u"Contacts"}));
    EXPECT_EQ(contacts.GetSubFolders(u"Company/Contacts", subs), 0);
    EXPECT_EQ(subs, (std::vector<std::u16string>{u"Sub"}));
    // A path that climbs above the root fails with a negative result.
    EXPECT_LT(contacts.GetSubFolders(u"../..", subs), 0);
}

}  // namespace
