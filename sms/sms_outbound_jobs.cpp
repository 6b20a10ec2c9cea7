// sms_outbound_jobs.cpp - the SMS jobs of "out/sms": the scan, one job
// (text, numbers, test mode, job state), the send call for one number and
// the report for a job that is not sent (no usable number, or no text).
#include "helpers/dirfilelist_c.h"
#include "helpers/error_text.h"
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_file.h"
#include "platform/files/shared_folders.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/jobfile/job_storage.h"
#include "platform/unicode/utf8.h"
#include "helpers/text_reader.h"
#include "platform/telemetry/callhome.h"
#include "platform/telstore/tel_store.h"
#include "service/config/mta_config.h"
#include "service/resource_format.h"
#include "service/service_log.h"
#include "service/status_interface.h"
#include "gateway/passing_faults.h"
#include "sms/gsm_services_thread.h"
#include "sms/sms_job_progress.h"
#include "sms/sms_numbers.h"
#include "sms/sms_send_job.h"
#include "sms/sms_text.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr DWORD kJobDemandLine = 0x40;
constexpr DWORD kJobNoReportsA = 0x2000, kJobNoReportsB = 0x4000;
constexpr DWORD kJobSummary = 0x800000;
constexpr DWORD kJobCustomString = 0x2000000;
constexpr DWORD kServerSummary = 0x8000000;
constexpr DWORD kShownNumbers = 4;

// An outage of out/sms or its jobs, told of once in each log when it starts
// (the cause, the job) and once when it ends.
constexpr const char *kJobOutageStarts = "SmsThread: SMS jobs cannot be opened for now: %s [%s]; they are taken "
                                         "again later";
constexpr const char *kJobOutageEnds = "SmsThread: SMS jobs can be opened again";

std::string Narrow(const std::u16string &text) { return velt::charset::Utf16ToUtf8(text); }

// CopyCut - a text into a fixed field, cut to fit (never inside a
// surrogate pair); true when it was cut.
bool CopyCut(char16_t *field, size_t size, const char16_t *text)
{
    const std::u16string_view whole = text ? std::u16string_view(text) : std::u16string_view();
    const size_t n = velt::charset::Utf16CutLength(whole, size - 1);
    std::copy_n(whole.data(), n, field);
    field[n] = 0;
    return n < whole.size();
}

}  // namespace

