// soap_server.h - a small HTTP server on loopback for tests of the
// web-services clients: it answers each POST with what the test's handler
// makes of the request's body and basic-authentication token, and keeps
// the bodies for the checks. One request per connection, served on a
// thread of its own; the port is the system's choice.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velt::testing {

// SoapServer - answers each POST on 127.0.0.1 with what the handler makes
// of its body: {status, document}. Requests are kept for the checks.
class SoapServer {
public:
    using Handler = std::function<std::pair<int, std::string>(const std::string &body, const std::string &auth)>;
    explicit SoapServer(Handler handler) : handler_(std::move(handler))
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 16);
        thread_ = std::thread([this] { Serve(); });
    }
    ~SoapServer()
    {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ews"; }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Serve()
    {
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            std::string data;
            char buf[65536];
            size_t headerEnd = std::string::npos, length = 0;
            while (true) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                data.append(buf, static_cast<size_t>(n));
                if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                    size_t cl = data.find("Content-Length: ");
                    length = cl < headerEnd ? std::stoul(data.substr(cl + 16)) : 0;
                }
                if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + length)
                    break;
            }
            std::string auth;
            size_t ah = data.find("Authorization: Basic ");
            if (ah != std::string::npos && ah < headerEnd)
                auth = data.substr(ah + 21, data.find("\r\n", ah) - ah - 21);
            std::string body = headerEnd == std::string::npos ? "" : data.substr(headerEnd + 4);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(body);
            }
            auto [status, document] = handler_(body, auth);
            std::string response = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/xml\r\n" +
                                   "Content-Length: " + std::to_string(document.size()) +
                                   "\r\nConnection: close\r\n\r\n" + document;
            for (size_t off = 0; off < response.size();) {
                ssize_t n = write(c, response.data() + off, response.size() - off);
                if (n <= 0)
                    break;
                off += static_cast<size_t>(n);
            }
            close(c);
        }
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// Soap - a SOAP envelope around the body element(s) of an answer.
inline std::string Soap(const std::string &inner)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:c=\"urn:velt:contacts:1\"><s:Body>" + inner + "</s:Body></s:Envelope>";
}

}  // namespace velt::testing
