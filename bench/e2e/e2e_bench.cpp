// e2e_bench - mails per second through the whole gateway: 1,000 mails of the
// mixed end-to-end corpus (tests/e2e/corpus.py) from the sink-drop folder to
// their result mails at the senders' mail server, with real processes
// (tests/e2e/pipeline.h). Each run has two parts on a fresh pipeline:
//
// - pipelined: every process runs; the Postfix-delivered drop files are put
//   into SinkDrop at once and the clock runs until the last result mail is
//   stored by the sink (the figure "drop to result mail"); the marker files
//   ask zqmta for a pass whenever none is pending, as the mail server and
//   the fax server do when they leave work;
// - staged: the same corpus again, one stage at a time, each timed from its
//   input being in place to its output being complete: the download thread
//   (drop to jobs), the fax server (faxsim, jobs to result jobs), the upload
//   thread (result jobs to mails at the sink). Postfix's delivery (SMTP to
//   drop files) is timed too, outside the pipeline figure.
//
// Every run is checked by tests/e2e/account.py: every mail accounted for,
// each result exactly once, attachments byte for byte. Prints the median and
// min/max of each figure over the runs.
//
//   e2e_bench [RUNS] [MAILS]     (default 7 runs of 1,000 mails)
#include "bench/bench_stats.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "tests/e2e/feed.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

size_t CountExt(const fs::path &folder, const std::vector<std::string> &exts)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        for (const std::string &x : exts)
            n += name.size() >= x.size() && name.compare(name.size() - x.size(), x.size(), x) == 0;
    }
    return n;
}

// Until - polls the condition every 50 ms until it holds; false when it did
// not within ten minutes (a stage that stopped moving). Not more often: a
// folder listed while zqmta renames in it slows zqmta down.
bool Until(const std::function<bool()> &condition)
{
    for (auto end = Clock::now() + std::chrono::minutes(10); Clock::now() < end; poll(nullptr, 0, 50))
        if (condition())
            return true;
    return false;
}

[[noreturn]] void Fail(const std::string &why)
{
    std::fprintf(stderr, "e2e_bench: %s\n", why.c_str());
    std::exit(1);
}

// Expected - result mails the corpus brings back (fax and SMS recipients).
size_t Expected(const fs::path &corpus)
{
    size_t n = 0;
    const std::string manifest = mailtest::ReadFile(corpus / "manifest.jsonl");
    for (size_t at = manifest.find("\"subject\": \"Fax "); at != std::string::npos;
         at = manifest.find("\"subject\": \"Fax ", at + 1))
        ++n;
    return n;
}

// DeliverThroughPostfix - the corpus through Postfix into `staged`; seconds.
double DeliverThroughPostfix(e2e::Pipeline &p, const fs::path &corpus, const fs::path &staged, size_t mails)
{
    auto start = Clock::now();
    {
        mailtest::SmtpClient smtp(p.postfix().port());
        for (const auto &m : e2e::ReadCorpus(corpus))
            if (std::string why = e2e::Feed(p, smtp, corpus, m); !why.empty())
                Fail("refused: " + why);
    }
    if (!Until([&] { return CountExt(staged, {".eml"}) == mails; }))
        Fail("Postfix did not deliver every mail: " + p.postfix().Log());
    return Seconds(start);
}

// PutIntoDrop - the staged drop files into SinkDrop (renames).
void PutIntoDrop(e2e::Pipeline &p, const fs::path &staged)
{
    for (const auto &e : fs::directory_iterator(staged))
        if (e.path().extension() == ".eml")
            fs::rename(e.path(), p.drop() / e.path().filename());
}

void Check(e2e::Pipeline &p, const fs::path &corpus)
{
    std::string report;
    if (e2e::Account(p, corpus, 0, false, &report) != 0)
        Fail("the results are not all right:\n" + report);
}

struct Figures {
    double postfix = 0, pipelined = 0, download = 0, faxserver = 0, upload = 0;
};

