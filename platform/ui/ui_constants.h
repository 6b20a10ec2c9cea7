// ui_constants.h - the numbers of the control model: control kinds and
// styles, notification codes, virtual keys, dialog results and message-box
// types and results.
//
// Dialog results, message-box results, notification codes and virtual keys
// keep the numbers the pages were written against, because page code
// compares them with literal values and returns them to callers.
#pragma once

#include "platform/core/wintypes.h"

#include <cstdint>

using INT_PTR = intptr_t;

struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    bool Contains(LONG x, LONG y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

struct UiPoint {
    LONG x = 0;
    LONG y = 0;
};

// Control kinds (the window classes a dialog template can name).
enum class ControlKind {
    Static,       // text
    Image,        // static picture
    GroupBox,
    PushButton,
    CheckBox,
    RadioButton,
    Edit,
    ComboBox,     // drop-down list (CBS_DROPDOWNLIST) or drop-down with text entry
    ListBox,
    CheckListBox,
    Tree,
    Spin,
    Progress,
    RichEdit,
    Tab,
};

// Style bits of controls (only those the model acts on).
enum : DWORD {
    UIS_DISABLED = 0x0001,      // created disabled
    UIS_HIDDEN = 0x0002,        // created hidden
    UIS_GROUP = 0x0004,         // first control of a group (radio groups)
    UIS_TABSTOP = 0x0008,
    UIS_MULTILINE = 0x0010,     // edit: several lines
    UIS_PASSWORD = 0x0020,      // edit: characters hidden
    UIS_NUMBER = 0x0040,        // edit: digits only
    UIS_READONLY = 0x0080,      // edit
    UIS_DROPDOWNLIST = 0x0100,  // combo box without own text entry
    UIS_OWNERDRAW = 0x0200,     // list box drawn by its owner
    UIS_SORT = 0x0400,          // list and combo boxes keep items sorted
    UIS_DEFAULT = 0x0800,       // push button: the default button
    UIS_AUTOHSCROLL = 0x1000,
    UIS_BORDER = 0x2000,
    UIS_CLIENTEDGE = 0x4000,    // sunken edge
    UIS_SETBUDDYINT = 0x8000,   // spin: writes its position into its buddy
    UIS_WANTKEYS = 0x10000,     // control takes Enter and Escape itself
};

// Dialog results and standard command ids.
enum : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
    IDCLOSE = 8,
    IDHELP = 9,
    IDTRYAGAIN = 10,
    IDCONTINUE = 11,
};

// Message-box types: buttons (low 4 bits), icon (next 4 bits).
enum : UINT {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_CANCELTRYCONTINUE = 0x6,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_TYPEMASK = 0xF,
    MB_ICONMASK = 0xF0,
};

// Notification codes, by control kind (a handler is found by control id
// and code, so codes of different kinds may share numbers).
enum : UINT {
    BN_CLICKED = 0,
    EN_SETFOCUS = 0x0100,
    EN_KILLFOCUS = 0x0200,
    EN_CHANGE = 0x0300,
    EN_LINK = 0x070B,
    CBN_SELCHANGE = 1,
    CBN_SETFOCUS = 3,
    CBN_KILLFOCUS = 4,
    LBN_SELCHANGE = 1,
    LBN_DBLCLK = 2,
    LBN_SETFOCUS = 4,
    LBN_KILLFOCUS = 5,
    CLBN_CHKCHANGE = 40,
    NM_CLICK = static_cast<UINT>(-2),
    NM_DBLCLK = static_cast<UINT>(-3),
    TVN_SELCHANGED = static_cast<UINT>(-451),
    TVN_ITEMEXPANDING = static_cast<UINT>(-405),
    TVN_KEYDOWN = static_cast<UINT>(-412),
    TCN_SELCHANGE = static_cast<UINT>(-551),
    UDN_DELTAPOS = static_cast<UINT>(-722),
};

// Virtual keys.
enum : UINT {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_F1 = 0x70,
};

// List and combo box results.
enum : int {
    LB_ERR = -1,
    CB_ERR = -1,
};

// ShowWindow commands.
enum : int {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_SHOW = 5,
};

// Check states of check boxes and radio buttons.
enum : int {
    BST_UNCHECKED = 0,
    BST_CHECKED = 1,
    BST_INDETERMINATE = 2,
};

// Edit balloon tip icons.
enum : int {
    TTI_NONE = 0,
    TTI_INFO = 1,
    TTI_WARNING = 2,
    TTI_ERROR = 3,
};

// Colours (0x00BBGGRR) the owner-drawn lists paint with.
using COLORREF = DWORD;
enum : int {
    COLOR_WINDOW = 5,
    COLOR_WINDOWTEXT = 8,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_GRAYTEXT = 17,
};
// GetSysColor - the colour of a system colour index (a fixed light scheme).
COLORREF GetSysColor(int index);
