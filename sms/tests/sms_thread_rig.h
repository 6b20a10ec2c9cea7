// sms_thread_rig.h - an SMS thread wired to the simulator library, a real
// server database in a temporary program folder, real user management and
// a report generator that records what it was asked to make.
//
// The tests drive StartWork, DoWork and EndWork from the test thread; the
// receive thread and the simulator's delivery thread are real. Waiting is
// on what the code publishes: reports recorded, files made.
#pragma once

#include "gateway/tests/recording_status.h"
#include "gateway/xml_archive_log.h"
#include "platform/com/bstr.h"
#include "platform/com/classtable.h"
#include "platform/com/variant.h"
#include "platform/core/lasterror.h"
#include "platform/files/shared_folders.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/serverdb/table_rows.h"
#include "platform/testing/temp_env.h"
#include "platform/unicode/utf8.h"
#include "service/app_components.h"
#include "service/config/mta_config.h"
#include "service/reports_interface.h"
#include "service/resources.h"
#include "sms/gsm_services_thread.h"
#include "sms/tests/gsm_test_support.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

namespace smstest {

// SmsReport - one report the thread asked for.
struct SmsReport {
    enum Kind { kSingle, kSummary } kind = kSingle;
    int type = 0;               // single: 1 failed, 2 sent, 3 received
    std::u16string recipient;
    std::u16string subject;
    std::string number;
    int failureCode = 0;
    int total = 0, failed = 0;  // summary (failed counts the unknown ones)
    int unknown = 0;            // summary: results not known
    std::string detailsFile;    // summary
    std::string details;        // summary: the details file's bytes at the time
};

class RecordingReports : public IReports {
public:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<SmsReport> reports;
    std::vector<std::string> continued;  // numbers appended to details files
    // afterContinue - when set, called with the details file after each
    // append (on the thread handling the result, under the job's lock).
    std::function<void(const std::string &)> afterContinue;

    // WaitFor - until at least `count` reports were made.
    std::vector<SmsReport> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return reports.size() >= count; });
        return reports;
    }
    std::vector<SmsReport> Snapshot()
    {
        std::lock_guard<std::mutex> g(lock);
        return reports;
    }

    int CreateReport(int, const char16_t *, const char16_t *, const char16_t *, NotificationData *, const char *,
                     int) override
    {
        return 1;
    }
    // refuse - when set, single reports are not made (a full in folder).
    std::atomic<bool> refuse{false};
    int CreateSmsReport(int type, const char16_t *recipient, const char16_t *subject, const char16_t *,
                        const char16_t *, const char16_t *, const char16_t *, const char *number,
                        int failureCode) override
    {
        if (refuse.load()) {
            SetLastError(ERROR_DISK_FULL);
            return 0;
        }
        SmsReport r;
        r.kind = SmsReport::kSingle;
        r.type = type;
        r.recipient = recipient ? recipient : u"";
        r.subject = subject ? subject : u"";
        r.number = number ? number : "";
        r.failureCode = failureCode;
        Add(std::move(r));
        return 1;
    }
    int ContinueSmsSummaryReport(const char *file, const char16_t *, const char16_t *, const char *number, BOOL,
                                 int) override
    {
        std::ofstream(file, std::ios::app) << number << "\n";
        if (afterContinue)
            afterContinue(file);
        std::lock_guard<std::mutex> g(lock);
        continued.push_back(number ? number : "");
        return 1;
    }
    int CreateSmsSummaryReport(const char16_t *recipient, const char16_t *name, const char16_t *text1,
                               const char16_t *text2, int total, int failed, const char *file) override
    {
        return CreateSmsSummary(recipient, name, text1, text2, total, failed, 0, file);
    }
    // The summary is recorded with `failed` counting the unknown ones too.
    int CreateSmsSummary(const char16_t *recipient, const char16_t *, const char16_t *, const char16_t *, int total,
                         int failed, int unknown, const char *file) override
    {
        SmsReport r;
        r.kind = SmsReport::kSummary;
        r.recipient = recipient ? recipient : u"";
        r.total = total;
        r.failed = failed + unknown;
        r.unknown = unknown;
        r.detailsFile = file ? file : "";
        std::ifstream in(r.detailsFile);
        r.details.assign(std::istreambuf_iterator<char>(in), {});
        Add(std::move(r));
        return 1;
    }
    int CreateGenericReport(int, const char16_t *, const char16_t *, const char16_t *, const char16_t *,
                            const char16_t *) override
    {
        return 1;
    }
    int createadminmessage(const char *, const char *, DWORD, const char *) override { return 1; }
    void SetInDir(const char *) override {}
    int LoadReportSettings(NotificationData *) override { return 1; }

