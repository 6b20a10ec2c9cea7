// sms_send_job.h - SmsSendJob, the SMS side's whole allocation for one SMS
// handed to the library: the send record, the texts it points to, the
// job's shared state and the event its late result travels in, so that
// handling a result never needs memory.
//
// The record's opaque `state` field points back to its SmsSendJob.
#pragma once

#include "sms/gsm_services_api.h"
#include "sms/gsm_services_thread.h"
#include "sms/sms_job_progress.h"
#include "sms/sms_state.h"

#include <memory>
#include <new>
#include <string>

// SmsJobFile - a job file whose SMS are out: while any of them awaits its
// result, or a report of it waits for room to be made, the file stays and
// the scan leaves it alone; the last holder to let go removes it (with its
// progress record), unless `keep` was set (the thread stopped with a report
// still waiting, or with a result the library gave up as it ended: the job
// stays for the next run).
struct SmsJobFile {
    CGSMServicesThread *thread;
    std::string path;
    SmsJobProgress progress;
    bool keep = false;
    SmsJobFile(CGSMServicesThread *t, std::string p) : thread(t), path(p), progress(std::move(p)) {}
    ~SmsJobFile()
    {
        if (keep)
            thread->HoldUnwrittenProgress(path, progress);
        thread->JobFileDone(path, keep);
    }
};

struct SmsSendJob {
    SmsSendRecord record;
    GsmEvent event{};
    std::u16string text;
    std::u16string custom;
    CSmsState *state = nullptr;  // one reference, or null
    // The job file this SMS came from: it is removed once the last of its
    // SMS has been handled (see SmsJobFile).
    std::shared_ptr<SmsJobFile> file;
    size_t index = 0;  // the number's place in the job's number list
    // The library gave the result up as it ended, while the thread stopped
    // (set by the callback): no outcome of the SMS.
    bool endedWithService = false;

    // Make - a job with a fresh record; null when memory runs out.
    static SmsSendJob *Make()
    {
        auto *job = new (std::nothrow) SmsSendJob;
        if (job) {
            GsmInitSendRecord(&job->record);
            job->record.state = job;
        }
        return job;
    }
    static SmsSendJob *FromRecord(SmsSendRecord *record) { return static_cast<SmsSendJob *>(record->state); }
    // Finish - release the state's reference and free the job.
    static void Finish(SmsSendJob *job)
    {
        if (job->state)
            job->state->Release();
        delete job;
    }
};
