// receiver_filter.h - ReceiverFilter: the message as the mail server hands
// it, less every "x-receiver" field of its header.
//
// The drop file's "x-receiver" lines name the envelope recipients, and only
// sinkdrop-deliver writes them. A message that brings its own "X-Receiver"
// field would otherwise name fax recipients the mail server never routed
// here, so every such field of the header (its continuation lines too) is
// removed. So is a continuation line in front of the message's first
// field: it belongs to no field of the message, and behind the tool's own
// lines it would continue the last of them. The rest passes byte for byte.
//
// The header is read as the MTA's MIME parser reads it: it ends at the first
// empty line or at the first line that is no field (a first "From " line of
// a mailbox excepted). A field's name is the text before its colon,
// compared without regard to letter case. A header line longer than
// kPrefixLimit bytes is judged by its first kPrefixLimit bytes and never
// held whole (without a colon in them it counts as no field). Input may
// arrive in blocks cut anywhere.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class ReceiverFilter {
public:
    static constexpr size_t kPrefixLimit = 1024;

    // What was removed: an "x-receiver" field, or continuation lines in
    // front of the first field.
    enum class Removed { ReceiverField, LeadingContinuation };

    // removed - called once for each field (or leading run of continuation
    // lines) removed, with its first line (without the line end, at most
    // kPrefixLimit bytes).
    explicit ReceiverFilter(std::function<void(Removed, const std::string &)> removed)
        : removed_(std::move(removed)) {}

    // Feed - the next bytes of the message; what passes is appended to out.
    void Feed(const char *data, size_t size, std::string &out);
    // Finish - the end of the message: a header line still held is judged
    // and passed or removed.
    void Finish(std::string &out);

private:
    enum class State { LineStart, Held, PassRest, DropRest, Body };

    void Judge(bool lineEnded, std::string &out);

    std::function<void(Removed, const std::string &)> removed_;
    State state_ = State::LineStart;
    std::string line_;        // the header line held while it is judged
    bool dropping_ = false;   // the field the coming continuation lines belong to is removed
    bool firstLine_ = true;
    bool fieldSeen_ = false;  // a field of the message has begun
};