private:
    void Add(SmsReport r)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            reports.push_back(std::move(r));
        }
        changed.notify_all();
    }
};

// RowStatus - the status interface, keeping the SMS rows the tests read.
struct RowStatus : RecordingStatus {
    std::mutex rows;
    std::condition_variable changed;
    std::string lastNumber;
    std::string linesSummary;
    UINT serviceState = 0;
    void SetLastSmsNumberText(const char *text) override
    {
        std::lock_guard<std::mutex> g(rows);
        lastNumber = text;
    }
    void SetSmsServiceState(UINT msg) override
    {
        {
            std::lock_guard<std::mutex> g(rows);
            serviceState = msg;
        }
        changed.notify_all();
    }
    void SetSmsLinesSummaryText(const char *text) override
    {
        {
            std::lock_guard<std::mutex> g(rows);
            linesSummary = text;
        }
        changed.notify_all();
    }
    // HoldResults / LetResultsGo - while held, the receive thread waits
    // before it handles a result it took, and the results after it queue
    // up; WaitResultsHandled - until the receive thread turns idle after
    // the results were let go (wait for the last result's CSV line first).
    static constexpr UINT kReceiving = 2051, kIdle = 2050;
    bool holdResults = false;
    UINT receiveState = 0;
    void HoldResults()
    {
        std::lock_guard<std::mutex> g(rows);
        holdResults = true;
    }
    void LetResultsGo()
    {
        {
            std::lock_guard<std::mutex> g(rows);
            holdResults = false;
            receiveState = 0;
        }
        changed.notify_all();
    }
    void WaitResultsHandled()
    {
        std::unique_lock<std::mutex> g(rows);
        changed.wait(g, [&] { return receiveState == kIdle; });
    }
    void SetSmsReceiveStatus(UINT msg) override
    {
        RecordingStatus::SetSmsReceiveStatus(msg);
        std::unique_lock<std::mutex> g(rows);
        receiveState = msg;
        changed.notify_all();
        changed.wait(g, [&] { return !holdResults || msg != kReceiving; });
    }
    // WaitState - until the service row shows `msg`.
    void WaitState(UINT msg)
    {
        std::unique_lock<std::mutex> g(rows);
        changed.wait(g, [&] { return serviceState == msg; });
    }
    std::string Summary()
    {
        std::lock_guard<std::mutex> g(rows);
        return linesSummary;
    }
    // WaitSummary - until the lines' summary row reads `text` (the service
    // row turns ready before every line has reported).
    void WaitSummary(const std::string &text)
    {
        std::unique_lock<std::mutex> g(rows);
        changed.wait(g, [&] { return linesSummary == text; });
    }
    void Keep(const char *line) override
    {
        std::lock_guard<std::mutex> g(rows);
        RecordingStatus::Keep(line);
    }
    UINT State()
    {
        std::lock_guard<std::mutex> g(rows);
        return serviceState;
    }
};

// CountingLibrary - the real loader, counting Init and Unint calls.
struct CountingLibrary : GSMServicesLibInterface::libinterface {
    std::atomic<int> inits{0}, unints{0}, updates{0};
    // refuseWith - when nonzero, SendSMS returns it without reaching the
    // library and leaves the record's failure code at 0 (a faulty library).
    std::atomic<uint32_t> refuseWith{0};
    // dieAtSend - when nonzero, the process ends at that SendSMS call
    // (counted from 1), before the library has its number: a kill between
    // two numbers of a job.
    std::atomic<int> dieAtSend{0};
    std::atomic<int> sends{0};
    uint32_t SendSMS(SmsSendRecord *record) override
    {
        if (++sends == dieAtSend.load())
            _exit(9);
        if (const uint32_t refused = refuseWith.load()) {
            record->result = 0;
            return refused;
        }
        return libinterface::SendSMS(record);
    }
    uint32_t InitGSMSrvInterface(void *context, GsmCallback callback, GsmConfig **config) override
    {
        ++inits;
        return libinterface::InitGSMSrvInterface(context, callback, config);
    }
    void Unint() override
    {
        ++unints;
        libinterface::Unint();
    }
    uint32_t Update(uint32_t *value, void *context, GsmCallback callback, GsmConfig **config) override
    {
        ++updates;
        const uint32_t result = libinterface::Update(value, context, callback, config);
        if (!replaceOnUpdate || !*config)
            return result;
        // A library that hands out a new record at each Update and frees the
        // one before, while one of its lines reports on another thread.
        std::unique_ptr<GsmConfig> old = std::move(current);
        current = std::make_unique<GsmConfig>(**config);
        *config = current.get();
        if (old) {
            std::memset(static_cast<void *>(old.get()), 0xdd, sizeof *old);
            std::thread([&] { callback(0, 2, GSM_EVENT_INIT_COMPLETE, context, nullptr, 0); }).join();
        }
        return result;
    }
    // replaceOnUpdate - behave as above from the next Update on.
    std::atomic<bool> replaceOnUpdate{false};
    std::unique_ptr<GsmConfig> current;
};

