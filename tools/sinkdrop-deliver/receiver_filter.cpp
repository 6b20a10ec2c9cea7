// receiver_filter.cpp - ReceiverFilter (contract in receiver_filter.h).
#include "tools/sinkdrop-deliver/receiver_filter.h"

#include <strings.h>

namespace {

constexpr char kReceiverField[] = "x-receiver";

// IsFieldName - what the MIME parser takes as a field's name: not empty,
// bytes 33 to 126 only.
bool IsFieldName(const std::string &name)
{
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (c < 33 || c > 126)
            return false;
    return true;
}

}  // namespace

void ReceiverFilter::Feed(const char *data, size_t size, std::string &out)
{
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        switch (state_) {
        case State::Body:
            out.append(data + i, size - i);
            return;
        case State::PassRest:
            out += c;
            if (c == '\n')
                state_ = State::LineStart;
            break;
        case State::DropRest:
            if (c == '\n')
                state_ = State::LineStart;
            break;
        case State::LineStart:
        case State::Held:
            line_ += c;
            state_ = State::Held;
            if (c == '\n')
                Judge(true, out);
            else if (line_.size() >= kPrefixLimit)
                Judge(false, out);
            break;
        }
    }
}

void ReceiverFilter::Finish(std::string &out)
{
    if (state_ == State::Held)
        Judge(false, out);
}

/*
 * Judge - decide the fate of the header line held in line_ (all of it when
 * lineEnded, else its first bytes): removed, passed, or the end of the
 * header, after which everything passes.
 */
void ReceiverFilter::Judge(bool lineEnded, std::string &out)
{
    std::string content = line_;
    if (lineEnded) {
        content.pop_back();
        if (!content.empty() && content.back() == '\r')
            content.pop_back();
    }
    const bool first = firstLine_;
    firstLine_ = false;
    bool pass = true;
    State next = lineEnded ? State::LineStart : State::PassRest;

    if (lineEnded && content.empty()) {
        next = State::Body;   // the empty line that ends the header
    } else if ((content[0] == ' ' || content[0] == '\t') && !fieldSeen_) {
        // Before any field: it would join the tool's own last line.
        if (!dropping_)
            removed_(Removed::LeadingContinuation, content);
        dropping_ = true;
        pass = false;
    } else if (content[0] == ' ' || content[0] == '\t') {
        pass = !dropping_;   // a continuation belongs to the field before it
    } else {
        const size_t colon = content.find(':');
        const std::string name = colon == std::string::npos ? std::string() : content.substr(0, colon);
        fieldSeen_ = fieldSeen_ || IsFieldName(name);
        if (IsFieldName(name) && strcasecmp(name.c_str(), kReceiverField) == 0) {
            dropping_ = true;
            pass = false;
            removed_(Removed::ReceiverField, content);
        } else if (IsFieldName(name)) {
            dropping_ = false;
        } else if (!(first && content.compare(0, 5, "From ") == 0)) {
            next = State::Body;   // no field: the header ends here, as the MTA reads it
        }
    }
    if (pass)
        out += line_;
    if (!pass && !lineEnded)
        next = State::DropRest;
    line_.clear();
    state_ = next;
}
