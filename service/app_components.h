// app_components.h - the objects of the gateways that the application owns.
//
// The application object holds, besides its own pieces, objects of the mail
// gateway (report generator, gateway utilities, download and upload threads)
// and of the SMS gateway (SMS thread, SMS publisher holder, SMS sent-details
// store). The service core calls them only through the small interfaces
// below; the gateways implement them, and add their own operations, in their
// own folders. Until they do, the defaults of AppComponents() are idle
// threads and objects that do nothing.
#pragma once

#include "platform/core/wintypes.h"
#include "service/db/public_contacts_settings.h"
#include "service/reports_interface.h"
#include "service/utilities_interface.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMtaConfig;
class CThinThread;
class IStatusInterface;

// ISmsPublisherHolder - the SMS status publisher (monitoring values).
class ISmsPublisherHolder {
public:
    virtual ~ISmsPublisherHolder() = default;
    virtual void Create() = 0;
    virtual void SetValue(const char *name, const char *value) = 0;
    virtual void PublishCounters(const char *lastNumber, DWORD localCount, DWORD internationalCount) = 0;
    // UpdateLineValues - one property of the data set of a GSM line.
    // Default: publishes nothing.
    virtual void UpdateLineValues(const char *lineId, const char *property, const char *value)
    {
        (void)lineId, (void)property, (void)value;
    }
};

// ISmsDetailsStore - the SMS sent-details store ("smsrestoredetails.xml").
class ISmsDetailsStore {
public:
    virtual ~ISmsDetailsStore() = default;
    virtual void Load() = 0;
    // GetDetails - the last SMS number and the sizes of the two lists.
    virtual void GetDetails(std::string &lastNumber, DWORD &localCount, DWORD &internationalCount) = 0;
    // SetLastSmsNumber - keep the number and save the store.
    virtual void SetLastSmsNumber(const char *number) = 0;
    // AddSentSms - record one sent job in the local or the international
    // list and save the store. Default: keeps nothing.
    virtual void AddSentSms(const char *email, const char *text, bool local) { (void)email, (void)text, (void)local; }
};

struct personalinfo_s;

// IPubContacts - the process-wide public-contacts lookup (the gateway's
// gateway/pub_contacts.h makes the two kinds). The defaults find nothing.
class IPubContacts {
public:
    virtual ~IPubContacts() = default;
    // Test - 0 when the contact folder can be opened, else -1.
    virtual int Test(const char16_t *folder)
    {
        (void)folder;
        return -1;
    }
    // FindContact - fill `record` from the first contact the alias names in
    // the configured folders; the record is left as it is when none does.
    virtual void FindContact(const char16_t *alias, personalinfo_s *record) { (void)alias, (void)record; }
    // GetSubFolders - the names of the folder's sub-folders into `out`;
    // 0 on success, else a failure code.
    virtual int GetSubFolders(const char16_t *folder, std::vector<std::u16string> &out)
    {
        (void)folder, (void)out;
        return -1;
    }
};

// AppThreadContext - what a worker thread is built with; every pointer
// outlives the thread.
struct AppThreadContext {
    CMtaConfig *config;
    IReports *reports;  // may be null
    IUtilities *utilities;
    IStatusInterface *status;
    ISmsPublisherHolder *smsPublisher = nullptr;  // SMS thread only
    ISmsDetailsStore *smsDetails = nullptr;       // SMS thread only
};

// AppComponentFactory - how the application makes the objects of the
// gateways. Each entry may be replaced before the application object is
// built (the gateways install theirs); an entry that returns null leaves
// the application without that object where the application allows it
// (report generator, public-contacts lookup) and makes it use the default
// otherwise.
struct AppComponentFactory {
    std::function<std::unique_ptr<IReports>(IStatusInterface *status)> makeReports;
    std::function<std::unique_ptr<IUtilities>()> makeUtilities;
    std::function<std::unique_ptr<CThinThread>(const AppThreadContext &context)> makeDownloadThread;
    std::function<std::unique_ptr<CThinThread>(const AppThreadContext &context)> makeUploadThread;
    std::function<std::unique_ptr<CThinThread>(const AppThreadContext &context)> makeSmsThread;
    // makeSmsPublisher - the publisher holder, serving the counts of the
    // sent-details store (made first, destroyed after the holder).
    std::function<std::unique_ptr<ISmsPublisherHolder>(ISmsDetailsStore *details)> makeSmsPublisher;
    std::function<std::unique_ptr<ISmsDetailsStore>()> makeSmsDetails;
    // makePubContacts - the lookup for a settings block (type 0 public
    // folders, 1 web services); null for any other type.
    std::function<std::shared_ptr<IPubContacts>(const PublicContactsSettingsBlock &settings)> makePubContacts;
};

// AppComponents - the process's factory, holding the defaults until an
// entry is replaced: idle threads that log their start and end, a report
// generator that queues nothing, utilities that load the service's
// resource library, SMS objects that keep nothing, no public-contacts
// lookup.
AppComponentFactory &AppComponents();

// DefaultAppComponents - a factory holding only the defaults.
AppComponentFactory DefaultAppComponents();
