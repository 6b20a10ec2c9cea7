// job_test_files.h - what the job-file library's tests share: a job object
// that is deleted with its scope, and a file written with its folders.
#pragma once

#include "platform/jobfile/fax_frmt_message.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace velt::jobfile::testing {

struct JobDeleter {
    void operator()(CFaxFrmtMessage *job) const { DeleteFaxFrmtMessage(job); }
};
using JobPtr = std::unique_ptr<CFaxFrmtMessage, JobDeleter>;

inline JobPtr NewJob() { return JobPtr(CreateFaxFrmtMessage()); }

// WriteFile - `path` holding exactly `bytes`; missing folders are made.
inline void WriteFile(const std::filesystem::path &path, const std::string &bytes)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace velt::jobfile::testing
