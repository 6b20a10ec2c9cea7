// sms_components.cpp - the SMS gateway's entries of the application's
// factory: the sent-details store, the status publisher holder and the SMS
// thread with the library loader, its log, user management and its own
// database session.
#include "sms/sms_components.h"

#include "platform/com/classtable.h"
#include "sms/gsm_services_thread.h"
#include "sms/sms_details_store.h"
#include "sms/sms_publisher.h"

namespace {

IZQUserManagement *MakeUserManagement()
{
    RegisterUserManagement();
    IUnknown *unknown = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ZQUserManagement, nullptr, 23, IID_IUnknown, reinterpret_cast<void **>(&unknown))) ||
        !unknown)
        return nullptr;
    IZQUserManagement *users = nullptr;
    if (SUCCEEDED(OleRun(unknown)))
        unknown->QueryInterface(IZQUserManagement::iid, reinterpret_cast<void **>(&users));
    unknown->Release();
    return users;
}

}  // namespace

void InstallSmsComponents(AppComponentFactory &factory)
{
    factory.makeSmsDetails = [] { return std::make_unique<SmsDetailsStore>(); };
    factory.makeSmsPublisher = [](ISmsDetailsStore *details) {
        return std::make_unique<CSmsPublisherHolder>(details);
    };
    factory.makeSmsThread = [](const AppThreadContext &context) -> std::unique_ptr<CThinThread> {
        SmsThreadParts parts;
        parts.config = context.config;
        parts.reports = context.reports;
        parts.utilities = context.utilities;
        parts.status = context.status;
        parts.publisher = context.smsPublisher;
        parts.details = context.smsDetails;
        parts.logger = std::make_unique<CLoggingHandler>();
        parts.library = std::make_unique<GSMServicesLibInterface::libinterface>();
        // The thread opens its own session when it starts; without the
        // database it says why and stays idle.
        parts.openOwnSession = true;
        IZQUserManagement *users = MakeUserManagement();
        parts.users = users;
        auto thread = std::make_unique<CGSMServicesThread>(std::move(parts));
        if (users)
            users->Release();
        return thread;
    };
}
