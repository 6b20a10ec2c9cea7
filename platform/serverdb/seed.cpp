// seed.cpp - the settings a new server database is created with.
//
// Every settings field that the MTA configuration reads is here at the value
// a fresh installation starts from, so that the first load of a new machine
// finds all of them. Ports are the protocols' standard ports; the outbound
// OCR page limit is 5 and the scanned-pages count 1 (the pages accept 1 to
// 200); everything else is 0 or empty.
#include "platform/serverdb/store.h"

namespace velt::serverdb {

const std::vector<SeedSetting> &SeedSettings()
{
    static const std::vector<SeedSetting> seeds = {
        {u"IZQ_Flags", DbValue::Integer(0)},
        {u"IZQ_QLX_POP3srvr", DbValue::Text(u"")},
        {u"IZQ_QLX_SMTPsrvr", DbValue::Text(u"")},
        {u"IZQ_QLX_POP3mlbx", DbValue::Text(u"")},
        {u"IZQ_QLX_POP3pswd", DbValue::Text(u"")},
        {u"IZQ_QLX_srvrsndr", DbValue::Text(u"")},
        {u"IZQ_QLX_POP3port", DbValue::Integer(110)},
        {u"IZQ_QLX_SMTPport", DbValue::Integer(25)},
        {u"IZQ_MTA_SMTPacct", DbValue::Text(u"")},
        {u"IZQ_MTA_SMTPpswd", DbValue::Text(u"")},
        {u"IZQ_DLE_altfrmt", DbValue::Integer(0)},
        {u"IZQ_rsa_bdyfrmt", DbValue::Integer(0)},
        {u"IZQ_MA_altfrmt", DbValue::Integer(0)},
        {u"IZQ_MA_emladdr", DbValue::Text(u"")},
        {u"IZQ_OCR_Outbound_flags", DbValue::Integer(0)},
        {u"IZQ_OCR_Outbound_maxpages", DbValue::Integer(5)},
        {u"IZQ_OCR_Outbound_path", DbValue::Text(u"")},
        {u"IZQ_OCR_ScnPgs", DbValue::Integer(1)},
        {u"IZQ_PublicContacts_enabled", DbValue::Integer(0)},
    };
    return seeds;
}

}  // namespace velt::serverdb
