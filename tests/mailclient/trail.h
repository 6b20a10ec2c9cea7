// trail.h - records the events of a mail component in tests.
#pragma once

#include "platform/mailclient/mail_errors.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mailtest {

// Trail is handed to Dispatch as its void pointer object, so whoever registers Dispatch must pass
// a Trail there; accept can be set before the event to choose the answer written back.
struct Trail {
    Trail(int pitrailEvent, int certificateEvent) : pitrailEvent(pitrailEvent), certificateEvent(certificateEvent) {}

    int pitrailEvent;
    int certificateEvent;
    bool accept = true;  // the answer to the certificate event
    int certificates = 0;
    std::vector<std::pair<int, std::string>> lines;

    // A pitrail event with two parameters appends a (direction, text) pair: the direction is the
    // integer carried in params[0] itself, and the text is taken as lengths[1] bytes of params[1].
    // A certificate event with five parameters is counted and gets 1 or 0 written into params[4].
    // Other ids or counts are ignored, and 0 is returned in every case.
    static int Dispatch(void *object, int id, int count, void *params[], int lengths[])
    {
        auto *self = static_cast<Trail *>(object);
        if (id == self->pitrailEvent && count == 2) {
            self->lines.emplace_back(int(reinterpret_cast<intptr_t>(params[0])),
                                     std::string(static_cast<const char *>(params[1]), size_t(lengths[1])));
        } else if (id == self->certificateEvent && count == 5) {
            ++self->certificates;
            params[4] = reinterpret_cast<void *>(intptr_t(self->accept ? 1 : 0));
        }
        return 0;
    }

    // Lines - the texts of one direction, in order.
    std::vector<std::string> Lines(int direction) const
    {
        std::vector<std::string> out;
        for (const auto &l : lines)
            if (l.first == direction)
                out.push_back(l.second);
        return out;
    }

    size_t Count(int direction, const std::string &prefix) const
    {
        size_t n = 0;
        for (const auto &l : lines)
            n += l.first == direction && l.second.rfind(prefix, 0) == 0;
        return n;
    }
};

}  // namespace mailtest
