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

/*
 * The log is opened before the instance is published as the logger: a
 * thread that finds the logger (the SMS threads archive side by side) reads
 * its handle, so the handle must be whole by then. An instance that loses
 * the race to be the logger closes what it opened.
 */
CXmlArchiverLog::CXmlArchiverLog(const char *productRegistry)
{
    if (g_logger.load())
        return;
    if (productRegistry)
        LogLibOpenA(&handle_, "%source;%csvlogname;%productregistry;%locking;%csvlimit", kLogName, kLogName,
                    productRegistry, kLocking, kLimit);
    else
        LogLibOpenA(&handle_, "%source;%csvlogname;%locking;%csvlimit", kLogName, kLogName, kLocking, kLimit);
    CXmlArchiverLog *none = nullptr;
    if (!g_logger.compare_exchange_strong(none, this)) {
        CloseLog(&handle_);
        handle_ = 0;
        return;
    }
    registered_ = true;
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
