// faxsim - plays the fax server over the folders of the mail transfer agent,
// for tests, benchmarks and the demonstration.
//
//   faxsim [--program DIR] [--outgoing DIR] [--in DIR] [--fail REGEX]...
//          [--keep DIR] [--interval MS] [--once] [--return-documents]
//
// Each pass takes the committed jobs ("*.sfm") of the outgoing folder:
// - an SMS job (flag 0x80000) moves, with its files, to out/sms, where the
//   SMS thread takes it (out/sms is the MTA's: while it is missing the job
//   waits, unless faxsim owns the outgoing folder itself);
// - a fax job becomes one result job per recipient in the in folder,
//   addressed to the job's sender: "sent", or "failed" when the recipient's
//   number matches a --fail expression (whole match, ECMAScript syntax); the
//   fax job is then removed. A result is written as ".sf_" and committed to
//   ".sfm" whole, as the fax server does; with --return-documents a "sent"
//   result carries a copy of the fax job's attachments (the sent document);
// - a job that does not open is renamed to ".bad";
// - a fax job without recipients (every address of its mail was refused)
//   has nobody to report to: it is moved to the keep folder's sibling
//   "norecipients" and named in a line, never removed unseen.
// Administration messages (out/administration/*.bdy) and the attachment
// copy each one names are moved to the keep folder.
// Folders default to the MTA's: DIR is --program, else VELT_PROGRAM_DIR,
// else the current folder; outgoing "DIR/out", in "DIR/in", keep
// "DIR/faxsim/administration" (a fax server that runs as a member of the
// exchange group, not as the program folder's owner, is given a keep
// folder of its own with --keep). It takes a fax job as a fax server does:
// the job and its storage are removed once its results are in. Each action prints one line. --once runs one
// pass and exits; otherwise a pass runs every --interval ms (1000) until
// SIGINT or SIGTERM. Exit code 0, 1 when a folder cannot be used (the
// program folder must exist: faxsim makes only its "out" and "in"), 2 for a
// bad command line, said on standard error.
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/unicode/utf8.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <boost/regex.hpp>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr DWORD kSmsJobFlag = 0x80000;
constexpr DWORD kFaxReportFlags = 0x100;   // the result of a fax: "FAX" mail
constexpr DWORD kReportSent = 1;
constexpr DWORD kReportFailed = 2;

volatile std::sig_atomic_t g_stop = 0;

struct Options {
    fs::path outgoing, in, keep, noRecipients;
    std::vector<boost::regex> failRules;
    int intervalMs = 1000;
    bool once = false;
    bool returnDocuments = false;
};

