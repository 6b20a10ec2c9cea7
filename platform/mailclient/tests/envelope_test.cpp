// envelope_test.cpp - envelope address checks and address lists.
#include "platform/mailclient/envelope.h"

#include <gtest/gtest.h>

using namespace mailclient;

// The cases show which envelope addresses IsSafeEnvelopeAddress accepts. An empty address and a
// quoted local part pass, and so do bytes above 0x7F. CR, LF, tab, NUL, DEL and either angle
// bracket are refused anywhere in the address. The length limit is inclusive: kMaxEnvelopeAddress
// characters pass and one more fails.
TEST(Envelope, SafeAddresses)
{
    struct Case {
        std::string address;
        bool safe;
    } cases[] = {
        {"a@example.org", true},
        {"", true},
        {"\"john doe\"@example.org", true},
        {"caf\xC3\xA9@example.org", true},
        {"a@b>\r\nRCPT TO:<evil@x", false},
        {"a\r@b", false},
        {"a\n@b", false},
        {"a\t@b", false},
        {std::string("a\0b", 3), false},
        {"a\x7F@b", false},
        {"a<b@c", false},
        {"a>b@c", false},
        {std::string(kMaxEnvelopeAddress, 'a'), true},
        {std::string(kMaxEnvelopeAddress + 1, 'a'), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.safe, IsSafeEnvelopeAddress(c.address)) << c.address;
}

// ParseEnvelopeLine matches the prefix without regard to case and takes the address from exactly
// one pair of angle brackets right after it. Text after the closing bracket, a space before the
// opening one, missing brackets, an unclosed bracket or a different prefix all fail.
TEST(Envelope, ParsesQueuedFileLines)
{
    struct Case {
        const char *line;
        const char *prefix;
        bool ok;
        const char *address;
    } cases[] = {
        {"MAIL FROM:<a@b>", "MAIL FROM:", true, "a@b"},
        {"mail from:<>", "MAIL FROM:", true, ""},
        {"RCPT TO:<x@y>", "RCPT TO:", true, "x@y"},
        {"RCPT TO:<x@y> NOTIFY=NEVER", "RCPT TO:", false, ""},
        {"RCPT TO:<x@y><z@w>", "RCPT TO:", false, ""},
        {"RCPT TO: <x@y>", "RCPT TO:", false, ""},
        {"RCPT TO:x@y", "RCPT TO:", false, ""},
        {"MAIL FROM:<a@b>", "RCPT TO:", false, ""},
        {"RCPT TO:<", "RCPT TO:", false, ""},
    };
    for (const auto &c : cases) {
        // The address is compared only on success, so the tests fix nothing about what the parser
        // leaves in it on failure.
        std::string address = "unchanged";
        EXPECT_EQ(c.ok, ParseEnvelopeLine(c.line, c.prefix, address)) << c.line;
        if (c.ok) {
            EXPECT_EQ(c.address, address) << c.line;
        }
    }
}

// AddressesOfList keeps the bracketed part of an entry, skipping display names, quoted commas and
// parenthesized comments. Commas and semicolons separate entries, and empty entries are dropped.
// An unclosed quote or a stray bracket comes back as raw text.
TEST(Envelope, AddressesOfHeaderLists)
{
    struct Case {
        const char *list;
        std::vector<std::string> addresses;
    } cases[] = {
        {"a@b", {"a@b"}},
        {"Ann <ann@x>, bob@y", {"ann@x", "bob@y"}},
        {"\"Doe, John\" <jd@x>; (comment, here) c@d", {"jd@x", "c@d"}},
        {" , ,", {}},
        {"\"unterminated, quote <q@x>", {"\"unterminated, quote <q@x>"}},  // refused by the safety check
        {"x<y@b", {"x<y@b"}},  // left for the safety check to refuse
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.addresses, AddressesOfList(c.list)) << c.list;
}
