// sms_components.cpp - the SMS gateway's entries of the application's
// factory.
#include "sms/sms_components.h"

#include "sms/sms_details_store.h"
#include "sms/sms_publisher.h"

void InstallSmsComponents(AppComponentFactory &factory)
{
    factory.makeSmsDetails = [] { return std::make_unique<SmsDetailsStore>(); };
    factory.makeSmsPublisher = [](ISmsDetailsStore *details) {
        return std::make_unique<CSmsPublisherHolder>(details);
    };
}
