// upload_bench.cpp - the upload thread's whole path (build, queue, send,
// discard) against postfix's smtp-source sending the same messages, both to
// one smtp-sink on loopback that offers no pipelining (smtp-source cannot
// pipeline), each over one connection.
//
// Usage: upload_bench [--count N] [--rounds R] [--sink PATH] [--source PATH]
// N result jobs of three kinds (short text; text with a 20 KB attachment;
// text with a 200 KB attachment) are written into the in folder before each
// round of ours (not timed); one pass of the upload thread sends them all.
// The messages smtp-source sends are the ones our thread built, captured
// once from the aiosmtpd test server; a check round compares what that
// server received from both sides. R rounds alternate; prints median and
// min/max messages per second for both and the ratio ours / smtp-source.
#include "gateway/upload_thread.h"
#include "gateway/utilities.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/serverdb/veltdb.h"
#include "service/config/mta_config.h"
#include "service/status_interface.h"
#include "bench/bench_stats.h"
#include "tests/mailclient/mail_servers.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKinds = 3;
const size_t kAttachmentBytes[kKinds] = {0, 20 * 1024, 200 * 1024};

struct QuietStatus : CStatusInterface {
    void Log(const char *, ...) override {}
};
struct QuietUtilities : CUtilities {
    void WriteSmtpLog(int, const char16_t *, const char16_t *, const char16_t *, const char16_t *) override {}
};

// WriteJobs - count result jobs, kind i % 3, into folder.
void WriteJobs(const fs::path &folder, const fs::path &scratch, int count)
{
    fs::create_directories(scratch);
    std::string body = "\xFF\xFE";
    for (char c : std::string("Your fax to +44 20 7000 0000 was sent.\r\nPages: 3\r\n"))
        body += c, body += '\0';
    mailtest::WriteFile(scratch / "body.txt", body);
    for (int k = 1; k < kKinds; ++k) {
        std::string bytes(kAttachmentBytes[k], '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) >> 3);
        mailtest::WriteFile(scratch / ("fax" + std::to_string(k) + ".tif"), bytes);
    }
    for (int i = 0; i < count; ++i) {
        char name[64];
        snprintf(name, sizeof name, "%032d.sfm", i);
        CFaxFrmtMessage job;
        if (!job.Create((folder / name).c_str()))
            throw std::runtime_error("cannot create a job");
        job.SetSender(u"Fax");
        job.SetSubject(u"Fax sent: benchmark");
        job.SetReportFlags(0x100);
        job.SetReportType(1);
        personalinfo_s info{};
        snprintf(info.szFaxNumber, sizeof info.szFaxNumber, "+44207000%04d", i);
        job.SetSenderInfo(&info);
        personalinfo_s to{};
        job.RecipAdd(u"sink@example.org", &to);
        job.SetBodyFile((scratch / "body.txt").c_str());
        int kind = i % kKinds;
        if (kind > 0)
            job.AddAttachment((scratch / ("fax" + std::to_string(kind) + ".tif")).c_str());
        if (job.Close() != S_OK)
            throw std::runtime_error("cannot write a job");
    }
}

size_t Jobs(const fs::path &folder)
{
    size_t n = 0;
    for (const auto &e : fs::directory_iterator(folder))
        n += e.path().extension() == ".sfm";
    return n;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }


// Unstamped - a received message without the lines that differ per message.
std::string Unstamped(const std::string &message)
{
    static const boost::regex varying("(Message-Id|Date): [^\r\n]*\r\n|\"\\+44207000[0-9]{4}\"");
    return boost::regex_replace(message, varying, "");
}

class Bench {
public:
    Bench(int count, std::string sink, std::string source)
        : count_(count), sink_(std::move(sink)), source_(std::move(source))
    {
        velt::serverdb::RegisterServer();
        if (config_.Init() != S_OK || !config_.Load(nullptr))
            throw std::runtime_error("settings cannot be loaded");
        config_.SetSmtpServer("127.0.0.1");
        config_.SetDomainFax("fax.example");
        fs::create_directories(In());
    }

    fs::path In() const { return env_.program() / "in"; }

    // UsePort - the settings point at port; a test server moved the folders
    // to its own, they come back here.
    void UsePort(int port)
    {
        setenv("VELT_PROGRAM_DIR", env_.program().c_str(), 1);
        setenv("VELT_MACHINE_ROOT", env_.machine().c_str(), 1);
        config_.m_smtpPort = port;
        if (!config_.Save(nullptr))
            throw std::runtime_error("settings cannot be saved");
    }

    // Ours - one pass of the upload thread over count fresh jobs; seconds.
    double Ours()
    {
        WriteJobs(In(), env_.root() / "scratch", count_);
        CUploadThread thread(&config_, &utilities_, &status_);
        thread.StartWork();
        auto t0 = Clock::now();
        thread.DoWork();
        double s = Seconds(Clock::now() - t0);
        if (!fs::is_empty(In() / "emailqueue") || Jobs(In()) != 0 || Jobs(In() / "undeliverable") != 0)
            throw std::runtime_error("the upload pass left jobs behind");
        return s;
    }

    // Source - smtp-source sending the captured messages of each kind; seconds.
    double Source(const std::string &address)
    {
        auto t0 = Clock::now();
        for (int k = 0; k < kKinds; ++k) {
            int n = count_ / kKinds + (k < count_ % kKinds ? 1 : 0);
            if (!n)
                continue;
            mailtest::Process p({source_, "-d", "-s", "1", "-m", std::to_string(n), "-F", Captured(k).string(),
                                 "-f", "fax@fax.example", "-t", "sink@example.org", address},
                                env_.root() / "source.log");
            if (p.Wait(std::chrono::minutes(10)) != 0)
                throw std::runtime_error("smtp-source failed");
        }
        return Seconds(Clock::now() - t0);
    }

    // Capture - our messages of each kind, as the test server received them,
    // become smtp-source's files; then smtp-source sends one of each to that
    // server and both sides' messages must match.
    void Capture()
    {
        mailtest::SmtpServer server;
        UsePort(server.port());
        int saved = count_;
        count_ = kKinds;
        Ours();
        auto ours = server.Messages();
        if (ours.size() != size_t(kKinds))
            throw std::runtime_error("the capture run sent " + std::to_string(ours.size()) + " messages");
        for (int k = 0; k < kKinds; ++k) {
            mailtest::WriteFile(Captured(k), bench::SourceFile(ours[k].data));
        }
        Source("127.0.0.1:" + std::to_string(server.port()));
        auto all = server.Messages();
        count_ = saved;
        for (int k = 0; k < kKinds; ++k) {
            std::string theirs = all.at(size_t(kKinds + k)).data;
            if (Unstamped(theirs) != Unstamped(ours[k].data) && Unstamped(theirs) != Unstamped(ours[k].data) + "\r\n")
                throw std::runtime_error("smtp-source did not send the same message of kind " + std::to_string(k));
        }
    }

private:
    fs::path Captured(int kind) const { return env_.root() / ("message" + std::to_string(kind) + ".eml"); }

    velt::testing::TempEnv env_;
    CMtaConfig config_;
    QuietUtilities utilities_;
    QuietStatus status_;
    int count_;
    std::string sink_, source_;
};

}  // namespace

