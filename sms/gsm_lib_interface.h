// gsm_lib_interface.h - the run-time loader of the GSM services library.
//
// libinterface loads the library (gsm_services_api.h) through the system's
// module layer, resolves its 13 exports and forwards each call only when the
// library is in a state that allows it; otherwise the call returns its guard
// value without reaching the library:
//
//   call                         allowed when               guard value
//   InitGSMSrvInterface          loaded, not initialised    1
//   SendSMS                      loaded and initialised     6
//   Update                       loaded                     6
//   ExecuteCommand               loaded                     1
//   Unint                        loaded and initialised     (nothing)
//   InitXMLConfigurations        loaded, not initialised    0
//   the other configuration calls loaded and initialised    0
//
// Load (path) returns 1 when the library and all 13 exports are there; 0
// when it is already loaded or initialised, cannot be found (error 126,
// "Error: module not found."), cannot be loaded ("Error: generic.") or lacks
// an export ("Error: failed to load module functions."). GetStatusText and
// GetErrorCode keep the outcome, GetSystemText the system's own words
// (e.g. the loader's message for a missing file) for the log.
//
// Threads: every operation may be called from any thread at any time. A
// forwarded call holds a shared lock for its duration; Load, Unload, Unint,
// InitGSMSrvInterface and Reset take it exclusively, so a call that races
// Unload either completes against the loaded library or finds it gone and
// returns its guard value; no call reaches a freed module. The library
// must not call into this object from its callback.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/module/module.h"
#include "sms/gsm_services_api.h"

#include <atomic>
#include <shared_mutex>
#include <string>

namespace GSMServicesLibInterface {

class libinterface {
public:
    libinterface() = default;
    libinterface(const libinterface &) = delete;
    libinterface &operator=(const libinterface &) = delete;
    // ~libinterface - clears the entry points; the module is freed only by
    // Unload.
    virtual ~libinterface();

    // Load - see above; `path` null loads GSM_SERVICES_LIBRARY_NAME, found
    // beside the program first.
    virtual int Load(const char16_t *path);
    // Unload - when loaded, frees the module and resets; else nothing.
    virtual void Unload();
    virtual uint32_t ExecuteCommand(uint32_t command, const char *text, uint32_t value);
    // Unint - when loaded and initialised, ends the service and clears the
    // initialised flag; the library makes no callback after it returns.
    virtual void Unint();
    // InitGSMSrvInterface - a result of 0 sets the initialised flag.
    virtual uint32_t InitGSMSrvInterface(void *context, GsmCallback callback, GsmConfig **config);
    virtual uint32_t SendSMS(SmsSendRecord *record);
    virtual uint32_t Update(uint32_t *value, void *context, GsmCallback callback, GsmConfig **config);
    // InitXMLConfigurations - a nonzero result sets the initialised flag.
    virtual uint32_t InitXMLConfigurations(void *first, void *second);
    virtual uint32_t LoadGSMGenericXMLConfigurations(void *first, void *second);
    virtual uint32_t LoadGSMServiceXMLConfigurations(void *first, void *second);
    virtual uint32_t ChangeXMLGenericConfigurations(void *first, void *second);
    virtual uint32_t ChangeXMLConfigurations(void *first, void *second);
    virtual uint32_t FreeXMLLoadResources(void *first, void *second);
    virtual uint32_t XMLConfigMultiLine_CreateNewLine(void *first, void *second);
    virtual uint32_t XMLConfigMultiLine_DeleteLine(void *first, void *second);
    virtual bool IsInitialized();
    virtual bool IsLoaded();
    // Reset - clears the entry points, both flags, the error code and the
    // status text (the module stays as it is).
    virtual void Reset();

    DWORD GetErrorCode() const;
    std::string GetStatusText() const;
    std::string GetSystemText() const;

private:
    // Entry points, in the order Load resolves them.
    struct Exports {
        PFN_XmlConfigCall InitXMLConfigurations = nullptr;
        PFN_XmlConfigCall LoadGSMGenericXMLConfigurations = nullptr;
        PFN_XmlConfigCall LoadGSMServiceXMLConfigurations = nullptr;
        PFN_XmlConfigCall ChangeXMLConfigurations = nullptr;
        PFN_XmlConfigCall XMLConfigMultiLine_CreateNewLine = nullptr;
        PFN_XmlConfigCall XMLConfigMultiLine_DeleteLine = nullptr;
        PFN_XmlConfigCall ChangeXMLGenericConfigurations = nullptr;
        PFN_XmlConfigCall FreeXMLLoadResources = nullptr;
        PFN_InitGSMSrvInterface InitGSMSrvInterface = nullptr;
        PFN_Unint Unint = nullptr;
        PFN_Update Update = nullptr;
        PFN_SendSMS SendSMS = nullptr;
        PFN_ExecuteCommand ExecuteCommand = nullptr;
    };

    void ResetLocked();
    bool ResolveExports();
    uint32_t ForwardXml(PFN_XmlConfigCall Exports::*entry, void *first, void *second);

    mutable std::shared_mutex lock_;     // see "Threads" above
    DWORD errorCode_ = 0;                // last error of Load
    std::string statusText_;             // "success.", "Error: ..." or ""
    std::string systemText_;             // the system's words for a failed load
    HMODULE module_ = nullptr;
    std::atomic<bool> loaded_{false};
    std::atomic<bool> initialised_{false};
    Exports exports_;
};

}  // namespace GSMServicesLibInterface
