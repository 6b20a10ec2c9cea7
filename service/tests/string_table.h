// string_table.h - string resources for tests: a loader that finds the
// texts in a table instead of the resource library.
#pragma once

#include "service/status_list.h"

#include <map>
#include <string>

namespace velt::testing {

// TableLoader - a StringLoader over `table`: false for an id it lacks.
inline StringLoader TableLoader(std::map<UINT, std::string> table)
{
    return [table = std::move(table)](UINT id, std::string &text) {
        auto it = table.find(id);
        if (it == table.end())
            return false;
        text = it->second;
        return true;
    };
}

}  // namespace velt::testing
