// smtp_bench.cpp - throughput of the SMTP component's queue run against
// postfix's smtp-source, side by side, on loopback to one smtp-sink.
//
// Usage: smtp_bench [--count N] [--size BYTES] [--rounds R]
//                   [--sink PATH] [--source PATH]
// Both senders send N messages of about BYTES bytes over one connection;
// each runs R times, alternating, and the best round of each counts.
// Prints messages per second for both and the ratio ours / smtp-source.
#include "platform/mailclient/smtp_component.h"
#include "tests/mailclient/mail_servers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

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
    int port = mailtest::FreePort();
    std::string address = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> sinkArgs = {sink};
    if (getuid() == 0)
        sinkArgs.insert(sinkArgs.end(), {"-u", "nobody"});
    sinkArgs.insert(sinkArgs.end(), {address, "256"});
    std::unique_ptr<mailtest::Process> sinkProcess;
    try {
        sinkProcess = std::make_unique<mailtest::Process>(sinkArgs, root / "sink.log");
        mailtest::WaitForPort(port, *sinkProcess);
    } catch (const std::exception &e) {
        fprintf(stderr, "smtp_bench: smtp-sink did not start: %s\n", e.what());
        return 1;
    }

    double bestSource = 1e9, bestOurs = 1e9;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        // smtp-source: one session, every message over the same connection.
        auto t0 = Clock::now();
        mailtest::Process src({source, "-d", "-s", "1", "-m", std::to_string(count), "-l", std::to_string(size), "-f",
                               "bench@example.org", "-t", "sink@example.org", address},
                              root / "source.log");
        if (src.Wait(std::chrono::minutes(5)) != 0) {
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

    sinkProcess.reset();
    fs::remove_all(root);

    double rateSource = count / bestSource, rateOurs = count / bestOurs;
    printf("%d messages of %d bytes over one loopback connection to smtp-sink, best of %d rounds\n", count, size,
           rounds);
    printf("  smtp-source:     %8.0f messages/s (%.3f s)\n", rateSource, bestSource);
    printf("  zqmta SMTP queue: %8.0f messages/s (%.3f s)\n", rateOurs, bestOurs);
    printf("  ratio zqmta / smtp-source: %.2f\n", rateOurs / rateSource);
    return failures ? 1 : 0;
}
