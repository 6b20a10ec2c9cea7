// ocr_language_mask.cpp - bits, byte layout and resource names of the OCR
// language mask.
#include "config_ui/ocr_language_mask.h"

void SetLanguageMaskBit(OcrLanguageMask &mask, int bit, bool on)
{
    // Numbers outside 0-127 leave the mask unchanged.
    if (bit < 0 || bit > 127)
        return;
    // Bits 0-63 live in word[1] and 64-127 in word[0]; for example bit 70 is bit 6 of word[0].
    uint64_t &word = mask.word[bit < 64 ? 1 : 0];
    uint64_t value = uint64_t{1} << (bit % 64);
    word = on ? (word | value) : (word & ~value);
}

bool LanguageMaskBit(const OcrLanguageMask &mask, int bit)
{
    if (bit < 0 || bit > 127)
        return false;
    // Same word mapping as SetLanguageMaskBit; an out-of-range number reads as false.
    return (mask.word[bit < 64 ? 1 : 0] >> (bit % 64)) & 1;
}

bool AnyLanguageSet(const OcrLanguageMask &mask)
{
    // Only bits 0-122 count; a mask with just bits 123-127 set has no language.
    for (int bit = 0; bit < kOcrLanguageCount; ++bit)
        if (LanguageMaskBit(mask, bit))
            return true;
    return false;
}

std::array<BYTE, kOcrMaskBytes> LanguageMaskToBytes(const OcrLanguageMask &mask)
{
    std::array<BYTE, kOcrMaskBytes> bytes{};
    // Bytes 0-7 are word[0] and bytes 8-15 word[1], each least significant byte first; bit 0
    // therefore lands in the lowest bit of byte 8.
    for (std::size_t w = 0; w < 2; ++w)
        for (std::size_t i = 0; i < 8; ++i)
            bytes[w * 8 + i] = static_cast<BYTE>(mask.word[w] >> (8 * i));
    return bytes;
}

OcrLanguageMask LanguageMaskFromBytes(const BYTE *bytes)
{
    OcrLanguageMask mask;
    // The inverse of LanguageMaskToBytes; it reads exactly kOcrMaskBytes bytes, so `bytes` must
    // hold 16, and ORs them into the zeroed mask.
    for (std::size_t w = 0; w < 2; ++w)
        for (std::size_t i = 0; i < 8; ++i)
            mask.word[w] |= uint64_t{bytes[w * 8 + i]} << (8 * i);
    return mask;
}

OcrLanguageMask MaskFromLanguageSet(DWORD languageSet)
{
    static const int kBits[] = {0, 1, 2, 13, 10, 3};
    OcrLanguageMask mask;
    // For example 4 gives kBits[3], bit 13; 0 or 7 fall back to bit 0.
    int bit = languageSet >= 1 && languageSet <= 6 ? kBits[languageSet - 1] : 0;
    SetLanguageMaskBit(mask, bit, true);
    return mask;
}

// Piecewise by bit: for example bit 5 gives 58105, bit 11 gives 58111, bit 14 gives 58114, and
// each later bit the next number.
UINT LanguageNameString(int bit)
{
    if (bit >= 0 && bit <= 2)
        return 780 + static_cast<UINT>(bit);
    if (bit == 3)
        return 785;
    if (bit >= 4 && bit <= 9)
        return 58104 + static_cast<UINT>(bit - 4);
    if (bit == 10)
        return 784;
    if (bit == 11 || bit == 12)
        return 58100 + static_cast<UINT>(bit);
    if (bit == 13)
        return 783;
    return 58114 + static_cast<UINT>(bit - 14);
}
