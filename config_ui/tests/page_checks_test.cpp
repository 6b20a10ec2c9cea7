// Tests of the checks of the gateway pages: host names.
#include "config_ui/page_checks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The cases mix names that should pass (capitals, digits, hyphens, dots) with ones that should
// fail: empty, dots alone, or containing a slash, backslash, colon, question mark, quote, angle
// bracket or bar.
TEST(PageChecks, HostNamesAreCheckedAsTyped)
{
    struct Case {
        const char *name;
        bool valid;
    };
    // Streaming c.name onto the expectation shows which input failed, because this one check runs
    // for every case.
    for (const Case &c : std::vector<Case>{{"MAIL1.EXAMPLE.ORG", true}, {"smtp-2.example", true}, {"...", false},
                                           {"", false}, {"mail/relay", false}, {"mail\\relay", false},
                                           {"mail:25", false}, {"mail?", false}, {"\"mail\"", false},
                                           {"<mail>", false}, {"mail|x", false}})
        EXPECT_EQ(IsValidHostName(c.name), c.valid) << c.name;
}

}  // namespace
