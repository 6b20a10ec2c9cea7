// xml_archive_log.cpp - the process's archive logger.
#include "gateway/xml_archive_log.h"

#include "helpers/logging_handler.h"
#include "platform/log/loglib.h"

#include <atomic>

namespace {

const char kLogName[] = "xmlarchiver";
constexpr int kLocking = 2;
constexpr int kLimit = 0x500000;

std::atomic<CXmlArchiverLog *> g_logger{nullptr};

}  // namespace

CXmlArchiverLog::CXmlArchiverLog(const char *productRegistry)
{
    CXmlArchiverLog *none = nullptr;
    if (!g_logger.compare_exchange_strong(none, this))
        return;
    registered_ = true;
    if (productRegistry)
        LogLibOpenA(&handle_, "%source;%csvlogname;%productregistry;%locking;%csvlimit", kLogName, kLogName,
                    productRegistry, kLocking, kLimit);
    else
        LogLibOpenA(&handle_, "%source;%csvlogname;%locking;%csvlimit", kLogName, kLogName, kLocking, kLimit);
}

CXmlArchiverLog::~CXmlArchiverLog()
{
    if (!registered_)
        return;
    CloseLog(&handle_);
    CXmlArchiverLog *self = this;
    g_logger.compare_exchange_strong(self, nullptr);
}

CXmlArchiverLog *GetXmlArchiverLogger() { return g_logger.load(); }
