// job_names.h - the names of result jobs and queued mail files the upload
// thread may take from the in and undeliverable folders.
//
// The fax server chooses a result job's name. A name is used to make paths
// (the job's storage "<stem>.d", its ".bad" name, its staging folder) and
// enters log lines and the sent record (sent_record.h), so only a plain
// name of the job's own is taken.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

// kMaxJobName - the longest listed name taken: its ".bad" name (and
// ".bad.99") must fit.
inline constexpr size_t kMaxJobName = NAME_MAX - 8;

// IsUsableJobName - whether a listed name (a job or queued file) may be
// opened and used to make paths: plain text (platform/files/entry_names.h:
// no control character, valid UTF-8), at most kMaxJobName bytes, no '/' or
// '\\', and a stem (the name before its last dot) that is neither empty nor
// "." nor "..".
bool IsUsableJobName(const std::string &name);
