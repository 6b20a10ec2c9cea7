// smtp_bench.cpp - throughput of the SMTP component's queue run against
// postfix's smtp-source, side by side, on loopback to smtp-sink.
//
// Usage: smtp_bench [--count N] [--size BYTES] [--rounds R]
//                   [--sink PATH] [--source PATH]
// Both senders send the same N messages of about BYTES bytes (smtp-source
// reads the message of our queued files with -F) over one connection. Two
// sinks: one that offers PIPELINING, which our component uses and
// smtp-source cannot, and one started with -p that does not offer it, so
// both sides wait for each reply. Each sink gets R rounds (at least 7) of
// each sender, alternating; prints median and min/max messages per second
// and the ratio of the medians ours / smtp-source, for each sink.
#include "platform/mailclient/smtp_component.h"
#include "bench/bench_stats.h"
#include "tests/mailclient/mail_servers.h"

#include <algorithm>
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

// MessageText - the message of every file: headers, an empty line and
// lines of 76 characters up to about size bytes; CR LF line ends.
std::string MessageText(int size)
{
    std::string line(76, 'x');
    std::string body = "From: bench@example.org\r\nTo: sink@example.org\r\nSubject: benchmark\r\n\r\n";
    while (int(body.size()) + 78 <= size)
        body += line + "\r\n";
    return body + "end";
}

// WriteQueue - count queued files holding message.
void WriteQueue(const fs::path &folder, int count, const std::string &message)
{
    for (int i = 0; i < count; ++i) {
        char name[32];
        snprintf(name, sizeof name, "bench%06d.queued", i);
        std::ofstream(folder / name, std::ios::binary)
            << "MAIL FROM:<bench@example.org>\r\nRCPT TO:<sink@example.org>\r\nDATA\r\n" << message << "\r\n.\r\n";
    }
}



double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// StartSink - an smtp-sink on a free loopback port; its address.
std::unique_ptr<mailtest::Process> StartSink(const std::string &sink, bool pipelining, const fs::path &log,
                                             std::string &address)
{
    int port = mailtest::FreePort();
    address = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> args = {sink};
    if (!pipelining)
        args.push_back("-p");
    if (getuid() == 0)
        args.insert(args.end(), {"-u", "nobody"});
    args.insert(args.end(), {address, "256"});
    auto process = std::make_unique<mailtest::Process>(args, log);
    mailtest::WaitForPort(port, *process);
    return process;
}

int main(int argc, char **argv)
{
    int count = 2000, size = 20480, rounds = 7;
    std::string sink = "/usr/sbin/smtp-sink", source = "/usr/sbin/smtp-source";
    std::string countText = std::to_string(count), sizeText = std::to_string(size), roundsText = std::to_string(rounds);
    int status = bench::ParseOptions(
        argc, argv, "smtp_bench", "[--count N] [--size BYTES] [--rounds R] [--sink PATH] [--source PATH]",
        {{"--count", &countText}, {"--size", &sizeText}, {"--rounds", &roundsText}, {"--sink", &sink},
         {"--source", &source}});
    if (status >= 0)
        return status;
    count = atoi(countText.c_str());
    size = atoi(sizeText.c_str());
    rounds = atoi(roundsText.c_str());
    if (count < 1 || rounds < 7) {
        fprintf(stderr, "smtp_bench: --count must be at least 1 and --rounds at least 7\n");
        return 2;
    }
    if (access(sink.c_str(), X_OK) != 0 || access(source.c_str(), X_OK) != 0) {
        fprintf(stderr, "smtp_bench: %s and %s are needed (postfix); bench/smtp/run.sh installs them\n", sink.c_str(),
                source.c_str());
        return 2;
    }

    char tmpl[] = "/tmp/smtp-bench-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    fs::path queue = root / "emailqueue";
    fs::create_directories(queue);
    std::string message = MessageText(size);
    std::ofstream(root / "message.txt", std::ios::binary) << bench::SourceFile(message);

    int failures = 0;
    printf("%d messages of %d bytes over one loopback connection, %d alternating rounds per sink\n", count,
           int(message.size()), rounds);
    for (bool pipelining : {true, false}) {
        std::string address;
        std::unique_ptr<mailtest::Process> sinkProcess;
        try {
            sinkProcess = StartSink(sink, pipelining, root / "sink.log", address);
        } catch (const std::exception &e) {
            fprintf(stderr, "smtp_bench: smtp-sink did not start: %s\n", e.what());
            return 1;
        }
        std::vector<double> sourceTimes, ourTimes;
        for (int round = 0; round < rounds; ++round) {
            auto t0 = Clock::now();
            mailtest::Process src({source, "-d", "-s", "1", "-m", std::to_string(count), "-F",
                                   (root / "message.txt").string(), "-f", "bench@example.org", "-t",
                                   "sink@example.org", address},
                                  root / "source.log");
            if (src.Wait(std::chrono::minutes(5)) != 0) {
                fprintf(stderr, "smtp_bench: smtp-source failed\n");
                ++failures;
            }
            sourceTimes.push_back(Seconds(Clock::now() - t0));

            WriteQueue(queue, count, message);
            mailclient::SmtpComponent smtp(nullptr, nullptr);
            smtp.SetText(mailclient::SMTPS_PROP_MAIL_SERVER, "127.0.0.1");
            smtp.SetNumber(mailclient::SMTPS_PROP_MAIL_PORT, std::stoi(address.substr(address.find(':') + 1)));
            smtp.SetNumber(mailclient::SMTPS_PROP_SSL_START_MODE, mailclient::TLS_NONE);
            auto t1 = Clock::now();
            int r = smtp.ProcessQueue(queue.string());
            ourTimes.push_back(Seconds(Clock::now() - t1));
            if (r != 0 || !fs::is_empty(queue)) {
                fprintf(stderr, "smtp_bench: queue run failed: %d %s\n", r, smtp.GetLastError().c_str());
                ++failures;
            }
        }
        bench::Stats s = bench::RateStats(sourceTimes, count), o = bench::RateStats(ourTimes, count);
        printf("sink %s:\n", pipelining ? "offering PIPELINING (ours pipelines, smtp-source cannot)"
                                         : "smtp-sink -p, no PIPELINING (both wait for every reply)");
        printf("  smtp-source:      median %8.0f messages/s (min %8.0f, max %8.0f)\n", s.median, s.min, s.max);
        printf("  zqmta SMTP queue: median %8.0f messages/s (min %8.0f, max %8.0f)\n", o.median, o.min, o.max);
        printf("  ratio zqmta / smtp-source (medians): %.2f\n", o.median / s.median);
    }
    fs::remove_all(root);
    return failures ? 1 : 0;
}
