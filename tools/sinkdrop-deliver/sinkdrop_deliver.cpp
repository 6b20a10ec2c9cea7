// sinkdrop_deliver.cpp - sinkdrop-deliver, the drop producer for the local
// mail server: made to be the command of a Postfix "pipe" transport, it
// writes one message from standard input, with one "x-receiver" line per
// envelope recipient in front, as a new "*.eml" file into the sink-drop
// folder, where the MTA's download thread takes it up. The envelope alone
// names the recipients: every "x-receiver" field of the message's own header
// is removed, and so are continuation lines in front of its first field,
// which would continue the tool's own last line (receiver_filter.h); each
// is named in a line on standard error.
//
// The file appears whole or not at all: it is written under a hidden
// temporary name (".<unique>.part", which no pass of the MTA reads),
// flushed, renamed to "<unique>.eml" without replacing anything, and the
// new name is flushed (the folder, or, where the writer may not read the
// folder, the file system that holds it). Only then does the tool report
// success, so the mail server removes its copy only once ours is durable.
//
// Exit codes are the sysexits codes the mail server understands:
//   0  EX_OK        delivered
//   64 EX_USAGE     no recipient, unknown option
//   65 EX_DATAERR   a recipient that cannot be an address (line breaks,
//                   control characters, too long), a message over the limit
//   75 EX_TEMPFAIL  the folder is missing or a write, flush or rename failed:
//                   the mail stays in the mail server's queue and is tried again
#include "gateway/address_checks.h"
#include "platform/core/paths.h"
#include "platform/files/sync_io.h"
#include "tools/sinkdrop-deliver/receiver_filter.h"
#include "tools/tool_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

enum : int {
    kExOk = 0,
    kExUsage = 64,
    kExDataErr = 65,
    kExTempFail = 75,
};

constexpr size_t kMaxRecipientBytes = 998;
constexpr size_t kMaxMessageBytes = size_t(1) << 30;
constexpr size_t kReadBlock = 64 * 1024;

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: sinkdrop-deliver [-d FOLDER] [--] RECIPIENT...\n"
                 "Writes the message on standard input, with an \"x-receiver\" line for each\n"
                 "RECIPIENT, as a new .eml file into the MTA's sink-drop folder (FOLDER, or\n"
                 "SinkDrop in the MTA's program folder). \"x-receiver\" fields of the message's\n"
                 "own header are removed, each named on standard error. Exit codes: 0\n"
                 "delivered, 64 usage, 65 bad recipient or message too large, 75 temporary\n"
                 "failure (retry later).\n");
}

// SoundRecipient - an address the MTA can take as one header line.
bool SoundRecipient(const std::string &r)
{
    if (r.empty() || r.size() > kMaxRecipientBytes)
        return false;
    for (unsigned char c : r)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// UniqueName - time, process and random digits: no two deliveries share one.
std::string UniqueName()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::random_device rd;
    char name[96];
    std::snprintf(name, sizeof name, "%ld%06ld-%d-%08x", static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec),
                  static_cast<int>(getpid()), rd());
    return name;
}

// ToCrLf - the mail server hands lines ending in LF; drop files end lines in
// CR LF. `atCr` carries a CR that ended the previous block.
void ToCrLf(const char *data, size_t size, bool &atCr, std::string &out)
{
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' && !atCr)
            out += '\r';
        out += data[i];
        atCr = data[i] == '\r';
    }
}

