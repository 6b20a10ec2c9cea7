// socket_bio.cpp - a socket BIO for OpenSSL that sends with MSG_NOSIGNAL.
#include "platform/mailclient/socket_bio.h"

#include <cerrno>
#include <cstdint>
#include <sys/socket.h>

#include <openssl/bio.h>

namespace mailclient {

namespace {

int FdOf(BIO *bio) { return int(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

bool IsRetry(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// SocketWrite - send without SIGPIPE; a full socket asks the caller to retry.
int SocketWrite(BIO *bio, const char *data, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t n = send(FdOf(bio), data, size_t(size), MSG_NOSIGNAL);
    if (n < 0 && IsRetry(errno))
        BIO_set_retry_write(bio);
    return int(n);
}

// SocketRead - 0 is the peer's end of stream; an empty socket asks for a retry.
int SocketRead(BIO *bio, char *data, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t n = recv(FdOf(bio), data, size_t(size), 0);
    if (n < 0 && IsRetry(errno))
        BIO_set_retry_read(bio);
    return int(n);
}

// SocketPuts - OpenSSL's TLS layer does not use it, but a BIO offers it.
int SocketPuts(BIO *bio, const char *text)
{
    int size = 0;
    while (text[size])
        ++size;
    return SocketWrite(bio, text, size);
}

// SocketCtrl - nothing is buffered here: a flush has nothing to do.
long SocketCtrl(BIO *bio, int cmd, long, void *out)
{
    switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_C_GET_FD:
        if (out)
            *static_cast<int *>(out) = FdOf(bio);
        return FdOf(bio);
    default: return 0;
    }
}

int SocketCreate(BIO *bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

// Method - made once, kept for the life of the process.
const BIO_METHOD *Method()
{
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                     "mail socket (no SIGPIPE)");
        if (m) {
            BIO_meth_set_write(m, SocketWrite);
            BIO_meth_set_read(m, SocketRead);
            BIO_meth_set_puts(m, SocketPuts);
            BIO_meth_set_ctrl(m, SocketCtrl);
            BIO_meth_set_create(m, SocketCreate);
        }
        return m;
    }();
    return method;
}

}  // namespace

BIO *NewSocketBio(int fd)
{
    const BIO_METHOD *method = Method();
    if (!method)
        return nullptr;
    BIO *bio = BIO_new(method);
    if (bio)
        BIO_set_data(bio, reinterpret_cast<void *>(intptr_t(fd)));
    return bio;
}

}  // namespace mailclient
