// gsm_lib_interface.cpp - loading the GSM services library and guarding
// each call by its state.
#include "sms/gsm_lib_interface.h"

#include "helpers/system_layers.h"
#include "platform/core/lasterror.h"
#include "platform/files/text_convert.h"

#include <mutex>

namespace GSMServicesLibInterface {

namespace {

// Load sets statusText_ to one of these: the not-found text when LoadLibraryW failed with
// ERROR_MOD_NOT_FOUND, the generic one for any other load failure, the missing-exports text when
// the module loaded but an export was absent, and success only when all exports resolved.
const char kStatusSuccess[] = "success.";
const char kStatusMissingExports[] = "Error: failed to load module functions.";
const char kStatusNotFound[] = "Error: module not found.";
const char kStatusGeneric[] = "Error: generic.";

// Guard values of the calls refused by state.
constexpr uint32_t kRefusedInit = 1;
// These values are returned instead of calling the library. Refused Init and ExecuteCommand give
// 1, SendSMS and Update give 6, and the XML calls give 0. A caller cannot tell them apart from the
// library returning the same number.
constexpr uint32_t kRefusedSend = 6;
constexpr uint32_t kRefusedUpdate = 6;
constexpr uint32_t kRefusedCommand = 1;
constexpr uint32_t kRefusedXml = 0;

// Looks the name up through CurrentSystemDLL and stores the result even when it is null, so a
// missing export leaves its slot null.
template <typename T>
bool Resolve(HMODULE module, const char *name, T &entry)
{
    entry = reinterpret_cast<T>(velthlps::CurrentSystemDLL()->GetProcAddress(module, name));
    return entry != nullptr;
}

}  // namespace

// Only clears the export pointers, under the exclusive lock. The module handle is released by
// Unload, or by Load when exports are missing.
libinterface::~libinterface()
{
    std::unique_lock<std::shared_mutex> g(lock_);
    exports_ = Exports{};
}

// Load - load the library and resolve its exports.
int libinterface::Load(const char16_t *path)
{
    std::unique_lock<std::shared_mutex> g(lock_);
    // A second Load while loaded or initialised returns 0, the same value as a failure, and leaves
    // the state and status texts untouched.
    if (loaded_ || initialised_)
        return 0;
    // Clears the flags and texts of an earlier attempt, so a failed Load reports only its own
    // error.
    ResetLocked();

    /*
     * Find and load the file; keep the system's error for the status text
     * and its own words for the log.
     */
    std::u16string name = path ? std::u16string(path) : velt::platform::Utf16FromUtf8(GSM_SERVICES_LIBRARY_NAME);
    module_ = velthlps::CurrentSystemDLL()->LoadLibraryW(name.c_str());
    // Read at once, before any other call can overwrite the loader's error.
    errorCode_ = GetLastError();
    if (!module_) {
        statusText_ = errorCode_ == ERROR_MOD_NOT_FOUND ? kStatusNotFound : kStatusGeneric;
        systemText_ = velt::platform::LastModuleLoadText();
        return 0;
    }

    bool all = ResolveExports();
    // Holds the error of the last lookup that failed when an export is missing; on success it is
    // replaced by 0 below.
    errorCode_ = GetLastError();
    if (!all) {
        // Nothing may call a library that lacks an export: let it go.
        statusText_ = kStatusMissingExports;
        loaded_ = false;
        exports_ = Exports{};
        // Freed here so that no state remains in which loaded_ is false but the module is still
        // mapped.
        velthlps::CurrentSystemDLL()->FreeLibrary(module_);
        module_ = nullptr;
        return 0;
    }
    statusText_ = kStatusSuccess;
    errorCode_ = 0;
    loaded_ = true;
    return 1;
}

// ResolveExports - every export, in the library's order; true when all 13
// are there. Missing ones are left null.
bool libinterface::ResolveExports()
{
    // `&=` on bool does not short-circuit, so every name is looked up even after a miss, and each
    // found export is stored.
    bool all = true;
    all &= Resolve(module_, "InitXMLConfigurations", exports_.InitXMLConfigurations);
    all &= Resolve(module_, "LoadGSMGenericXMLConfigurations", exports_.LoadGSMGenericXMLConfigurations);
    all &= Resolve(module_, "LoadGSMServiceXMLConfigurations", exports_.LoadGSMServiceXMLConfigurations);
    all &= Resolve(module_, "ChangeXMLConfigurations", exports_.ChangeXMLConfigurations);
    all &= Resolve(module_, "XMLConfigMultiLine_CreateNewLine", exports_.XMLConfigMultiLine_CreateNewLine);
    all &= Resolve(module_, "XMLConfigMultiLine_DeleteLine", exports_.XMLConfigMultiLine_DeleteLine);
    all &= Resolve(module_, "ChangeXMLGenericConfigurations", exports_.ChangeXMLGenericConfigurations);
    all &= Resolve(module_, "FreeXMLLoadResources", exports_.FreeXMLLoadResources);
    all &= Resolve(module_, "InitGSMSrvInterface", exports_.InitGSMSrvInterface);
    all &= Resolve(module_, "Unint", exports_.Unint);
    all &= Resolve(module_, "Update", exports_.Update);
    all &= Resolve(module_, "SendSMS", exports_.SendSMS);
    all &= Resolve(module_, "ExecuteCommand", exports_.ExecuteCommand);
    return all;
}

// Unload - free the module and forget it.
void libinterface::Unload()
{
    std::unique_lock<std::shared_mutex> g(lock_);
    // A failed Load leaves loaded_ false, so this returns without resetting and its status texts
    // stay readable.
    if (!loaded_)
        return;
    velthlps::CurrentSystemDLL()->FreeLibrary(module_);
    module_ = nullptr;
    ResetLocked();
}

void libinterface::Reset()
{
    std::unique_lock<std::shared_mutex> g(lock_);
    ResetLocked();
}

// The caller must hold lock_ exclusively.
void libinterface::ResetLocked()
{
    exports_ = Exports{};
    loaded_ = false;
    initialised_ = false;
    errorCode_ = 0;
    statusText_.clear();
    systemText_.clear();
}

uint32_t libinterface::ExecuteCommand(uint32_t command, const char *text, uint32_t value)
{
    // The shared lock lets these calls run side by side; only calls that change the flags take the
    // exclusive lock. ExecuteCommand needs loaded only, not initialised.
    std::shared_lock<std::shared_mutex> g(lock_);
    if (!loaded_)
        return kRefusedCommand;
    return exports_.ExecuteCommand(command, text, value);
}

// Unint - exclusive: no other call reaches the library while it ends.
void libinterface::Unint()
{
    std::unique_lock<std::shared_mutex> g(lock_);
    // Clearing initialised_ here is what allows InitGSMSrvInterface or InitXMLConfigurations to
    // succeed again later.
    if (!loaded_ || !initialised_)
        return;
    exports_.Unint();
    initialised_ = false;
}

uint32_t libinterface::InitGSMSrvInterface(void *context, GsmCallback callback, GsmConfig **config)
{
    // Exclusive, so two concurrent inits cannot both pass the check. initialised_ is set only when
    // the result is GSM_OK.
    std::unique_lock<std::shared_mutex> g(lock_);
    if (!loaded_ || initialised_)
        return kRefusedInit;
    uint32_t result = exports_.InitGSMSrvInterface(context, callback, config);
    if (result == GSM_OK)
        initialised_ = true;
    return result;
}

uint32_t libinterface::SendSMS(SmsSendRecord *record)
{
    std::shared_lock<std::shared_mutex> g(lock_);
    // Sending needs both loaded and initialised, unlike Update and ExecuteCommand.
    if (!loaded_ || !initialised_)
        return kRefusedSend;
    return exports_.SendSMS(record);
}

uint32_t libinterface::Update(uint32_t *value, void *context, GsmCallback callback, GsmConfig **config)
{
    std::shared_lock<std::shared_mutex> g(lock_);
    if (!loaded_)
        return kRefusedUpdate;
    return exports_.Update(value, context, callback, config);
}

uint32_t libinterface::InitXMLConfigurations(void *first, void *second)
{
    std::unique_lock<std::shared_mutex> g(lock_);
    // Here any nonzero result counts as success, unlike GSM_OK above. Both inits set the same
    // initialised_ flag, so whichever succeeds first refuses the other until Unint or Reset.
    if (!loaded_ || initialised_)
        return kRefusedXml;
    uint32_t result = exports_.InitXMLConfigurations(first, second);
    if (result != 0)
        initialised_ = true;
    return result;
}

// ForwardXml - the configuration editor's calls: loaded and initialised.
uint32_t libinterface::ForwardXml(PFN_XmlConfigCall Exports::*entry, void *first, void *second)
{
    // The pointer to member picks the export. For example, LoadGSMGenericXMLConfigurations passes
    // &Exports::LoadGSMGenericXMLConfigurations, and the call is made under the shared lock after
    // the state check.
    std::shared_lock<std::shared_mutex> g(lock_);
    if (!loaded_ || !initialised_)
        return kRefusedXml;
    return (exports_.*entry)(first, second);
}

uint32_t libinterface::LoadGSMGenericXMLConfigurations(void *first, void *second)
{
    return ForwardXml(&Exports::LoadGSMGenericXMLConfigurations, first, second);
}
uint32_t libinterface::LoadGSMServiceXMLConfigurations(void *first, void *second)
{
    return ForwardXml(&Exports::LoadGSMServiceXMLConfigurations, first, second);
}
uint32_t libinterface::ChangeXMLGenericConfigurations(void *first, void *second)
{
    return ForwardXml(&Exports::ChangeXMLGenericConfigurations, first, second);
}
uint32_t libinterface::ChangeXMLConfigurations(void *first, void *second)
{
    return ForwardXml(&Exports::ChangeXMLConfigurations, first, second);
}
uint32_t libinterface::FreeXMLLoadResources(void *first, void *second)
{
    return ForwardXml(&Exports::FreeXMLLoadResources, first, second);
}
uint32_t libinterface::XMLConfigMultiLine_CreateNewLine(void *first, void *second)
{
    return ForwardXml(&Exports::XMLConfigMultiLine_CreateNewLine, first, second);
}
uint32_t libinterface::XMLConfigMultiLine_DeleteLine(void *first, void *second)
{
    return ForwardXml(&Exports::XMLConfigMultiLine_DeleteLine, first, second);
}

bool libinterface::IsInitialized() { return initialised_; }
bool libinterface::IsLoaded() { return loaded_; }

DWORD libinterface::GetErrorCode() const
{
    // The shared lock makes the returned copy consistent with a Load or Reset running on another
    // thread.
    std::shared_lock<std::shared_mutex> g(lock_);
    return errorCode_;
}

std::string libinterface::GetStatusText() const
{
    std::shared_lock<std::shared_mutex> g(lock_);
    return statusText_;
}

std::string libinterface::GetSystemText() const
{
    std::shared_lock<std::shared_mutex> g(lock_);
    return systemText_;
}

}  // namespace GSMServicesLibInterface
