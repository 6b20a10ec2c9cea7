// sender_answer.h - the answer to a mail's sender that the download thread
// makes when a mail ends without its jobs (refused, unconvertible, no
// usable number), and the durable mark that it was made.
//
// The mark is "<mail path>.ans", a file of the MTA's own beside the mail in
// its private intake folder, removed with the mail. It is written and
// flushed before the answers are made ("answering": when it cannot be, the
// answer is owed, as on a full in, and the mail waits) and again once they
// are ("answered"). A mail found marked answered is not answered again,
// whatever stopped its end before (a clean stop, a kill, a fault): one
// answer per mail; only a kill while the answer is being made (the mark
// still says "answering") answers it again, never not at all.
#pragma once

#include "platform/core/wintypes.h"

#include <string>

class IReports;

enum class AnswerOutcome {
    kMade,    // the answer is a report job now
    kOwed,    // a fault of the machine (a full or read-only in or temp): try again later; last error set
    kNever,   // it can never be made (no address, refused by the report generator): logged
};

// AnswerSender - answer `address` (one address, AnswerAddress; "" for
// none) from `senderName` with the string resource `textId`.
[[nodiscard]] AnswerOutcome AnswerSender(IReports *reports, const std::u16string &senderName,
                                         const std::u16string &address, UINT textId);

// AnswerMarkPath - the mark of the mail at `mailPath`.
std::string AnswerMarkPath(const std::string &mailPath);
// MarkAnswering / MarkAnswered - write the mark, flushed with its folder;
// false (last error set) when it could not be.
[[nodiscard]] bool MarkAnswering(const std::string &mailPath);
[[nodiscard]] bool MarkAnswered(const std::string &mailPath);
// IsMarkedAnswered - whether a mark of the MTA's own says "answered".
bool IsMarkedAnswered(const std::string &mailPath);
// ForgetAnswered - remove the mark (the mail is done with); none is no
// failure.
void ForgetAnswered(const std::string &mailPath);
