// Tests of the records that cross the GSM library boundary: a new send
// record, and the SMS side's copy of a received SMS.
#include "sms/gsm_services_api.h"
#include "sms/sms_received_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The record is filled with 0xAB before GsmInitSendRecord, so a field the call left alone would
// read non-zero; each check below shows the call set that field rather than finding it zero.
TEST(GsmRecords, ANewSendRecordIsEmptyForAnyLine)
{
    SmsSendRecord r;
    std::memset(&r, 0xAB, sizeof r);
    GsmInitSendRecord(&r);
    EXPECT_EQ(r.version, GSM_SERVICES_API_VERSION);
    EXPECT_EQ(r.line, -1);
    EXPECT_EQ(r.text, nullptr);
    EXPECT_EQ(r.state, nullptr);
    // customString is checked for null before its first character is read, so a null pointer fails
    // this check instead of crashing the next one.
    ASSERT_NE(r.customString, nullptr);
    EXPECT_EQ(r.customString[0], 0);
    EXPECT_EQ(r.number[0], 0);
    EXPECT_EQ(r.sender[0], 0);
    EXPECT_EQ(r.subject[GSM_SUBJECT_SIZE - 1], 0);
    // The six counts and flags are added up so that one check covers all of them.
    EXPECT_EQ(r.demandLine + r.testMode + r.international + r.result + r.submissionType + r.textLength, 0u);
}

TEST(GsmRecords, ReceivedSmsCopies)
{
    std::u16string longText(kMaxReceivedText + 10, u'x');
    struct Case {
        const char *name;
        GsmReceivedSms from;
        uint32_t subtype;
        std::string sender;
        size_t textLength;
        bool subtype2;
    };
    // "null texts" shows null strings copy as empty ones; "long text cut" sends 10 characters more
    // than kMaxReceivedText and expects exactly kMaxReceivedText kept; only subtype 2 sets
    // callbackSubtype2.
    const Case cases[] = {
        {"whole", {{1, 2, 3, 4}, "+4420", "second", u"hello", u"ann\u0001bob", u"ann,bob"}, 0, "+4420", 5, false},
        {"null texts", {{0, 0, 0, 0}, nullptr, nullptr, nullptr, nullptr, nullptr}, 2, "", 0, true},
        {"long text cut", {{0, 0, 0, 0}, "+1", "", longText.c_str(), u"", u""}, 1, "+1", kMaxReceivedText, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmsReceivedRecord out;
        ASSERT_TRUE(CopyReceivedSms(&c.from, c.subtype, out));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out.values[i], c.from.values[i]);
        EXPECT_EQ(out.senderNumber, c.sender);
        EXPECT_EQ(out.messageText.size(), c.textLength);
        EXPECT_EQ(out.callbackSubtype2, c.subtype2);
        EXPECT_EQ(out.submissionType, 0);
        EXPECT_TRUE(out.extraValue.empty());
    }
    // A second copy of the first case checks the routed user lists and the second text, which the
    // table does not cover.
    SmsReceivedRecord whole;
    ASSERT_TRUE(CopyReceivedSms(&cases[0].from, 0, whole));
    EXPECT_EQ(whole.routedUsers, u"ann\u0001bob");
    EXPECT_EQ(whole.routedUsersDisplay, u"ann,bob");
    EXPECT_EQ(whole.secondText, "second");
    // A null source fails and leaves `whole` as the earlier copy made it, which its sender number
    // shows.
    EXPECT_FALSE(CopyReceivedSms(nullptr, 0, whole));
    EXPECT_EQ(whole.senderNumber, "+4420");  // untouched
}

}  // namespace
