// peer_credentials.h - who is at the other end of a local socket.
//
// The service's control socket and the windows' broadcast sockets take
// orders (stop, "press OK") only from the program's own user or root. A
// stream socket's peer is asked with SO_PEERCRED when it connects; a
// datagram's sender is carried with each datagram (SO_PASSCRED on the
// receiving socket, the kernel fills in the sender). A refused peer is
// logged (security_log.h) with its user and process ids.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace velt::platform {

// PeerUserAllowed - true for root and for the user this process runs as.
bool PeerUserAllowed(uid_t uid);

// AcceptStreamPeer - for a connected stream socket: true when the peer is
// allowed; false (and a warning naming `what`) when it is not or its
// credentials cannot be read.
bool AcceptStreamPeer(int fd, const char *what);

// EnableSenderCredentials - ask the kernel to attach the sender to every
// datagram received on `fd`. False when it cannot.
bool EnableSenderCredentials(int fd);

// ReceiveFromAllowedSender - recv one datagram of at most `size` bytes into
// `buf` from a socket prepared with EnableSenderCredentials. Returns its
// length; a datagram from a sender that is not allowed (or carries no
// sender) is dropped with a warning naming `what` and 0 is returned with
// *dropped set. -1 with errno on a receive error.
ssize_t ReceiveFromAllowedSender(int fd, char *buf, size_t size, const char *what, bool *dropped);

}  // namespace velt::platform
