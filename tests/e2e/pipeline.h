// pipeline.h - the whole gateway as an administrator runs it, with real
// processes on loopback, for the end-to-end tests and benchmark:
//
//   mail client --SMTP--> private Postfix --pipe: sinkdrop-deliver--> SinkDrop
//   dovecot POP3 mailbox ------------------------------------------> SinkDrop
//   SinkDrop --zqmta download thread--> out/*.sfm (fax and SMS jobs)
//   out --faxsim--> in/*.sfm (sent or failed results), out/sms (SMS jobs)
//   out/sms --zqmta SMS thread--> GSM simulator outbox, report job in in/
//   in --zqmta upload thread--> aiosmtpd sink (the senders' mail server)
//
// Pipeline owns every process and the private folders; the test or the
// benchmark feeds mail and waits on what the processes publish (the sink's
// stored mails, folder contents).
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/classtable.h"
#include "platform/com/variant.h"
#include "platform/serverdb/table_rows.h"
#include "platform/serverdb/veltdb.h"
#include "service/config/mta_config.h"
#include "service/tests/app_fixture.h"
#include "sms/tests/gsm_test_support.h"
#include "tests/mailclient/private_postfix.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace e2e {

namespace fs = std::filesystem;

// Sink - the aiosmtpd server that plays the senders' mail server. Restart
// brings it back on the same port with a fresh folder (its message numbers
// start again), so Folders lists every folder it stored into. While it is
// away the port stays held (closed: connections are refused), so no other
// process can take it before the server comes back.
class Sink {
public:
    explicit Sink(const fs::path &root) : root_(root)
    {
        fs::create_directories(root_);
        Start(0);
    }
    int port() const { return port_; }
    void Stop()
    {
        if (!hold_)
            hold_ = std::make_unique<mailtest::ClosedPort>(port_);
        process_.reset();
    }
    void Restart()
    {
        Stop();
        Start(port_);
        hold_.reset();
    }
    std::vector<fs::path> Folders() const
    {
        std::vector<fs::path> list;
        for (int g = 1; g <= generation_; ++g)
            list.push_back(root_ / ("out" + std::to_string(g)));
        return list;
    }
    // Count - mails stored so far (complete: the server renames them in).
    size_t Count() const
    {
        size_t n = 0;
        std::error_code ec;
        for (const fs::path &folder : Folders())
            for (const auto &e : fs::directory_iterator(folder, ec))
                n += e.path().extension() == ".eml";
        return n;
    }

private:
    void Start(int port)
    {
        ++generation_;
        const fs::path out = root_ / ("out" + std::to_string(generation_));
        const fs::path portFile = root_ / ("port" + std::to_string(generation_));
        fs::create_directories(out);
        process_ = std::make_unique<mailtest::Process>(
            std::vector<std::string>{"/usr/bin/python3", (mailtest::SourceDir() / "tests/servers/smtp_server.py").string(),
                                     "--port", std::to_string(port), "--reuse-port", "--port-file",
                                     portFile.string(), "--out", out.string()},
            root_ / "smtp.log");
        port_ = mailtest::WaitForPortFile(portFile, *process_);
    }

    fs::path root_;
    int port_ = 0;
    int generation_ = 0;
    std::unique_ptr<mailtest::Process> process_;
    std::unique_ptr<mailtest::ClosedPort> hold_;  // while the server is away
};

struct PipelineOptions {
    bool pop3 = false;  // a dovecot mailbox the download thread polls
    bool sms = false;   // the GSM simulator as the SMS library
    // Postfix delivers into this folder (under the test's root) instead of
    // SinkDrop, so a benchmark can time the stages one by one.
    std::string postfixDrop;

    // All - POP3 and SMS besides the mail server; Staged - Postfix into "staged".
    static PipelineOptions All()
    {
        PipelineOptions o;
        o.pop3 = o.sms = true;
        return o;
    }
    static PipelineOptions Staged()
    {
        PipelineOptions o;
        o.postfixDrop = "staged";
        return o;
    }
};

