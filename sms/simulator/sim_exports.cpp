// sim_exports.cpp - the exports of the GSM simulator library: the GSM
// services interface (gsm_services_api.h) and the control calls for tests
// (gsm_simulator_control.h), all forwarded to the library's one engine.
#include "sms/simulator/sim_engine.h"

#define GSM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

gsmsim::Engine &TheEngine()
{
    static gsmsim::Engine engine;  // ends with the library (its thread first)
    return engine;
}

}  // namespace

GSM_EXPORT uint32_t InitGSMSrvInterface(void *context, GsmCallback callback, GsmConfig **config)
{
    return TheEngine().Init(context, callback, config);
}

GSM_EXPORT uint32_t Update(uint32_t *value, void *context, GsmCallback callback, GsmConfig **config)
{
    if (value)
        *value = 0;
    return TheEngine().Update(context, callback, config);
}

GSM_EXPORT uint32_t SendSMS(SmsSendRecord *record) { return TheEngine().Send(record); }

#ifndef GSM_SIM_WITHOUT_EXECUTE_COMMAND  // a build lacking one export, for the loader's tests
GSM_EXPORT uint32_t ExecuteCommand(uint32_t command, const char *text, uint32_t value)
{
    return TheEngine().Execute(command, text, value);
}
#endif

GSM_EXPORT uint32_t Unint(void) { return TheEngine().Unint(); }

// The configuration editor's calls: the simulator keeps its configuration
// in its file, so there is nothing to load, change or free. InitXML... says
// "initialised" (nonzero) as a library with an editor would.
GSM_EXPORT uint32_t InitXMLConfigurations(void *, void *) { return 1; }
GSM_EXPORT uint32_t LoadGSMGenericXMLConfigurations(void *, void *) { return 0; }
GSM_EXPORT uint32_t LoadGSMServiceXMLConfigurations(void *, void *) { return 0; }
GSM_EXPORT uint32_t ChangeXMLConfigurations(void *, void *) { return 0; }
GSM_EXPORT uint32_t XMLConfigMultiLine_CreateNewLine(void *, void *) { return 0; }
GSM_EXPORT uint32_t XMLConfigMultiLine_DeleteLine(void *, void *) { return 0; }
GSM_EXPORT uint32_t ChangeXMLGenericConfigurations(void *, void *) { return 0; }
GSM_EXPORT uint32_t FreeXMLLoadResources(void *, void *) { return 0; }

GSM_EXPORT void GsmSimReset(void) { TheEngine().Reset(); }
GSM_EXPORT uint32_t GsmSimAddSendRule(const char *pattern, uint32_t result, uint32_t code, uint32_t delayMs)
{
    return TheEngine().AddRule(pattern, result, code, delayMs);
}
GSM_EXPORT uint32_t GsmSimInjectReceived(const char *sender, const char16_t *text, uint32_t subtype)
{
    return TheEngine().InjectReceived(sender, text, subtype);
}
GSM_EXPORT uint32_t GsmSimSentCount(void) { return TheEngine().SentCount(); }
GSM_EXPORT uint32_t GsmSimGetSent(uint32_t index, GsmSimSent *out) { return TheEngine().GetSent(index, out); }
GSM_EXPORT uint32_t GsmSimExecutedCount(void) { return TheEngine().ExecutedCount(); }
GSM_EXPORT uint32_t GsmSimGetExecuted(uint32_t index, GsmSimCommand *out) { return TheEngine().GetExecuted(index, out); }
GSM_EXPORT uint32_t GsmSimWaitIdle(uint32_t timeoutMs) { return TheEngine().WaitIdle(timeoutMs); }
