// lintrel_app_base.h - ILintrelApp, the application as the worker threads
// and the configuration see it.
//
// The one application object of the process (CLintrelApp, lintrel_app.h)
// registers itself as the running application when it is built; the main
// thread reaches it through GetRunningApp() to start, stop and wake the
// other workers. The operations may be called from any thread; see
// lintrel_app.h for what each does.
#pragma once

#include "service/service_app.h"

class CMtaConfig;
class CThinThread;
class IMtaConfig;

class ILintrelApp : public CWinServiceApp {
public:
    // ILintrelApp - registers this object as the running application.
    ILintrelApp();
    // ~ILintrelApp - unregisters it.
    ~ILintrelApp() override;

    // StartWorkerThreads - create (when needed) and resume the download,
    // upload and SMS threads; FALSE when one cannot be created.
    virtual BOOL StartWorkerThreads() = 0;
    // CleanupWorkerThreads - close the download, upload and SMS threads
    // (stop, wait, free) and release the shared database session. TRUE.
    virtual BOOL CleanupWorkerThreads() = 0;
    virtual IMtaConfig *GetConfig() = 0;
    // GetMtaConfigObject - the same object with its settings getters.
    virtual CMtaConfig *GetMtaConfigObject() = 0;
    virtual CThinThread *GetDownloadThread() = 0;
    virtual CThinThread *GetUploadThread() = 0;
    // GetArchiveDataStoreType - "JET", "Firebird", "SQL" or "UKN".
    virtual const char *GetArchiveDataStoreType() = 0;
};

// GetRunningApp - the running application, or null when none exists.
ILintrelApp *GetRunningApp();
