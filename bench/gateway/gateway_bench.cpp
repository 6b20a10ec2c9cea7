// gateway_bench.cpp - the e-mail-to-job conversion against the plain cost
// of writing the same decoded bytes durably (see README.md).
#include "gateway/mail_commit.h"
#include "gateway/rsx_message.h"
#include "gateway/utilities.h"
#include "mime/utils.h"
#include "platform/serverdb/veltdb.h"
#include "service/app_components.h"
#include "service/config/mta_config.h"
#include "service/status_interface.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Discards every log message; it is handed to the reports and to each conversion wherever a status
// interface is wanted.
struct QuietStatus : CStatusInterface {
    void Log(const char *, ...) override {}
};

// Sample - one mail of the corpus and the decoded parts it carries.
struct Sample {
    std::string name, mail;
    std::vector<std::string> parts;   // decoded attachments and the body text
};

// Returns n pseudo-random bytes from a Mersenne Twister seeded with seed, so the same seed gives
// the same content in every run.
std::string Bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

// Wraps the base64 text in lines of 76 characters, each ended with CR LF; the last line may be
// shorter, e.g. 100 characters become a line of 76 and a line of 24.
std::string Base64Lines(const std::string &bytes)
{
    std::string b = CUtils::Base64Encode(bytes), out;
    for (size_t i = 0; i < b.size(); i += 76)
        out += b.substr(i, 76) + "\r\n";
    return out;
}

Sample Make(const std::string &name, const std::string &bodyType, const std::string &body,
            const std::vector<std::pair<std::string, std::string>> &files, bool inlineImages = false)
{
    Sample s{name, "", {}};
    s.mail = "From: Ann <ann@example.com>\r\nx-receiver: <5550100@fax.quorvel>\r\nSubject: bench\r\n"
             "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: " +
             bodyType + "; charset=utf-8\r\n\r\n" + body + "\r\n";
    for (const auto &[file, content] : files) {
        s.mail += "--b\r\nContent-Type: " + std::string(inlineImages ? "image/png" : "application/octet-stream") +
                  "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: " +
                  (inlineImages ? "inline" : "attachment") + "; filename=\"" + file + "\"\r\n" +
                  (inlineImages ? "Content-ID: <" + file + ">\r\n" : "") + "\r\n" + Base64Lines(content);
        s.parts.push_back(content);
    }
    s.mail += "--b--\r\n";
    // The body comes last among the parts, with the CR LF that ends it before the next boundary
    // line.
    s.parts.push_back(body + "\r\n");
    return s;
}