void Say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Utf16File - a text file as result jobs carry their bodies.
bool Utf16File(const fs::path &path, const std::u16string &text)
{
    std::string bytes = "\xff\xfe";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

bool Fails(const Options &o, const std::string &number)
{
    for (const boost::regex &rule : o.failRules)
        if (boost::regex_match(number, rule))
            return true;
    return false;
}

// WriteResult - one result job for one recipient of a fax job.
bool WriteResult(const Options &o, CFaxFrmtMessage &fax, const personalinfo_s &recipient)
{
    std::string number = recipient.szFaxNumber;
    bool failed = Fails(o, number);
    char name[256];
    if (!CreateFileNameA("sf_", name, sizeof name))
        return false;
    fs::path path = o.in / name;
    fs::path body = o.in / (std::string(name) + ".txt");
    std::u16string wideNumber = velt::charset::Utf8ToUtf16(number);
    std::u16string text = failed ? u"Your fax to " + wideNumber + u" could not be sent: no answer.\r\n"
                                 : u"Your fax to " + wideNumber + u" was sent.\r\n";
    text += u"Subject: " + std::u16string(fax.GetSubject()) + u"\r\n";
    CFaxFrmtMessage result;
    bool ok = Utf16File(body, text) && result.Create(path.c_str());
    if (ok) {
        std::u16string subject = (failed ? u"Fax failed: " : u"Fax sent: ") + std::u16string(fax.GetSubject());
        result.SetSubject(subject.c_str());
        result.SetSender(recipient.szText1[0] ? recipient.szText1 : u"Fax");
        result.SetReportType(failed ? kReportFailed : kReportSent);
        result.SetReportFlags(kFaxReportFlags);
        personalinfo_s senderInfo{};
        std::snprintf(senderInfo.szFaxNumber, sizeof senderInfo.szFaxNumber, "%s", number.c_str());
        result.SetSenderInfo(&senderInfo);
        personalinfo_s to{};
        to.dwRecipType = 1;
        ok = result.RecipAdd(fax.GetSender(), &to) && result.SetBodyFile(body.c_str());
        for (int i = 0; ok && !failed && o.returnDocuments && fax.GetAttachmentPath(i); ++i)
            ok = result.AddAttachment(fax.GetAttachmentPath(i)) >= 0;
        ok = result.Close() == S_OK && ok;
        std::string committed = path.string().substr(0, path.string().size() - 3) + "sfm";
        ok = ok && MoveFaxFrmtFile(path.c_str(), committed.c_str());
        if (!ok)
            DiscardFaxFrmtFile(path.c_str());
        else
            Say(std::string(failed ? "failed " : "sent ") + number + " -> " + committed);
    }
    fs::remove(body);
    return ok;
}

// SmsFolderReady - whether out/sms is there to move SMS jobs into. The SMS
// thread of the MTA makes it: a fax server that is a member of the
// exchange group never makes it (it would be the member's, no folder of
// the MTA's); one that owns the outgoing folder (all of it one account's,
// as in a test) makes it when it is missing.
bool SmsFolderReady(const Options &o)
{
    const fs::path folder = o.outgoing / "sms";
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (::stat(o.outgoing.c_str(), &st) != 0 || st.st_uid != ::geteuid())
        return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

void TakeJob(const Options &o, const fs::path &path)
{
    CFaxFrmtMessage job;
    if (!job.Open(path.c_str())) {
        fs::path bad = path.string() + ".bad";
        std::error_code ec;
        fs::rename(path, bad, ec);
        Say("bad " + path.string());
        return;
    }
    if (job.GetFlags() & kSmsJobFlag) {
        job.Close();
        fs::path target = o.outgoing / "sms" / path.filename();
        if (!SmsFolderReady(o))
            return;   // the SMS thread makes it: the job waits for a later pass
        if (MoveFaxFrmtFile(path.c_str(), target.c_str()))
            Say("sms " + path.string() + " -> " + target.string());
        else
            Say("kept " + path.string() + " (it cannot be moved to out/sms)");
        return;
    }
    bool all = true, any = false;
    personalinfo_s info{};
    char16_t text[512];
    for (bool more = job.RecipFindInit(); more && (more = job.RecipFindNext(text, 512, &info));) {
        any = true;
        all = WriteResult(o, job, info) && all;
    }
    if (!any) {
        job.Close();
        std::error_code ec;
        fs::create_directories(o.noRecipients, ec);
        fs::path kept = o.noRecipients / path.filename();
        if (MoveFaxFrmtFile(path.c_str(), kept.c_str()))
            Say("no recipients " + path.string() + " -> " + kept.string());
        else
            Say("kept " + path.string() + " (no recipients)");
        return;
    }
    if (!all) {
        job.Close();
        Say("kept " + path.string() + " (a result could not be written)");
        return;
    }
    job.DeleteOnClose();
    job.Close();
}

// TakeAdministration - move "*.bdy" (the second line names the attachment copy).
void TakeAdministration(const Options &o)
{
    fs::path folder = o.outgoing / "administration";
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".bdy")
            continue;
        std::ifstream in(entry.path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(0, line.find('\r')));
        fs::create_directories(o.keep, ec);
        for (const std::string &line : lines) {
            fs::path attachment = folder / line;
            if (line.rfind("att", 0) == 0 && line.find('/') == std::string::npos && fs::is_regular_file(attachment))
                fs::rename(attachment, o.keep / line, ec);
        }
        fs::rename(entry.path(), o.keep / entry.path().filename(), ec);
        Say("administration " + entry.path().filename().string());
    }
}

