// gateway_components.cpp - the mail gateway's objects in the application's
// factory (service/app_components.h): the gateway utilities, the report
// generator, the public-contacts lookup and the download and upload threads.
// The program keeps this object file by its symbol velt_gateway_components
// (nothing else refers to it); the static below installs the entries before
// main runs.
#include "gateway/download_thread.h"
#include "gateway/pub_contacts.h"
#include "gateway/reports.h"
#include "gateway/upload_thread.h"
#include "gateway/utilities.h"
#include "service/app_components.h"

extern "C" {
// velt_gateway_components - true once the entries are installed.
extern const bool velt_gateway_components;
const bool velt_gateway_components = [] {
    AppComponentFactory &factory = AppComponents();
    factory.makeUtilities = [] { return std::make_unique<CUtilities>(); };
    factory.makeReports = [](IStatusInterface *status) { return std::make_unique<CReports>(status); };
    factory.makePubContacts = [](const PublicContactsSettingsBlock &settings) {
        return MakePubContacts(settings, 0);
    };
    factory.makeUploadThread = [](const AppThreadContext &context) {
        return std::make_unique<CUploadThread>(context.config, context.utilities, context.status);
    };
    factory.makeDownloadThread = [](const AppThreadContext &c) -> std::unique_ptr<CThinThread> {
        return std::make_unique<CDownloadThread>(c.config, c.reports, c.utilities, c.status);
    };
    return true;
}();
}
