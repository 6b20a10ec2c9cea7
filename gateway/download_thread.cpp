// download_thread.cpp - CDownloadThread: start, the pass, the conversion
// pass and the end (the drop intake, the loop check and the POP3 pass have
// files of their own).
#include "gateway/download_thread.h"

#include "gateway/hex_names.h"
#include "gateway/intake_folder.h"
#include "gateway/mail_commit.h"
#include "gateway/rsx_message.h"
#include "gateway/tnef2mime.h"
#include "helpers/dirfilelist_c.h"
#include "helpers/registry_c.h"
#include "mime/utils.h"
#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/files/fileapi.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/kernel/wait.h"
#include "service/config/mta_config.h"
#include "service/reports_interface.h"
#include "service/service_log.h"
#include "service/status_interface.h"
#include "service/utilities_interface.h"

#include <algorithm>
#include <exception>
#include <strings.h>
#include <string>
#include <vector>

namespace {

constexpr int kMaxFilesPerList = 100000;
constexpr DWORD kMsPerSecond = 1000;

bool EndsWithRsp(const std::string &path)
{
    return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".rsp") == 0;
}

// ClaimedSourceOf - for "<32 hex>.tmp.rsa" the claimed source of the same
// digits, "<32 hex>.tmp.eml"; else "".
std::string ClaimedSourceOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    std::string name = path.substr(slash + 1);
    if (name.size() != 40 || name.compare(32, 8, ".tmp.rsa") != 0 || !IsHexRun(name, 0, 32))
        return "";
    return path.substr(0, path.size() - 3) + "eml";
}

}  // namespace

velthlps::dirfilefilter_t CDownloadThread::LeftInPlace()
{
    velthlps::dirfilefilter_t filter;
    filter.skip = [this](const std::string &path, ULONGLONG born) {
        return m_setAside.Passes(path, born) || m_leftMails.Passes(path, born);
    };
    filter.stop = [this] { return IsStopRequested() != FALSE; };
    return filter;
}

std::vector<std::string> CDownloadThread::ListFiles(const std::string &folder, const char *pattern,
                                                    const velthlps::dirfilefilter_t &filter)
{
    std::vector<std::string> out;
    velthlps::dirfilelist_c list(folder.c_str(), pattern, kMaxFilesPerList, filter);
    for (bool more = list.first(); more; more = list.next()) {
        char path[4096];
        if (list.getpathA(path, sizeof path))
            out.emplace_back(path);
    }
    return out;
}

CDownloadThread::CDownloadThread(CMtaConfig *config, IReports *reports, IUtilities *utilities,
                                 IStatusInterface *status)
    : m_config(config), m_reports(reports), m_utilities(utilities), m_status(status)
{
}

CDownloadThread::~CDownloadThread() { Close(); }

std::string CDownloadThread::SinkDropFolder() { return velt::platform::ProgramFolder() + "/SinkDrop"; }

std::string CDownloadThread::IntakeFolder() { return SinkDropFolder() + "/" + kIntakeFolderName; }

// IntakeReady - checked at every pass, so a folder set aside or lost is
// made again before anything is claimed into it.
bool CDownloadThread::IntakeReady() { return PrivateFolder(IntakeFolder(), "DloadThread"); }

std::unique_ptr<Ipop3maildrop> CDownloadThread::CreatePop3() { return std::make_unique<pop3maildrop_c>(); }

uint64_t CDownloadThread::Now() { return GetTickCount64(); }

/*
 * StartWork - a missing Config key is logged and start-up goes on: nothing
 * the passes need depends on it (the charset service is the platform's,
 * always there), so the thread never runs without a piece it needs later.
 */