void Pass(const Options &o)
{
    std::vector<fs::path> jobs;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(o.outgoing, ec))
        if (entry.is_regular_file(ec) && entry.path().extension() == ".sfm")
            jobs.push_back(entry.path());
    for (const fs::path &job : jobs)
        TakeJob(o, job);
    TakeAdministration(o);
}

void Usage(FILE *to)
{
    std::fputs("usage: faxsim [--program DIR] [--outgoing DIR] [--in DIR] [--fail REGEX]... [--keep DIR]\n"
               "              [--interval MS] [--once] [--return-documents]\n"
               "Plays the fax server: fax jobs of the outgoing folder become sent or failed result\n"
               "jobs in the in folder (failed when the number matches a --fail expression), SMS jobs\n"
               "move to out/sms, administration messages are kept in the keep folder (default\n"
               "DIR/faxsim/administration), fax jobs without recipients in \"norecipients\" beside it.\n"
               "With --return-documents a sent result carries a copy of the fax job's attachments.\n"
               "DIR is --program, else VELT_PROGRAM_DIR, else the current folder; it must exist.\n"
               "Exit status: 0 done, 1 a folder cannot be used, 2 bad command line.\n",
               to);
}

void Stop(int) { g_stop = 1; }

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    const char *env = std::getenv("VELT_PROGRAM_DIR");
    fs::path program = env && *env ? fs::path(env) : fs::current_path();
    std::string outgoing, in, keep;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "faxsim: %s needs a value\n", a.c_str());
                Usage(stderr);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else if (a == "--program") {
            program = value();
        } else if (a == "--outgoing") {
            outgoing = value();
        } else if (a == "--in") {
            in = value();
        } else if (a == "--keep") {
            keep = value();
        } else if (a == "--fail") {
            try {
                o.failRules.emplace_back(value());
            } catch (const boost::regex_error &) {
                std::fprintf(stderr, "faxsim: not a regular expression: %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--interval") {
            const std::string ms = value();
            char *end = nullptr;
            const long n = std::strtol(ms.c_str(), &end, 10);
            if (ms.empty() || *end || n < 1 || n > 3600000) {
                std::fprintf(stderr, "faxsim: --interval takes milliseconds from 1 to 3600000, not '%s'\n",
                             ms.c_str());
                return 2;
            }
            o.intervalMs = int(n);
        } else if (a == "--once") {
            o.once = true;
        } else if (a == "--return-documents") {
            o.returnDocuments = true;
        } else {
            std::fprintf(stderr, "faxsim: unknown option '%s'\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }
    // A mistyped program folder would otherwise get folders of its own and
    // a fax server that never sees a job.
    std::error_code ec;
    if ((outgoing.empty() || in.empty()) && !fs::is_directory(program, ec)) {
        std::fprintf(stderr, "faxsim: no program folder %s\n", program.c_str());
        return 1;
    }
    o.outgoing = outgoing.empty() ? program / "out" : fs::path(outgoing);
    o.in = in.empty() ? program / "in" : fs::path(in);
    o.keep = keep.empty() ? program / "faxsim" / "administration" : fs::path(keep);
    o.noRecipients = o.keep.parent_path() / "norecipients";
    fs::create_directories(o.outgoing, ec);
    fs::create_directories(o.in, ec);
    if (!fs::is_directory(o.outgoing) || !fs::is_directory(o.in)) {
        std::fprintf(stderr, "faxsim: cannot use the folders %s and %s\n", o.outgoing.c_str(), o.in.c_str());
        return 1;
    }
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    Say("faxsim: " + o.outgoing.string() + " -> " + o.in.string());
    do {
        Pass(o);
        if (o.once)
            break;
        for (int waited = 0; waited < o.intervalMs && !g_stop; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, o.intervalMs - waited)));
    } while (!g_stop);
    return 0;
}
