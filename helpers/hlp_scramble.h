// hlp_scramble.h - velthlps::hlp_scramble_c: the reversible text scrambling
// of exported settings (part of velthlps::hlp_c).
//
// Each byte of the text is combined by exclusive or with a one-byte rolling
// key (starting at 0x5A, rising by one per byte, back to 0x21 when it
// reaches 0xF0) and written as two lower-case letters: the high four bits
// added to 'a', the low four bits added to 'b'. The output is twice as long
// as the input. These constants are part of files already written: they
// can't change.
//
// The wide forms scramble the UTF-8 form of the text, so any text round-
// trips; their working buffers grow with the text.
#pragma once

namespace velthlps {

class hlp_scramble_c {
public:
    // scramble - text into out (size bytes, terminator included); false (out
    // untouched) for a null argument or when 2 x length + 1 exceeds size.
    // An empty text gives an empty output.
    static bool scramble(const char *text, char *out, int size);
    // unscramble - the reverse. The letters are read in pairs; a last letter
    // without its partner is ignored. False (out untouched) for a letter
    // outside its range (not a scrambled text) or when the result does not
    // fit in size.
    static bool unscramble(const char *text, char *out, int size);
    // scrambleW / unscrambleW - the same for wide text (size in characters).
    static bool scrambleW(const char16_t *text, char16_t *out, int size);
    static bool unscrambleW(const char16_t *text, char16_t *out, int size);
};

}  // namespace velthlps
