// job_record.h - a job's fields in memory, and its file form.
//
// The file form is one UTF-8 XML document:
//   <job version="1" flags=".." submission=".." priority=".." reporttype=".."
//        reportflags=".." customlong="..">
//     <sender>..</sender> <subject>..</subject> <customstring>..</customstring>
//     <faxline>..</faxline>
//     <body file="body/name"/>                 (storage-relative, optional)
//     <attachment file="0/name"/> ...          (storage-relative, in order)
//     <recipient address=".." type=".." fax=".." number2=".."
//                text1=".." text2=".." text3=".." text4=".." text5=".."/> ...
//     <senderinfo (the same attributes as a recipient, without address)/>
//     <faxmessage remotenumber=".."/>
//   </job>
// Numbers are unsigned decimal (customlong signed). The attribute names and
// the version can't change without breaking the jobs that are stored.
//
// JobRecordFromXml reads a file written by another program: it refuses a
// document it cannot trust (wrong root or version, bad numbers, storage names
// that leave the storage folder, more than the library's limits) instead of
// guessing; texts longer than their fields are cut.
#pragma once

#include "platform/jobfile/fax_frmt_message.h"

#include <string>
#include <string_view>
#include <vector>

namespace velt::jobfile {

// The format version this library writes and reads.
inline constexpr unsigned kJobFormatVersion = 1;

struct JobRecipient {
    std::u16string address;   // e-mail address, empty for none
    personalinfo_s info{};
};

struct JobRecord {
    DWORD flags = 0;
    DWORD submissionType = 0;
    DWORD priority = 0;
    DWORD reportType = 0;
    DWORD reportFlags = 0;
    LONG customLong = 0;
    std::u16string sender, subject, customString, faxLine;
    std::string body;                       // storage-relative name, empty: none
    std::vector<std::string> attachments;   // storage-relative names
    std::vector<JobRecipient> recipients;
    personalinfo_s senderInfo{};
    faxmessage_s faxMessage{};
};

// JobRecordToXml - the file form of `record`.
std::string JobRecordToXml(const JobRecord &record);

// JobRecordFromXml - parse the file form into `record`; false (record
// unspecified) for anything the checks above refuse.
bool JobRecordFromXml(std::string_view xml, JobRecord &record);

// IsSafeStorageName - a storage-relative name of one or two components, none
// empty, ".", "..", or holding a backslash or a control character.
bool IsSafeStorageName(std::string_view name);

// CutPersonalInfo - terminate every field of `info` within its limit (63
// characters; 255 for the third text field).
void CutPersonalInfo(personalinfo_s &info);

}  // namespace velt::jobfile