std::vector<std::string> CGSMServicesThread::ListJobs()
{
    // "*.sfm" without regard to case, as the file layer matches everywhere,
    // in the order the jobs came; only regular files (no links, folders).
    std::vector<std::string> jobs;
    const std::string folder = ProgramPath("out/sms");
    if (!KeepSmsFolder(folder))
        return jobs;
    // The entries left in place before (job files set aside in vain, entries
    // that are no files) are passed over, so that however many there are,
    // they never crowd the jobs out of the listing's bound.
    velthlps::dirfilefilter_t filter;
    filter.skip = [this](const std::string &path, ULONGLONG born) {
        return badJobs_.Passes(path, born) || notJobs_.Passes(path, born);
    };
    filter.stop = [this] { return IsStopRequested() != FALSE; };
    velthlps::dirfilelist_c list(folder.c_str(), "*.sfm", -1, filter);
    // A folder that cannot be read now (no descriptors, an I/O error) is
    // told of, not taken for an empty one.
    if (list.listerror())
        JobOutage(list.listerror(), folder);
    for (bool more = list.first(); more; more = list.next()) {
        char path[4096];
        struct stat st{};
        if (!list.getpathA(path, sizeof path) || velt::platform::EntryStat(path, &st) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            jobs.push_back(path);
        else
            notJobs_.Remember(path);
    }
    return jobs;
}

/*
 * KeepSmsFolder - out/sms a folder of the MTA's own user before a pass
 * lists it, as the folders of `in` are: out is shared, so a member of the
 * group can put a link, a file, a FIFO or a folder of its own there. That is
 * renamed aside (never followed or entered, never listed: its jobs are none
 * of ours) and a folder made anew, told of each time; the jobs the fax
 * server hands in afterwards are taken as ever. False when no folder of
 * ours can be had now: no job is taken this pass, told of once until it
 * can be again.
 */
bool CGSMServicesThread::KeepSmsFolder(const std::string &folder)
{
    std::string aside;
    const velt::platform::OwnFolderResult result = velt::platform::OwnFolder(folder, kSmsFolderMode, aside);
    const int err = errno;
    if (result == velt::platform::OwnFolderResult::kFailed) {
        if (!smsFolderRefusedLogged_.exchange(true))
            log_->LogErrorA("CGSMServicesThread::DoSMSWork - [%s] cannot be made a folder of our own, err[%d]: no SMS "
                            "job is taken from it",
                            folder.c_str(), int(Win32ErrorFromErrno(err)));
        return false;
    }
    if (smsFolderRefusedLogged_.exchange(false))
        log_->LogErrorA("CGSMServicesThread::DoSMSWork - [%s] is a folder of our own again", folder.c_str());
    if (result == velt::platform::OwnFolderResult::kRenewed) {
        struct stat st{};
        const char *kind = velt::platform::EntryStat(aside, &st) == 0 ? velt::platform::EntryKind(st.st_mode)
                                                                       : "an entry gone since";
        log_->LogErrorA("CGSMServicesThread::DoSMSWork - [%s] was %s, not our folder: renamed to [%s], a new one "
                        "made",
                        folder.c_str(), kind, aside.c_str());
    }
    return true;
}

bool CGSMServicesThread::SentButNotRemoved(const std::string &path)
{
    std::lock_guard<std::mutex> g(jobsLock_);
    if (inFlight_.count(path))
        return true;  // its SMS still await their results
    const auto it = unremovable_.find(path);
    if (it == unremovable_.end())
        return false;
    struct stat st{};
    if (velt::platform::EntryStat(path, &st) != 0) {
        unremovable_.erase(it);  // removed by someone else
        return false;
    }
    if (it->second.first != st.st_dev || it->second.second != st.st_ino) {
        unremovable_.erase(it);  // another job under the same name
        return false;
    }
    // Sent already: only its removal is tried again.
    if (SUCCEEDED(RemoveJobFile(path))) {
        log_->LogInfoA("CGSMServicesThread::ProcessSMS - sent job [%s] removed at last.", path.c_str());
        unremovable_.erase(path);
    }
    return true;
}

HRESULT CGSMServicesThread::RemoveJobFile(const std::string &path)
{
    CFaxFrmtMessage job;
    if (job.Open(path.c_str())) {
        job.DeleteOnClose();
        return job.Close();
    }
    return GetLastError() == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

void CGSMServicesThread::JobFileDone(const std::string &path, bool keep)
{
    if (keep) {
        std::lock_guard<std::mutex> g(jobsLock_);
        inFlight_.erase(path);
        return;
    }
    const HRESULT closed = RemoveJobFile(path);
    std::lock_guard<std::mutex> g(jobsLock_);
    inFlight_.erase(path);
    if (FAILED(closed))
        SetSentJobAside(path, closed);
    // The progress record goes after its job, never before: a kill between
    // the two leaves no job to send again.
    struct stat st{};
    if (velt::platform::EntryStat(path, &st) != 0)
        SmsJobProgress::RemoveFor(path);
}

void CGSMServicesThread::SetSentJobAside(const std::string &path, HRESULT closed)
{
    // The job was sent: it must never be taken again. It goes under a name
    // the scan does not take; when even that fails it is remembered (and
    // its removal tried again every pass) for as long as the service runs.
    // The rename never replaces an entry that holds the name already.
    const std::string aside = path + ".sent";
    struct stat st{};
    if (velt::platform::EntryStat(path, &st) != 0)
        return;  // gone after all (its storage may be left)
    if (velt::platform::EntryRename(path, aside, RENAME_NOREPLACE) == 0) {
        log_->LogErrorA("CGSMServicesThread::ProcessSMS - sent job [%s] could not be removed (0x%X), kept as [%s].",
                        path.c_str(), unsigned(closed), aside.c_str());
        return;
    }
    log_->LogErrorA("CGSMServicesThread::ProcessSMS - sent job [%s] could not be removed (0x%X) nor renamed "
                    "(erc: %d); it is not sent again while the service runs.",
                    path.c_str(), unsigned(closed), errno);
    unremovable_[path] = {st.st_dev, st.st_ino};
}

bool CGSMServicesThread::JobOutage(DWORD error, const std::string &path)
{
    if (IsEntryHeld(HRESULT_FROM_WIN32(error))) {
        waitingJobs_.Waits(path, "the SMS job cannot be opened", HRESULT_FROM_WIN32(error));
        return true;
    }
    if (!IsPassingFault(HRESULT_FROM_WIN32(error)))
        return false;
    jobFaultThisPass_ = true;
    if (!jobOpenOutage_) {
        jobOpenOutage_ = true;
        const std::string why = velthlps::ErrorTextWithNumber(error);
        ServiceLogError(kJobOutageStarts, why.c_str(), path.c_str());
        parts_.status->Log(kJobOutageStarts, why.c_str(), path.c_str());
        log_->LogErrorA(kJobOutageStarts, why.c_str(), path.c_str());
    }
    return true;
}

void CGSMServicesThread::EndJobOutageAfterAPass()
{
    if (!jobOpenOutage_ || jobFaultThisPass_)
        return;
    jobOpenOutage_ = false;
    ServiceLogError(kJobOutageEnds);
    parts_.status->Log(kJobOutageEnds);
    log_->LogErrorA(kJobOutageEnds);
}

void CGSMServicesThread::DoSMSWork()
{
    jobFaultThisPass_ = false;
    const std::vector<std::string> jobs = ListJobs();
    if (jobs.empty()) {
        EndJobOutageAfterAPass();
        waitingJobs_.EndPass();
        return;
    }
    if (!parts_.config->Load(nullptr))
        log_->LogWarningA("CGSMServicesThread::DoSMSWork - Failed to reload MTA configuration.");
    parts_.status->SetSmsSendStatus(58307);
    for (const std::string &path : jobs) {
        if (IsStopRequested())
            break;
        if (SentButNotRemoved(path))
            continue;
        // A job still being written (or gone) is left for a later pass. The
        // probe goes through the file layer: an entry swapped for a link or
        // a FIFO since the listing is refused, never followed or waited on.
        HANDLE probe = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            // Gone, in use, locked or refused by its owner, a file of two
            // names on its way in, or a passing fault: taken up in a later
            // pass. Any other failure lasts: ProcessSMS sets the job aside.
            const DWORD error = GetLastError();
            const bool passing = JobOutage(error, path);
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_PARAMETER ||
                passing)
                continue;
        } else {
            CloseHandle(probe);
        }
        ProcessSMS(path.c_str());
    }
    EndJobOutageAfterAPass();
    waitingJobs_.EndPass();
    parts_.status->SetSmsSendStatus(2050);
}

