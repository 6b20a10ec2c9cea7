// standard_controls.h - the controls a dialog template can hold.
//
// Each class keeps the state of its kind and the operations page code
// calls on it; User* operations act as the user (state change, then the
// kind's notification). Item indexes are 0-based; a list or combo box
// operation with a bad index returns LB_ERR / CB_ERR and changes nothing.
#pragma once

#include "platform/ui/control.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// CStatic - a text, a picture (resource image id) or a group frame.
class CStatic : public CControl {
public:
    explicit CStatic(ControlKind kind = ControlKind::Static) : CControl(kind) {}
    void SetImageId(UINT id) { imageId_ = id; Changed(); }
    UINT ImageId() const { return imageId_; }
    // SetTransparentColour - the picture's pixels of this colour (0xRRGGBB)
    // let the background show through; none by default.
    void SetTransparentColour(std::optional<uint32_t> rgb) { transparent_ = rgb; Changed(); }
    std::optional<uint32_t> TransparentColour() const { return transparent_; }

private:
    UINT imageId_ = 0;
    std::optional<uint32_t> transparent_;
};

// CButton - push button, check box or radio button.
class CButton : public CControl {
public:
    explicit CButton(ControlKind kind = ControlKind::PushButton) : CControl(kind) {}
    int GetCheck() const { return check_; }
    void SetCheck(int state);

protected:
    // OnClick - a check box toggles, a radio button is checked and the
    // other radio buttons of its group cleared; then BN_CLICKED.
    void OnClick(UiPoint point) override;
    void OnKeyDown(UINT vk) override;

private:
    int check_ = BST_UNCHECKED;
};

// CEdit - a text entry with the modified flag, the selection and a
// balloon tip.
class CEdit : public CControl {
public:
    CEdit() : CControl(ControlKind::Edit) {}
    // SetWindowText - from code: the modified flag is cleared.
    void SetWindowText(const std::string &text) override;
    BOOL GetModify() const { return modified_; }
    void SetModify(BOOL modified) { modified_ = modified; }
    void SetSel(int start, int end);
    void GetSel(int &start, int &end) const { start = selStart_; end = selEnd_; }
    void SetLimitText(UINT max) { limit_ = max; }
    UINT GetLimitText() const { return limit_; }
    void SetReadOnly(BOOL readOnly);
    // ShowBalloonTip - shows a tip under the edit until it loses the focus.
    BOOL ShowBalloonTip(const std::string &title, const std::string &text, int icon);
    const std::string &BalloonTitle() const { return tipTitle_; }
    const std::string &BalloonText() const { return tipText_; }
    bool BalloonShown() const { return tipShown_; }

    // UserType - the user replaced the text: the modified flag is set and
    // EN_CHANGE sent (a number edit keeps only digits; the limit applies).
    void UserType(const std::string &text);

    void OnSetFocus(CControl *other) override;
    void OnKillFocus(CControl *other) override;

private:
    BOOL modified_ = FALSE;
    int selStart_ = 0, selEnd_ = 0;
    UINT limit_ = 30000;
    std::string tipTitle_, tipText_;
    bool tipShown_ = false;
};

// Items of list and combo boxes.
struct ListItem {
    std::string text;
    DWORD_PTR data = 0;
    int check = 0;  // check list boxes
};

// ItemList - the items and the selection that list and combo boxes keep.
// Operations with a bad index return -1 (LB_ERR, CB_ERR) and change nothing.
class ItemList {
public:
    // Insert - at index (-1: the end; sorted: in order, ignoring case);
    // the index. The selection follows its item.
    int Insert(int index, const std::string &text, bool sorted);
    // Delete - the count left; a deleted selected item leaves none.
    int Delete(int index);
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    bool Valid(int index) const { return index >= 0 && index < Count(); }
    int Selection() const { return sel_; }
    int Select(int index);  // -1 clears
    int Text(int index, std::string &text) const;  // its length
    int FindExact(int start, const std::string &text) const;
    int SetData(int index, DWORD_PTR data);
    DWORD_PTR Data(int index) const;
    ListItem *At(int index) { return Valid(index) ? &items_[static_cast<size_t>(index)] : nullptr; }
    const ListItem *At(int index) const { return Valid(index) ? &items_[static_cast<size_t>(index)] : nullptr; }

private:
    std::vector<ListItem> items_;
    int sel_ = -1;
};

