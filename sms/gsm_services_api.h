/* gsm_services_api.h - the C interface of the GSM services library.
 *
 * The SMS gateway loads the GSM services library at run time by its file
 * name (GSM_SERVICES_LIBRARY_NAME, beside the program) and reaches it only
 * through the exports and records below. Both sides are built from this one
 * header: fixed-width fields, UTF-16 texts as char16_t, no C++ types across
 * the boundary. A record that changes layout changes GSM_SERVICES_API_VERSION;
 * the library writes the version it was built with into every GsmConfig it
 * hands out, and the service refuses a configuration of another version.
 *
 * Threads: the library calls the callback only from threads of its own,
 * never from inside an export. A callback does no more than copy what it
 * needs and queue it; the data it is handed is valid during the call only,
 * except a send record (event GSM_EVENT_SEND_COMPLETE), which the library
 * hands back to its owner, the SMS side.
 *
 * Result codes: GSM_OK (0) success; GSM_ACCEPTED (112) a send was accepted
 * and its result follows through the callback; GSM_ERR_MALFORMED_XML (107)
 * the configuration file is malformed (a default configuration is still
 * handed out); GSM_ERR_DISABLED (121) the SMS engine is disabled;
 * GSM_UPDATE_CRITICAL (124) the configuration changed so much that the
 * service must restart; GSM_UPDATE_IN_PLACE (125) the configuration was
 * updated in place; other values are failures of the library's own.
 */
#ifndef VELT_GSM_SERVICES_API_H
#define VELT_GSM_SERVICES_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#else
#include <uchar.h>
#endif

#define GSM_SERVICES_API_VERSION 1u
#define GSM_SERVICES_LIBRARY_NAME "zqgsmsrv.dll"

/* Result codes (see above). */
#define GSM_OK 0u
#define GSM_ERR_MALFORMED_XML 107u
#define GSM_ACCEPTED 112u
#define GSM_ERR_NOT_INITIALISED 120u
#define GSM_ERR_DISABLED 121u
#define GSM_ERR_SERVICE_ENDED 122u
#define GSM_UPDATE_CRITICAL 124u
#define GSM_UPDATE_IN_PLACE 125u

/* Callback event types and subtypes. */
#define GSM_EVENT_RECEIVED 1u       /* data: const GsmReceivedSms *, subtype 0 or 2 */
#define GSM_EVENT_SEND_COMPLETE 2u  /* data: the SmsSendRecord *, subtype 1 */
#define GSM_EVENT_INIT_COMPLETE 3u  /* data: null; line id of the line, -1 single line */
#define GSM_SUBTYPE_SEND_RESULT 1u

/* Sizes of the inline texts, in characters including the terminator. */
#define GSM_SIGNATURE_POSITION_SIZE 500
#define GSM_SIGNATURE_FIELD_SIZE 1000
#define GSM_SERVICE_NAME_SIZE 900
#define GSM_NUMBER_SIZE 128
#define GSM_SENDER_SIZE 300
#define GSM_SUBJECT_SIZE 512
#define GSM_PROPERTY_NAME_SIZE 64
#define GSM_PROPERTY_VALUE_SIZE 256
#define GSM_MAX_LINE_PROPERTIES 16

/* GsmLineProperty / GsmLine - one line of a service: named texts, at least
 * "id", "name", "status" and "internationalDialingEnabled". */
typedef struct GsmLineProperty {
    char name[GSM_PROPERTY_NAME_SIZE];
    char value[GSM_PROPERTY_VALUE_SIZE];
} GsmLineProperty;

typedef struct GsmLine {
    uint32_t propertyCount; /* entries used in properties */
    GsmLineProperty properties[GSM_MAX_LINE_PROPERTIES];
} GsmLine;

/* GsmConfig - the configuration the library hands out from
 * InitGSMSrvInterface and Update. Owned by the library; valid until the next
 * Update or Unint. The four line counters change while lines report their
 * initialisation: the library writes them with atomic stores, readers use
 * GsmConfigLoadCounter. */
typedef struct GsmConfig {
    uint32_t version;              /* GSM_SERVICES_API_VERSION of the library */
    uint32_t cutAtFirstBlankLine;  /* body cut at the first blank line after text */
    uint32_t appendSignature;      /* append the sender's signature to the text */
    uint32_t serviceReady;         /* nonzero: ready; 0: not enabled */
    uint32_t autoRouteEnabled;     /* inbound auto-routing */
    uint32_t lineRoutingMode;      /* 1 = route by line */
    uint32_t charsPerPart;         /* characters per SMS part for plain text */
    uint32_t routeLifetimeMinutes; /* lifetime of an auto-route record */
    uint32_t neverNonAscii;        /* nonzero: never count a text as non-ASCII */
    char signaturePosition[GSM_SIGNATURE_POSITION_SIZE]; /* "after" or "before" */
    char signatureField[GSM_SIGNATURE_FIELD_SIZE];       /* user field used as signature */
    char serviceName[GSM_SERVICE_NAME_SIZE];             /* the selected GSM service */
    uint32_t multiLine;            /* the service has several lines */
    uint32_t linesInitialising;    /* lines still being initialised; 0: all reported */
    uint32_t linesFailed;          /* lines whose initialisation failed */
    uint32_t linesReady;           /* lines ready */
    const char *lineSummary;       /* text after the counts in the line summary; never null */
    uint32_t lineCount;            /* entries in lines */
    const GsmLine *lines;          /* the lines, owned by the library */
} GsmConfig;

