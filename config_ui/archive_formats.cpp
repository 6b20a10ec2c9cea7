// archive_formats.cpp - archive file formats and the mail-archive address.
#include "config_ui/archive_formats.h"
#include "config_ui/page_checks.h"

#include "platform/module/module.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/standard_controls.h"

#include <cctype>

namespace {

// One offered format: text is the string resource shown in the combo, and code is stored as the
// item's data.
struct Format {
    UINT text;
    LONG code;
    bool needsImageLibrary;
    bool mailArchiveOnly;
};
// FillArchiveFormats walks this array in order, adding each format that passes its two checks.
const Format kFormats[] = {
    {632, 2, false, false}, {630, 0, false, false}, {631, 1, true, false},
    {633, 3, true, true},   {634, 4, true, true},   {635, 5, true, true},
};

constexpr const char *kImageLibrary = "gdiplus.dll";
constexpr const char *kForbidden = " ()<>,;:\"[]";

}  // namespace

bool ImageLibraryPresent()
{
    // The module is loaded only to test that it can be, and is freed at once, so every call loads
    // it again.
    HMODULE module = LoadLibraryA(kImageLibrary);
    if (!module)
        return false;
    FreeLibrary(module);
    return true;
}

void FillArchiveFormats(CComboBox &combo, bool allFormats)
{
    bool images = ImageLibraryPresent();
    for (const Format &f : kFormats) {
        if ((f.needsImageLibrary && !images) || (f.mailArchiveOnly && !allFormats))
            continue;
        int index = combo.AddString(UiLoadString(f.text));
        combo.SetItemData(index, static_cast<DWORD_PTR>(f.code));
    }
}

void SelectArchiveFormat(CComboBox &combo, LONG code)
{
    // Clearing first means a code that no item carries leaves nothing selected, rather than the
    // previous choice.
    combo.SetCurSel(-1);
    for (int i = 0; i < combo.GetCount(); ++i)
        if (static_cast<LONG>(combo.GetItemData(i)) == code) {
            combo.SetCurSel(i);
            return;
        }
}

LONG SelectedArchiveFormat(const CComboBox &combo, LONG keep)
{
    int sel = combo.GetCurSel();
    return sel >= 0 ? static_cast<LONG>(combo.GetItemData(sel)) : keep;
}

bool IsValidArchiveAddress(const std::string &address)
{
    for (char c : address) {
        unsigned char u = static_cast<unsigned char>(c);
        // Tab, CR and LF are below 32 and space is in kForbidden, so any white space is rejected
        // here already.
        if (u < 32 || u > 126 || std::string(kForbidden).find(c) != std::string::npos)
            return false;
    }
    size_t first = address.find_first_not_of(" \t\r\n");
    // An empty address ends here as not valid.
    if (first == std::string::npos)
        return false;
    std::string trimmed = address.substr(first, address.find_last_not_of(" \t\r\n") - first + 1);
    // HasOneInnerAt decides the "@" rule on the trimmed text.
    return HasOneInnerAt(trimmed);
}
