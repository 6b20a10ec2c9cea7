// sms_received_record.h - SmsReceivedRecord, the SMS side's own copy of a
// received SMS, made from the library's record in the callback so that the
// receive thread can handle it after the library's record is gone.
//
// The copy takes the library's four values as they come and each text
// field by field; a null text becomes empty, and each text is cut to
// kMaxReceivedText characters (the longest concatenated SMS is far
// shorter), so a faulty library cannot make the service hold unbounded
// text. Inbound routing (the receive thread) fills the routed users.
#pragma once

#include "platform/core/wintypes.h"
#include "sms/gsm_services_api.h"

#include <cstdint>
#include <string>

constexpr size_t kMaxReceivedText = 65536;

struct SmsReceivedRecord {
    uint32_t values[4] = {0, 0, 0, 0};  // the library's, as they came
    std::string senderNumber;
    std::string secondText;
    std::u16string messageText;
    std::u16string routedUsers;         // identifiers separated by U+0001
    std::u16string routedUsersDisplay;  // the same separated by ","
    bool callbackSubtype2 = false;      // the SMS came with callback subtype 2
    LONG submissionType = 0;            // stays 0 (the archive record's)
    std::u16string extraValue;          // stays empty (the archive record's)
};

// CopyReceivedSms - the copy of the library's record; false (out untouched)
// for a null record.
bool CopyReceivedSms(const GsmReceivedSms *from, uint32_t subtype, SmsReceivedRecord &out);