BOOL CDownloadThread::StartWork()
{
    ServiceLogInfo("DloadThread: started.");
    m_utilities->LoadResources();
    std::string temp = velt::platform::ProgramFolder() + "/temp";
    HRESULT hr = InitMimeLibA(temp.c_str(), &m_mimeLibrary);
    if (FAILED(hr)) {
        m_mimeLibrary = nullptr;
        ServiceLogError("DownloadThread::StartWork: failed to init MIME lib[0x%X]", static_cast<unsigned>(hr));
        return FALSE;
    }
    m_tnef = std::make_unique<CTnef2Mime>(m_mimeLibrary);

    velthlps::registry_c key;
    if (!key.open("Software\\Veltcomm\\Quorvel\\Config", 0, nullptr))
        ServiceLogError("DownloadThread::StartWork: failed to open Config key[%ld]",
                        static_cast<long>(GetLastError()));
    key.close();

    m_sourceArchive = m_config->m_sourceArchive.load() != 0;
    if (m_sourceArchive) {
        std::string archive = velt::platform::ProgramFolder() + "/SourceArchive";
        if (!CreateDirectoryA(archive.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            ServiceLogError("DownloadThread::StartWork: failed to create SourceArchive folder, err[%d]",
                            static_cast<int>(GetLastError()));
        if (!CreateDirectoryA((archive + "/SinkDrop").c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            ServiceLogError("DownloadThread::StartWork: failed to create SinkDrop\\SourceArchive folder, err[%d]",
                            static_cast<int>(GetLastError()));
    }
    CreateDirectoryA(SinkDropFolder().c_str(), nullptr);
    IntakeReady();   // a failure is logged; every pass tries again
    RemoveLeftOvers();
    return TRUE;
}

void CDownloadThread::EndWork()
{
    ServiceLogInfo("DloadThread: stopped.");
    m_tnef.reset();
    if (m_mimeLibrary)
        UninitMimeLib(m_mimeLibrary);
    m_mimeLibrary = nullptr;
}

/*
 * DoWork - a wake counts as a whole period, so the POP3 pass keeps to the
 * scan time however often the thread is woken. Nothing a pass meets ends
 * the thread: an exception ends only that pass, which the next period runs
 * again.
 */
void CDownloadThread::DoWork()
{
    try {
        DoPasses();
    } catch (const std::exception &e) {
        ServiceLogError("DloadThread: pass ended by an error: %s", e.what());
    } catch (...) {
        ServiceLogError("DloadThread: pass ended by an unknown error");
    }
    m_status->SetDownloadStatus(kDloadStatusIdle);
}

void CDownloadThread::DoPasses()
{
    LONG period = interval.load();
    m_secondsSincePop3 += period > 0 ? static_cast<DWORD>(period) / kMsPerSecond : 0;
    DWORD scanSeconds = static_cast<DWORD>(std::max<LONG>(m_config->m_scanTime.load(), 1)) * 60;
    if (!m_firstRun && m_secondsSincePop3 < scanSeconds) {
        ProcessEML();
        ProcessSinkDrop();
    } else {
        m_secondsSincePop3 = 0;
        m_firstRun = false;
        if (m_config->m_pop3Enable.load())
            PollPop3Connector();
        ProcessEML();
        ProcessSinkDrop();
    }
}

/*
 * ProcessSinkDrop - the commits that a crash or a fault cut are finished
 * first; a mail with an unfinished commit is never converted again.
 */
void CDownloadThread::ProcessSinkDrop()
{
    if (!m_convertGate.Due(Now()))
        return;
    if (!IntakeReady()) {
        m_convertGate.Fault(Now(), "the intake folder could not be made", IntakeFolder(), HresultFromLastError(),
                            m_status);
        return;
    }
    if (!FinishCommits())
        return;
    ClaimOwnMailFiles();
    std::vector<std::string> files = ListFiles(IntakeFolder(), "*.rs?", LeftInPlace());
    m_convertWaits.EndPass();
    if (files.empty())
        return;
    if (!m_config->Load(nullptr))
        ServiceLogError("DownloadThread: failed to reload MTA config");
    if (m_reports)
        m_reports->SetInDir(m_config->GetInDir().c_str());
    for (const std::string &path : files) {
        if (IsStopRequested())
            break;
        if (!ConvertMailFile(path))
            break;
    }
    ServiceLogInfo("DloadThread: finished processing");
}

/*
 * OpenDropFile - a refused entry is told of once: renamed, it is gone from
 * the next pass's list; left in place, it is refused again without a word.
 */
HANDLE CDownloadThread::OpenDropFile(const std::string &path, DWORD share, bool &setAside)
{
    std::string refusal;
    HANDLE file = velt::platform::OpenSharedFileHandle(path, share, refusal);
    setAside = !refusal.empty();
    if (setAside) {
        switch (m_setAside.SetAside(path)) {
        case velt::platform::CSetAsideList::Outcome::kRenamed:
            ServiceLogError("DloadThread: [%s] is %s, not a mail file: renamed to .bad", path.c_str(),
                            refusal.c_str());
            break;
        case velt::platform::CSetAsideList::Outcome::kLeft:
            ServiceLogError("DloadThread: [%s] is %s, not a mail file: left in place and not read", path.c_str(),
                            refusal.c_str());
            break;
        case velt::platform::CSetAsideList::Outcome::kKnown:
            break;
        }
        SetLastError(ERROR_INVALID_DATA);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// FinishCommits - every commit record of the intake folder (and those
// earlier versions left in the sink-drop folder) finished;
// false when one stays for a fault of the machine (the pass stops). A record
// that is in use, locked or refused, or whose draft or mail is, waits alone
// (told of once) with its mail; the other records and mails go on.
bool CDownloadThread::FinishCommits()
{
    std::vector<std::string> records = ListFiles(SinkDropFolder(), "*.cmt", LeftInPlace());
    for (const std::string &record : ListFiles(IntakeFolder(), "*.cmt", LeftInPlace()))
        records.push_back(record);
    for (const std::string &record : records) {
        mailcommit::Finish done = mailcommit::FinishRecord(
            record, m_config->GetOutDir(), [](const char *from, const char *to) { return MoveFaxFrmtFile(from, to); },
            &m_setAside);
        if (done == mailcommit::Finish::Failed) {
            HRESULT hr = HresultFromLastError();
            if (IsEntryHeld(hr)) {
                m_convertWaits.Waits(record, "its commit could not be finished", hr);
                continue;
            }
            m_convertGate.Fault(Now(), "a commit could not be finished", record, hr, m_status);
            return false;
        }
        m_convertWaits.Taken(record);
        // A record none of ours that cannot be set aside stays, unread (told
        // of once, through the set-aside list); the other records and mails go on.
        if (done == mailcommit::Finish::Done)
            ServiceLogInfo("DloadThread: finished the commit of[%s]", record.c_str());
    }
    return true;
}

// ConvertMailFile - loop check and conversion of one "*.rs?" file; an entry
// that is no mail file is set aside before anything reads it. False when a
// passing fault ends the pass.
bool CDownloadThread::ConvertMailFile(const std::string &path)
{
    if (GetFileAttributesA(mailcommit::RecordPath(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;   // its jobs are being committed (FinishCommits)
    if (m_leftMails.Knows(path))
        return true;   // refused before and left in place: told of once, never converted again
    // A source claimed for this mail that could not be removed after the
    // intake must go before the mail does, or a later intake would take it
    // again (drop_intake.cpp).
    std::string claimed = ClaimedSourceOf(path);
    if (!claimed.empty() && !DeleteFileA(claimed.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        HRESULT hr = HresultFromLastError();
        if (IsEntryHeld(hr)) {
            m_convertWaits.Waits(path, "the source of the normalised mail could not be removed", hr);
            return true;
        }
        m_convertGate.Fault(Now(), "the source of a normalised mail could not be removed", claimed, hr, m_status);
        return false;
    }
    bool setAside = false;
    HANDLE file = OpenDropFile(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, setAside);
    if (file == INVALID_HANDLE_VALUE) {
        HRESULT hr = HresultFromLastError();
        if (IsEntryHeld(hr))
            m_convertWaits.Waits(path, "the mail could not be opened", hr);
        else if (!setAside)
            ServiceLogError("DloadThread: cannot open [%s] now, err[%d]", path.c_str(),
                            static_cast<int>(GetLastError()));
        return true;
    }
    std::string why;
    uint64_t length = 0;
    bool over = EndsWithRsp(path) && OverLimit(file, length, why);
    CloseHandle(file);
    if (over) {
        IntakeResult refused = RefuseClaimed(path, why);
        if (refused == IntakeResult::PassingFault) {
            m_convertGate.Fault(Now(), m_lastFault, path, m_lastFaultCode, m_status);
            return false;
        }
        if (refused == IntakeResult::Held)
            m_convertWaits.Waits(path, m_lastFault.c_str(), m_lastFaultCode);
        return true;
    }
    ServiceLogInfo("DloadThread: --------------------------------------------------------------");
    ServiceLogInfo("DloadThread: checking[%s]", path.c_str());
    if (m_sourceArchive && !path.empty() && (path.back() == 'p' || path.back() == 'P'))
        m_utilities->CopyToSourceArchive(path.c_str());
    if (!m_config->m_noLoopCheck.load()) {
        ServiceLogInfo("DloadThread: checking for possible loop mail. [0.1.5]");
        BOOL isLoop = FALSE;
        if (CheckForPossibleLoop(path.c_str(), &isLoop) == 1 && isLoop) {
            ServiceLogInfo("DloadThread: loop detected or check failed, isloop=%d", isLoop);
            return true;
        }
    }
    CRSxMessage rsx(path.c_str(), m_config, m_reports, m_utilities, m_status, m_mimeLibrary);
    auto dropped = m_droppedNames.find(path);
    if (dropped != m_droppedNames.end())
        rsx.SetDroppedName(dropped->second);
    if (m_answeredMails.count(path))
        rsx.SetAnswered();
    if (m_answerOwed.count(path))
        rsx.SetToldBefore();
    int result = rsx.ProcessMessage();
    if (result == kRsxRetry && !rsx.AnswersMade() && IsOwnWriteFault(rsx.FaultCode()))
        m_answerOwed.insert(path);
    else
        m_answerOwed.erase(path);
    if (rsx.LeftInPlace())
        m_leftMails.Remember(path);
    // The dropped name is kept for a mail that a later pass converts again
    // (a passing fault, or left in use).
    bool again = result == kRsxRetry || (result == kRsxLeave && !rsx.LeftInPlace() &&
                                         GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES);
    if (dropped != m_droppedNames.end() && !again)
        m_droppedNames.erase(dropped);
    // A mail answered before something stopped it is not answered again
    // when a later pass converts it again.
    if (again && rsx.AnswersMade())
        m_answeredMails.insert(path);
    else
        m_answeredMails.erase(path);
    if ((result == kRsxRetry || result == kRsxCommitFailed) && IsEntryHeld(rsx.FaultCode())) {
        // Another account's lock or rights on one of its files: this mail
        // waits (its commit record, if written, is finished later), the
        // pass goes on.
        m_convertWaits.Waits(path, rsx.FaultText().c_str(), rsx.FaultCode());
        return true;
    }
    m_convertWaits.Taken(path);
    if (result == kRsxDone) {
        m_convertGate.Cleared();
        // The mail goes only now that its jobs are committed.
        if (!mailcommit::RemoveMail(path)) {
            ServiceLogError("DloadThread: failed to delete input file[%s], err[%d]", path.c_str(),
                            static_cast<int>(GetLastError()));
            if (rsx.AnswersMade())
                m_answeredMails.insert(path);
        }
        return true;
    }
    if (result == kRsxRetry || result == kRsxCommitFailed) {
        m_convertGate.Fault(Now(), rsx.FaultText(), path, rsx.FaultCode(), m_status);
        return false;
    }
    return true;
}
