// scrambler.h - the stored-password scrambler.
//
// Keeps passwords of the settings out of plain text in the server database.
// It is an obfuscation, not encryption: anyone with the program can reverse
// it. Each byte of the text (UTF-8) is added to a byte of a key and written as
// two printable characters (33 to 124), the first of which carries random
// bits, so the same text scrambles differently each time and the result is
// exactly twice as long as the text.
//
// The marked form puts the character 0x01 in front of the scrambled text, so
// a reader can tell a scrambled value from one stored in plain text.
//
// Texts of any length are accepted; every function returns a new string and
// may be called from any thread.
#pragma once

#include <string>
#include <string_view>

// ScrambleKeyed / UnscrambleKeyed - scramble with a given key (an empty key
// adds nothing). Unscrambling stops at a zero byte and ignores a last byte
// that has no partner.
std::string ScrambleKeyed(std::string_view key, std::string_view text);
std::string UnscrambleKeyed(std::string_view key, std::string_view text);

// ScrambleString / UnscrambleString - with the program's fixed key.
std::string ScrambleString(std::string_view text);
std::string UnscrambleString(std::string_view text);

// ScrambleMarked - 0x01 followed by ScrambleString(text).
std::string ScrambleMarked(std::string_view text);
// UnscrambleMarked - for a text that begins with 0x01, UnscrambleString of
// the rest; any other text (plain, or empty) is returned unchanged.
std::string UnscrambleMarked(std::string_view text);
