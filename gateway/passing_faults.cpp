// passing_faults.cpp - KindOfFault and RetryGate (contract in the header).
#include "gateway/passing_faults.h"

#include "helpers/error_text.h"
#include "platform/com/comerror.h"
#include "platform/core/lasterror.h"
#include "service/service_log.h"
#include "service/status_interface.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr HRESULT kStgWriteFault = static_cast<HRESULT>(0x8003001D);
constexpr HRESULT kStgReadFault = static_cast<HRESULT>(0x8003001E);
constexpr HRESULT kStgTooManyOpenFiles = static_cast<HRESULT>(0x80030004);
constexpr HRESULT kStgInsufficientMemory = static_cast<HRESULT>(0x80030008);
constexpr HRESULT kStgAccessDenied = static_cast<HRESULT>(0x80030005);
constexpr HRESULT kStgSharingViolation = static_cast<HRESULT>(0x80030020);
constexpr HRESULT kStgLockViolation = static_cast<HRESULT>(0x80030021);

}  // namespace

const OutageTexts kMailIntakeOutage = {
    "DloadThread: %s stopped: %s [%s], %s; the mail stays and is tried again later",
    "Mail could not be taken in (disk full or failing); it is kept and tried again.",
    "DloadThread: %s goes on: mail is taken in again",
    "Mail is taken in again.",
};

FaultKind KindOfFault(HRESULT hr)
{
    switch (hr) {
    case E_OUTOFMEMORY:
    case STG_E_MEDIUMFULL:
    case kStgWriteFault:
    case kStgReadFault:
    case kStgTooManyOpenFiles:
    case kStgInsufficientMemory:
        return FaultKind::kMachine;
    case kStgAccessDenied:
    case kStgSharingViolation:
    case kStgLockViolation:
        return FaultKind::kEntry;
    default:
        break;
    }
    // A folder of the machine's that cannot be written now (a read-only
    // mount) is waited out as a full one is.
    for (DWORD err : {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_CANTWRITE, ERROR_CANTREAD,
                      ERROR_TOO_MANY_OPEN_FILES, ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY, ERROR_WRITE_PROTECT})
        if (hr == HRESULT_FROM_WIN32(err))
            return FaultKind::kMachine;
    // Another account's lock or rights on an entry of a shared folder: that
    // entry's business, never a reason to stop the pass for everyone.
    for (DWORD err : {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED})
        if (hr == HRESULT_FROM_WIN32(err))
            return FaultKind::kEntry;
    return FaultKind::kMail;
}

bool IsPassingFault(HRESULT hr) { return KindOfFault(hr) == FaultKind::kMachine; }

bool IsEntryHeld(HRESULT hr) { return KindOfFault(hr) == FaultKind::kEntry; }

bool IsMailFault(HRESULT hr) { return KindOfFault(hr) == FaultKind::kMail; }

bool IsOwnWriteFault(HRESULT hr) { return !IsMailFault(hr); }

std::string FaultText(HRESULT hr)
{
    const uint32_t code = static_cast<uint32_t>(hr);
    if ((code & 0xFFFF0000u) == 0x80070000u)
        return velthlps::ErrorTextWithNumber(code & 0xFFFFu);
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(code));
    return ComError(hr).DescriptionA() + " [" + number + "]";
}

RetryGate::RetryGate(const char *name, uint64_t firstDelayMs, uint64_t maxDelayMs, const OutageTexts &texts)
    : m_name(name), m_texts(texts), m_firstDelayMs(firstDelayMs), m_maxDelayMs(std::max(firstDelayMs, maxDelayMs))
{
}

bool RetryGate::Fault(uint64_t nowMs, const std::string &what, const std::string &path, HRESULT hr,
                      IStatusInterface *status)
{
    m_delayMs = m_delayMs == 0 ? m_firstDelayMs : std::min(m_delayMs * 2, m_maxDelayMs);
    m_retryAtMs = nowMs + m_delayMs;
    if (m_outage)
        return false;
    m_outage = true;
    m_status = status;
    ServiceLogError(m_texts.serviceStarted, m_name.c_str(), what.c_str(), path.c_str(), FaultText(hr).c_str());
    if (status)
        status->Log(m_texts.statusStarted, what.c_str());
    return true;
}

void RetryGate::Cleared()
{
    m_delayMs = 0;
    m_retryAtMs = 0;
    if (!m_outage)
        return;
    m_outage = false;
    // The end is written at the level of the start: a log that keeps only
    // errors shows both, never an outage that seems to last for ever.
    ServiceLogError(m_texts.serviceEnded, m_name.c_str());
    if (m_status)
        m_status->Log(m_texts.statusEnded, m_name.c_str());
    m_status = nullptr;
}
