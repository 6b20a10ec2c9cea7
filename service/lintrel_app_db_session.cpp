// lintrel_app_db_session.cpp - the process-wide database session: made before
// the workers start, released after they stopped (see lintrel_app.h).
#include "service/lintrel_app.h"

#include "platform/com/comerror.h"
#include "service/service_log.h"

#include <cstdlib>

std::shared_ptr<CDbSession> CLintrelApp::AcquireDbSession()
{
    std::lock_guard<std::mutex> guard(appLock_);
    if (dbSession_)
        return dbSession_;
    ServiceLogInfo("Allocating configuration.");
    try {
        dbSession_ = std::make_shared<CDbSession>();
    } catch (const std::bad_alloc &) {
        ServiceLogError("Out of heap memory while allocating configuration. (fatal)");
        m_status.Log("Fatal error: Could not allocate configuration. Exiting.");
        std::_Exit(69);
    } catch (const ComError &e) {
        // The session stays absent; its users test for that.
        ServiceLogError("Could not open the server database [0x%X, %s].", static_cast<unsigned>(e.Error()),
                        e.DescriptionA().c_str());
        return nullptr;
    }
    ServiceLogInfo("Configuration allocated.");
    ServiceLogInfo("Configuration initialized.");
    return dbSession_;
}

void CLintrelApp::ReleaseDbSession()
{
    std::shared_ptr<CDbSession> session;
    {
        std::lock_guard<std::mutex> guard(appLock_);
        session = std::move(dbSession_);
    }
    if (session) {
        ServiceLogInfo("Freeing configuration.");
        session.reset();  // closed here unless a user still holds it
    }
    ServiceLogInfo("Configuration freed.");
}

std::shared_ptr<CDbSession> CLintrelApp::CurrentDbSession()
{
    std::lock_guard<std::mutex> guard(appLock_);
    return dbSession_;
}