bool CGSMServicesThread::ProcessSMSBodyFile(const std::string &storage, const char *path, bool firstParagraph,
                                            std::u16string &text, std::string &refusal)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The body lies in the job's storage folder in the shared outgoing
    // folder, and is opened from that folder down: a storage folder, a
    // folder on the way or a body that is a link, a FIFO or a file of two
    // names is never followed, read or waited on.
    HANDLE file = INVALID_HANDLE_VALUE;
    const int fd = velt::platform::OpenSharedFileBeneath(storage, path, refusal);
    if (fd >= 0)
        file = velt::platform::SharedFileHandle(fd, path, FILE_SHARE_READ);
    CTextReader *reader = nullptr;
    if (file == INVALID_HANDLE_VALUE || FAILED(CCreateTextReaderFromFile::Instance().FromHandle(file, &reader)) ||
        !reader) {
        const DWORD error = GetLastError();   // the caller tells the job's wait by it
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        SetLastError(error);
        return false;
    }
    reader->SetOwnsHandle(TRUE);
    std::u16string gathered;
    gathered.reserve(2048);
    for (;;) {
        LPCWSTR line = nullptr;
        int length = 0;
        if (!reader->ReadLine(&line, &length))
            break;
        std::u16string l(line ? line : u"", line ? size_t(length) : 0);
        for (char16_t &c : l)
            if ((c >= 1 && c <= 0x1F) || c == 0xA0)
                c = u' ';
        l = SmsTrim(l);
        if (firstParagraph) {
            gathered = SmsTrim(gathered);
            if (!gathered.empty() && l.empty())
                break;
        }
        if (!gathered.empty())
            gathered += u' ';
        gathered += l;
        if (reader->GetState())
            break;
    }
    reader->Release();
    text = gathered;
    return true;
}

