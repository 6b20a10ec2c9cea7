// pop3_pass.cpp - CDownloadThread::PollPop3Connector: the POP3 mailbox into
// the sink-drop folder as "rsp<32 hex>.rsp" files.
//
// Nothing is lost and nothing is taken twice:
// - each message is written to its file completely and durably (the
//   connector renames a flushed file into place) before it is marked
//   deleted on the server, and a failed retrieve leaves no file and no DELE;
// - the unique id of every message taken is kept in the mailbox's ledger
//   (uidl_ledger.h) before the next message is fetched, so with
//   "deletefromserver" off a later scan fetches only new mail, and with it
//   on a message whose deletion did not take effect (the session ended
//   without QUIT) is deleted again, not fetched again;
// - a server that gives no unique ids is fetched from only when messages
//   are deleted there;
// - without a readable ledger nothing is fetched (every message would look
//   new) and the ledger is never overwritten; the pass says why.
// A crash between a file and its ledger entry makes the message come once
// more (a duplicate, never a loss).
//
// A message longer than the gateway's limit (mail_size_limit.h), by the
// size the server lists or by the bytes it sends, is not taken: no file is
// left of it, it stays on the server (never deleted), one line in the
// service log names it, and the ledger keeps it as refused at its size, so
// later scans pass over it until the limit grows past that size.
//
// A stop of the thread interrupts the connector (InterruptWaits): every
// wait on the server ends at once, the session ends without QUIT (its
// deletions are void) and the message in hand leaves no file.
#include "gateway/download_thread.h"

#include "gateway/mail_size_limit.h"
#include "gateway/uidl_ledger.h"
#include "helpers/hlp_files.h"
#include "platform/files/fileapi.h"
#include "service/config/mta_config.h"
#include "service/resource_format.h"
#include "service/resources.h"
#include "service/service_log.h"
#include "service/status_interface.h"

#include <cstdio>
#include <set>

namespace {

constexpr int kErrorTextSize = 256;

// Formatted - string resource `id` with two texts, or as it stands (then
// the texts) when it is no such format.
std::string Formatted(UINT id, const std::string &a, const std::string &b)
{
    std::string format;
    LoadServiceString(id, format);
    if (!FormatTakes(format.c_str(), "ss"))
        return format + " " + a + " " + b;
    std::vector<char> buffer(format.size() + a.size() + b.size() + 64);
    std::snprintf(buffer.data(), buffer.size(), format.c_str(), a.c_str(), b.c_str());
    return buffer.data();
}

std::string Progress(int number, int count)
{
    std::string format;
    LoadServiceString(kDloadStatusRetrieving, format);
    if (!FormatTakes(format.c_str(), "uu"))
        return std::to_string(number) + "/" + std::to_string(count);
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format.c_str(), static_cast<unsigned>(number), static_cast<unsigned>(count));
    return buffer;
}

std::string ErrorText(Ipop3maildrop &pop3)
{
    char text[kErrorTextSize] = "";
    pop3.geterrortext(text, sizeof text);
    return text;
}

// Shown - text from the server or the settings fit for a log line: printable
// ASCII, other bytes as '?', at most kShownChars.
constexpr size_t kShownChars = 200;
std::string Shown(const std::string &text)
{
    std::string out;
    for (unsigned char c : text.substr(0, kShownChars))
        out += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
    return text.size() > kShownChars ? out + "..." : out;
}

enum class Fetch { Taken, Failed, TooLarge, NoName };

/*
 * FetchMessage - message `index` into a new "rsp" file of the sink-drop
 * folder, unless the size the server lists or the bytes it sends go past
 * `limit` (TooLarge, `size` then holds that size). A failure is told in the
 * status log and leaves no file.
 */
Fetch FetchMessage(Ipop3maildrop &pop3, IStatusInterface &status, int index, uint64_t limit, uint64_t &size)
{
    size = 0;
    if (pop3.getmessagesize(index, size) == kPop3Ok && size > limit)
        return Fetch::TooLarge;
    char name[64], generated[4096];
    if (!velthlps::hlp_files_c::generatefilenameA(CDownloadThread::SinkDropFolder().c_str(), "rsp", name, sizeof name,
                                                  generated, sizeof generated, "rsp"))
        return Fetch::NoName;
    const char *path = generated;
    int r = pop3.retrievebounded(index, path, limit, size);
    if (r == kPop3TooLarge)
        return Fetch::TooLarge;
    if (r == kPop3Ok)
        return Fetch::Taken;
    std::string text;
    LoadServiceString(kDloadLogRetrieveFailed, text);
    status.Log("%s - %s", text.c_str(), ErrorText(pop3).c_str());
    DeleteFileA(path);   // the connector leaves none; a stale one must not pass for mail
    return Fetch::Failed;
}

// TellTooLarge - the one line of a message refused for its size, with its
// sender when the server gives its header (ids and header are the server's:
// shown only as Shown makes them).
void TellTooLarge(Ipop3maildrop &pop3, const std::string &mailbox, const std::string &server, int index,
                  const std::string &uid, uint64_t size, uint64_t limit)
{
    std::string sender;
    if (pop3.getmessagesender(index, sender) != kPop3Ok)
        sender.clear();
    ServiceLogError("PollPop3Connector: message %d (id [%s]) of mailbox [%s] on [%s] has %llu bytes, more than the "
                    "limit of %llu bytes: it is left on the server, not fetched; from [%s]",
                    index + 1, Shown(uid).c_str(), Shown(mailbox).c_str(), Shown(server).c_str(),
                    static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit),
                    Shown(sender).c_str());
}

}  // namespace

