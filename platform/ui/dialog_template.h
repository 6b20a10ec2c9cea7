// dialog_template.h - dialog templates and strings of the UI's resource
// module.
//
// A template is a set of records of the resource file (platform/module):
//   dialog <id> <width> <height> "<caption>"
//   control <dialog id> <kind> <control id> <x> <y> <width> <height> "<text>" [style ...]
// Sizes and positions are in dialog units (a quarter of the average
// character width, an eighth of the line height) and are turned into
// pixels here: x * 3 / 2, y * 13 / 8. Kinds: static, image, group, button,
// defbutton, check, radio, edit, combo, dropdown, list, ownerlist,
// checklist, tree, spin, progress, richedit; the text of an image control
// is the id of its image (UiLoadImage). Style words: disabled, hidden,
// group, tabstop, multiline, password, number, readonly, sort, autohscroll,
// border, clientedge, buddyint.
#pragma once

#include "platform/module/module.h"
#include "platform/ui/ui_constants.h"

#include <cstdint>
#include <string>
#include <vector>

struct ControlTemplate {
    ControlKind kind = ControlKind::Static;
    int id = 0;
    RECT rect;  // pixels, in the dialog
    std::string text;
    DWORD style = 0;
};

struct DialogTemplate {
    UINT id = 0;
    std::string caption;
    LONG width = 0;  // pixels
    LONG height = 0;
    std::vector<ControlTemplate> controls;  // in the order of the file (tab order)
};

// ParseDialogTemplate - the template `id` from resource records; false with
// a reason in `error` when it is missing or a record of it is malformed.
bool ParseDialogTemplate(UINT id, const std::vector<ResourceRecord> &records, DialogTemplate &out,
                         std::string &error);

// UiSetResourceModule - the module the dialogs and UiLoadString read.
void UiSetResourceModule(HMODULE module);
HMODULE UiResourceModule();

// UiLoadDialogTemplate - ParseDialogTemplate on the resource module.
bool UiLoadDialogTemplate(UINT id, DialogTemplate &out, std::string &error);

// UiLoadImage - image `id` of the resource module: the record
//   image <id> "<XPM text>"
// (an XPM picture, its lines separated by \n), split into its lines; false
// when missing or malformed.
bool UiLoadImage(UINT id, std::vector<std::string> &xpmLines);
// XpmMakeTransparent - every colour of the XPM lines whose colour value is
// `rgb` (0xRRGGBB, written "#rrggbb" in either case, or "white" / "black"
// for those two) becomes "None", so the picture is drawn through a mask
// there. Lines that are no colour definitions are left as they are.
void XpmMakeTransparent(std::vector<std::string> &xpmLines, uint32_t rgb);

// UiLoadString - string `id` of the resource module, "" when missing.
std::string UiLoadString(UINT id);

// DialogUnitsToPixels - a template rectangle in pixels.
RECT DialogUnitsToPixels(LONG x, LONG y, LONG width, LONG height);
