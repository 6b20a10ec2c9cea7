// dispatcher.h - the service side of the service control manager.
//
// A program started by the control manager (service_runtime.h) calls
// StartServiceCtrlDispatcherA on its main thread. The dispatcher takes the
// service's lock, publishes start-pending, opens the control socket and runs
// the service main on a new thread. The calling thread then serves controls:
// each control that arrives on the socket, and SIGTERM (taken as the stop
// control), runs the handler that the service registered, on this thread.
// The dispatcher returns once the service has reported stopped (or its
// service main returned without registering a handler), after waiting for
// the service main to return.
//
// The lock is kept until the process ends (it is never handed to children):
// "running" means the process lives, so a new start waits for the old
// process to be gone.
#pragma once

#include "platform/scm/service_runtime.h"

using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, char **argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);
using SERVICE_STATUS_HANDLE = void *;

struct SERVICE_TABLE_ENTRYA {
    const char *lpServiceName;
    LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

// StartServiceCtrlDispatcherA - serve the service of the table (a list
// ended by an entry with null name) that this process was started for.
// FALSE with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063) when the process
// was not started by the control manager (the service verb typed by hand)
// or the table does not hold its service; FALSE with
// ERROR_SERVICE_ALREADY_RUNNING (1056) when another process runs as it;
// FALSE with the error, the service reported stopped with it and its main
// never run, when the wake event, the control socket (ERROR_FILENAME_EXCED_
// RANGE, 206, when its path does not fit a socket address) or the SIGTERM
// descriptor cannot be made. TRUE after the service has stopped; FALSE with
// the error when waiting for controls failed, after the dispatcher stopped
// the service itself (nothing else could reach it any more).
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA *table);

// RegisterServiceCtrlHandlerA - register the handler of the dispatched
// service; null with ERROR_SERVICE_DOES_NOT_EXIST (1060) for another name or
// outside a dispatcher.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char *serviceName, LPHANDLER_FUNCTION handler);

// SetServiceStatus - report the service's status (the status file). FALSE
// with ERROR_INVALID_HANDLE for a bad handle, or the file error.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);