// CListBox - single-selection list; owner-drawn lists paint each line
// through GetLineColors.
class CListBox : public CControl {
public:
    explicit CListBox(ControlKind kind = ControlKind::ListBox) : CControl(kind) {}
    int AddString(const std::string &text);
    int InsertString(int index, const std::string &text);  // -1: at the end
    int DeleteString(int index);  // the count left
    void ResetContent();
    int GetCount() const { return items_.Count(); }
    int GetCurSel() const { return items_.Selection(); }
    int SetCurSel(int index);  // -1 clears the selection
    int GetText(int index, std::string &text) const;  // length, or LB_ERR
    std::string GetItemText(int index) const;
    int GetTextLen(int index) const;
    // FindStringExact - the first item from after `start` that equals text
    // without regard to case, or LB_ERR.
    int FindStringExact(int start, const std::string &text) const;
    int SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
    int GetItemHeight() const { return kLineHeight; }
    // GetItemRect - the line's rectangle in the dialog; LB_ERR for a bad index.
    int GetItemRect(int index, RECT &rect) const;
    // ItemFromPoint - the line at a dialog point (LB_ERR outside the lines).
    int ItemFromPoint(UiPoint point) const;

    // VKeyToItem - a key for the list: -2 handled, -1 default handling
    // (arrow keys, Home and End move the selection).
    virtual int VKeyToItem(UINT vk);
    // Drawing of owner-drawn lines: background and text colours of line
    // `index` (selected, focused); false to draw no text.
    virtual void GetLineColors(int index, COLORREF &back, COLORREF &text) const;
    // FocusRectangle - the dotted rectangle of a line, false for none.
    virtual bool FocusRectangle(int index, RECT &rect) const;

    static constexpr int kLineHeight = 13;

protected:
    void OnKeyDown(UINT vk) override;
    void OnClick(UiPoint point) override;
    ItemList items_;
};

// CCheckListBox - a list box with a check box per line; Space and a click
// on the box toggle it (CLBN_CHKCHANGE).
class CCheckListBox : public CListBox {
public:
    CCheckListBox() : CListBox(ControlKind::CheckListBox) {}
    int GetCheck(int index) const;
    void SetCheck(int index, int check);
    void UserToggle(int index);

protected:
    void OnKeyDown(UINT vk) override;
    void OnClick(UiPoint point) override;
};

// CComboBox - a drop-down list (UIS_DROPDOWNLIST) or a text with a list.
class CComboBox : public CControl {
public:
    CComboBox() : CControl(ControlKind::ComboBox) {}
    int AddString(const std::string &text);
    int InsertString(int index, const std::string &text);
    int DeleteString(int index);
    void ResetContent();
    int GetCount() const { return items_.Count(); }
    int GetCurSel() const { return items_.Selection(); }
    int SetCurSel(int index);
    int GetLBText(int index, std::string &text) const;
    std::string GetItemText(int index) const;
    int FindStringExact(int start, const std::string &text) const;
    int SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
    void SetDroppedHeight(int pixels) { dropHeight_ = pixels; }
    int DroppedHeight() const { return dropHeight_; }
    // UserSelect - the user picked item index: CBN_SELCHANGE.
    void UserSelect(int index);

    void OnSetFocus(CControl *other) override;
    void OnKillFocus(CControl *other) override;

protected:
    void OnKeyDown(UINT vk) override;

private:
    ItemList items_;
    int dropHeight_ = 100;
};

// CTreeCtrl - a tree of items with an image and a state image each.
using HTREEITEM = uintptr_t;
constexpr HTREEITEM TVI_ROOT = 0;
constexpr HTREEITEM TVI_LAST = static_cast<HTREEITEM>(-2);

