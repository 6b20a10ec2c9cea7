// pop3_component.h - the POP3 client component: one session in which
// messages are counted, retrieved and marked for deletion; deletions take
// effect only when Disconnect ends the session with QUIT. Properties and
// methods are addressed by number, events arrive through one dispatcher
// (mail_component.h).
//
// Properties (text unless marked number):
//   13 LocalFile: when set, Retrieve streams the message into this file
//      instead of into properties 25 and 35
//   15 MailPort (number, default 110)
//   16 MailServer
//   19 MessageCount (number, read only): messages in the box at Connect
//   25 MessageHeaders (read only): header lines of the last retrieved message,
//      with the empty line that ends them
//   26 MessageNumber (number): 1-based message of Retrieve and Delete
//   35 MessageText (read only): the body after that empty line
//   38 Password
//   46 SSLStartMode (number): 0 automatic (implicit TLS on 995, else STLS
//      when offered), 1 implicit, 2 STLS required, 3 none
//   49 User
//   50 MessageUid (read only): the unique id of MessageNumber from the last
//      Uidl call ("" before one)
//   51 MaxMessageSize (number, default 0: no limit but the component's
//      1 GB): the longest message Retrieve keeps, in bytes
//   52 MessageSize (number, read only): the size of MessageNumber from the
//      last List call, or the whole length of the message the last
//      Retrieve refused as too large
// Methods:
//    3 Connect: greeting, TLS, USER/PASS, STAT. A refusal gives 118 with the
//      server's line as the error text.
//    4 Delete: DELE MessageNumber.
//    5 Disconnect: QUIT (the server then removes deleted messages) and close;
//      0 when not connected.
//   11 Reset: RSET (undoes the deletions of the session).
//   13 Uidl: UIDL MessageNumber; the server's unique id of the message into
//      property 50 (a reply without one, or one that is not 1 to 70
//      printable characters, fails with 155).
//   14 List: LIST MessageNumber; the size the server gives into property
//      52 (a reply without a sound number fails with 155).
//   15 RetrieveHeaders: TOP MessageNumber 0; the header lines into property
//      25 (at most 64 KB kept, the rest read and dropped), 35 emptied.
//   12 Retrieve: RETR MessageNumber, un-stuffed, byte for byte as the server
//      sends it. With LocalFile the message goes to a temporary file beside
//      it (every write checked), is flushed with fsync and renamed over
//      LocalFile, whose folder is then flushed; any failure removes the
//      temporary file and leaves LocalFile as it was (a folder that cannot
//      be flushed removes the renamed LocalFile too, so the message stays
//      on the server only). A local file failure (160) still reads the message to its
//      end and keeps the session. Without LocalFile the message is kept in 25
//      and 35 (at most 64 MB). A message larger than 1 GB fails.
//      A message longer than MaxMessageSize is not kept: the part written
//      goes (no LocalFile, no temporary file), the rest is read to its end
//      and dropped, so the session goes on, its length goes into property
//      52, and the result is 162. Memory never grows with a message's size.
// Every line of a reply is bounded: a status line longer than 4 KB, or a
// line of a multi-line reply longer than 64 KB, fails (155) or, in a
// message, arrives in pieces; a server cannot grow memory with an endless
// line. Every command and its whole reply must come within the time-out
// (SetTimeout); a message being retrieved must keep moving (64 KB per
// time-out). A STAT count that is not a number from 0 to 1,000,000, or a
// size that is not a sound non-negative number, fails Connect (155).
// After a lost connection, a time-out or a malformed reply the session is
// closed without QUIT (its deletions are void) and later calls give 110.
// Interrupt stops the component for good: the current wait ends at once,
// the session is closed without QUIT, and every later call gives 301
// (Disconnect of an open session closes it without QUIT; without one, 0).
// Only one thread calls a component; Interrupt may come from any thread.
#pragma once

#include "platform/mailclient/mail_component.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace mailclient {

// Event numbers of the POP3 component.
enum : int {
    POPS_EVENT_PITRAIL = 6,
    POPS_EVENT_SSL_SERVER_AUTHENTICATION = 7,
};

enum : int {
    POPS_PROP_LOCAL_FILE = 13,
    POPS_PROP_MAIL_PORT = 15,
    POPS_PROP_MAIL_SERVER = 16,
    POPS_PROP_MESSAGE_COUNT = 19,
    POPS_PROP_MESSAGE_HEADERS = 25,
    POPS_PROP_MESSAGE_NUMBER = 26,
    POPS_PROP_MESSAGE_TEXT = 35,
    POPS_PROP_PASSWORD = 38,
    POPS_PROP_SSL_START_MODE = 46,
    POPS_PROP_USER = 49,
    POPS_PROP_MESSAGE_UID = 50,
    POPS_PROP_MAX_MESSAGE_SIZE = 51,
    POPS_PROP_MESSAGE_SIZE = 52,
};

enum : int {
    POPS_METHOD_CONNECT = 3,
    POPS_METHOD_DELETE = 4,
    POPS_METHOD_DISCONNECT = 5,
    POPS_METHOD_RESET = 11,
    POPS_METHOD_RETRIEVE = 12,
    POPS_METHOD_UIDL = 13,
    POPS_METHOD_LIST = 14,
    POPS_METHOD_RETRIEVE_HEADERS = 15,
};

class Pop3Component : public MailComponent {
public:
    Pop3Component(EventDispatcher dispatcher, void *userData);
    ~Pop3Component() override;

    // SetText, SetNumber, GetText, GetNumber - as for the SMTP component.
    int SetText(int id, const std::string &value);
    int SetNumber(int id, int64_t value);
    std::string GetText(int id);
    int64_t GetNumber(int id);

    // Do - call a method by number.
    int Do(int method);

    int Connect();
    int Delete();
    int Disconnect();
    int Reset();
    int Retrieve();
    int Uidl();
    int List();
    int RetrieveHeaders();
    void Interrupt();

    bool IsConnected() const { return connected_; }

private:
    int Command(const std::string &line, std::string &reply, const std::string &shown = {});
    int ReadStatus(std::string &reply);
    int SessionLost(int code);
    int RetrieveToFile();
    int RetrieveToMemory();
    // TooLarge - the result of a message over MaxMessageSize, its length
    // (read to its end) into MessageSize.
    int TooLarge(uint64_t length);
    // ReadMessage - the lines after "+OK" up to the lone dot, un-stuffed,
    // to sink; sink returns false when it cannot take more (its own error set).
    int ReadMessage(const std::function<bool(const char *, size_t)> &sink);
    int RequireSession();
    // NumberedReply - "+OK <MessageNumber> <field>" of UIDL and LIST: the
    // field, or "" when the reply is not of that form.
    std::string NumberedReply(const std::string &reply) const;

    std::string localFile_, server_, password_, user_;
    std::string headers_, text_, uid_;
    int port_ = 110;
    int sslStartMode_ = TLS_AUTOMATIC;
    int64_t messageNumber_ = 1;
    int64_t messageCount_ = 0;
    uint64_t maxMessageSize_ = 0;  // 0: no limit but kMaxMessage
    uint64_t messageSize_ = 0;
    bool connected_ = false;
    std::atomic<bool> interrupted_{false};
};

}  // namespace mailclient
