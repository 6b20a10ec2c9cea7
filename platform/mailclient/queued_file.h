// queued_file.h - one queued mail file, checked before anything of it is
// sent.
//
// Layout: "MAIL FROM:<sender>" CR LF, one or more "RCPT TO:<recipient>" CR LF,
// "DATA" CR LF, the message already dot-stuffed, CR LF "." CR LF. Load accepts
// a file only when:
//  - the envelope lines stand in this order, end in CR LF, lie within the
//    first 256 KB, and every address is safe (envelope.h); the sender may be
//    empty, a recipient may not;
//  - the file ends with CR LF "." CR LF, and no earlier line of the message
//    is a lone "." (which would end the data early and let the rest of the
//    file be read as commands).
// The data is then sent as stored, from the byte after "DATA" CR LF to the
// end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mailclient {

class QueuedFile {
public:
    QueuedFile() = default;
    ~QueuedFile();
    QueuedFile(const QueuedFile &) = delete;
    QueuedFile &operator=(const QueuedFile &) = delete;

    // Load - open path and check it; false with Error() when it cannot be
    // read or is malformed.
    bool Load(const std::string &path);

    const std::string &Sender() const { return sender_; }
    const std::vector<std::string> &Recipients() const { return recipients_; }
    const std::string &Error() const { return error_; }

    // SendData - hand the data (after "DATA" CR LF, to the end of the file)
    // to write in pieces. Returns the first non-zero result of write, or -1
    // when the file cannot be read any more (Error() says why).
    int SendData(const std::function<int(const char *, size_t)> &write);

private:
    bool Fail(std::string text);
    bool ReadAt(uint64_t offset, char *out, size_t size);
    bool CheckBody();

    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t dataOffset_ = 0;  // first byte after "DATA" CR LF
    std::string head_;         // the first bytes of the file (all of it when small)
    std::string sender_;
    std::vector<std::string> recipients_;
    std::string error_;
};

}  // namespace mailclient
