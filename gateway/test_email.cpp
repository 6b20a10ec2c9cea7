// test_email.cpp - SendTestEmail: the e-mail of the configuration page's test
// button, built from the template "testemail.fbt" and sent at once through
// a sender of its own (see smtp_sender.h).
#include "gateway/smtp_sender.h"

#include "platform/com/comerror.h"
#include "platform/notifications/notifications.h"
#include "platform/core/lasterror.h"
#include "platform/unicode/utf8.h"
#include "service/resource_format.h"
#include "service/resources.h"

#include <cstdio>

using velt::charset::Utf16ToUtf8;
using velt::charset::Utf8ToUtf16;

namespace {

// String resource ids for LoadServiceString. Each is read through ResourceText, and when its
// string loads empty the caller falls back to the built-in English text it passes.
enum : UINT {
    kStrTestSubject = 57351,
    kStrTestText = 57352,
    kStrTestSent = 57353,
    kStrTestFailed = 57354,
    kStrTestNotBuilt = 57355,
};

constexpr char kTestTemplate[] = "testemail.fbt";

// text starts empty, so an id that loads nothing yields "" and callers take that as no string.
std::string ResourceText(UINT id)
{
    std::string text;
    LoadServiceString(id, text);
    return text;
}

// FormatResource - string `id` with the arguments when it takes exactly
// those kinds, else the text and the arguments side by side.
template <class... Args>
std::string FormatResource(UINT id, const char *kinds, const std::string &fallback, Args... args)
{
    std::string format = ResourceText(id);
    // kinds lists the expected conversions in order, e.g. "us" is one unsigned then one string. An
    // empty string gives the fallback alone. A loaded string that takes other arguments is kept
    // with the fallback appended, so snprintf never runs with mismatched arguments.
    if (format.empty() || !FormatTakes(format.c_str(), kinds))
        return format.empty() ? fallback : format + " " + fallback;
    // snprintf cuts anything past 2047 characters and always ends the buffer with a terminator.
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, format.c_str(), args...);
    return buffer;
}

// BuildTestMessage - the template's mail loaded into message with the
// addresses and subject; S_OK or the failing code.
HRESULT BuildTestMessage(INotification *notification, CEmailMessage &message, const char16_t *from,
                         const char16_t *to, const std::string &subject)
{
    // The record has the notification render the test template with the subject as headline and
    // the resource test text as text2.
    NotificationData record;
    record.kind = NOTIFICATION_KIND_TEST_MAIL;
    record.headline = Utf8ToUtf16(subject);
    record.text2 = Utf8ToUtf16(ResourceText(kStrTestText));
    HRESULT hr = notification->Init(&record, Utf8ToUtf16(kTestTemplate).c_str(), 1);
    // Each step runs only while hr is still S_OK, so the first failing code is the one returned.
    if (hr == S_OK)
        hr = notification->Prepare();
    std::u16string mailFile;
    if (hr == S_OK)
        hr = notification->GetMailFile(mailFile);
    if (hr == S_OK)
        hr = message.Create();
    if (hr == S_OK)
        hr = message.LoadFromFile(Utf16ToUtf8(mailFile).c_str());
    if (hr != S_OK)
        return hr;
    // The addresses and subject are set only once the template mail has loaded.
    message.SetHeaderW("From", from);
    message.SetHeaderW("To", to);
    message.SetSubject(Utf8ToUtf16(subject).c_str());
    return S_OK;
}

}  // namespace

BOOL SendTestEmail(const char16_t *from, const char16_t *to, const char16_t *server, BOOL useAuthentication,
                   BOOL secondMechanism, const char16_t *user, const char16_t *password, int port,
                   int sslStartMode, std::u16string &result)
{
    // Loaded first, since every result text below comes from the service string resources.
    LoadServiceResources();
    // Null addresses become empty strings, so the UTF-8 copies and the header setters always get a
    // string.
    from = from ? from : u"";
    to = to ? to : u"";
    std::string fromA = Utf16ToUtf8(from);
    std::string toA = Utf16ToUtf8(to);
    std::string subject = ResourceText(kStrTestSubject);

    INotification *notification = GetNewNotification();
    if (!notification) {
        result = Utf8ToUtf16(FormatResource(kStrTestNotBuilt, "us", "out of memory", unsigned(E_OUTOFMEMORY),
                                            "out of memory"));
        return FALSE;
    }
    CEmailMessage message;
    HRESULT hr = BuildTestMessage(notification, message, from, to, subject);
    if (hr != S_OK) {
        DeleteNotification(notification);
        // Line breaks are dropped from the error description so it sits inline in the one-line
        // result.
        std::string text = ComError(hr).DescriptionA();
        std::string cleaned;
        for (char c : text)
            if (c != '\r' && c != '\n')
                cleaned += c;
        // The fallback shows the code in decimal, e.g. hr 0x80004005 gives "2147500037" followed
        // by the description.
        result = Utf8ToUtf16(FormatResource(kStrTestNotBuilt, "us", std::to_string(unsigned(hr)) + " " + cleaned,
                                            unsigned(hr), cleaned.c_str()));
        return FALSE;
    }

    // No observer: only one message is sent and ProcessQueue is never called, so no observer
    // callbacks can arise.
    SmtpSender sender(nullptr);
    sender.SetMailServer(Utf16ToUtf8(server ? server : u"").c_str());
    sender.SetMailPort(port);
    sender.SetSSLStartMode(sslStartMode);
    // Without authentication, no mechanism, user or password is set. secondMechanism picks
    // mechanism 2 instead of 0.
    if (useAuthentication) {
        sender.SetAuthMechanism(secondMechanism ? 2 : 0);
        sender.SetUser(Utf16ToUtf8(user ? user : u"").c_str());
        sender.SetPassword(Utf16ToUtf8(password ? password : u"").c_str());
    }
    int r;
    // SendMessageStream throws the HRESULT of a failing stream write or read. Catching it makes
    // that HRESULT the nonzero result code.
    try {
        r = sender.SendMessage(&message, 650);
    } catch (HRESULT failure) {
        r = int(failure);
    }
    // Deleted only after the send, on both the success and failure paths.
    DeleteNotification(notification);
    if (r == 0) {
        result = Utf8ToUtf16(FormatResource(kStrTestSent, "ss", "sent from " + fromA + " to " + toA, fromA.c_str(),
                                            toA.c_str()));
        return TRUE;
    }
    std::string error = sender.GetLastErrorText("Unexpected Error");
    // The kinds "ssus" are from, to, the code and the error text. A negative r such as -1 prints
    // as 4294967295 through a matching resource string but as -1 in the fallback.
    result = Utf8ToUtf16(FormatResource(kStrTestFailed, "ssus",
                                        "not sent from " + fromA + " to " + toA + ": " + std::to_string(r) + " " +
                                            error,
                                        fromA.c_str(), toA.c_str(), unsigned(r), error.c_str()));
    return FALSE;
}