int Fail(int code, const char *what, const std::string &path)
{
    std::fprintf(stderr, "sinkdrop-deliver: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    return code;
}

/*
 * Deliver - temporary file, every write checked, fsync, rename without
 * replacing, folder flushed. Any failure removes the temporary file.
 */
int Deliver(const std::string &folder, const std::vector<std::string> &recipients)
{
    std::string name = UniqueName();
    std::string temp = folder + "/." + name + ".part";
    std::string final = folder + "/" + name + ".eml";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0)
        return Fail(kExTempFail, "cannot create", temp);
    auto fail = [&](int code, const char *what) {
        int saved = errno;
        close(fd);
        unlink(temp.c_str());
        errno = saved;
        return Fail(code, what, temp);
    };

    std::string head;
    for (const std::string &r : recipients)
        head += "x-receiver: <" + r + ">\r\n";
    if (!velt::platform::WriteAll(fd, head))
        return fail(kExTempFail, "cannot write");
    ReceiverFilter filter([](ReceiverFilter::Removed what, const std::string &line) {
        std::fprintf(stderr,
                     what == ReceiverFilter::Removed::ReceiverField
                         ? "sinkdrop-deliver: removed the message's own x-receiver field: %s\n"
                         : "sinkdrop-deliver: removed a continuation line in front of the message's header: %s\n",
                     WithoutControlChars(line).c_str());
    });
    std::vector<char> block(kReadBlock);
    std::string filtered, converted;
    bool atCr = false;
    size_t total = 0;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(kExTempFail, "cannot read the message for");
        filtered.clear();
        if (n == 0) {
            filter.Finish(filtered);
        } else {
            total += size_t(n);
            if (total > kMaxMessageBytes) {
                errno = EFBIG;
                return fail(kExDataErr, "message too large for");
            }
            filter.Feed(block.data(), size_t(n), filtered);
        }
        converted.clear();
        ToCrLf(filtered.data(), filtered.size(), atCr, converted);
        if (!velt::platform::WriteAll(fd, converted))
            return fail(kExTempFail, "cannot write");
        if (n == 0)
            break;
    }
    if (fsync(fd) != 0)
        return fail(kExTempFail, "cannot flush");
    if (!velt::platform::CloseErrors(fd))
        return fail(kExTempFail, "cannot close");
    // Renamed, never replacing a file of that name. Not linked and then
    // unlinked: the MTA refuses a file with two names, and would see one
    // between the two steps.
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0) {
        int saved = errno;
        close(fd);
        unlink(temp.c_str());
        errno = saved;
        return Fail(kExTempFail, "cannot publish", final);
    }
    /*
     * The new name made durable. The descriptor is still open: a drop folder
     * that its writers may not list cannot be opened to be flushed, and then
     * the file's own file system is flushed through it.
     */
    if (!velt::platform::SyncRenamed(fd, folder)) {
        /*
         * The name may not survive a crash: withdraw it and let the mail
         * server keep its copy. The MTA may already have taken the file;
         * then the mail comes twice, never not at all.
         */
        int saved = errno;
        close(fd);
        unlink(final.c_str());
        errno = saved;
        return Fail(kExTempFail, "cannot flush the folder of", final);
    }
    close(fd);
    return kExOk;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string folder;
    std::vector<std::string> recipients;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options && velt::tools::IsHelp(argv[i])) {
            Usage(stdout);
            return kExOk;
        }
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "-d" && i + 1 < argc) {
            folder = argv[++i];
        } else if (options && !arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, arg == "-d" ? "sinkdrop-deliver: -d needs a folder\n"
                                             : "sinkdrop-deliver: unknown option '%s'\n",
                         arg.c_str());
            Usage(stderr);
            return kExUsage;
        } else if (!SoundRecipient(arg)) {
            std::fprintf(stderr, "sinkdrop-deliver: not an address: recipient %d\n", i);
            return kExDataErr;
        } else {
            recipients.push_back(arg);
        }
    }
    if (recipients.empty()) {
        std::fprintf(stderr, "sinkdrop-deliver: no recipient given\n");
        Usage(stderr);
        return kExUsage;
    }
    if (folder.empty()) {
        velt::tools::UseMtaFolders();
        folder = velt::platform::ProgramFolder() + "/SinkDrop";
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(kExTempFail, "no sink-drop folder", folder);
    return Deliver(folder, recipients);
}
