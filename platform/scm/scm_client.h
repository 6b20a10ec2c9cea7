// scm_client.h - the service control manager, as its callers see it.
//
// The service table lives in the registry (registry.h), one key per service
// under HKLM\SYSTEM\CurrentControlSet\Services (kServicesKey), with the
// values "DisplayName" (REG_SZ), "ImagePath" (REG_EXPAND_SZ: the command line
// the manager runs), "Start", "Type", "ErrorControl" (REG_DWORD), "ObjectName"
// (the account, REG_SZ), "DependOnService" (REG_MULTI_SZ) and "Description"
// (REG_SZ). Passwords given to CreateService or ChangeServiceConfig are never
// stored: services run under the account of whoever starts them.
//
// Running services are reached through service_runtime.h: a service's
// status is what its process last published (stopped once the process is
// gone), StartService runs ImagePath plus the start arguments detached and
// returns once the process has connected to the manager (so the program's
// ImagePath carries its own "service" verb, written by its installer), and
// ControlService hands the control to the process's handler.
//
// Service names are compared without regard to ASCII case and may not hold
// a slash or backslash (ERROR_INVALID_NAME, 123). Every call returns what the
// Win32 one does (null or FALSE on failure) and sets the thread's last error:
// ERROR_INVALID_HANDLE (6), ERROR_ACCESS_DENIED (5) when the handle lacks the
// right, ERROR_SERVICE_DOES_NOT_EXIST (1060), ERROR_SERVICE_EXISTS (1073),
// ERROR_SERVICE_MARKED_FOR_DELETE (1072) for a deleted service,
// ERROR_SERVICE_DISABLED (1058), ERROR_SERVICE_ALREADY_RUNNING (1056),
// ERROR_SERVICE_NOT_ACTIVE (1062), ERROR_INSUFFICIENT_BUFFER (122) with the
// size needed, or the error of the runtime. There is no remote manager:
// a computer name gives ERROR_BAD_NETPATH.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/scm/service_runtime.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__ *;

constexpr const char16_t *kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";

enum : DWORD {
    SC_MANAGER_CONNECT = 0x1,
    SC_MANAGER_CREATE_SERVICE = 0x2,
    SC_MANAGER_ENUMERATE_SERVICE = 0x4,
    SC_MANAGER_ALL_ACCESS = 0xF003F,

    SERVICE_QUERY_CONFIG = 0x1,
    SERVICE_CHANGE_CONFIG = 0x2,
    SERVICE_QUERY_STATUS = 0x4,
    SERVICE_ENUMERATE_DEPENDENTS = 0x8,
    SERVICE_START = 0x10,
    SERVICE_STOP = 0x20,
    SERVICE_PAUSE_CONTINUE = 0x40,
    SERVICE_INTERROGATE = 0x80,
    SERVICE_USER_DEFINED_CONTROL = 0x100,
    SERVICE_ALL_ACCESS = 0xF01FF,

    SERVICE_BOOT_START = 0,
    SERVICE_SYSTEM_START = 1,
    SERVICE_AUTO_START = 2,
    SERVICE_DEMAND_START = 3,
    SERVICE_DISABLED = 4,

    SERVICE_ERROR_IGNORE = 0,
    SERVICE_ERROR_NORMAL = 1,

    SERVICE_ACTIVE = 1,
    SERVICE_INACTIVE = 2,
    SERVICE_STATE_ALL = 3,

    SERVICE_NO_CHANGE = 0xFFFFFFFF,
    ERROR_DEPENDENT_SERVICES_RUNNING = 1051,
    SERVICE_CONFIG_DESCRIPTION = 1,
};

struct QUERY_SERVICE_CONFIGW {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    LPWSTR lpBinaryPathName;
    LPWSTR lpLoadOrderGroup;
    DWORD dwTagId;
    LPWSTR lpDependencies;  // double-terminated list
    LPWSTR lpServiceStartName;
    LPWSTR lpDisplayName;
};
struct ENUM_SERVICE_STATUSW {
    LPWSTR lpServiceName;
    LPWSTR lpDisplayName;
    SERVICE_STATUS ServiceStatus;
};
struct SERVICE_DESCRIPTIONW {
    LPWSTR lpDescription;
};

// OpenSCManagerW / A - the local manager (database null or "ServicesActive").
SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access);
SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access);

// CloseServiceHandle - close a manager or service handle.
BOOL CloseServiceHandle(SC_HANDLE handle);

// CreateServiceW - add a service to the table; dependencies is a
// double-terminated list or null; a null account means "LocalSystem".
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCWSTR binaryPath, LPCWSTR loadOrderGroup,
                         DWORD *tagId, LPCWSTR dependencies, LPCWSTR account, LPCWSTR password);

// OpenServiceW / A - a handle to a service of the table.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access);
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access);

// DeleteService - remove the service from the table, and its folder under
// the machine root when no process runs as it (a running process
// keeps running; the service is gone for every later call).
BOOL DeleteService(SC_HANDLE service);

// QueryServiceStatus - the service's current status (see above).
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);

// StartServiceW / A - start the service's process (see above); the
// arguments are appended to its command line.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR *argv);
BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR *argv);

// ControlService - hand a control to the running service; `status`
// receives its status afterwards. A stop is refused with
// ERROR_DEPENDENT_SERVICES_RUNNING (1051) while a service that depends on
// this one is not stopped.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);

// QueryServiceConfigW - the configuration, strings packed behind the record
// in the caller's buffer of `size` bytes; *needed receives the size needed.
BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW *config, DWORD size, DWORD *needed);

// ChangeServiceConfigW - change what is not SERVICE_NO_CHANGE or null.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPath, LPCWSTR loadOrderGroup, DWORD *tagId, LPCWSTR dependencies,
                          LPCWSTR account, LPCWSTR password, LPCWSTR displayName);

// ChangeServiceConfig2W - level SERVICE_CONFIG_DESCRIPTION sets (or, with a
// null or empty text, removes) the "Description" value; other levels fail
// with ERROR_INVALID_PARAMETER.
BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, void *info);

// EnumDependentServicesW - the services that depend on this one, directly
// or through others, whose state matches (SERVICE_ACTIVE, SERVICE_INACTIVE,
// SERVICE_STATE_ALL); the ones that depend on others of the list come first,
// so stopping in list order is safe. Records and strings go into the
// caller's buffer; ERROR_MORE_DATA (234) with *needed when it is too small.
BOOL EnumDependentServicesW(SC_HANDLE service, DWORD state, ENUM_SERVICE_STATUSW *services, DWORD size,
                            DWORD *needed, DWORD *count);

// GetServiceDisplayNameW - the display name; *cch in characters (without
// terminator on success; the length needed on ERROR_INSUFFICIENT_BUFFER).
BOOL GetServiceDisplayNameW(SC_HANDLE manager, LPCWSTR name, LPWSTR displayName, DWORD *cch);
