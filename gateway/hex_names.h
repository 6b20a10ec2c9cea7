// hex_names.h - the test the gateway uses to recognise its own file names.
//
// The download thread names what it makes in the shared folders with runs of
// hex digits ("<32 hex>.tmp.eml", "rsp<8 hex>.rsp", "mta<8 hex>.sf_"). Before
// it acts on a name found there (finishing, removing or claiming a file) it
// checks the name has that form, so a file of another writer is never taken
// for one of its own.
#pragma once

#include <cstddef>
#include <string>

// IsHexRun - true when `s` holds `count` hex digits from `from` on.
bool IsHexRun(const std::string &s, size_t from, size_t count);