bool CGSMServicesThread::GetUserInfo(const char16_t *userId, const char *field, std::u16string &value)
{
    if (!field || !userId) {
        log_->LogErrorA("CGSMServicesThread::GetUserInfo - Invalid Parameter(s)");
        return false;
    }
    static const char *const kFields[] = {"display", "name", "surname", "company", "department", "mobile"};
    const char *known = nullptr;
    for (const char *f : kFields)
        if (strcasecmp(f, field) == 0)
            known = f;
    if (!known || !parts_.users)
        return false;
    IZQUser *user = nullptr;
    HRESULT hr = parts_.users->FindUserByKind(kUserByIdOrEmail, userId, &user);
    if (SUCCEEDED(hr) && !user)
        hr = parts_.users->FindUser(userId, &user);
    if (FAILED(hr)) {
        log_->LogErrorW(u"CGSMServicesThread::GetUserInfo: failed to find user with ID [%s]", userId);
        return false;
    }
    value.clear();
    if (!user)
        return true;
    const std::u16string name = velt::charset::Utf8ToUtf16(known);
    hr = user->GetProperty(name.c_str(), &value);
    user->Release();
    return SUCCEEDED(hr);
}

int CGSMServicesThread::ProcessSMS(const char *path)
{
    if (!path)
        return 0;
    std::unique_ptr<CFaxFrmtMessage> job(new (std::nothrow) CFaxFrmtMessage);
    if (!job) {
        log_->LogErrorA("CGSMServicesThread::ProcessSMS - Failed to create FFM object.");
        return 0;
    }
    if (!job->Open(path)) {
        const DWORD error = GetLastError();
        struct stat st{};
        const bool exists = velt::platform::EntryStat(path, &st) == 0;
        if (!exists) {
            log_->LogInfoA("CGSMServicesThread::ProcessSMS - job [%s] is gone.", path);
            return 0;
        }
        if (IsEntryHeld(HRESULT_FROM_WIN32(error))) {
            // In use, locked or refused by its owner: the job waits, told
            // of once; it is never set aside for that.
            waitingJobs_.Waits(path, "the SMS job cannot be opened", HRESULT_FROM_WIN32(error));
            return 0;
        }
        if (IsPassingFault(HRESULT_FROM_WIN32(error)) && uint64_t(st.st_size) <= FAXFRMT_MAX_FILE_BYTES) {
            // A passing fault (too many open files, I/O error): the job is
            // taken again in a later pass. Any other failure (not a job)
            // lasts: the job is set aside below.
            log_->LogWarningA("CGSMServicesThread::ProcessSMS - Failed to open FFM file. [%s] (erc: %d), left for "
                              "the next pass",
                              path, int(error));
            return 0;
        }
        // Not a job this service can read: kept beside the queue for a look
        // by hand, never deleted. The rename never replaces an entry named
        // "<job>.bad" already; a job that cannot be renamed is left where it
        // is and told of once.
        const std::string bad = std::string(path) + ".bad";
        switch (badJobs_.SetAside(path)) {
        case velt::platform::CSetAsideList::Outcome::kRenamed:
            log_->LogErrorA("CGSMServicesThread::ProcessSMS - Failed to open FFM file. [%s] (erc: %d) kept as [%s]",
                            path, int(error), bad.c_str());
            break;
        case velt::platform::CSetAsideList::Outcome::kLeft:
            log_->LogErrorA("CGSMServicesThread::ProcessSMS - Failed to open FFM file. [%s] could not be renamed "
                            "to [%s] (erc: %d); left in place",
                            path, bad.c_str(), errno);
            break;
        case velt::platform::CSetAsideList::Outcome::kKnown:
            break;
        }
        return 0;
    }
    const char *slash = std::strrchr(path, '/');
    parts_.status->SetRow1005Text(slash ? slash + 1 : path);

    const GsmSettings s = Settings();
    std::u16string text;
    if (const char *body = job->GetBodyFile()) {
        std::string refusal;
        if (!ProcessSMSBodyFile(velt::jobfile::StorageFolderOf(path), body, s.cutAtFirstBlankLine, text,
                                refusal)) {
            // A body that is not there (not yet, or its storage moved away),
            // held by its owner, refused or unreadable for now: the job
            // waits whole, told of once, and is never sent or answered "no
            // text" without it. Only a body that is read and empty is no
            // text.
            const DWORD error = GetLastError();
            const std::string what = "the body file [" + std::string(body) + "] of the SMS job cannot be read" +
                                     (refusal.empty() ? std::string() : ": it is " + refusal);
            if (waitingJobs_.Waits(path, what.c_str(), HRESULT_FROM_WIN32(error ? error : ERROR_FILE_NOT_FOUND)))
                log_->LogErrorA("CGSMServicesThread::ProcessSMS - job [%s] waits: %s", path, what.c_str());
            return 0;
        }
    }
    waitingJobs_.Taken(path);
    const char16_t *sender = job->GetSender() ? job->GetSender() : u"";
    const char16_t *subject = job->GetSubject() ? job->GetSubject() : u"";
    if (s.appendSignature) {
        std::u16string value;
        if (GetUserInfo(sender, s.signatureField.c_str(), value) && !value.empty()) {
            if (strcasecmp(s.signaturePosition.c_str(), "after") == 0)
                text += u" - " + value;
            else if (strcasecmp(s.signaturePosition.c_str(), "before") == 0)
                text = value + u" - " + text;
        }
    }
    text = SmsCleanText(text);

    std::string numbers, shown;
    int count = 0;
    bool testMode = false;
    if (job->RecipFindInit()) {
        faxrecip_s recip{};
        while (job->RecipFindNextEx(&recip)) {
            if (recip.dwType == 1) {
                testMode = false;
            } else if (recip.dwType == 2) {
                log_->LogInfoA("CGSMServicesThread::ProcessSMS - Sending SMS in test mode, no email reports will be "
                               "generated.");
                testMode = true;
            } else {
                continue;
            }
            recip.szNumber[sizeof recip.szNumber - 1] = 0;
            const std::string number = SmsKeepNumberChars(recip.szNumber);
            if (number.empty())
                continue;
            if (!numbers.empty())
                numbers += ';';
            numbers += number;
            if (std::count(numbers.begin(), numbers.end(), ';') < int(kShownNumbers))
                shown = numbers;
            ++count;
            if (testMode)
                break;
        }
    }
    std::replace(shown.begin(), shown.end(), ';', ',');

    int result = 1;
    // The job stays until every SMS of it is handled and reported (see
    // SmsJobFile); the last holder removes it.
    {
        std::lock_guard<std::mutex> g(jobsLock_);
        inFlight_.insert(path);
    }
    currentJobFile_ = std::make_shared<SmsJobFile>(this, path);
    if (count == 0) {
        if (testMode)
            lib_->ExecuteCommand(2, "4", 0);
        else
            ReportSMSNoNumber(numbers, shown, sender, subject, text);
    } else if (text.empty() && !testMode) {
        // Nothing to say: an empty SMS is not sent (it would still be
        // charged); the sender learns why. A test recipient still gets its
        // empty SMS, as it only checks the line.
        ReportSMSEmpty(numbers, shown, sender, subject, text);
    } else {
        const std::string statusText = FormatWithText(ResourceText(2064), shown.c_str());
        parts_.status->SetSmsSendStatusText(statusText.c_str());
        parts_.status->SetLastSmsNumberText(shown.c_str());
        // A job taken again after the service stopped while it was out
        // sends only the numbers its progress record does not name.
        SmsJobProgress &progress = currentJobFile_->progress;
        const SmsJobProgress::Loaded loaded = AdoptHeldProgress(path, progress) ? SmsJobProgress::Loaded::kNone
                                                                                 : progress.Load();
        switch (loaded) {
        case SmsJobProgress::Loaded::kRead:
            log_->LogInfoA("CGSMServicesThread::ProcessSMS - job [%s] was taken in part before: %zu of %d "
                           "numbers went out already and are not sent again",
                           path, progress.DoneCount(), count);
            break;
        case SmsJobProgress::Loaded::kNotOurs:
            log_->LogWarningA("CGSMServicesThread::ProcessSMS - [%s] is no progress record of this service; "
                              "ignored",
                              SmsJobProgress::PathFor(path).c_str());
            break;
        case SmsJobProgress::Loaded::kNone:
            break;
        }
        MakeOwedReports(numbers, sender, subject, text);
        const std::vector<std::string> list = SmsJobNumbers(numbers);
        // Counted once, when its first number goes out.
        bool counted = progress.DoneCount() != 0 || progress.HandedCount() != 0;

        const DWORD flags = job->GetFlags();
        // A job of several numbers reports in one summary when the job or
        // the server asks for it; taken again, the summary counts the
        // outcomes of the earlier run too.
        long open = 0;  // numbers without an outcome yet
        for (size_t index = 0; index < list.size(); ++index)
            open += !progress.Done(index);
        CSmsState *state = nullptr;
        if ((flags & kJobNoReportsA) && (flags & kJobNoReportsB)) {
            if (open > 0)
                state = new (std::nothrow) CSmsState(open, true);
        } else if (count > 1 && ((flags & kJobSummary) || (ServerFlags() & kServerSummary))) {
            // A kill came after the summary and before the job's removal:
            // every number is done with, and the summary is not made again.
            if (progress.SummaryMade())
                log_->LogInfoA("CGSMServicesThread::ProcessSMS - job [%s]: its summary was made before the service "
                               "stopped; it is not made again",
                               path);
            else
                state = new (std::nothrow) CSmsState(count, false);
            if (state) {
                state->pending = open;
                ResumeSummary(state, list, progress);
            }
        }
        if (state && !state->noReports && open <= 0) {
            // Every outcome came before the service stopped; the summary
            // had not been made.
            FinishSummary(state, currentJobFile_, sender, subject, text.c_str());
        }
        // What the archive record names as the job's own identifier.
        const char16_t *custom = (flags & kJobCustomString) && job->GetCustomString() ? job->GetCustomString()
                                                                                    : u"-1";
        const char16_t *lineText = job->GetFaxLine();
        const int lineId = lineText && *lineText ? std::atoi(Narrow(lineText).c_str()) : -1;
        for (size_t index = 0; index < list.size(); ++index) {
            if (progress.Done(index))
                continue;
            currentIndex_ = index;
            if (progress.Unanswered(index)) {
                // Handed to the library by the run that stopped; its result
                // died with it. The SMS may have reached the phone: it is not
                // sent again, and its sender hears its result is not known.
                log_->LogWarningA("CGSMServicesThread::ProcessSMS - job [%s]: the result of the SMS to [%s] was "
                                  "still awaited when the service stopped; it is not sent again and is reported "
                                  "as unknown",
                                  path, list[index].c_str());
                if (!testMode)
                    HandleUnsent(list[index].c_str(), subject, sender, text, testMode, job->GetSubmissionType(),
                                 custom, state, uint32_t(kResultUnknown));
                continue;
            }
            // The mark goes before the number: a kill after the hand-over
            // never sends it again. A mark that cannot be written (out full,
            // read-only, failing) keeps the rest of the job waiting, whole,
            // for a later pass.
            if (!testMode && !Marked(progress.MarkHanded(index), path)) {
                currentJobFile_->keep = true;
                break;
            }
            if (!counted) {
                CountSentJob(sender, numbers);
                counted = true;
            }
            result = SendProcessedMessage(list[index].c_str(), subject, sender, text, testMode, flags,
                                          job->GetSubmissionType(), custom, lineId, state);
        }
        if (state)
            state->Release();
    }
    // The file goes when the last SMS of it has been handled and reported.
    job->Close();
    currentJobFile_.reset();
    return result;
}

