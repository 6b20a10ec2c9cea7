// sms_inbound.cpp - a received SMS: cleaning its text, finding the users
// to tell (auto-routes, then the router lists of the server database, then
// every user), the report and the CSV line.
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/unicode/utf8.h"
#include "service/status_interface.h"
#include "sms/gsm_services_thread.h"
#include "sms/sms_text.h"

#include <algorithm>

namespace {

constexpr char16_t kUserSeparator = u'\x0001';
constexpr LONG kAllUsersSelector = 0x401d;

}  // namespace

bool CGSMServicesThread::GetRouterUsers(const char16_t *listName, std::u16string &users)
{
    // Without a database session the list cannot be read.
    if (!parts_.tables)
        return false;
    IVeltDbRowEnum *rows = nullptr;
    ComBstr filter(u""), table(listName);
    if (FAILED(parts_.tables->OpenTable(filter.Get(), table.Get(), &rows)) || !rows)
        return false;
    bool ok = true;
    for (;;) {
        IVeltDbRow *row = nullptr;
        ULONG fetched = 0;
        const HRESULT hr = rows->Next(1, &row, &fetched);
        if (FAILED(hr)) {
            ok = false;
            break;
        }
        if (fetched == 0 || !row)
            break;
        // Every column value of the row is a user ID; the row's own
        // "ObjectID" is not a column and so never taken for one.
        for (LONG i = 0;; ++i) {
            ComBstr name;
            VARIANT value;
            VariantInit(&value);
            if (row->GetColumn(i, name.Receive(), &value) != S_OK) {
                VariantClear(&value);
                break;
            }
            if (value.vt == VT_BSTR && value.bstrVal && parts_.users) {
                IZQUser *user = nullptr;
                if (SUCCEEDED(parts_.users->FindUser(value.bstrVal, &user)) && user) {
                    std::u16string id;
                    if (SUCCEEDED(user->GetIdentifier(&id)))
                        SmsAddRoutedUser(users, id);
                    user->Release();
                }
            }
            VariantClear(&value);
        }
        row->Release();
    }
    rows->Release();
    return ok;
}

std::vector<std::string> CGSMServicesThread::UsersFromNumber(const std::string &number)
{
    log_->LogInfoA("dbroute_getusersfromnumber: >>");
    std::vector<std::string> found;
    const bool ok = routes_.UsersFromNumber(
        number,
        [this](const std::string &stored, const std::string &given) {
            log_->LogInfoA("dbroute_getusersfromnumber: comparing numbers[%s], [%s]", stored.c_str(), given.c_str());
            return NumbersMatch(stored.c_str(), given.c_str());
        },
        [this](const std::string &user) {
            log_->LogInfoA("dbroute_getusersfromnumber: match -> loading user...");
            int exists = -1;
            if (parts_.users) {
                IZQUser *u = nullptr;
                const std::u16string id = velt::charset::Utf8ToUtf16(user);
                const HRESULT hr = parts_.users->FindUserByKind(kUserByIdOrEmail, id.c_str(), &u);
                exists = FAILED(hr) ? -1 : u ? 1 : 0;
                if (u)
                    u->Release();
            }
            if (exists == 1)
                log_->LogInfoA("dbroute_getusersfromnumber: loaded user[%s]", user.c_str());
            else
                log_->LogInfoA("dbroute_getusersfromnumber: user[%s] cannot be loaded, setting to expire",
                               user.c_str());
            return exists;
        },
        found);
    if (ok) {
        routeStoreMissingLogged_ = false;
        log_->LogInfoA("dbroute_getusersfromnumber: <<");
        return found;
    }
    switch (routes_.LastFailure()) {
    case CAutoRouteStore::kCannotMark:
        log_->LogInfoA("dbroute_getusersfromnumber: failed to set expiry");
        break;
    case CAutoRouteStore::kNoStore:
        // No SMS has been sent yet, so there is no route: said once, not
        // for every received SMS.
        if (!routeStoreMissingLogged_.exchange(true))
            log_->LogErrorA("dbroute_getusersfromnumber: cannot open database (%s)", routes_.LastError().c_str());
        break;
    default:
        log_->LogErrorA("dbroute_getusersfromnumber: cannot open database (%s)", routes_.LastError().c_str());
        break;
    }
    return {};
}

bool CGSMServicesThread::InboundRouting(SmsReceivedRecord *record)
{
    std::u16string users = record->routedUsers;
    if (Settings().autoRouteEnabled) {
        users.clear();
        for (const std::string &u : UsersFromNumber(record->senderNumber)) {
            if (!users.empty())
                users += kUserSeparator;
            users += velt::charset::Utf8ToUtf16(u);
        }
    }
    if (users.empty()) {
        log_->LogInfoA("CGSMServicesThread::InboundRouting: auto routing disabled/nothing found.");
        if (!GetRouterUsers(u"smsdefrouters", users)) {
            log_->LogWarningA("CGSMServicesThread::InboundRouting: no default routers found");
            users.clear();
        }
    }
    GetRouterUsers(u"smsrouters", users);
    for (const char16_t *list : {u"defrouters", u"cpyrouters"})
        if (users.empty() && !GetRouterUsers(list, users))
            users.clear();
    if (users.empty() && parts_.users) {
        std::vector<std::u16string> ids;
        if (SUCCEEDED(parts_.users->ListUsers(kAllUsersSelector, &ids)))
            for (const auto &id : ids)
                SmsAddRoutedUser(users, id);
        else
            users.clear();
    }
    if (users.empty()) {
        log_->LogWarningA("CGSMServicesThread::InboundRouting: no routers found");
        return false;
    }
    record->routedUsers = users;
    record->routedUsersDisplay = users;
    std::replace(record->routedUsersDisplay.begin(), record->routedUsersDisplay.end(), kUserSeparator, u',');
    return true;
}

void CGSMServicesThread::ProcessRecvSMS(SmsReceivedRecord *record)
{
    if (!record) {
        log_->LogErrorA("CGSMServicesThread::ProcessRecvSMS - Invalid Parameter(s)");
        return;
    }
    record->messageText = SmsCleanReceivedText(record->messageText);
    // Routed to no user, it is still logged (no recipient) and archived,
    // and the service log says it is told to nobody: a received SMS never
    // goes without a trace.
    if (!InboundRouting(record))
        parts_.status->Log("Error while getting users");
    // From here the report and the log entry are owed, in a record of
    // their own, until both are made (see ReportReceived).
    auto received = std::make_shared<SmsReceivedReport>();
    received->number = record->senderNumber;
    received->users = record->routedUsers;
    received->usersShown = record->routedUsersDisplay;
    received->text = record->messageText;
    received->status = ResourceText(1101);
    received->details = ResourceText(4160);
    ReportReceived(received);
}
