// app_components.h - the objects of the gateways that the application owns.
//
// The application object holds, besides its own pieces, objects of the mail
// gateway (report generator, gateway utilities, download and upload threads)
// and of the SMS gateway (SMS thread, SMS publisher holder, SMS sent-details
// store). The service core calls them only through the small interfaces
// below; the gateways implement them, and add their own operations, in their
// own folders. Until they do, the defaults made by DefaultAppComponents are
// idle threads and objects that do nothing.
#pragma once

#include "platform/core/wintypes.h"

#include <functional>
#include <memory>
#include <string>

class IStatusInterface;

// IReports - the report generator: administrator messages and the folder
// where report jobs go.
class IReports {
public:
    virtual ~IReports() = default;
    // CreateGenericReport - a report mail of `type` (4: administrator
    // message) with two texts; nonzero when it was queued.
    virtual int CreateGenericReport(int type, const char16_t *sender, const char16_t *recipient,
                                    const char16_t *ignored, const char16_t *text1, const char16_t *text2) = 0;
    virtual void SetInDir(const char *folder) = 0;
};

// IUtilities - the gateway utilities as far as the service core uses them.
class IUtilities {
public:
    virtual ~IUtilities() = default;
    // LoadResources - 1 when the resource library is loaded (or was), 0 not.
    virtual BOOL LoadResources() = 0;
    virtual void InitLoggers() = 0;
};

// ISmsPublisherHolder - the SMS status publisher (monitoring values).
class ISmsPublisherHolder {
public:
    virtual ~ISmsPublisherHolder() = default;
    virtual void Create() = 0;
    virtual void SetValue(const char *name, const char *value) = 0;
    virtual void PublishCounters(const char *lastNumber, DWORD localCount, DWORD internationalCount) = 0;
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
};