void CGSMServicesThread::CountSentJob(const char16_t *sender, const std::string &numbers)
{
    std::string code;
    if (!parts_.details || !CountryCode(code))
        return;
    const bool local = !SmsIsInternationalNumber(numbers, code);
    parts_.details->AddSentSms(Narrow(sender).c_str(), numbers.c_str(), local);
    if (!parts_.publisher)
        return;
    std::string last;
    DWORD localCount = 0, internationalCount = 0;
    parts_.details->GetDetails(last, localCount, internationalCount);
    parts_.publisher->SetValue(local ? "localSMSSent" : "internationalSMSSent",
                               std::to_string(local ? localCount : internationalCount).c_str());
}

void CGSMServicesThread::CountSent(DWORD submissionType)
{
    callhome::CCallHome &telemetry = callhome::TheCallHome();
    telemetry.IncreaseCounter("quorvel.sms.senttotal");
    static const struct {
        DWORD type;
        const char *counter;
    } kBySubmission[] = {{1, "quorvel.smtptotal"},       {2, "quorvel.textapitotal"},
                         {3, "quorvel.wsapitotal"},      {6, "quorvel.xmlapitotal"},
                         {7, "quorvel.clientwstotal"},   {8, "quorvel.clientsmtptotal"},
                         {11, "quorvel.clientwebtotal"}};
    for (const auto &entry : kBySubmission)
        if (entry.type == submissionType)
            telemetry.IncreaseCounter(entry.counter);
}

