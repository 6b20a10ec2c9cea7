/* gsm_simulator_control.h - the control exports of the GSM simulator.
 *
 * The simulator (GSM_SERVICES_LIBRARY_NAME built from sms/simulator) is a
 * GSM services library with simulated lines. Beside the exports of
 * gsm_services_api.h it exports these calls, which tests resolve through
 * the same module handle as the service does, to script sends, inject
 * received SMS and see what the service asked of the library.
 *
 * Configuration: "zqsmscomms.xml" in the program's folder (VELT_PROGRAM_DIR,
 * else the folder of the executable), read by InitGSMSrvInterface and
 * Update:
 *
 *   <zqsmscomms enabled="1">
 *     <service name="Simulated GSM" multiline="0" routing="0" partlength="160"
 *              autoroute="1" routelifetime="1440" neverunicode="0"
 *              firstparagraph="0" signature="0" signatureposition="after"
 *              signaturefield="" summary=""/>
 *     <line id="1" name="Line 1" status="Ready" international="1"
 *           initdelay="0" initerror="0"/>
 *     <rule pattern="+44*" result="async-failure" code="100" delay="50"/>
 *     <folders inbox="/path" outbox="/path"/>
 *   </zqsmscomms>
 *
 * Every element and attribute is optional. A missing file gives a default
 * configuration with the engine disabled (121); malformed XML gives 107 and
 * the default configuration. Rules are tried in order against the number
 * ("*" any run, "?" one character); the first match decides, no match sends
 * at once. Results: "success", "failure" (synchronous, `code`),
 * "async-success", "async-failure" (result 112, then the callback after
 * `delay` ms), "late-failure" (as "async-failure", but the failure comes
 * only as the callback's error code: the record's result stays 0). Update returns 124 when the engine's enabled flag, the
 * service name, the line mode or the lines changed, else 125 with the other
 * settings updated in place, 107 for malformed XML.
 *
 * Inbox: each "*.sms" file put there (first line the sender's number, the
 * rest the text, UTF-8) is delivered as a received SMS and deleted. Outbox:
 * each SMS sent is written there as "<n>.sms" (number, line, text).
 *
 * Threads: every callback comes from the simulator's delivery thread, never
 * from inside an export; Unint fails the sends still pending (result
 * GSM_ERR_SERVICE_ENDED, through the callback), joins the thread and makes
 * no callback after it returns.
 */
#ifndef VELT_GSM_SIMULATOR_CONTROL_H
#define VELT_GSM_SIMULATOR_CONTROL_H

#include "sms/gsm_services_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Send rule results of GsmSimAddSendRule. */
#define GSM_SIM_SYNC_SUCCESS 0u
#define GSM_SIM_SYNC_FAILURE 1u
#define GSM_SIM_ASYNC_SUCCESS 2u
#define GSM_SIM_ASYNC_FAILURE 3u
#define GSM_SIM_LATE_FAILURE 4u

/* GsmSimSent - one SMS that reached SendSMS. */
typedef struct GsmSimSent {
    char number[GSM_NUMBER_SIZE];
    char16_t text[1024];           /* cut to 1023 characters */
    int32_t line;
    uint32_t demandLine;
    uint32_t testMode;
    uint32_t returned;             /* what SendSMS returned */
} GsmSimSent;

/* GsmSimCommand - one ExecuteCommand call. */
typedef struct GsmSimCommand {
    uint32_t command;
    char text[256];
    uint32_t value;
} GsmSimCommand;

/* GsmSimReset - forget the added rules and what was sent and executed. */
typedef void (*PFN_GsmSimReset)(void);
/* GsmSimAddSendRule - a rule tried before those of the configuration;
 * 0 added, 87 for a bad result kind or a null pattern. */
typedef uint32_t (*PFN_GsmSimAddSendRule)(const char *pattern, uint32_t result, uint32_t code, uint32_t delayMs);
/* GsmSimInjectReceived - deliver a received SMS (subtype 0 or 2) through
 * the callback; 0 queued, GSM_ERR_NOT_INITIALISED when the service is not
 * running, 87 for null texts. */
typedef uint32_t (*PFN_GsmSimInjectReceived)(const char *sender, const char16_t *text, uint32_t subtype);
typedef uint32_t (*PFN_GsmSimSentCount)(void);
/* GsmSimGetSent / GsmSimGetExecuted - entry `index`; 0 copied, 87 none. */
typedef uint32_t (*PFN_GsmSimGetSent)(uint32_t index, GsmSimSent *out);
typedef uint32_t (*PFN_GsmSimExecutedCount)(void);
typedef uint32_t (*PFN_GsmSimGetExecuted)(uint32_t index, GsmSimCommand *out);
/* GsmSimWaitIdle - wait until nothing is scheduled and no callback runs;
 * 1 idle, 0 when `timeoutMs` passed first. */
typedef uint32_t (*PFN_GsmSimWaitIdle)(uint32_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif /* VELT_GSM_SIMULATOR_CONTROL_H */
