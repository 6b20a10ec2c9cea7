// feed.h - reading a corpus of tests/e2e/corpus.py and feeding its mails into
// a Pipeline: through the private Postfix (SMTP) or into the dovecot mailbox.
#pragma once

#include "tests/e2e/pipeline.h"

#include <sstream>

namespace e2e {

struct CorpusMail {
    std::string via, from, file;
    std::vector<std::string> rcpt;
};

// MakeCorpus - runs corpus.py into `folder` with the given options.
inline void MakeCorpus(const fs::path &folder, int count, unsigned seed, double pop3Share, double smsShare,
                       const std::string &kinds = "")
{
    std::vector<std::string> argv = {"/usr/bin/python3", (mailtest::SourceDir() / "tests/e2e/corpus.py").string(),
                                     "--out", folder.string(), "--count", std::to_string(count), "--seed",
                                     std::to_string(seed), "--pop3-share", std::to_string(pop3Share),
                                     "--sms-share", std::to_string(smsShare)};
    if (!kinds.empty())
        argv.insert(argv.end(), {"--kinds", kinds});
    fs::create_directories(folder);
    mailtest::Process p(argv, folder.parent_path() / "corpus.log");
    if (p.Wait(std::chrono::minutes(5)) != 0)
        throw std::runtime_error("corpus.py failed: " + mailtest::ReadFile(folder.parent_path() / "corpus.log"));
}

inline std::vector<CorpusMail> ReadCorpus(const fs::path &folder)
{
    std::vector<CorpusMail> mails;
    std::istringstream in(mailtest::ReadFile(folder / "feed.tsv"));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');)
            f.push_back(x);
        if (f.size() != 4)
            throw std::runtime_error("bad feed line: " + line);
        CorpusMail m{f[0], f[1], f[3], {}};
        std::stringstream r(f[2]);
        for (std::string x; std::getline(r, x, ',');)
            m.rcpt.push_back(x);
        mails.push_back(m);
    }
    return mails;
}

// Feed - one mail into the pipeline; "" or the reason it was refused.
// `smtp` is a connection to the pipeline's Postfix.
inline std::string Feed(Pipeline &pipeline, mailtest::SmtpClient &smtp, const fs::path &corpus, const CorpusMail &m)
{
    const std::string data = mailtest::ReadFile(corpus / m.file);
    if (m.via == "pop3") {
        pipeline.dovecot()->Deliver(m.file, data);
        return "";
    }
    std::string reply = smtp.Send(m.from, m.rcpt, data);
    return reply.rfind("250", 0) == 0 ? "" : m.file + ": " + reply;
}

// Account - runs account.py over the corpus and the pipeline (whose sink
// runs: undeliverable results are still on their way), zqmta having been
// killed `kills` times on the way (at most one duplicate result per kill);
// its exit status (0 all accounted for, 1 a fault, 2 still pending) and its
// output.
inline int Account(Pipeline &pipeline, const fs::path &corpus, int kills, bool pending, std::string *output)
{
    std::vector<std::string> argv = {"/usr/bin/python3", (mailtest::SourceDir() / "tests/e2e/account.py").string(),
                                     "--corpus", corpus.string(), "--program", pipeline.program().string(),
                                     "--sink-up"};
    for (const fs::path &f : pipeline.sink().Folders())
        argv.insert(argv.end(), {"--sink", f.string()});
    if (kills > 0)
        argv.insert(argv.end(), {"--kills", std::to_string(kills)});
    if (fs::exists(pipeline.simOutbox()))
        argv.insert(argv.end(), {"--sim-outbox", pipeline.simOutbox().string()});
    if (pending)
        argv.push_back("--pending");
    const fs::path log = corpus.parent_path() / "account.log";
    fs::remove(log);
    mailtest::Process p(argv, log);
    int status = p.Wait(std::chrono::minutes(5));
    if (output) {
        *output = mailtest::ReadFile(log);
        if (status != 0 && status != 2)
            *output += "(account.py ended with status " + std::to_string(status) + ")\n";
    }
    return status;
}

}  // namespace e2e
