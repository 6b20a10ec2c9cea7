// event.h - events and unnamed mutexes of one process.
#pragma once

#include "platform/kernel/handle.h"

// CreateEventW / CreateEventA - a new event, manual- or auto-reset, set or
// not. Names are not shared: an event is private to its process, which is
// all the program needs (the security attributes are ignored).
HANDLE CreateEventW(void *security, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateEventA(void *security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// CreateMutexLocal - a recursive mutex private to the process, owned at once
// by the caller when initialOwner. A wait takes it; ReleaseMutex gives it back
// (FALSE with ERROR_NOT_OWNER from a thread that does not own it). A mutex
// whose owner thread ended is handed to the next waiter.
HANDLE CreateMutexLocal(BOOL initialOwner);
BOOL ReleaseMutex(HANDLE mutex);

// MutexObject - the base of mutex objects, so named mutexes (shared between
// processes) can live in another module and still be released by ReleaseMutex.
class MutexObject : public KernelObject {
public:
    virtual BOOL Release(DWORD tid) = 0;
};