class Pipeline {
public:
    explicit Pipeline(PipelineOptions options = {}) : options_(options)
    {
        if (options.pop3)
            dovecot_ = std::make_unique<mailtest::Dovecot>();
        // The program folder's environment comes last: every server's own
        // temporary folder points the variables elsewhere on its way.
        env_ = std::make_unique<velt::testing::AppEnv>();
        sink_ = std::make_unique<Sink>(env_->root() / "sink");
        drop_ = env_->program() / "SinkDrop";
        fs::create_directories(drop_);
        mailtest::PrivatePostfix::OpenForNobody(env_->root());
        mailtest::PrivatePostfix::OpenForNobody(env_->program());
        fs::permissions(drop_, fs::perms::all);
        fs::path postfixDrop = drop_;
        if (!options.postfixDrop.empty()) {
            postfixDrop = env_->root() / options.postfixDrop;
            fs::create_directories(postfixDrop);
            fs::permissions(postfixDrop, fs::perms::all);
        }
        postfix_ = std::make_unique<mailtest::PrivatePostfix>(env_->root() / "postfix", postfixDrop);
        fs::copy(fs::path(VELT_BUILD_DIR) / "templates", env_->program() / "templates");
        if (options.sms)
            InstallSimulator();
        Configure();
    }
    ~Pipeline()
    {
        StopFaxsim();
        zqmta_.reset();
    }

    const velt::testing::AppEnv &env() const { return *env_; }
    fs::path program() const { return env_->program(); }
    fs::path drop() const { return drop_; }
    fs::path simOutbox() const { return env_->root() / "sim-outbox"; }
    Sink &sink() { return *sink_; }
    mailtest::PrivatePostfix &postfix() { return *postfix_; }
    mailtest::Dovecot *dovecot() { return dovecot_.get(); }

    // StartZqmta - zqmta in a desktop run; returns once its workers run:
    // the status file, written afresh, shows it idle and the service log
    // has this run's start line.
    void StartZqmta()
    {
        std::error_code ec;
        fs::remove(env_->file("mtastat.txt"), ec);
        // A log cut to its limit starts anew with another first line; the
        // lines of this run are then in it and the one cut before it.
        auto firstLine = [](const std::string &log) { return log.substr(0, log.find('\n', log.find('\n') + 1)); };
        const std::string before = env_->serviceLog();
        zqmta_ = std::make_unique<velt::testing::Zqmta>();
        ASSERT_TRUE(velt::testing::WaitFor([&] {
            const std::string log = env_->serviceLog();
            const std::string fresh = firstLine(log) == firstLine(before) && log.size() >= before.size()
                                          ? log.substr(before.size())
                                          : env_->read(program() / "logs" / "zqmta.1.csv") + log;
            return env_->read(env_->file("mtastat.txt")).find("1002|MTA service|Idle") != std::string::npos &&
                   fresh.find("DloadThread: started.") != std::string::npos;
        })) << "zqmta did not start its workers:\n" << env_->serviceLog();
    }
    velt::testing::Zqmta *zqmta() { return zqmta_.get(); }
    void KillZqmta()
    {
        zqmta_->Signal(SIGKILL);
        zqmta_->Wait();
        zqmta_.reset();
    }
    // StopZqmta - the ordinary stop (SIGTERM); its exit status.
    int StopZqmta()
    {
        zqmta_->Signal(SIGTERM);
        int status = zqmta_->Wait();
        zqmta_.reset();
        return status;
    }

    // StartFaxsim - the fax server: numbers ending in 99 fail; a sent fax's
    // result carries the sent documents back.
    void StartFaxsim(int intervalMs = 100)
    {
        faxsim_ = std::make_unique<mailtest::Process>(
            std::vector<std::string>{std::string(VELT_BUILD_DIR) + "/tools/faxsim", "--program", program().string(),
                                     "--fail", ".*99", "--interval", std::to_string(intervalMs),
                                     "--return-documents"},
            env_->root() / "faxsim.log");
    }
    void StopFaxsim() { faxsim_.reset(); }
    // RunFaxsimOnce - one pass of the fax server over the out folder, its
    // results into `in` (the in folder when empty); its exit status.
    int RunFaxsimOnce(const fs::path &in = {})
    {
        std::vector<std::string> argv = {std::string(VELT_BUILD_DIR) + "/tools/faxsim", "--program",
                                         program().string(), "--fail", ".*99", "--once", "--return-documents"};
        if (!in.empty())
            argv.insert(argv.end(), {"--in", in.string()});
        mailtest::Process once(argv, env_->root() / "faxsim.log");
        return once.Wait(std::chrono::minutes(10));
    }

