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

// SettledJobName - the name a result job at `path` takes when the upload
// thread moves it into one of its own folders (undeliverable, unprocessed):
// `prefix`, 32 hex digits that follow from the job's own name alone, and
// ".sfm". A move carries the job's storage first and its file second; a
// process killed between the two leaves the storage at the new name and the
// job at the old one. Because the new name follows from the old, the next
// try of the same move goes to the same name and joins the job to its
// storage again; a fresh random name would part them for good. Names in
// those folders are private to the MTA, so a name that can be foreseen
// takes nothing from anyone; one taken all the same falls back on a random
// name.
std::string SettledJobName(const std::string &path, const char *prefix);
