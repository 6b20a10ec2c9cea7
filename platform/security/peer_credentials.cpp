// peer_credentials.cpp - the user behind a local socket, and who is allowed.
#include "platform/security/peer_credentials.h"

#include "platform/security/security_log.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace velt::platform {

namespace {

// Refuse - log one refused peer.
void Refuse(const char *what, const ucred &peer)
{
    // The allowed user in the message is this process's effective uid, read again on every call.
    SecurityWarning("%s: refused a request of user %u (process %d): only user %u or root may send it", what,
                    static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid), static_cast<unsigned>(::geteuid()));
}

}  // namespace

// Compares with the effective uid, not the real one. Uid 0 passes whatever user this process runs
// as.
bool PeerUserAllowed(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

bool AcceptStreamPeer(int fd, const char *what)
{
    ucred peer{};
    socklen_t len = sizeof peer;
    // A short len means the kernel did not fill a whole ucred. That case is refused, so the zeroed
    // uid from the initializer, which PeerUserAllowed would accept as root, is never trusted.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer) {
        SecurityWarning("%s: refused a request whose sender cannot be known", what);
        return false;
    }
    if (PeerUserAllowed(peer.uid))
        return true;
    Refuse(what, peer);
    return false;
}

bool EnableSenderCredentials(int fd)
{
    int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

ssize_t ReceiveFromAllowedSender(int fd, char *buf, size_t size, const char *what, bool *dropped)
{
    *dropped = false;
    iovec iov{buf, size};
    // Room for exactly one ucred control message. alignas lets CMSG_FIRSTHDR read a cmsghdr from
    // the start of the buffer.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // An empty datagram also yields 0, so callers tell it apart from a drop only through *dropped.
    ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0)
        return n;

    // The sender: the kernel's SCM_CREDENTIALS, never a claim in the data.
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        // Only a message of exactly one ucred counts; anything else attached is skipped, not
        // trusted.
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS || c->cmsg_len != CMSG_LEN(sizeof(ucred)))
            continue;
        ucred peer;
        // Copied out because CMSG_DATA need not be aligned for a ucred.
        std::memcpy(&peer, CMSG_DATA(c), sizeof peer);
        if (PeerUserAllowed(peer.uid))
            return n;
        Refuse(what, peer);
        *dropped = true;
        return 0;
    }
    // Reached when no SCM_CREDENTIALS came, for example when EnableSenderCredentials was not
    // called on fd.
    SecurityWarning("%s: dropped a message whose sender cannot be known", what);
    *dropped = true;
    return 0;
}

}  // namespace velt::platform
