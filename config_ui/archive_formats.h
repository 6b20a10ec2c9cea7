// archive_formats.h - what the two archiving pages share: the file formats
// they offer for archive copies, and the check of the mail-archive address.
//
// FillArchiveFormats fills a combo box with the formats, each item's data
// its format code: "PDF" (string 632, code 2) and "TIFF" (630, code 0)
// always; when the image library "gdiplus.dll" can be loaded (it is loaded
// and freed at once), also 631 (code 1) and, with `allFormats` (the
// mail-archive page), 633 to 635 (codes 3 to 5).
//
// SelectArchiveFormat selects the first item whose code is `code`; none is
// selected when no item has it. SelectedArchiveFormat is the selected
// item's code, or `keep` when no item is selected (the stored code then
// stays as it was loaded).
//
// IsValidArchiveAddress: every character in the range 32 to 126; none of
// space ( ) < > , ; : " [ ]; trimmed of white space, exactly one "@",
// neither first nor last. An empty address is not valid.
#pragma once

#include "platform/core/wintypes.h"

#include <string>

class CComboBox;

constexpr LONG kArchiveFormatDefault = 2;

void FillArchiveFormats(CComboBox &combo, bool allFormats);
void SelectArchiveFormat(CComboBox &combo, LONG code);
LONG SelectedArchiveFormat(const CComboBox &combo, LONG keep);
// ImageLibraryPresent - "gdiplus.dll" can be loaded.
bool ImageLibraryPresent();
bool IsValidArchiveAddress(const std::string &address);