// InterruptWaits - the running pass's connector, if any, stops waiting.
void CDownloadThread::InterruptWaits() { m_pop3Stop.Interrupt(); }

void CDownloadThread::PollPop3Connector()
{
    std::unique_ptr<Ipop3maildrop> pop3 = CreatePop3();
    // Attached before the first call and detached before the connector
    // goes; a stop that came before Attach is seen by the flag.
    CPop3Stop::Attached attached(m_pop3Stop, pop3.get());
    if (IsStopRequested())
        return;
    m_status->SetDownloadStatus(kDloadStatusPolling);
    std::string server = m_config->GetPop3Server(), mailbox = m_config->GetPop3Mailbox();
    UINT port = static_cast<UINT>(m_config->m_pop3Port.load());
    bool deleteFromServer = m_config->m_deleteFromServer.load() != 0;
    const uint64_t limit = MaxMailSize();

    if (pop3->connect(mailbox.c_str(), m_config->GetPop3Password().c_str(), server.c_str(), port,
                      m_config->m_pop3Secure.load() != 0) != kPop3Ok) {
        if (!IsStopRequested())
            m_status->Log("%s - %s", Formatted(kDloadLogConnectFailed, server, mailbox).c_str(), ErrorText(*pop3).c_str());
    } else {
        m_status->SetDownloadStatus(kDloadStatusConnected);
        CUidlLedger ledger(server, port, mailbox);
        bool ledgerUsable = ledger.Load();
        if (!ledgerUsable) {
            // Without the list every message would look new: nothing that
            // has an id is fetched (nor deleted), and the list is kept as it
            // is for its owner to mend.
            ServiceLogError("PollPop3Connector: cannot read the list of messages taken[%s]: %s; messages with a "
                            "unique id are left on the server until it can be read",
                            ledger.Path().c_str(), ledger.Why().c_str());
            m_status->Log("POP3: the list of messages taken (%s) cannot be read; no mail is fetched until it can",
                          ledger.Path().c_str());
        }
        std::set<std::string> present;
        bool listedAll = false;   // every message's id seen: the ledger may forget the rest
        int count = 0, fetched = 0;
        if (pop3->getmessagecount(&count) == kPop3Ok) {
            listedAll = true;
            for (int i = 0; i < count; ++i) {
                if (IsStopRequested()) {
                    listedAll = false;
                    break;
                }
                m_status->SetDownloadStatusText(Progress(i + 1, count).c_str());
                std::string uid;
                bool haveUid = pop3->getmessageuid(i, uid) == kPop3Ok;
                if (haveUid)
                    present.insert(uid);
                else
                    listedAll = false;
                /*
                 * Which messages to fetch: with ids, only those not taken
                 * yet; without, only when the server copy goes away.
                 */
                if (!ledgerUsable)
                    continue;
                bool taken = haveUid && ledger.Contains(uid);
                uint64_t refusedAt = 0;
                if (haveUid && ledger.RefusedAt(uid, refusedAt) && refusedAt > limit)
                    continue;   // too large when last seen: left on the server, never deleted
                if (!haveUid && !deleteFromServer) {
                    ServiceLogError("PollPop3Connector: message %d has no unique id, left on the server", i + 1);
                    continue;
                }
                if (!taken) {
                    uint64_t size = 0;
                    Fetch outcome = FetchMessage(*pop3, *m_status, i, limit, size);
                    if (outcome == Fetch::NoName) {
                        listedAll = false;
                        break;
                    }
                    if (outcome == Fetch::Failed)
                        continue;
                    if (outcome == Fetch::TooLarge) {
                        TellTooLarge(*pop3, mailbox, server, i, haveUid ? uid : "", size, limit);
                        if (haveUid && !ledger.AddRefused(uid, size)) {
                            ServiceLogError("PollPop3Connector: cannot keep the id of message %d; fetching stops",
                                            i + 1);
                            listedAll = false;
                            break;
                        }
                        continue;   // never deleted
                    }
                    ++fetched;
                    if (haveUid && !ledger.Add(uid)) {
                        ServiceLogError("PollPop3Connector: cannot keep the id of message %d; fetching stops", i + 1);
                        listedAll = false;
                        break;   // the message is safe in its file; its DELE waits for a sound ledger
                    }
                }
                if (deleteFromServer && pop3->deletemessage(i) != kPop3Ok)
                    m_status->Log("Warning: Could not mark message as deleted.");
            }
        }
        if (listedAll && ledgerUsable)
            ledger.KeepOnly(present);
        ServiceLogInfo("DloadThread: POP3 pass done, %d of %d messages taken", fetched, count);
    }
    m_status->SetDownloadStatus(kDloadStatusPolled);
    if (pop3->disconnect() != kPop3Ok) {
        if (IsStopRequested())
            ServiceLogInfo("PollPop3Connector: stopped; the session ended without QUIT, so it deleted nothing");
        else
            m_status->Log("%s - %s", Formatted(kDloadLogDisconnectFailed, server, mailbox).c_str(),
                          ErrorText(*pop3).c_str());
    }
}
