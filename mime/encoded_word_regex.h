// encoded_word_regex.h - the expression that finds RFC 2047 encoded words
// ("=?charset?encoding?text?=") in a raw header value.
//
// CUtils::DecodeHeaderValue searches a value with it from front to back,
// each search starting where the previous word ended. The charset, the
// encoding and the text each stop at the next "?", so a whole walk over a
// value reads each byte a bounded number of times, whatever the value
// holds: header values come from untrusted mail.
#pragma once

#include <boost/regex.hpp>

namespace mimetext {
// EncodedWordRegex - the expression: group 1 the charset, group 2 the
// encoding letter, group 3 the encoded text. Built once; any thread may
// use it.
const boost::regex &EncodedWordRegex();
}  // namespace mimetext
