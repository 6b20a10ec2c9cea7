// jobfile_fuzz.cpp - libFuzzer target of the job-file reader: job files come
// from another program. Any input must be read or refused without a crash,
// leak or undefined behaviour; what is read must name only files inside the
// job's storage, and must come back the same after writing and reading it.
#include "platform/jobfile/job_record.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

using velt::jobfile::JobRecord;

namespace {

bool SameInfo(const personalinfo_s &a, const personalinfo_s &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool Same(const JobRecord &a, const JobRecord &b)
{
    if (a.flags != b.flags || a.submissionType != b.submissionType || a.priority != b.priority ||
        a.reportType != b.reportType || a.reportFlags != b.reportFlags || a.customLong != b.customLong ||
        a.sender != b.sender || a.subject != b.subject || a.customString != b.customString ||
        a.faxLine != b.faxLine || a.body != b.body || a.attachments != b.attachments ||
        a.recipients.size() != b.recipients.size() || !SameInfo(a.senderInfo, b.senderInfo) ||
        std::memcmp(&a.faxMessage, &b.faxMessage, sizeof a.faxMessage) != 0)
        return false;
    for (size_t i = 0; i < a.recipients.size(); ++i)
        if (a.recipients[i].address != b.recipients[i].address || !SameInfo(a.recipients[i].info, b.recipients[i].info))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    JobRecord record;
    if (!velt::jobfile::JobRecordFromXml(std::string_view(reinterpret_cast<const char *>(data), size), record))
        return 0;
    if ((!record.body.empty() && !velt::jobfile::IsSafeStorageName(record.body)) ||
        record.attachments.size() > FAXFRMT_MAX_ATTACHMENTS || record.recipients.size() > FAXFRMT_MAX_RECIPIENTS)
        std::abort();
    for (const std::string &name : record.attachments)
        if (!velt::jobfile::IsSafeStorageName(name))
            std::abort();
    JobRecord again;
    if (!velt::jobfile::JobRecordFromXml(velt::jobfile::JobRecordToXml(record), again) || !Same(record, again))
        std::abort();
    return 0;
}
