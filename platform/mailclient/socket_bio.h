// socket_bio.h - the OpenSSL I/O layer of the mail connections: a socket
// BIO whose writes never raise SIGPIPE.
//
// OpenSSL's own socket BIO writes with write(2), so a TLS peer that has
// closed the connection kills the whole process with SIGPIPE. This BIO sends
// with MSG_NOSIGNAL instead, so a closed peer is an ordinary write error
// (EPIPE) that the connection reports.
//
// Contract: NewSocketBio returns a BIO over fd (not owned: freeing the BIO
// does not close it) or null when OpenSSL is out of memory. The descriptor
// is expected non-blocking; EAGAIN and EINTR are reported as "retry", so
// SSL_get_error gives SSL_ERROR_WANT_READ or SSL_ERROR_WANT_WRITE.
#pragma once

typedef struct bio_st BIO;

namespace mailclient {

BIO *NewSocketBio(int fd);

}  // namespace mailclient