int main(int argc, char **argv)
{
    int count = 300, rounds = 7;
    std::string sink = "/usr/sbin/smtp-sink", source = "/usr/sbin/smtp-source";
    std::string countText = std::to_string(count), roundsText = std::to_string(rounds);
    int status =
        bench::ParseOptions(argc, argv, "upload_bench", "[--count N] [--rounds R] [--sink PATH] [--source PATH]",
                            {{"--count", &countText}, {"--rounds", &roundsText}, {"--sink", &sink},
                             {"--source", &source}});
    if (status >= 0)
        return status;
    count = atoi(countText.c_str());
    rounds = atoi(roundsText.c_str());
    if (count < kKinds || rounds < 7) {
        fprintf(stderr, "upload_bench: --count must be at least %d and --rounds at least 7\n", kKinds);
        return 2;
    }
    if (access(sink.c_str(), X_OK) != 0 || access(source.c_str(), X_OK) != 0) {
        fprintf(stderr, "upload_bench: %s and %s are needed (postfix); bench/upload/run.sh installs them\n",
                sink.c_str(), source.c_str());
        return 2;
    }
    try {
        Bench bench(count, sink, source);
        bench.Capture();

        // The sink, without pipelining, on a free loopback port.
        int port = mailtest::FreePort();
        std::string address = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> sinkArgs = {sink, "-p"};
        if (getuid() == 0)
            sinkArgs.insert(sinkArgs.end(), {"-u", "nobody"});
        sinkArgs.insert(sinkArgs.end(), {address, "256"});
        velt::testing::TempEnv sinkEnv;
        mailtest::Process sinkProcess(sinkArgs, sinkEnv.root() / "sink.log");
        mailtest::WaitForPort(port, sinkProcess);
        bench.UsePort(port);

        std::vector<double> ours, theirs;
        for (int round = 0; round < rounds; ++round) {
            theirs.push_back(bench.Source(address));
            ours.push_back(bench.Ours());
        }
        bench::Stats o = bench::RateStats(ours, count), s = bench::RateStats(theirs, count);
        printf("%d result jobs (short text; 20 KB and 200 KB attachments) to smtp-sink -p on loopback, %d "
               "alternating rounds\n",
               count, rounds);
        printf("  smtp-source (same messages):        median %7.0f messages/s (min %7.0f, max %7.0f)\n", s.median,
               s.min, s.max);
        printf("  upload thread (build, queue, send): median %7.0f messages/s (min %7.0f, max %7.0f)\n", o.median,
               o.min, o.max);
        printf("  ratio upload thread / smtp-source (medians): %.2f\n", o.median / s.median);
    } catch (const std::exception &e) {
        fprintf(stderr, "upload_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
