// logging_handler.h - leveled logging through the log library.
//
// ILogInterface is what components hold; CLoggingHandler implements it over
// one log-library handle. A handler writes nothing until it is opened (or
// given a handle); Open on an open handler keeps the first log. Levels:
// error (0, 1), warning (1, 2), information (2, 3); see platform/log/loglib.h.
// Formats follow the platform's printf rules (platform/core/format.h).
//
// The free functions log through a bare handle owned by the caller (the
// service log, the POP3 log); all of them do nothing for a null pointer or
// a handle of 0.
//
// Threads: the library is thread-safe, and so are the writers; Open, Close
// and AttachHandle are called by the owner before and after the threads
// that write.
#pragma once

#include "platform/core/wintypes.h"

class ILogInterface {
public:
    virtual DWORD GetHandle() = 0;
    // AttachHandle - use a handle opened elsewhere (it is not closed here
    // unless Close is called).
    virtual void AttachHandle(DWORD handle) = 0;
    // Open - open the log with CSV log name, source and level (0, 2 and 3
    // are kept, anything else becomes 1). Nothing when already open.
    virtual void Open(const char *csvLogName, const char *source, int level) = 0;
    // Close - close the log when open; the handler can be opened again.
    virtual void Close() = 0;
    virtual void LogInfoA(const char *format, ...) = 0;
    virtual void LogInfoW(const char16_t *format, ...) = 0;
    virtual void LogWarningW(const char16_t *format, ...) = 0;
    virtual void LogWarningA(const char *format, ...) = 0;
    virtual void LogErrorA(const char *format, ...) = 0;
    virtual void LogErrorW(const char16_t *format, ...) = 0;
    virtual ~ILogInterface() = default;
};

class CLoggingHandler : public ILogInterface {
public:
    CLoggingHandler() = default;
    CLoggingHandler(const CLoggingHandler &) = delete;
    CLoggingHandler &operator=(const CLoggingHandler &) = delete;

    DWORD GetHandle() override;
    void AttachHandle(DWORD handle) override;
    void Open(const char *csvLogName, const char *source, int level) override;
    void Close() override;
    void LogInfoA(const char *format, ...) override;
    void LogInfoW(const char16_t *format, ...) override;
    void LogWarningW(const char16_t *format, ...) override;
    void LogWarningA(const char *format, ...) override;
    void LogErrorA(const char *format, ...) override;
    void LogErrorW(const char16_t *format, ...) override;
    // ~CLoggingHandler - forgets the handle; does not close the log.
    ~CLoggingHandler() override;

private:
    DWORD handle_ = 0;
    BOOL open_ = FALSE;
};

// OpenLogW - open a log with a wide init format and its values (see
// platform/log/loglib.h); *handle receives the handle (0 on failure).
void OpenLogW(DWORD *handle, const char16_t *initFormat, ...);
// CloseLog - close *handle when set and clear it.
void CloseLog(DWORD *handle);
void LogErrorA(DWORD *handle, const char *format, ...);
void LogErrorW(DWORD *handle, const char16_t *format, ...);
void LogWarningA(DWORD *handle, const char *format, ...);
void LogWarningW(DWORD *handle, const char16_t *format, ...);
void LogInfoA(DWORD *handle, const char *format, ...);
void LogInfoW(DWORD *handle, const char16_t *format, ...);
