// hex_names.h - the test the gateway uses to recognise its own file names.
//
// The gateway names what it makes in the shared folders with runs of hex
// digits ("<32 hex>.tmp.eml", "rsp<32 hex>.rsp", "mta<32 hex>.sf_"). Before
// it acts on a name found there (finishing, removing or claiming a file) it
// checks the name has that form, so a file of another writer is never taken
// for one of its own. Generated names carry 32 digits (128 random bits);
// earlier versions gave some of them 8 digits of a clock value, and files
// of that form may still lie where a start-up sweep looks.
#pragma once

#include <cstddef>
#include <string>

// IsHexRun - true when `s` holds `count` hex digits from `from` on.
bool IsHexRun(const std::string &s, size_t from, size_t count);

// GeneratedHexRun - the length of the generated name's digits at `from`
// that `after` follows: 32, or 8 for the older form; 0 when neither.
size_t GeneratedHexRun(const std::string &s, size_t from, const std::string &after);
