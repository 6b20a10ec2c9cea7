// app_components.cpp - the default objects of the gateways: idle threads
// and objects that do nothing, until the gateways provide theirs.
#include "service/app_components.h"
#include "service/null_reports.h"

#include "helpers/thin_thread.h"
#include "service/resources.h"
#include "service/service_log.h"

namespace {

// CIdleThread - a worker that only waits: its passes do nothing. Its start
// and end are logged so that a run shows which workers were stand-ins.
class CIdleThread : public CThinThread {
public:
    explicit CIdleThread(const char *name) : name_(name) {}
    ~CIdleThread() override { Close(); }
    BOOL StartWork() override
    {
        ServiceLogInfo("%s: idle worker started.", name_);
        return TRUE;
    }
    void DoWork() override {}
    void EndWork() override { ServiceLogInfo("%s: idle worker stopped.", name_); }

private:
    const char *name_;
};

// CDefaultUtilities - loads the service's resource library and does nothing
// else: no logs, no moves, and no text is taken for a number or an address.
class CDefaultUtilities : public IUtilities {
public:
    BOOL HasNonAsciiChars(const char16_t *, BOOL) override { return FALSE; }
    BOOL IsUserMode() override { return FALSE; }
    BOOL LoadResources() override { return LoadServiceResources(); }
    void WriteSmtpLog(int, const char16_t *, const char16_t *, const char16_t *, const char16_t *) override {}
    BOOL IsPhoneNumber(const char16_t *) override { return FALSE; }
    std::u16string &ExtractEmailAddress(std::u16string &out, const char16_t *text) override
    {
        out = text ? text : u"";
        return out;
    }
    BOOL MoveToIgnored(const char *) override { return FALSE; }
    void FindEmailAddresses(const char *, std::vector<std::string> &) override {}
    HRESULT ConvertFile(UINT, const char *, const char *) override { return E_NOTIMPL; }
    BOOL RenameToBad(const char *) override { return FALSE; }
    void CopyToSourceArchive(const char *) override {}
    BOOL AppendTextFile(const char *, const char *) override { return FALSE; }
    void InitLoggers() override {}
};

class CNullSmsPublisher : public ISmsPublisherHolder {
public:
    void Create() override {}
    void SetValue(const char *, const char *) override {}
    void PublishCounters(const char *, DWORD, DWORD) override {}
};

class CNullSmsDetails : public ISmsDetailsStore {
public:
    void Load() override {}
    void GetDetails(std::string &lastNumber, DWORD &localCount, DWORD &internationalCount) override
    {
        lastNumber.clear();
        localCount = 0;
        internationalCount = 0;
    }
    void SetLastSmsNumber(const char *) override {}
};

}  // namespace

AppComponentFactory DefaultAppComponents()
{
    AppComponentFactory f;
    f.makeReports = [](IStatusInterface *) { return std::make_unique<CNullReports>(); };
    f.makeUtilities = [] { return std::make_unique<CDefaultUtilities>(); };
    f.makeDownloadThread = [](const AppThreadContext &) { return std::make_unique<CIdleThread>("DloadThread"); };
    f.makeUploadThread = [](const AppThreadContext &) { return std::make_unique<CIdleThread>("UploadThread"); };
    f.makeSmsThread = [](const AppThreadContext &) { return std::make_unique<CIdleThread>("SmsThread"); };
    f.makeSmsPublisher = [](ISmsDetailsStore *) { return std::make_unique<CNullSmsPublisher>(); };
    f.makeSmsDetails = [] { return std::make_unique<CNullSmsDetails>(); };
    f.makePubContacts = [](const PublicContactsSettingsBlock &) { return std::shared_ptr<IPubContacts>(); };
    return f;
}

AppComponentFactory &AppComponents()
{
    static AppComponentFactory factory = DefaultAppComponents();
    return factory;
}
