// ocr_language_mask.h - the 128-bit mask of text-recognition languages.
//
// One bit per language, kept as two 64-bit words: word[1] holds bits 0-63,
// word[0] bits 64-127. Stored ("ocr_languages", 16 bytes) word[0] first,
// each word little-endian. Languages are bits 0-122; bits 123-127 belong
// to no language and are kept as they are.
#pragma once

#include "platform/core/wintypes.h"

#include <array>
#include <cstddef>
#include <cstdint>

struct OcrLanguageMask {
    uint64_t word[2] = {0, 0};
};

constexpr int kOcrLanguageCount = 123;
constexpr std::size_t kOcrMaskBytes = 16;

// SetLanguageMaskBit - sets (on) or clears bit 0-127; other numbers change
// nothing.
void SetLanguageMaskBit(OcrLanguageMask &mask, int bit, bool on);
bool LanguageMaskBit(const OcrLanguageMask &mask, int bit);
// AnyLanguageSet - one of the bits 0-122 is set.
bool AnyLanguageSet(const OcrLanguageMask &mask);

std::array<BYTE, kOcrMaskBytes> LanguageMaskToBytes(const OcrLanguageMask &mask);
OcrLanguageMask LanguageMaskFromBytes(const BYTE *bytes);

// MaskFromLanguageSet - the mask of the older single choice
// "ocr_language_set": 1-6 select bit 0, 1, 2, 13, 10 or 3; anything else
// bit 0.
OcrLanguageMask MaskFromLanguageSet(DWORD languageSet);

// LanguageNameString - the string resource of language `bit` (0-122).
UINT LanguageNameString(int bit);
