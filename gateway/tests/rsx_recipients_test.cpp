// Tests of the recipient rules: IMCEA unwrapping, entry splitting, sorting
// into fax and SMS, alias forms (drop, POP3, lotus), the alias parse into a
// recipient record, the "errors" mailbox and the priority headers.
#include "gateway/rsx_recipients.h"

#include "gateway/utilities.h"
#include "platform/unicode/utf8.h"

#include <gtest/gtest.h>

namespace {

using velt::charset::Utf16ToUtf8;
using velt::charset::Utf8ToUtf16;

RecipientRules DefaultRules()
{
    RecipientRules r;
    r.smsDomain = u"sms.quorvel";
    r.faxDomain = u"fax.quorvel";
    r.separators = u".,";
    return r;
}

TEST(RsxRecipients, ImceaAddressesAreUnwrapped)
{
    CUtilities utilities;
    struct Case {
        const char *address;
        const char *expected;
    };
    const Case cases[] = {
        {"IMCEAFAX-123+40456@ex.com", "\x7C\x01" "123.456@FAX"},   // phone name: marked
        {"IMCEAFAX-John+20Doe+40555@ex.com", "John Doe.555@FAX"},   // a name is not marked
        {"imceaSMS-+2B44777@ex.com", "+44777@SMS"},                  // any case of the prefix
        {"IMCEAFAX-12+4@ex.com", "12+4@FAX"},                        // a cut escape is copied
        {"IMCEAFAX-12+4", ""},                                       // no at-sign
        {"IMCEAFAX123@ex.com", ""},                                  // no dash
        {"IMCEA@x-123", ""},                                         // at-sign before the dash
        {"user@example.com", "user@example.com"},                    // not IMCEA
        {"IMCEA", "IMCEA"},                                          // too short to be one
    };
    for (const Case &c : cases)
        EXPECT_EQ(DecodeImceaAddress(c.address, '.', utilities), c.expected) << c.address;
}

TEST(RsxRecipients, EntriesAreCutOnlyAfterAnAddress)
{
    struct Case {
        const char16_t *list;
        std::vector<std::u16string> entries;
    };
    const Case cases[] = {
        {u"", {u""}},
        {u"a@x,b@y", {u"a@x", u"b@y"}},
        {u"\"Doe, John\" <j@x>,b@y", {u"\"Doe, John\" <j@x>", u"b@y"}},
        {u"Doe, John <j@x>", {u"Doe, John <j@x>"}},
        {u"\"a@x, b\" <c@y>", {u"\"a@x, b\" <c@y>"}},
        {u"\"open a@x, b", {u"\"open a@x, b"}},
        {u"a@x,", {u"a@x"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SplitRecipientEntries(c.list), c.entries) << Utf16ToUtf8(c.list);
}

// One table for what an entry becomes: its job, its alias, and the record
// the alias parses into (no number: the entry is skipped).
TEST(RsxRecipients, EntryToJobAliasAndRecord)
{
    CUtilities utilities;
    struct Case {
        const char *what;
        const char16_t *entry;
        bool pop, aliasAtServer, lotus;
        bool sms, generic;
        const char16_t *alias;
        const char *number;       // null: no number
        const char16_t *text1;
        const char16_t *text2;
    };
    const Case cases[] = {
        {"name and digits", u"John.5551234@fax.quorvel", false, false, false, false, false, u"John.5551234",
         "5551234", u"John", u""},
        {"digits then name", u"5551234.John@fax.quorvel", false, false, false, false, false, u"5551234.John",
         "5551234,", u"5551234,", u""},
        {"longer SMS domain", u"0044777@sms.quorvel.example", false, false, false, true, false, u"0044777",
         "0044777", u"0044777", u""},
        {"generic fax domain", u"123@faxserver.local", false, false, false, false, true, u"123", "123", u"123", u""},
        {"generic SMS domain", u"123@SMSgate", false, false, false, true, true, u"123", "123", u"123", u""},
        {"other domain", u"123@example.com", false, false, false, false, false, u"123", "123", u"123", u""},
        {"no domain", u"5550100", false, false, false, false, false, u"5550100", "5550100", u"5550100", u""},
        {"display name, drop", u"\"Doe, John\" <555@fax.quorvel>", false, false, false, false, false, u"555", "555",
         u"555", u""},
        {"POP3 keeps the display text", u"\"555 0100\" <box@pop.example>", true, false, false, false, false,
         u"555 0100", "555 0100", u"555 0100", u""},
        {"POP3 with aliasatserver", u"\"555 0100\" <box@pop.example>", true, true, false, false, false, u"box",
         nullptr, u"", u""},
        {"lotus delimiter", u"5550100%fax.quorvel@notes.example", false, false, true, false, false, u"5550100",
         "5550100", u"5550100", u""},
        {"IMCEA marker", u"\x7C\x01" "123.456@FAX", false, false, false, false, true, u"\x7C\x01" "123.456", "456",
         u"123", u""},
        {"two names", u"Ann.Lee.0123@fax.quorvel", false, false, false, false, false, u"Ann.Lee.0123", "0123",
         u"Ann", u"Lee"},
        {"name only", u"Reception@fax.quorvel", false, false, false, false, false, u"Reception", nullptr, u"", u""},
        {"slashes and quotes go", u"\"12/34\"@fax.quorvel", false, false, false, false, false, u"1234", "1234",
         u"1234", u""},
    };
    for (const Case &c : cases) {
        RecipientRules rules = DefaultRules();
        rules.popMail = c.pop;
        rules.aliasAtServer = c.aliasAtServer;
        rules.lotusNotes = c.lotus;
        RecipientKind kind = ClassifyRecipient(c.entry, rules);
        EXPECT_EQ(kind.sms, c.sms) << c.what;
        EXPECT_EQ(kind.genericDomain, c.generic) << c.what;
        std::u16string alias = RecipientAlias(c.entry, rules);
        EXPECT_EQ(Utf16ToUtf8(alias), Utf16ToUtf8(c.alias)) << c.what;
        personalinfo_s record{};
        bool parsed = ParseAliasIntoRecord(alias, rules, utilities, record);
        EXPECT_EQ(parsed, c.number != nullptr) << c.what;
        if (!parsed)
            continue;
        EXPECT_STREQ(record.szFaxNumber, c.number) << c.what;
        EXPECT_EQ(std::u16string(record.szText1), c.text1) << c.what;
        EXPECT_EQ(std::u16string(record.szText2), c.text2) << c.what;
    }
}

// An empty pseudo-domain setting must not claim every domain as SMS.
TEST(RsxRecipients, EmptyPseudoDomainsMatchNothing)
{
    RecipientRules rules = DefaultRules();
    rules.smsDomain.clear();
    rules.faxDomain.clear();
    EXPECT_FALSE(ClassifyRecipient(u"123@example.com", rules).sms);
    EXPECT_TRUE(ClassifyRecipient(u"123@sms.example", rules).sms);
}

TEST(RsxRecipients, LongAliasesStayWithinTheRecord)
{
    CUtilities utilities;
    std::u16string alias;
    for (int i = 0; i < 100; ++i)
        alias += u"name" + Utf8ToUtf16(std::to_string(i)) + u".";
    alias += u"5550100";
    personalinfo_s record{};
    // More than 63 pieces: the rest stays in the last piece, which is no
    // number, so the alias gives none; nothing is written past the fields.
    EXPECT_FALSE(ParseAliasIntoRecord(alias, DefaultRules(), utilities, record));
    std::u16string longName(500, u'x');
    ASSERT_TRUE(ParseAliasIntoRecord(longName + u"." + std::u16string(63, u'1'), DefaultRules(), utilities, record));
    EXPECT_EQ(std::u16string(record.szText1).size(), 63u);
    EXPECT_EQ(std::string(record.szFaxNumber), std::string(63, '1'));
    // A number longer than its field is refused whole, never cut to fit (a
    // cut number dials somebody else); pieces joined past the field too.
    for (const std::u16string &number : {std::u16string(64, u'1'), std::u16string(70, u'5'),
                                         std::u16string(40, u'1') + u"." + std::u16string(40, u'2')}) {
        record = personalinfo_s{};
        EXPECT_FALSE(ParseAliasIntoRecord(u"Ann." + number, DefaultRules(), utilities, record))
            << Utf16ToUtf8(number);
        EXPECT_EQ(record.szFaxNumber[0], 0);
    }
}

TEST(RsxRecipients, ErrorsMailboxOnlyWhereAnAddressBegins)
{
    struct Case {
        const char16_t *list;
        bool errors;
    };
    const Case cases[] = {
        {u"errors@x.com", true},      {u"Errors@X.com", true},     {u"a@x,errors@y", true},
        {u"Bob <errors@y>", true},    {u"\"errors@y\"", true},     {u"mirrors@x.com", false},
        {u"no-errors@x.com", false},  {u"errors.x@y", false},      {u"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsErrorsMailboxIn(c.list), c.errors) << Utf16ToUtf8(c.list);
}

TEST(RsxRecipients, PriorityFromImportanceThenXPriority)
{
    struct Case {
        const char *importance, *xPriority;
        DWORD priority;
    };
    const Case cases[] = {
        {"high", "", 2}, {"LOW", "1", 1}, {"normal", "5", 0}, {"", "1 (Highest)", 2}, {"", "2", 2},
        {"", "3", 0},    {"", "4", 1},    {"", "5 (Lowest)", 1}, {"", "", 0},          {" ", "5", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PriorityFromHeaders(c.importance, c.xPriority), c.priority) << c.importance << "/" << c.xPriority;
}

}  // namespace