class CTreeCtrl : public CControl {
public:
    CTreeCtrl() : CControl(ControlKind::Tree) {}
    HTREEITEM InsertItem(const std::string &text, HTREEITEM parent = TVI_ROOT, int image = 0);
    BOOL DeleteItem(HTREEITEM item);
    BOOL DeleteAllItems();
    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    std::string GetItemText(HTREEITEM item) const;
    BOOL SetItemText(HTREEITEM item, const std::string &text);
    // State image: 0 none, 1 unchecked, 2 and above checked (the
    // check-mark images; a dialog may number its checked image higher).
    int GetStateImage(HTREEITEM item) const;
    BOOL SetStateImage(HTREEITEM item, int state);
    BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
    DWORD_PTR GetItemData(HTREEITEM item) const;
    BOOL Expand(HTREEITEM item, bool expand);
    bool IsExpanded(HTREEITEM item) const;
    BOOL SelectItem(HTREEITEM item);
    HTREEITEM GetSelectedItem() const { return selected_; }
    int GetCount() const;
    // The item of the last click notification, and whether it hit the
    // state image.
    HTREEITEM ClickedItem() const { return clicked_; }
    bool ClickedStateImage() const { return clickedState_; }
    // UserClickItem - a click on an item (onStateImage: on its check
    // mark): selection (TVN_SELCHANGED when it moved), then NM_CLICK.
    void UserClickItem(HTREEITEM item, bool onStateImage);
    // UserExpand - the user opens or closes an item: TVN_ITEMEXPANDING
    // (ExpandingItem names it, so a handler can add its children first),
    // then the item is expanded or collapsed.
    void UserExpand(HTREEITEM item, bool expand);
    HTREEITEM ExpandingItem() const { return expanding_; }
    // The key of the last TVN_KEYDOWN (sent for every key the tree gets).
    UINT LastKey() const { return key_; }

protected:
    void OnKeyDown(UINT vk) override;

private:
    struct Item {
        HTREEITEM handle;
        HTREEITEM parent;
        std::string text;
        int image;
        int state;
        DWORD_PTR data;
        bool expanded;
    };
    const Item *Find(HTREEITEM item) const;
    Item *Find(HTREEITEM item);
    std::vector<Item> items_;  // in insertion order; children follow the order
    HTREEITEM next_ = 1;
    HTREEITEM selected_ = 0;
    HTREEITEM clicked_ = 0;
    bool clickedState_ = false;
    HTREEITEM expanding_ = 0;
    UINT key_ = 0;
};

// CSpinButtonCtrl - up and down arrows beside a buddy edit.
class CSpinButtonCtrl : public CControl {
public:
    CSpinButtonCtrl() : CControl(ControlKind::Spin) {}
    void SetRange32(int lower, int upper);
    void GetRange32(int &lower, int &upper) const { lower = lower_; upper = upper_; }
    int SetPos32(int pos);  // the previous position
    // GetPos32 - the position (read from the buddy's text when there is one).
    int GetPos32() const;
    void SetBuddy(CControl *buddy) { buddy_ = buddy; }
    CControl *GetBuddy() const { return buddy_; }
    // UserSpin - the user pressed an arrow (+1 up, -1 down): UDN_DELTAPOS,
    // then the position moves inside the range and a buddy shows it.
    void UserSpin(int delta);

private:
    int lower_ = 0, upper_ = 100, pos_ = 0;
    CControl *buddy_ = nullptr;
};

// CProgressCtrl - a bar from lower to upper.
class CProgressCtrl : public CControl {
public:
    CProgressCtrl() : CControl(ControlKind::Progress) {}
    void SetRange32(int lower, int upper);
    void GetRange(int &lower, int &upper) const { lower = lower_; upper = upper_; }
    int SetPos(int pos);  // the previous position
    int GetPos() const { return pos_; }
    int SetStep(int step);
    int StepIt();  // the previous position; wraps to lower past upper

private:
    int lower_ = 0, upper_ = 100, pos_ = 0, step_ = 10;
};

// CRichEditCtrl - read-only text with links (ranges of the text).
class CRichEditCtrl : public CControl {
public:
    CRichEditCtrl() : CControl(ControlKind::RichEdit) {}
    void SetBackgroundColor(COLORREF colour) { back_ = colour; Changed(); }
    COLORREF BackgroundColor() const { return back_; }
    // AddLink - characters [start, end) of the text are a link.
    void AddLink(int start, int end);
    const std::vector<std::pair<int, int>> &Links() const { return links_; }
    // ClickedLink - the text of the link of the last EN_LINK.
    const std::string &ClickedLink() const { return clicked_; }
    // UserClickLink - a click on link `index`: EN_LINK.
    void UserClickLink(size_t index);

private:
    COLORREF back_ = 0xFFFFFF;
    std::vector<std::pair<int, int>> links_;
    std::string clicked_;
};

// CTabCtrl - the tabs of a property sheet.
class CTabCtrl : public CControl {
public:
    CTabCtrl() : CControl(ControlKind::Tab) {}
    int InsertItem(int index, const std::string &text);
    BOOL DeleteItem(int index);
    int GetItemCount() const { return static_cast<int>(tabs_.size()); }
    std::string GetItemText(int index) const;
    BOOL SetItemText(int index, const std::string &text);
    int GetCurSel() const { return sel_; }
    int SetCurSel(int index);

private:
    std::vector<std::string> tabs_;
    int sel_ = -1;
};
