// receiver_block.cpp - the leading "x-receiver" block of a drop file
// (contract in receiver_block.h).
#include "gateway/receiver_block.h"

#include "mime/email_message.h"
#include "mime/mime_entity.h"
#include "mime/utils.h"
#include "service/service_log.h"

namespace {

constexpr const char *kReceiverField = "x-receiver";

// IsFieldName - what the MIME parser takes as a field's name: not empty,
// bytes 33 to 126 only.
bool IsFieldName(std::string_view name)
{
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (c < 33 || c > 126)
            return false;
    return true;
}

}  // namespace

bool ReceiverBlockReader::Feed(std::string_view data)
{
    for (char c : data) {
        if (m_ended)
            return false;
        if (++m_seen > kMaxBlockBytes) {
            m_ended = true;   // a block this long is cut here: what it held so far stands
            return false;
        }
        if (m_afterCr) {
            m_afterCr = false;
            if (c == '\n')
                continue;   // the LF of a CR LF
        }
        if (c == '\r' || c == '\n') {
            m_afterCr = c == '\r';
            EndLine();
            continue;
        }
        if (m_line.size() < kMaxValueBytes + 64)
            m_line += c;   // the rest of an overlong line is dropped, as the parser drops it
    }
    return !m_ended;
}

void ReceiverBlockReader::Finish()
{
    if (!m_ended && !m_line.empty())
        EndLine();
    m_ended = true;
}

void ReceiverBlockReader::EndLine()
{
    std::string line;
    line.swap(m_line);
    if (!m_ended)
        Judge(line);
}

/*
 * Judge - one whole line: a field of the block, a skipped postmark (with
 * its continuation lines), or the end of the block.
 */
void ReceiverBlockReader::Judge(const std::string &line)
{
    const bool first = m_firstLine;
    m_firstLine = false;
    const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (m_inPostmark && continuation)
        return;
    m_inPostmark = false;
    if (continuation) {
        m_block.cut = !m_block.values.empty();
        m_ended = true;
        return;
    }
    size_t colon = line.find(':');
    std::string_view name = colon == std::string::npos ? std::string_view() : std::string_view(line).substr(0, colon);
    if (IsFieldName(name) && mimetext::IEquals(name, kReceiverField)) {
        std::string_view value = std::string_view(line).substr(colon + 1);
        if (!value.empty() && (value[0] == ' ' || value[0] == '\t'))
            value.remove_prefix(1);
        m_block.values.emplace_back(value.substr(0, kMaxValueBytes));
        return;
    }
    if (first && !IsFieldName(name) && line.compare(0, 5, "From ") == 0) {
        m_inPostmark = true;   // a mailbox's postmark, dropped by the parser
        return;
    }
    m_ended = true;
}

HRESULT ReadReceiverBlock(IStream *stream, ReceiverBlock &block)
{
    LARGE_INTEGER zero{};
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return hr;
    ReceiverBlockReader reader;
    char buffer[16384];
    for (;;) {
        ULONG done = 0;
        hr = stream->Read(buffer, sizeof buffer, &done);
        if (FAILED(hr))
            return hr;
        if (done == 0) {
            reader.Finish();
            break;
        }
        if (!reader.Feed(std::string_view(buffer, done)))
            break;
    }
    block = reader.Block();
    return stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

/*
 * JoinReceivers - the parsed fields are matched to the block's lines in
 * order: the first ones are the block's (the last of them with what a
 * continuation line folded into it when the block was cut), any further one
 * is the message's own.
 */
bool JoinReceivers(CMimeMessage *message, const ReceiverBlock &block)
{
    const size_t lines = block.values.size();
    size_t fields = 0;
    for (size_t i = 0; i < message->HeaderCount(); ++i) {
        CHeaderField *field = message->HeaderAt(i);
        if (!mimetext::IEquals(field->GetName(), kReceiverField))
            continue;
        if (fields >= lines)
            ServiceLogWarning("ProcessEML: x-receiver field of the message itself removed[%s]",
                              field->GetValueA().c_str());
        else if (fields + 1 == lines && block.cut)
            ServiceLogWarning("ProcessEML: a continuation line ends the x-receiver block; the text it added to "
                              "the last x-receiver field is removed[%s]",
                              field->GetValueA().c_str());
        ++fields;
    }
    if (fields == lines && lines < 2 && !block.cut)
        return false;
    while (message->RemoveHeader(kReceiverField)) {
    }
    if (lines == 0)
        return true;
    std::string joined;
    for (size_t i = 0; i < lines; ++i)
        joined += (i ? "," : "") + block.values[i];
    message->SetHeaderA(kReceiverField, joined);
    return true;
}