int CGSMServicesThread::SendProcessedMessage(const char *number, const char16_t *subject, const char16_t *sender,
                                             const std::u16string &text, bool testMode, DWORD jobFlags,
                                             DWORD submissionType, const char16_t *customString, int line,
                                             CSmsState *state)
{
    SmsSendJob *job = SmsSendJob::Make();
    if (!job) {
        log_->LogErrorA("CGSMServicesThread::SendProcessedMessage - Failed To Create Instance Data.");
        // The number still counts as a result of the job, so the state is
        // released and its summary still comes.
        HandleUnsent(number, subject, sender, text, testMode, submissionType, customString, state,
                     ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    job->file = currentJobFile_;
    job->index = currentIndex_;
    SmsSendRecord &r = job->record;
    r.testMode = testMode;
    std::snprintf(r.number, sizeof r.number, "%s", number);
    if (CopyCut(r.subject, GSM_SUBJECT_SIZE, subject))
        log_->LogWarningA("CGSMServicesThread::SendProcessedMessage - subject cut to %d characters.",
                          GSM_SUBJECT_SIZE - 1);
    if (CopyCut(r.sender, GSM_SENDER_SIZE, sender))
        log_->LogWarningA("CGSMServicesThread::SendProcessedMessage - sender cut to %d characters.",
                          GSM_SENDER_SIZE - 1);
    OutBoundRouting(&r, jobFlags, line);
    job->text = text;
    r.text = job->text.data();
    r.textLength = static_cast<uint32_t>(job->text.size() + 1);
    if (state) {
        state->AddRef();
        job->state = state;
    }
    r.submissionType = submissionType;
    job->custom = customString ? customString : u"-1";
    r.customString = job->custom.c_str();

    // Counted before the call: a late result may be handled before SendSMS
    // returns here. The number is marked handed over in its job's progress
    // record already (ProcessSMS).
    queued_.fetch_add(1);
    const uint32_t result = lib_->SendSMS(&r);
    CountSent(submissionType);
    if (result == GSM_ACCEPTED) {
        ShowQueued();
        return 1;  // the job now belongs to the result handling
    }
    LowerQueued();
    int sent = 0;
    if (result != 0) {
        // A failure reported with code 0 is still a failure: it carries the
        // send call's result instead.
        if (r.result == 0)
            r.result = result;
        FailedToSendSMS(job->text.c_str(), &r);
        log_->LogWarningA("Failed To Send SMS (zqerc: %d)", int(result));
    } else {
        SuccessfullySentSMS(job->text.c_str(), &r);
        log_->LogInfoA("SMS successfully sent");
        sent = 1;
    }
    SmsSendJob::Finish(job);
    return sent;
}

void CGSMServicesThread::HandleUnsent(const char *number, const char16_t *subject, const char16_t *sender,
                                      const std::u16string &text, bool testMode, DWORD submissionType,
                                      const char16_t *customString, CSmsState *state, uint32_t result)
{
    SmsSendJob stand;
    GsmInitSendRecord(&stand.record);
    stand.record.state = &stand;
    std::snprintf(stand.record.number, sizeof stand.record.number, "%s", number);
    CopyCut(stand.record.sender, GSM_SENDER_SIZE, sender);
    CopyCut(stand.record.subject, GSM_SUBJECT_SIZE, subject);
    stand.record.testMode = testMode;
    stand.record.result = result;
    stand.record.submissionType = submissionType;
    stand.custom = customString ? customString : u"-1";
    stand.record.customString = stand.custom.c_str();
    stand.file = currentJobFile_;
    stand.index = currentIndex_;
    if (state)
        state->AddRef();
    stand.state = state;
    FailedToSendSMS(text.c_str(), &stand.record);
    // The stand's reference goes with it (~SmsSendJob does not release it).
    if (state)
        state->Release();
}

void CGSMServicesThread::ReportSMSNoNumber(const std::string &numbers, const std::string &shown,
                                           const char16_t *sender, const char16_t *subject,
                                           const std::u16string &text)
{
    ReportUnsentJob("ReportSMSNoNumber", 4157, 3, numbers, shown, sender, subject, text);
}

void CGSMServicesThread::ReportSMSEmpty(const std::string &numbers, const std::string &shown, const char16_t *sender,
                                        const char16_t *subject, const std::u16string &text)
{
    ReportUnsentJob("ReportSMSEmpty", 4156, 2, numbers, shown, sender, subject, text);
}

void CGSMServicesThread::ReportUnsentJob(const char *who, UINT detailsId, int tag, const std::string &numbers,
                                         const std::string &shown, const char16_t *sender,
                                         const char16_t *subject, const std::u16string &text)
{
    const std::string status = ResourceText(1100);
    const std::string details = ResourceText(detailsId);
    char line[160];
    const std::u16string from = sender ? sender : u"", about = subject ? subject : u"";
    MakeReportOrKeep(currentJobFile_, [this, from, about, shown, status, text, details] {
        return CreateSmsReport(1, from.c_str(), about.c_str(), shown.c_str(), status, text.c_str(), details, 0);
    });
    std::string listed = numbers;
    std::replace(listed.begin(), listed.end(), ';', ',');
    const std::u16string recipient = velt::charset::Utf8ToUtf16(listed);
    if (!LogSmsEntry(1, sender, recipient.c_str(), status.c_str(), text.c_str(), details.c_str(), 0, 0, nullptr)) {
        std::snprintf(line, sizeof line, "CGSMServicesThread::%s: _ Could not log entry. [%d]", who, tag);
        parts_.status->Log(line);
    }
}

bool CGSMServicesThread::CountryCode(std::string &code)
{
    if (!parts_.tables)
        return false;
    CTelStore store;
    if (!store.Open(parts_.tables)) {
        log_->LogErrorA("CGSMServicesThread::OutBoundRouting - failed to open telstore");
        return false;
    }
    TelStoreHeader header;
    const bool ok = store.GetHeader(header);
    store.Close();
    if (!ok) {
        log_->LogErrorA("CGSMServicesThread::OutBoundRouting - failed to get country code.");
        return false;
    }
    code = header.countryCode;
    return true;
}

void CGSMServicesThread::OutBoundRouting(SmsSendRecord *record, DWORD jobFlags, int line)
{
    const GsmSettings s = Settings();
    if (!s.valid || !record)
        return;
    if (s.lineRoutingMode != 1) {
        record->line = -1;
        record->demandLine = 0;
        return;
    }
    record->line = line;
    record->demandLine = 0;
    if (line < 0) {
        record->line = -1;
        log_->LogInfoA("CGSMServicesThread::OutBoundRouting - (Sending SMS) no routing flags detected.");
    } else if (jobFlags & kJobDemandLine) {
        log_->LogInfoA("CGSMServicesThread::OutBoundRouting - (Sending SMS) demand line flag detect, route on GSM "
                       "LINE: %d",
                       line);
        record->demandLine = 1;
    } else {
        log_->LogInfoA("CGSMServicesThread::OutBoundRouting - (Sending SMS) Preferred line flag detected.");
    }
    record->international = 0;
    std::string code;
    if (CountryCode(code) && SmsIsInternationalNumber(record->number, code)) {
        log_->LogInfoA("CGSMServicesThread::OutBoundRouting - International Number Detected");
        record->international = 1;
    }
}