    // Wake - ask zqmta for a download and an upload pass now (the main
    // thread takes the markers away when it wakes the workers).
    void Wake()
    {
        for (const char *marker : {"qlxmta.outproc", "qlxmta.inproc"})
            if (!env_->exists(marker))
                env_->touch(marker);
    }

    std::string Logs() const
    {
        std::string all;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(program() / "logs", ec))
            all += "==== " + e.path().filename().string() + "\n" + env_->read(e.path());
        return all + "==== faxsim\n" + env_->read(env_->root() / "faxsim.log");
    }

private:
    void Configure()
    {
        velt::serverdb::RegisterServer();
        CMtaConfig config;
        ASSERT_EQ(config.Init(), S_OK);
        ASSERT_TRUE(config.Load(nullptr));
        config.SetSmtpServer("127.0.0.1");
        config.m_smtpPort = sink_->port();
        if (dovecot_) {
            config.m_pop3Enable = 1;
            config.SetPop3Server("127.0.0.1");
            config.m_pop3Port = dovecot_->pop3Port();
            config.SetPop3Mailbox(mailtest::Dovecot::kUser);
            config.SetPop3Password(mailtest::Dovecot::kPassword);
            config.m_deleteFromServer = 1;
        }
        // Undeliverable results are tried again every minute, the shortest
        // the settings allow.
        config.m_processUndeliverableTime = 1;
        ASSERT_TRUE(config.Save(nullptr));
        config.Uninit();
        // Every sent SMS is reported to its sender (server flag 0x2000000),
        // a bit the settings object keeps as it is stored.
        ComPtr<IUnknown> server;
        ASSERT_EQ(CoCreateInstance(CLSID_VeltDb, nullptr, CLSCTX_ALL, IUnknown::iid, server.ReceiveVoid()), S_OK);
        ASSERT_EQ(OleRun(server.Get()), S_OK);
        ComPtr<IVeltDbSettings> settings;
        ComPtr<IVeltDb> db;
        ASSERT_EQ(server.As(&settings), S_OK);
        ASSERT_EQ(settings.As(&db), S_OK);
        ASSERT_EQ(db->Open(0, ComBstr(u"").Get()), S_OK);
        ComVariant flags;
        ASSERT_EQ(settings->GetValue(ComBstr(u"IZQ_Flags").Get(), &flags), S_OK);
        ASSERT_EQ(settings->SetValue(ComBstr(u"IZQ_Flags").Get(), ComVariant(LONG(flags.lVal | 0x2000000))), S_OK);
        ASSERT_EQ(settings->Save(), S_OK);
    }

    void InstallSimulator()
    {
        const fs::path inbox = env_->root() / "sim-inbox";
        fs::create_directories(inbox);
        fs::create_directories(simOutbox());
        fs::copy_file(smstest::SimulatorPath(), program() / GSM_SERVICES_LIBRARY_NAME);
        smstest::WriteSimConfig(program(), "<zqsmscomms enabled=\"1\"><service name=\"Simulated GSM\"/>"
                                           "<folders inbox=\"" + inbox.string() + "\" outbox=\"" +
                                               simOutbox().string() + "\"/></zqsmscomms>");
        fs::create_directories(program() / "out/sms");
    }

    PipelineOptions options_;
    std::unique_ptr<mailtest::Dovecot> dovecot_;
    std::unique_ptr<velt::testing::AppEnv> env_;
    std::unique_ptr<Sink> sink_;
    fs::path drop_;
    std::unique_ptr<mailtest::PrivatePostfix> postfix_;
    std::unique_ptr<velt::testing::Zqmta> zqmta_;
    std::unique_ptr<mailtest::Process> faxsim_;
};

}  // namespace e2e
