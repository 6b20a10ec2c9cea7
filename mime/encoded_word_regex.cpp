// encoded_word_regex.cpp - the encoded-word expression (see encoded_word_regex.h).
#include "mime/encoded_word_regex.h"

namespace mimetext {

// EncodedWordRegex - the lazy ".+?" groups of the textbook form backtrack
// without bound on crafted values ("=?a?q?x" repeated); the negated
// classes here cannot.
const boost::regex &EncodedWordRegex()
{
    static const boost::regex re("=\\?([^?]+)\\?([^?])\\?([^?]*)\\?=", boost::regex::perl | boost::regex::icase);
    return re;
}

}  // namespace mimetext
