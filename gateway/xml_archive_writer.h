// xml_archive_writer.h - one XML archive record per SMS, in the archive
// cache folder "archive/dbcache" beside the program, for the archiving
// service to take into its database.
//
// Each record is a file named "<uuid>.xml" (UTF-8 with a byte-order mark,
// CR LF line ends, the SMS item's closing line with a bare LF), written under
// "<uuid>.temp" and renamed when complete (xml_archive_file.h). Values are
// cleaned and escaped so that every record is well-formed
// (xml_archive_text.h). Progress and failures go to the "xmlarchiver" log
// (xml_archive_log.h; made on first use when the program made none); the
// caller is told nothing. A record whose UUID cannot be made, whose folder
// cannot be made, or whose file cannot be written leaves no file.
//
// Threads: the writer keeps no state; concurrent calls write their own
// files.
#pragma once

#include "platform/core/localtime.h"
#include "platform/core/wintypes.h"
#include "platform/rpc/uuid.h"

#include <functional>
#include <string>

// SmsArchiveRecord - the SMS thread's record of one SMS. Texts are the
// caller's, null when not set.
struct SmsArchiveRecord {
    LONG reserved[3] = {0, 0, 0};  // left 0 by the SMS side
    LONG statusCode = 0;           // 1 sent or received, 0 failed
    const char16_t *info = nullptr;
    LONG totalCharacters = 0;
    LONG totalMessages = 0;
    const char16_t *messageText = nullptr;
    LONG submissionType = 0;
    const char16_t *outboundSender = nullptr;
    const char16_t *outboundRecipients = nullptr;
    const char16_t *wsapiJobId = nullptr;
    const char16_t *inboundSender = nullptr;
    const char16_t *inboundRecipients = nullptr;
};

// Archive directions: 1 inbound ("IN"), any other value outbound ("OUT").
constexpr int kArchiveInbound = 1;
constexpr int kArchiveOutbound = 0;

// ArchiveSMS - write the record of one SMS (see above); a null record is
// logged and writes nothing.
void ArchiveSMS(const SmsArchiveRecord *record, int direction);

// XmlArchiveSources - where a record's UUID, time and host name come from;
// tests replace them to make records of known bytes. Empty members take
// the system's (UuidCreate, GetLocalTime, the NetBIOS computer name).
struct XmlArchiveSources {
    std::function<RPC_STATUS(UUID *)> createUuid;
    std::function<void(SYSTEMTIME *)> localTime;
    std::function<std::u16string()> hostName;
};
void SetXmlArchiveSources(XmlArchiveSources sources);
