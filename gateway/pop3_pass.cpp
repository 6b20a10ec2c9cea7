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
#include "gateway/download_thread.h"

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

}  // namespace

void CDownloadThread::PollPop3Connector()
{
    std::unique_ptr<Ipop3maildrop> pop3 = CreatePop3();
    m_status->SetDownloadStatus(kDloadStatusPolling);
    std::string server = m_config->GetPop3Server(), mailbox = m_config->GetPop3Mailbox();
    UINT port = static_cast<UINT>(m_config->m_pop3Port.load());
    bool deleteFromServer = m_config->m_deleteFromServer.load() != 0;

    if (pop3->connect(mailbox.c_str(), m_config->GetPop3Password().c_str(), server.c_str(), port,
                      m_config->m_pop3Secure.load() != 0) != kPop3Ok) {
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
                if (!haveUid && !deleteFromServer) {
                    ServiceLogError("PollPop3Connector: message %d has no unique id, left on the server", i + 1);
                    continue;
                }
                if (!taken) {
                    char name[64], generated[4096];
                    if (!velthlps::hlp_files_c::generatefilenameA(SinkDropFolder().c_str(), "rsp", name,
                                                                  sizeof name, generated, sizeof generated, "rsp")) {
                        listedAll = false;
                        break;
                    }
                    const char *path = generated;
                    if (pop3->retrievemessage(i, path) != kPop3Ok) {
                        std::string text;
                        LoadServiceString(kDloadLogRetrieveFailed, text);
                        m_status->Log("%s - %s", text.c_str(), ErrorText(*pop3).c_str());
                        DeleteFileA(path);   // the connector leaves none; a stale one must not pass for mail
                        continue;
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
    if (pop3->disconnect() != kPop3Ok)
        m_status->Log("%s - %s", Formatted(kDloadLogDisconnectFailed, server, mailbox).c_str(),
                      ErrorText(*pop3).c_str());
}
