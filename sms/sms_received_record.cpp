// sms_received_record.cpp - copying a received SMS out of the library's
// record.
#include "sms/sms_received_record.h"

namespace {

// Bounded - at most kMaxReceivedText characters of a text; null gives "".
template <class Ch>
std::basic_string<Ch> Bounded(const Ch *text)
{
    std::basic_string<Ch> out;
    for (size_t n = 0; text && text[n] && n < kMaxReceivedText; ++n)
        out += text[n];
    return out;
}

}  // namespace

bool CopyReceivedSms(const GsmReceivedSms *from, uint32_t subtype, SmsReceivedRecord &out)
{
    if (!from)
        return false;
    SmsReceivedRecord copy;
    for (int i = 0; i < 4; ++i)
        copy.values[i] = from->values[i];
    copy.senderNumber = Bounded(from->senderNumber);
    copy.secondText = Bounded(from->secondText);
    copy.messageText = Bounded(from->messageText);
    copy.routedUsers = Bounded(from->routedUsers);
    copy.routedUsersDisplay = Bounded(from->routedUsersDisplay);
    copy.callbackSubtype2 = subtype == 2;
    out = std::move(copy);
    return true;
}
