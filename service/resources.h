// resources.h - the resource library of the service: "zqmtares.dll" in the
// program's folder, a resource file of numbered strings (platform/module).
//
// LoadServiceResources loads it once for the process (later calls report
// whether it is loaded); LoadServiceString copies one string out of it.
// The status window, the status log and the telemetry notification take
// their texts through ServiceStringLoader. Every call may come from any
// thread; the module stays loaded until the process ends.
#pragma once

#include "service/status_list.h"

#include <string>

constexpr const char *kServiceResourceFile = "zqmtares.dll";

// LoadServiceResources - TRUE when the resource library is loaded.
BOOL LoadServiceResources();

// LoadServiceResourcesFrom - load the file at `path` as the resource library
// when none is loaded yet; TRUE when one is loaded.
BOOL LoadServiceResourcesFrom(const char *path);

// LoadServiceString - string `id`; false (text emptied) when the library is
// not loaded or has no such string.
bool LoadServiceString(UINT id, std::string &text);

// ServiceStringLoader - LoadServiceString as a StringLoader.
StringLoader ServiceStringLoader();