// TeeLog - the thread's log file, whose narrow lines are also kept here
// (information lines too, which the file at the thread's level leaves out).
class TeeLog : public CLoggingHandler {
public:
    void LogInfoA(const char *format, ...) override
    {
        va_list args;
        va_start(args, format);
        const std::string line = Keep("I: ", format, args);
        va_end(args);
        CLoggingHandler::LogInfoA("%s", line.c_str());
    }
    void LogWarningA(const char *format, ...) override
    {
        va_list args;
        va_start(args, format);
        const std::string line = Keep("W: ", format, args);
        va_end(args);
        CLoggingHandler::LogWarningA("%s", line.c_str());
    }
    void LogErrorA(const char *format, ...) override
    {
        va_list args;
        va_start(args, format);
        const std::string line = Keep("E: ", format, args);
        va_end(args);
        CLoggingHandler::LogErrorA("%s", line.c_str());
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> g(lock_);
        return lines_;
    }

private:
    std::string Keep(const char *level, const char *format, va_list args)
    {
        char buf[4096];
        vsnprintf(buf, sizeof buf, format, args);
        std::lock_guard<std::mutex> g(lock_);
        lines_.push_back(std::string(level) + buf);
        return buf;
    }
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// ReadAll - a file's bytes; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using Columns = std::vector<std::pair<const char16_t *, const char16_t *>>;

inline void AddRow(IVeltDbTables *tables, const char16_t *table, const Columns &columns)
{
    ComPtr<IVeltDbRow> row;
    ASSERT_EQ(tables->NewRecord(ComBstr(table).Get(), row.Receive()), S_OK);
    for (const auto &[column, value] : columns) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(value);
        EXPECT_EQ(row->SetValue(ComBstr(column).Get(), v), S_OK);
        VariantClear(&v);
    }
    ASSERT_EQ(tables->AddRecord(row.Get(), 0), S_OK);
}

inline const char *kSimEnabled = R"(<zqsmscomms enabled="1"><service name="Simulated GSM" autoroute="1" routelifetime="60"/></zqsmscomms>)";

// Job - an SMS job to place in out/sms.
struct Job {
    std::u16string sender = u"ann";
    std::u16string subject = u"hello";
    std::string body = "Meet at noon";
    std::vector<std::pair<DWORD, std::string>> recipients;  // type, number
    DWORD flags = 0;
    DWORD submissionType = 1;
    std::u16string line;    // the job's line ("" none)
    std::u16string custom;  // the job's custom string
};

class SmsThreadRig {
public:
    velt::testing::TempEnv env;
    // The process's archive log, opened in this rig's folder and closed before
    // the folder goes (else the first log opened would keep its path and
    // make it again after that rig's folder was removed).
    CXmlArchiverLog archiveLog;
    CMtaConfig config;
    RowStatus status;
    RecordingReports reports;
    ComPtr<IVeltDbTables> tables;
    ComPtr<IZQUserManagement> users;
    CountingLibrary *library = nullptr;
    TeeLog *log = nullptr;  // the thread's log
    ISmsDetailsStore *details = nullptr;  // given to the thread when set
    ISmsPublisherHolder *publisher = nullptr;
    IReports *reportsInstead = nullptr;   // given to the thread instead of `reports` when set
    std::unique_ptr<CGSMServicesThread> thread;

    SmsThreadRig()
    {
        velt::serverdb::RegisterServer();
        EXPECT_EQ(config.Init(), S_OK);
        EXPECT_TRUE(config.Load(nullptr));
        EXPECT_EQ(OpenServerTables(&tables), S_OK);
        RegisterUserManagement();
        EXPECT_EQ(CoCreateInstance(CLSID_ZQUserManagement, nullptr, CLSCTX_ALL, IZQUserManagement::iid,
                                   users.ReceiveVoid()),
                  S_OK);
        LoadServiceResourcesFrom((std::string(VELT_BUILD_DIR) + "/zqmtares.dll").c_str());
        std::filesystem::create_directories(env.program() / "out/sms");
        std::filesystem::create_directories(env.program() / "in");
        // out and in are shared with other accounts, as the service
        // registers them at start.
        EXPECT_TRUE(velt::platform::RegisterSharedFolder((env.program() / "out").string()));
        EXPECT_TRUE(velt::platform::RegisterSharedFolder((env.program() / "in").string()));
    }
    ~SmsThreadRig()
    {
        if (thread)
            thread->EndWork();
        thread.reset();
        config.Uninit();
        velt::platform::ForgetSharedFolders();
    }

