// sender_answer.cpp - answers to a mail's sender and their marks (contract
// in the header).
#include "gateway/sender_answer.h"

#include "gateway/passing_faults.h"
#include "gateway/reports.h"
#include "platform/core/lasterror.h"
#include "platform/unicode/utf8.h"
#include "platform/files/replace_file.h"
#include "platform/files/shared_file.h"
#include "platform/files/shared_folders.h"
#include "service/reports_interface.h"
#include "service/service_log.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr UINT kAnswerSubjectText = 1100;
// Both marks end in "\n", and IsMarkedAnswered compares the whole file text with kAnswered.
constexpr char kAnswering[] = "answering\n";
constexpr char kAnswered[] = "answered\n";

}  // namespace

AnswerOutcome AnswerSender(IReports *reports, const std::u16string &senderName, const std::u16string &address,
                           UINT textId)
{
    // The missing address is checked before a missing report generator, so only that case is
    // logged.
    if (address.empty()) {
        ServiceLogWarning("DloadThread: no address to answer, the sender is not told [%u]", textId);
        return AnswerOutcome::kNever;
    }
    if (!reports)
        return AnswerOutcome::kNever;
    std::u16string subject = LoadResourceText(kAnswerSubjectText);
    std::u16string text = LoadResourceText(textId);
    if (reports->CreateGenericReport(0, senderName.c_str(), address.c_str(), subject.c_str(), subject.c_str(),
                                     text.c_str()))
        return AnswerOutcome::kMade;
    // The last error is taken before HresultFromLastError so that kOwed can hand it back
    // unchanged, as the header promises.
    DWORD err = GetLastError();
    HRESULT hr = HresultFromLastError();
    // Only a fault that IsOwnWriteFault accepts makes the answer owed; every other refusal is
    // logged and never retried.
    if (IsOwnWriteFault(hr)) {
        SetLastError(err);
        return AnswerOutcome::kOwed;
    }
    ServiceLogError("DloadThread: the answer to[%s] cannot be made, the sender is not told [%u], err[0x%X]",
                    velt::charset::Utf16ToUtf8(address).c_str(), textId, static_cast<unsigned>(hr));
    return AnswerOutcome::kNever;
}

std::string AnswerMarkPath(const std::string &mailPath) { return mailPath + ".ans"; }

// WriteMark - the mark with `state`, replacing an earlier one at once (a
// new file renamed over it, flushed with its folder): the mark is never
// missing on the way.
static bool WriteMark(const std::string &mailPath, const char *state)
{
    return velt::platform::ReplaceFileContents(AnswerMarkPath(mailPath), state, 0600);
}

bool MarkAnswering(const std::string &mailPath) { return WriteMark(mailPath, kAnswering); }

bool MarkAnswered(const std::string &mailPath) { return WriteMark(mailPath, kAnswered); }

bool IsMarkedAnswered(const std::string &mailPath)
{
    std::string mark = AnswerMarkPath(mailPath), text, refusal;
    // Unless EntryIsOwn accepts the mark as a regular file, the mail counts as not answered and is
    // answered again.
    if (!velt::platform::EntryIsOwn(mark, S_IFREG))
        return false;
    // At most 64 bytes are read, and only the exact text "answered\n" counts, so a mark still
    // saying "answering\n" gives false.
    return velt::platform::ReadSharedFile(mark, text, 64, refusal) && text == kAnswered;
}

void ForgetAnswered(const std::string &mailPath)
{
    // A mark that is already gone (ENOENT) is not logged; errno is read right after the failed
    // unlink.
    if (velt::platform::EntryUnlink(AnswerMarkPath(mailPath)) != 0 && errno != ENOENT)
        ServiceLogWarning("DloadThread: the answer mark of[%s] could not be removed, err[%d]", mailPath.c_str(),
                          errno);
}
