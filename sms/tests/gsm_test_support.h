// gsm_test_support.h - what the SMS tests share: the simulator library's
// paths, its configuration file, its control calls and a callback that
// records what the library reported.
#pragma once

#include "platform/files/text_convert.h"
#include "platform/module/module.h"
#include "sms/gsm_services_api.h"
#include "sms/simulator/gsm_simulator_control.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace smstest {

inline std::string SimulatorPath() { return std::string(VELT_BUILD_DIR) + "/" GSM_SERVICES_LIBRARY_NAME; }
inline std::string PartialLibraryPath() { return std::string(VELT_BUILD_DIR) + "/gsm_missing_export.so"; }

// WriteSimConfig - "zqsmscomms.xml" in the program folder.
inline void WriteSimConfig(const std::filesystem::path &program, const std::string &xml)
{
    std::ofstream(program / "zqsmscomms.xml", std::ios::binary | std::ios::trunc) << xml;
}

// SimControl - the simulator's control calls, through a module reference
// of their own (the same loaded library as the loader's).
struct SimControl {
    HMODULE module = nullptr;
    PFN_GsmSimReset reset = nullptr;
    PFN_GsmSimAddSendRule addRule = nullptr;
    PFN_GsmSimInjectReceived inject = nullptr;
    PFN_GsmSimSentCount sentCount = nullptr;
    PFN_GsmSimGetSent getSent = nullptr;
    PFN_GsmSimExecutedCount executedCount = nullptr;
    PFN_GsmSimGetExecuted getExecuted = nullptr;
    PFN_GsmSimWaitIdle waitIdle = nullptr;

    SimControl()
    {
        module = LoadLibraryA(SimulatorPath().c_str());
        if (!module)
            return;
        reset = reinterpret_cast<PFN_GsmSimReset>(GetProcAddress(module, "GsmSimReset"));
        addRule = reinterpret_cast<PFN_GsmSimAddSendRule>(GetProcAddress(module, "GsmSimAddSendRule"));
        inject = reinterpret_cast<PFN_GsmSimInjectReceived>(GetProcAddress(module, "GsmSimInjectReceived"));
        sentCount = reinterpret_cast<PFN_GsmSimSentCount>(GetProcAddress(module, "GsmSimSentCount"));
        getSent = reinterpret_cast<PFN_GsmSimGetSent>(GetProcAddress(module, "GsmSimGetSent"));
        executedCount = reinterpret_cast<PFN_GsmSimExecutedCount>(GetProcAddress(module, "GsmSimExecutedCount"));
        getExecuted = reinterpret_cast<PFN_GsmSimGetExecuted>(GetProcAddress(module, "GsmSimGetExecuted"));
        waitIdle = reinterpret_cast<PFN_GsmSimWaitIdle>(GetProcAddress(module, "GsmSimWaitIdle"));
    }
    ~SimControl()
    {
        if (module)
            FreeLibrary(module);
    }
    bool ready() const { return module && reset && addRule && inject && getSent && getExecuted && waitIdle; }
};

// OwnedRecord - a send record as the SMS side makes one.
struct OwnedRecord {
    std::u16string text;
    std::u16string custom;
    SmsSendRecord record{};
    OwnedRecord(const char *number, const std::u16string &message) : text(message)
    {
        GsmInitSendRecord(&record);
        record.text = text.data();
        record.textLength = static_cast<uint32_t>(text.size() + 1);
        record.customString = custom.c_str();
        std::snprintf(record.number, sizeof record.number, "%s", number);
    }
};

// Recorder - the callback's context: every report, with the thread it
// came on.
struct Report {
    uint32_t error;
    int32_t line;
    uint32_t event;
    uint32_t subtype;
    void *data;
    uint32_t result;      // a send record's result at the callback
    std::string sender;   // a received SMS
    std::u16string text;  // a received SMS
    std::thread::id thread;
};

struct Recorder {
    std::mutex lock;
    std::vector<Report> reports;

    static void Callback(uint32_t error, int32_t line, uint32_t event, void *context, void *data, uint32_t subtype)
    {
        auto *self = static_cast<Recorder *>(context);
        Report r{error, line, event, subtype, data, 0, {}, {}, std::this_thread::get_id()};
        if (event == GSM_EVENT_SEND_COMPLETE && data)
            r.result = static_cast<SmsSendRecord *>(data)->result;
        if (event == GSM_EVENT_RECEIVED && data) {
            auto *sms = static_cast<GsmReceivedSms *>(data);
            r.sender = sms->senderNumber;
            r.text = sms->messageText;
        }
        std::lock_guard<std::mutex> g(self->lock);
        self->reports.push_back(r);
    }

    // WaitFor - until `count` reports have come; false when the library
    // went idle first (it made every callback it was going to make).
    bool WaitFor(size_t count, SimControl &control)
    {
        if (!control.waitIdle(120000))
            return false;
        std::lock_guard<std::mutex> g(lock);
        return reports.size() >= count;
    }

    std::vector<Report> Snapshot()
    {
        std::lock_guard<std::mutex> g(lock);
        return reports;
    }
};

}  // namespace smstest
