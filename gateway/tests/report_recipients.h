// report_recipients.h - who the report jobs in a folder go to, for the
// tests that count the answers the intake makes.
#pragma once

#include "platform/jobfile/fax_frmt_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// ReportRecipients - the recipient addresses of the jobs ("*.sfm") in
// `folder`, in the order of the folder's listing.
inline std::vector<std::u16string> ReportRecipients(const std::filesystem::path &folder)
{
    std::vector<std::u16string> out;
    for (const auto &e : std::filesystem::directory_iterator(folder)) {
        if (!e.is_regular_file() || e.path().extension() != ".sfm")
            continue;
        CFaxFrmtMessage job;
        EXPECT_TRUE(job.Open(e.path().c_str())) << e.path();
        char16_t buffer[256];
        personalinfo_s info{};
        if (job.RecipFindInit())
            while (job.RecipFindNext(buffer, 256, &info))
                out.emplace_back(buffer);
        job.Close();
    }
    return out;
}