/* SmsSendRecord - one SMS to one number. The SMS side allocates and fills
 * it and owns it; the library reads it, writes `result` and, after
 * GSM_ACCEPTED, hands it back through the callback. A new record has line
 * -1, null pointers, empty texts and every other field 0. */
typedef struct SmsSendRecord {
    uint32_t version;              /* GSM_SERVICES_API_VERSION of the SMS side */
    uint32_t textLength;           /* characters of text including the terminator */
    char16_t *text;                /* message text, NUL-terminated, owned by the SMS side */
    char number[GSM_NUMBER_SIZE];  /* recipient number: digits and "+" */
    char16_t sender[GSM_SENDER_SIZE];   /* job sender (user ID) */
    char16_t subject[GSM_SUBJECT_SIZE]; /* job subject */
    void *state;                   /* the job's state or null; opaque to the library */
    int32_t line;                  /* GSM line id; -1 = any line */
    uint32_t demandLine;           /* 1: must go out on `line`; 0: preferred or none */
    uint32_t testMode;
    uint32_t international;
    uint32_t result;               /* written by the library: 0 sent, else the failure code */
    uint32_t submissionType;
    const char16_t *customString;  /* the job's custom string, never null; owned by the SMS side */
} SmsSendRecord;

/* GsmReceivedSms - one received SMS as the library reports it; its texts
 * are the library's and valid during the callback only. */
typedef struct GsmReceivedSms {
    uint32_t values[4];                  /* the library's own values, passed on as they are */
    const char *senderNumber;            /* never null */
    const char *secondText;              /* never null */
    const char16_t *messageText;         /* never null */
    const char16_t *routedUsers;         /* users separated by U+0001; never null */
    const char16_t *routedUsersDisplay;  /* never null */
} GsmReceivedSms;

/* GsmCallback - how the library reports: error code (0 success), line id,
 * event type (GSM_EVENT_*), the context given to InitGSMSrvInterface, the
 * event's data and its subtype. */
typedef void (*GsmCallback)(uint32_t errorCode, int32_t lineId, uint32_t eventType, void *context, void *data,
                            uint32_t subtype);

/* The exports, by name, with their types. */
typedef uint32_t (*PFN_InitGSMSrvInterface)(void *context, GsmCallback callback, GsmConfig **config);
typedef uint32_t (*PFN_Update)(uint32_t *value, void *context, GsmCallback callback, GsmConfig **config);
typedef uint32_t (*PFN_SendSMS)(SmsSendRecord *record);
typedef uint32_t (*PFN_ExecuteCommand)(uint32_t command, const char *text, uint32_t value);
typedef uint32_t (*PFN_Unint)(void);
/* The configuration editor's exports: forwarded by the loader, called by no
 * part of the service. */
typedef uint32_t (*PFN_XmlConfigCall)(void *first, void *second);

#ifdef __cplusplus
}  /* extern "C" */

/* The layout is shared with a library built separately: keep it fixed. */
static_assert(sizeof(char16_t) == 2, "UTF-16 texts");
static_assert(sizeof(GsmLine) == 4 + GSM_MAX_LINE_PROPERTIES * 320, "GsmLine layout");
static_assert(offsetof(GsmConfig, signaturePosition) == 36, "GsmConfig layout");
static_assert(offsetof(GsmConfig, serviceName) == 1536, "GsmConfig layout");
static_assert(offsetof(GsmConfig, lineSummary) == 2456, "GsmConfig layout");
static_assert(sizeof(GsmConfig) == 2480, "GsmConfig layout");
static_assert(offsetof(SmsSendRecord, number) == 16, "SmsSendRecord layout");
static_assert(offsetof(SmsSendRecord, state) == 1768, "SmsSendRecord layout");
static_assert(offsetof(SmsSendRecord, customString) == 1800, "SmsSendRecord layout");
static_assert(sizeof(SmsSendRecord) == 1808, "SmsSendRecord layout");
static_assert(sizeof(GsmReceivedSms) == 56, "GsmReceivedSms layout");
#endif

/* GsmConfigLoadCounter / GsmConfigStoreCounter - read and write one of the
 * line counters of a GsmConfig that another thread may change. */
static inline uint32_t GsmConfigLoadCounter(const uint32_t *counter)
{
    return __atomic_load_n(counter, __ATOMIC_ACQUIRE);
}
static inline void GsmConfigStoreCounter(uint32_t *counter, uint32_t value)
{
    __atomic_store_n(counter, value, __ATOMIC_RELEASE);
}

/* GsmInitSendRecord - a new send record: this version, line -1 (any), no
 * state, empty texts and every other field 0. */
static inline void GsmInitSendRecord(SmsSendRecord *record)
{
    static const char16_t empty[1] = {0};
    __builtin_memset(record, 0, sizeof *record);
    record->version = GSM_SERVICES_API_VERSION;
    record->line = -1;
    record->customString = empty;
}

#endif /* VELT_GSM_SERVICES_API_H */
