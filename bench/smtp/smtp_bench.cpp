// smtp_bench.cpp - throughput of the SMTP component's queue run against
// postfix's smtp-source, side by side, on loopback to one smtp-sink.
//
// Usage: smtp_bench [--count N] [--size BYTES] [--rounds R]
//                   [--sink PATH] [--source PATH]
// Both senders send N messages of about BYTES bytes over one connection;
// each runs R times, alternating, and the best round of each counts.
// Prints messages per second for both and the ratio ours / smtp-source.
#include "platform/mailclient/smtp_component.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

bool CanConnect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

pid_t Spawn(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    return pid;
}

int WaitExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// WriteQueue - count queued files of about size bytes each.
void WriteQueue(const fs::path &folder, int count, int size)
{
    std::string line(76, 'x');
    std::string body = "From: bench@example.org\r\nTo: sink@example.org\r\nSubject: benchmark\r\n\r\n";
    while (int(body.size()) + 78 <= size)
        body += line + "\r\n";
    body += "end";
    for (int i = 0; i < count; ++i) {
        char name[32];
        snprintf(name, sizeof name, "bench%06d.queued", i);
        std::ofstream(folder / name, std::ios::binary)
            << "MAIL FROM:<bench@example.org>\r\nRCPT TO:<sink@example.org>\r\nDATA\r\n" << body << "\r\n.\r\n";
    }
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char **argv)
{
    int count = 2000, size = 20480, rounds = 3;
    std::string sink = "/usr/sbin/smtp-sink", source = "/usr/sbin/smtp-source";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--count")
            count = atoi(v.c_str());
        else if (k == "--size")
            size = atoi(v.c_str());
        else if (k == "--rounds")
            rounds = atoi(v.c_str());
        else if (k == "--sink")
            sink = v;
        else if (k == "--source")
            source = v;
    }
    if (access(sink.c_str(), X_OK) != 0 || access(source.c_str(), X_OK) != 0) {
        fprintf(stderr, "smtp_bench: %s and %s are needed (postfix); bench/smtp/run.sh installs them\n", sink.c_str(),
                source.c_str());
        return 2;
    }

    // The sink: one smtp-sink on a free loopback port.
    char tmpl[] = "/tmp/smtp-bench-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    fs::path queue = root / "emailqueue";
    fs::create_directories(queue);
    int port = FreePort();
    std::string address = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> sinkArgs = {sink};
    if (getuid() == 0)
        sinkArgs.insert(sinkArgs.end(), {"-u", "nobody"});
    sinkArgs.insert(sinkArgs.end(), {address, "256"});
    pid_t sinkPid = Spawn(sinkArgs);
    auto limit = Clock::now() + std::chrono::seconds(20);
    while (!CanConnect(port) && Clock::now() < limit)
        poll(nullptr, 0, 20);
    if (sinkPid < 0 || !CanConnect(port)) {
        fprintf(stderr, "smtp_bench: smtp-sink did not start\n");
        return 1;
    }

    double bestSource = 1e9, bestOurs = 1e9;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        // smtp-source: one session, every message over the same connection.
        auto t0 = Clock::now();
        pid_t src = Spawn({source, "-d", "-s", "1", "-m", std::to_string(count), "-l", std::to_string(size), "-f",
                           "bench@example.org", "-t", "sink@example.org", address});
        if (src < 0 || WaitExit(src) != 0) {
            fprintf(stderr, "smtp_bench: smtp-source failed\n");
            ++failures;
        }
        bestSource = std::min(bestSource, Seconds(Clock::now() - t0));

        // Ours: a queue run over the same number of files.
        WriteQueue(queue, count, size);
        mailclient::SmtpComponent smtp(nullptr, nullptr);
        smtp.SetText(mailclient::SMTPS_PROP_MAIL_SERVER, "127.0.0.1");
        smtp.SetNumber(mailclient::SMTPS_PROP_MAIL_PORT, port);
        smtp.SetNumber(mailclient::SMTPS_PROP_SSL_START_MODE, mailclient::TLS_NONE);
        auto t1 = Clock::now();
        int r = smtp.ProcessQueue(queue.string());
        double ours = Seconds(Clock::now() - t1);
        if (r != 0 || !fs::is_empty(queue)) {
            fprintf(stderr, "smtp_bench: queue run failed: %d %s\n", r, smtp.GetLastError().c_str());
            ++failures;
        }
        bestOurs = std::min(bestOurs, ours);
    }

    kill(sinkPid, SIGTERM);
    WaitExit(sinkPid);
    fs::remove_all(root);

    double rateSource = count / bestSource, rateOurs = count / bestOurs;
    printf("%d messages of %d bytes over one loopback connection to smtp-sink, best of %d rounds\n", count, size,
           rounds);
    printf("  smtp-source:     %8.0f messages/s (%.3f s)\n", rateSource, bestSource);
    printf("  zqmta SMTP queue: %8.0f messages/s (%.3f s)\n", rateOurs, bestOurs);
    printf("  ratio zqmta / smtp-source: %.2f\n", rateOurs / rateSource);
    return failures ? 1 : 0;
}
