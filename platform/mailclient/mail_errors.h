// mail_errors.h - result codes and event numbers of the SMTP and POP3 client
// components.
//
// Every property setter and method of a component returns 0 on success or one
// of the codes below, and keeps it with a text (GetLastErrorCode,
// GetLastError). Codes of 100 and above are the components' own; callers show
// them to administrators and compare a few of them (161, 301), so the numbers
// must not change.
#pragma once

namespace mailclient {

enum : int {
    MAIL_OK = 0,
    MAIL_ERR_INVALID_VALUE = 101,     // bad property id, index or value; unsafe address
    MAIL_ERR_BUSY = 102,              // already connected, or a call is running
    MAIL_ERR_NOT_CONNECTED = 110,     // POP3: no session
    MAIL_ERR_POP3_SERVER = 118,       // POP3: the server answered -ERR (text: its line)
    MAIL_ERR_RESOLVE = 151,           // the server name does not resolve
    MAIL_ERR_CONNECT = 152,           // connection refused or unreachable
    MAIL_ERR_TIMEOUT = 153,           // the server did not answer in time
    MAIL_ERR_CONNECTION_LOST = 154,   // the server closed or reset the connection
    MAIL_ERR_PROTOCOL = 155,          // a reply that is too long, malformed, or too much data
    MAIL_ERR_TLS = 156,               // TLS handshake failed or certificate refused
    MAIL_ERR_TLS_NOT_OFFERED = 157,   // STARTTLS/STLS required but not offered
    MAIL_ERR_AUTH_NOT_OFFERED = 158,  // no offered authentication mechanism fits
    MAIL_ERR_FILE = 160,              // a queue folder, queued file or local file failed
    MAIL_ERR_SMTP_SERVER = 161,       // SMTP: the server answered 4xx/5xx (text: its reply)
    MAIL_ERR_TOO_LARGE = 162,         // POP3: the message is longer than the limit set (not kept)
    MAIL_ERR_INTERRUPTED = 301,       // Interrupt was called
};

// Directions of the progress line event (FirePITrail).
enum : int {
    PITRAIL_CLIENT = 0,  // a command the component sent (secrets masked)
    PITRAIL_SERVER = 1,  // a line received from the server
    PITRAIL_INFO = 2,    // an information line of the component
};

// EventDispatcher - receives every event of a component, synchronously, on
// the thread that called the component's method. params[i] is a text
// (const char*, length in lengths[i]) or a number (intptr_t, length 0), as
// each event lists. The return value is ignored.
using EventDispatcher = int (*)(void *object, int eventId, int paramCount, void *params[], int lengths[]);

}  // namespace mailclient
