// receiver_block.h - the envelope recipients of a drop file: the block of
// "x-receiver" lines that the drop writer puts in front of the message.
//
// The block is read from the file's own lines, not from the parsed header:
// the MIME parser folds a line that begins with a blank or a tab into the
// field before it, so a message whose first line is " X-Receiver: <...>"
// would otherwise extend the writer's last "x-receiver" field with a
// number of the sender's choosing. The block is every line from the start
// of the file that is an "x-receiver" field (the name before the colon, in
// any letter case; one blank or tab after the colon is not part of the
// value), up to the first line that is not: another field, a line that is
// no field, the empty line, or a continuation line. A first line that is a
// mailbox's "From " postmark is skipped, with its continuation lines, as the
// parser drops it. Lines end at LF, CR LF or a lone CR, as the parser reads
// them.
//
// JoinReceivers then makes the parsed message's recipients those of the
// block: every "x-receiver" field of the message is removed and, when the
// block has lines, one field holding their values joined by "," takes
// their place. Whatever was removed beyond the block is logged.
#pragma once

#include "platform/com/stream.h"

#include <string>
#include <string_view>
#include <vector>

class CMimeMessage;

// ReceiverBlock - what the block held.
struct ReceiverBlock {
    std::vector<std::string> values;   // each line's value, in order
    bool cut = false;                  // a continuation line ended it
};

// ReceiverBlockReader - the block from the file's bytes, fed in pieces cut
// anywhere. The file's first kMaxBlockBytes bytes are looked at, at most;
// a value keeps at most kMaxValueBytes (as the parser keeps a field).
class ReceiverBlockReader {
public:
    static constexpr size_t kMaxBlockBytes = 4u << 20;
    static constexpr size_t kMaxValueBytes = 1u << 20;

    // Feed - the next bytes of the file; false once the block has ended
    // (the rest of the file changes nothing).
    bool Feed(std::string_view data);
    // Finish - the end of the file: a last line without a line end counts.
    void Finish();
    const ReceiverBlock &Block() const { return m_block; }

private:
    void EndLine();
    void Judge(const std::string &line);

    ReceiverBlock m_block;
    std::string m_line;          // the line being read (its first kMaxValueBytes + 64 bytes)
    size_t m_seen = 0;           // bytes fed so far
    bool m_afterCr = false;      // the last byte was a CR that ended a line
    bool m_firstLine = true;
    bool m_inPostmark = false;   // continuation lines of a skipped "From " line
    bool m_ended = false;
};

// ReadReceiverBlock - the block of the file behind `stream`, read from its
// start; the stream is set back to its start. S_OK, or the failure of a
// read or a seek.
HRESULT ReadReceiverBlock(IStream *stream, ReceiverBlock &block);

// JoinReceivers - the message's "x-receiver" fields made those of `block`
// (see above); true when the message changed. A message whose one field is
// the block's one line stays as it is.
bool JoinReceivers(CMimeMessage *message, const ReceiverBlock &block);