// Five samples: 200 lines of text; HTML with inline images of 60,000 and 80,000 bytes; one
// attachment of 1 MiB (1 << 20 = 1,048,576 bytes); one of 20 MiB; and 50 attachments of 8,000
// bytes each, seeded 10 to 59.
std::vector<Sample> Corpus()
{
    std::vector<Sample> corpus;
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "Line " + std::to_string(i) + " of a plain text fax body, long enough to be a real page.\r\n";
    corpus.push_back(Make("plain", "text/plain", text, {}));
    corpus.push_back(Make("html", "text/html",
                          "<html><body><p>Hello</p><img src=\"cid:a.png\"><img src=\"cid:b.png\"></body></html>",
                          {{"a.png", Bytes(60000, 1)}, {"b.png", Bytes(80000, 2)}}, true));
    corpus.push_back(Make("1mb", "text/plain", "See attached.", {{"report.pdf", Bytes(1 << 20, 3)}}));
    corpus.push_back(Make("20mb", "text/plain", "See attached.", {{"scan.tif", Bytes(20 << 20, 4)}}));
    std::vector<std::pair<std::string, std::string>> small;
    for (int i = 0; i < 50; ++i)
        small.push_back({"page" + std::to_string(i) + ".txt", Bytes(8000, 10 + i)});
    corpus.push_back(Make("many", "text/plain", "Fifty pages.", small));
    return corpus;
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// O_EXCL makes the open fail on an existing file, so the folder must be empty; true only when one
// write takes every byte and fsync succeeds.
bool WriteDurably(const std::string &path, const std::string &bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// An fsync on the folder itself makes the new entries durable; a folder that cannot be opened is
// passed over.
void SyncFolder(const fs::path &folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// RunLimit - every decoded part into a new file with fsync.
double RunLimit(const std::vector<Sample> &corpus, const fs::path &folder)
{
    // Emptied first, because WriteDurably refuses a file left by an earlier run.
    fs::remove_all(folder);
    fs::create_directories(folder);
    double start = Now();
    int n = 0;
    for (const Sample &s : corpus)
        for (const std::string &part : s.parts)
            if (!WriteDurably((folder / ("p" + std::to_string(n++))).string(), part))
                throw std::runtime_error("a limit file cannot be written");
    SyncFolder(folder);
    return Now() - start;
}

// StoredBytes - every stored attachment and body of the committed jobs.
std::vector<std::string> StoredBytes(const fs::path &out)
{
    // Every regular file under out except the .sfm files, read whole and sorted so Bench can look
    // up each expected part with binary_search.
    std::vector<std::string> all;
    for (const auto &e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file() && e.path().extension() != ".sfm") {
            std::ifstream in(e.path(), std::ios::binary);
            all.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    std::sort(all.begin(), all.end());
    return all;
}

}  // namespace

// Returns the exit status; RUNS defaults to 7, and a value atoi reads as below 1, such as a word,
// prints the usage.
int Bench(int argc, char **argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    if (runs < 1) {
        std::fprintf(stderr, "usage: gateway_bench [RUNS]\n");
        return 2;
    }
    // The process id in the folder name keeps two benchmarks at once apart.
    fs::path root = fs::temp_directory_path() / ("velt-gateway-bench-" + std::to_string(getpid()));
    // The folder goes on every way out, also when a run fails.
    struct RemoveAtExit {
        fs::path folder;
        ~RemoveAtExit()
        {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } removeAtExit{root};
    fs::create_directories(root / "program" / "out");
    fs::create_directories(root / "program" / "SinkDrop");
    fs::create_directories(root / "machine");
    // Set before the configuration, the reports and the MIME library are set up below.
    setenv("VELT_PROGRAM_DIR", (root / "program").c_str(), 1);
    setenv("VELT_MACHINE_ROOT", (root / "machine").c_str(), 1);

    velt::serverdb::RegisterServer();
    CMtaConfig config;
    // Either a failing Init or a failing Load ends the benchmark with status 1.
    if (config.Init() != S_OK || !config.Load(nullptr))
        return (std::fprintf(stderr, "gateway_bench: no configuration\n"), 1);
    CUtilities utilities;
    QuietStatus status;
    CUtils *mime = nullptr;
    InitMimeLibA((root / "program" / "temp").c_str(), &mime);
    std::unique_ptr<IReports> reports = DefaultAppComponents().makeReports(&status);

    std::vector<Sample> corpus = Corpus();
    double decoded = 0;
    // Every decoded part of every sample, sorted; decoded sums their sizes for the MB/s figure.
    std::vector<std::string> expected;
    for (const Sample &s : corpus)
        for (const std::string &p : s.parts) {
            decoded += static_cast<double>(p.size());
            expected.push_back(p);
        }
    std::sort(expected.begin(), expected.end());

    fs::path out = root / "program" / "out";
    std::vector<double> ours, limit;
    for (int r = 0; r < runs; ++r) {
        // The mails are written before the clock starts: both sides begin
        // from bytes on disk or in memory, and neither pays for the corpus.
        for (const Sample &s : corpus)
            std::ofstream(root / "program" / "SinkDrop" / (s.name + ".rsa"), std::ios::binary) << s.mail;
        // Only the conversion and the removal of each mail are timed.
        double start = Now();
        for (const Sample &s : corpus) {
            std::string path = (root / "program" / "SinkDrop" / (s.name + ".rsa")).string();
            CRSxMessage rsx(path.c_str(), &config, reports.get(), &utilities, &status, mime);
            // Any result other than kRsxDone ends the benchmark with status 1; RemoveAtExit still
            // removes the folder.
            if (rsx.ProcessMessage() != kRsxDone)
                return (std::fprintf(stderr, "gateway_bench: %s was not converted\n", s.name.c_str()), 1);
            mailcommit::RemoveMail(path);   // as the download thread does: the mail, then its commit record
        }
        ours.push_back(Now() - start);
        std::vector<std::string> stored = StoredBytes(out);
        // The body is stored converted (mark, CR LF lines); compare the
        // attachments, which must be byte for byte the decoded parts.
        size_t matched = 0;
        for (const std::string &e : expected)
            matched += std::binary_search(stored.begin(), stored.end(), e) ? 1 : 0;
        // Each sample's body is among the expected parts but is stored converted, so up to
        // corpus.size() parts may be missing: 59 parts and 5 samples require at least 54 matches,
        // exactly the attachments (2 + 1 + 1 + 50).
        if (matched + corpus.size() < expected.size())
            return (std::fprintf(stderr, "gateway_bench: stored attachments differ from the mails\n"), 1);
        // out is made empty so the next run's StoredBytes sees only the jobs of that run.
        fs::remove_all(out);
        fs::create_directories(out);
        // Any .rsa file still in the folder is removed; the next run writes them all anew.
        for (const Sample &s : corpus)
            fs::remove(root / "program" / "SinkDrop" / (s.name + ".rsa"));
        // The limit run follows each conversion run, so the two sides alternate.
        limit.push_back(RunLimit(corpus, root / "limit"));
    }

    // t is taken by value, so sorting leaves ours and limit as they are; the median is element
    // size / 2, the upper middle for an even count; mails/s is 5 / median.
    auto report = [&](const char *what, std::vector<double> t) {
        std::sort(t.begin(), t.end());
        double med = t[t.size() / 2];
        std::printf("%-11s median %7.3f s (min %7.3f, max %7.3f): %7.1f mails/s, %7.1f MB/s\n", what, med, t.front(),
                    t.back(), static_cast<double>(corpus.size()) / med, decoded / med / 1e6);
        return med;
    };
    std::printf("corpus: %zu mails, %.1f MB decoded, %d alternating runs of each side\n", corpus.size(),
                decoded / 1e6, runs);
    double a = report("conversion", ours);
    double b = report("limit", limit);
    // b / a is limit time over conversion time, i.e. conversion throughput over limit throughput:
    // 2.0 s of conversion against 1.0 s of limit gives 0.50.
    std::printf("ratio (conversion / limit throughput): %.2f (target at least 0.50)\n", b / a);
    UninitMimeLib(mime);
    return 0;
}

int main(int argc, char **argv)
{
    // Exceptions, such as RunLimit's runtime_error or a filesystem error, become a message and
    // status 1.
    try {
        return Bench(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gateway_bench: %s\n", e.what());
        return 1;
    }
}