    // Make - the thread, with `xml` as the simulator's configuration.
    void Make(const std::string &xml, bool withDatabase = true, bool withUsers = true)
    {
        WriteSimConfig(env.program(), xml);
        SmsThreadParts parts;
        parts.config = &config;
        parts.reports = reportsInstead ? reportsInstead : &reports;
        parts.status = &status;
        auto captured = std::make_unique<TeeLog>();
        log = captured.get();
        parts.logger = std::move(captured);
        auto lib = std::make_unique<CountingLibrary>();
        library = lib.get();
        parts.library = std::move(lib);
        parts.users = withUsers ? users.Get() : nullptr;
        parts.details = details;
        parts.publisher = publisher;
        parts.tables = withDatabase ? tables.Get() : nullptr;
        const std::string path = SimulatorPath();
        parts.libraryPath = velt::charset::Utf8ToUtf16(path);
        thread = std::make_unique<CGSMServicesThread>(std::move(parts));
    }

    // SetServerFlags - the server database's IZQ_Flags, which the thread
    // reads with the configuration at every pass.
    void SetServerFlags(LONG flags)
    {
        ComPtr<IVeltDbSettings> settings;
        ASSERT_EQ(tables.As(&settings), S_OK);
        ASSERT_EQ(settings->SetValue(ComBstr(u"IZQ_Flags").Get(), ComVariant(flags)), S_OK);
        ASSERT_EQ(settings->Save(), S_OK);
        ASSERT_TRUE(config.Load(nullptr));
        ASSERT_EQ(DWORD(config.m_flags.load()), DWORD(flags));
    }

    // Finish - every result the simulator had to give is handled: the
    // simulator goes idle, then the thread ends (its receive thread handles
    // what is queued first).
    void Finish(SimControl &sim)
    {
        ASSERT_TRUE(sim.waitIdle(120000));
        thread->EndWork();
    }

    // CsvLines - the lines of a CSV log ("smsout", "smsin") after its header.
    std::vector<std::string> CsvLines(const char *name)
    {
        std::ifstream in(env.program() / "logs" / (std::string(name) + ".csv"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        if (!lines.empty())
            lines.erase(lines.begin());
        return lines;
    }

    // ArchiveStatus - the status codes of the archive records naming `text`.
    std::vector<int> ArchiveStatus(const std::string &text)
    {
        std::vector<int> codes;
        std::error_code ec;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(env.program() / "archive", ec)) {
            if (!entry.is_regular_file())
                continue;
            const std::string xml = ReadAll(entry.path());
            if (xml.find(text) == std::string::npos)
                continue;
            const size_t at = xml.find("status_code>");
            if (at != std::string::npos)
                codes.push_back(std::atoi(xml.c_str() + at + 12));
        }
        return codes;
    }

    // Logged - whether the thread's log has a line holding `text`; Count -
    // how many.
    size_t Count(const std::string &text)
    {
        size_t n = 0;
        for (const std::string &line : log->Lines())
            n += line.find(text) != std::string::npos;
        return n;
    }
    bool Logged(const std::string &text) { return Count(text) > 0; }

    // Place - a committed job in out/sms (named `name` with ".sfm", or with
    // `extension`).
    std::string Place(const Job &job, const std::string &name, const std::string &extension = ".sfm")
    {
        const auto folder = env.program() / "out/sms";
        const std::string body = (env.root() / (name + ".txt")).string();
        std::ofstream(body, std::ios::binary) << job.body;
        CFaxFrmtMessage m;
        const std::string temp = (folder / (name + ".sf_")).string();
        EXPECT_TRUE(m.Create(temp.c_str()));
        m.SetSender(job.sender.c_str());
        m.SetSubject(job.subject.c_str());
        m.SetFlags(job.flags);
        m.SetSubmissionType(job.submissionType);
        if (!job.line.empty())
            m.SetFaxLine(job.line.c_str());
        if (!job.custom.empty())
            m.SetCustomString(job.custom.c_str());
        for (const auto &[type, number] : job.recipients) {
            personalinfo_s info{};
            info.dwRecipType = type;
            std::snprintf(info.szFaxNumber, sizeof info.szFaxNumber, "%s", number.c_str());
            EXPECT_TRUE(m.RecipAdd(nullptr, &info));
        }
        EXPECT_TRUE(m.SetBodyFile(body.c_str()));
        EXPECT_EQ(m.Close(), S_OK);
        const std::string committed = (folder / (name + extension)).string();
        std::filesystem::rename(temp, committed);
        return committed;
    }
};

}  // namespace smstest