void Run(int mails, unsigned seed, Figures &f)
{
    // Pipelined.
    {
        e2e::Pipeline p(e2e::PipelineOptions::Staged());
        const fs::path corpus = p.env().root() / "corpus", staged = p.env().root() / "staged";
        e2e::MakeCorpus(corpus, mails, seed, 0.0, 0.0);
        const size_t expected = Expected(corpus);
        f.postfix = DeliverThroughPostfix(p, corpus, staged, size_t(mails));
        p.StartZqmta();
        p.StartFaxsim(50);
        auto start = Clock::now();
        PutIntoDrop(p, staged);
        // The markers ask for a pass whenever one is not pending already, as
        // the mail server and the fax server do when they leave work.
        if (!Until([&] {
                p.Wake();
                return p.sink().Count() >= expected;
            }))
            Fail("pipelined: not every result arrived\n" + p.Logs());
        f.pipelined = Seconds(start);
        Check(p, corpus);
    }
    // Staged.
    {
        e2e::Pipeline p(e2e::PipelineOptions::Staged());
        const fs::path corpus = p.env().root() / "corpus", staged = p.env().root() / "staged";
        const fs::path results = p.env().root() / "results";
        fs::create_directories(results);
        e2e::MakeCorpus(corpus, mails, seed, 0.0, 0.0);
        const size_t expected = Expected(corpus);
        DeliverThroughPostfix(p, corpus, staged, size_t(mails));
        p.StartZqmta();
        auto start = Clock::now();
        PutIntoDrop(p, staged);
        if (!Until([&] {
                p.Wake();
                // The drop folder and the intake's private folder, where
                // each claimed mail is converted.
                return CountExt(p.drop(), {".eml", ".rsa", ".rsp", ".tmp"}) +
                           CountExt(p.drop() / "incoming", {".eml", ".rsa", ".rsp", ".tmp"}) ==
                       0;
            }))
            Fail("download: the drop did not empty\n" + p.Logs());
        f.download = Seconds(start);

        start = Clock::now();
        if (p.RunFaxsimOnce(results) != 0)
            Fail("faxsim failed\n" + p.Logs());
        f.faxserver = Seconds(start);

        start = Clock::now();
        for (const auto &e : fs::directory_iterator(results))
            if (e.path().extension() == ".sfm" &&
                !MoveFaxFrmtFile(e.path().c_str(), (p.program() / "in" / e.path().filename()).c_str()))
                Fail("cannot move " + e.path().string());
        if (!Until([&] {
                p.Wake();
                return p.sink().Count() >= expected;
            }))
            Fail("upload: not every result arrived\n" + p.Logs());
        f.upload = Seconds(start);
        Check(p, corpus);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf("usage: e2e_bench [RUNS] [MAILS]\n"
                    "Mails per second through the whole gateway (drop to result mail at the sink), and the\n"
                    "time of each stage; RUNS runs (default 7) of MAILS mails (default 1000).\n");
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int mails = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    if (std::string why = mailtest::PrivatePostfix::Unavailable(); !why.empty())
        Fail(why);
    std::map<std::string, std::vector<double>> t;
    for (int r = 0; r < runs; ++r) {
        Figures f;
        Run(mails, 1000 + unsigned(r), f);
        t["postfix"].push_back(f.postfix);
        t["pipelined"].push_back(f.pipelined);
        t["download"].push_back(f.download);
        t["faxserver"].push_back(f.faxserver);
        t["upload"].push_back(f.upload);
        std::printf("run %d: pipelined %.2f s; stages: download %.2f s, fax server %.2f s, upload %.2f s; "
                    "postfix %.2f s\n",
                    r + 1, f.pipelined, f.download, f.faxserver, f.upload, f.postfix);
        std::fflush(stdout);
    }
    auto line = [&](const char *label, const char *key) {
        std::vector<double> v = t[key];
        std::sort(v.begin(), v.end());
        const bench::Stats rate = bench::RateStats(v, mails);
        std::printf("%-34s median %7.2f s (min %7.2f, max %7.2f): %7.1f mails/s (min %.1f, max %.1f)\n", label,
                    v[v.size() / 2], v.front(), v.back(), rate.median, rate.min, rate.max);
    };
    std::printf("corpus: %d mails (mixed: text, HTML, attachments, failing faxes, several recipients, malformed, "
                "loops, bounces), %d runs\n",
                mails, runs);
    line("whole pipeline (drop to result)", "pipelined");
    line("  stage download (drop to jobs)", "download");
    line("  stage fax server (faxsim)", "faxserver");
    line("  stage upload (results to sink)", "upload");
    line("outside: Postfix (SMTP to drop)", "postfix");
    return 0;
}
