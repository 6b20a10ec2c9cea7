// standard_controls.cpp - state and user input of the standard controls.
#include "platform/ui/standard_controls.h"

#include "platform/core/textutil.h"
#include "platform/ui/dialog.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The sizes are compared first, so the ASCII case-insensitive compare runs only on strings of
// equal length. "Abc" and "aBC" match; "ab" and "abc" do not.
bool EqualNoCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && velt::platform::StrICmpAscii(a.c_str(), b.c_str()) == 0;
}

}  // namespace

// Fixed colours for the few indexes the controls use. Any other index gives 0, the same value as
// COLOR_WINDOWTEXT.
COLORREF GetSysColor(int index)
{
    switch (index) {
    case COLOR_WINDOW: return 0xFFFFFF;
    case COLOR_WINDOWTEXT: return 0x000000;
    case COLOR_HIGHLIGHT: return 0xD77800;
    case COLOR_HIGHLIGHTTEXT: return 0xFFFFFF;
    case COLOR_BTNFACE: return 0xF0F0F0;
    case COLOR_GRAYTEXT: return 0x6D6D6D;
    default: return 0x000000;
    }
}

// ---- CButton

void CButton::SetCheck(int state)
{
    // The state is stored as given, not only the BST_ values, and Changed asks for a redraw.
    check_ = state;
    Changed();
}

void CButton::OnClick(UiPoint)
{
    // A check box flips between checked and unchecked; any state other than BST_CHECKED becomes
    // checked. Push buttons change no state and only notify.
    if (Kind() == ControlKind::CheckBox) {
        SetCheck(check_ == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
    } else if (Kind() == ControlKind::RadioButton) {
        // The group runs from the nearest control marked "group" at or
        // before this one to the next one marked "group".
        const std::vector<CControl *> &all = GetDialog()->Controls();
        // The group search runs backwards from this button. If no control before it is marked, the
        // group starts at the first control of the dialog.
        auto self = std::find(all.begin(), all.end(), this);
        auto first = self;
        // The loop stops on the button itself when it carries UIS_GROUP, so a marked radio button
        // starts its own group.
        while (first != all.begin() && !((*first)->GetStyle() & UIS_GROUP))
            --first;
        for (auto it = first; it != all.end(); ++it) {
            // The first control is left out of the stop test because it is the group's own mark.
            if (it != first && ((*it)->GetStyle() & UIS_GROUP))
                break;
            // Controls in the group that are not radio buttons are passed over. Every radio button
            // in it is cleared except this one, which is checked.
            if (auto *radio = dynamic_cast<CButton *>(*it); radio && radio->Kind() == ControlKind::RadioButton)
                radio->SetCheck(radio == this ? BST_CHECKED : BST_UNCHECKED);
        }
    }
    // BN_CLICKED comes after the state change for every kind, so a handler reads the new check
    // state.
    Notify(BN_CLICKED);
}

void CButton::OnKeyDown(UINT vk)
{
    // Space clicks any kind of button; Return clicks only push buttons.
    if (vk == VK_SPACE || (vk == VK_RETURN && Kind() == ControlKind::PushButton))
        OnClick(UiPoint{});
}

// ---- CEdit

void CEdit::SetWindowText(const std::string &text)
{
    // The flag is cleared so that text set by code does not count as a user edit. UserType goes
    // around this override and sets the flag itself.
    modified_ = FALSE;
    CControl::SetWindowText(text);
}

void CEdit::SetSel(int start, int end)
{
    int length = static_cast<int>(GetWindowText().size());
    // Start is clamped into [0, length]. A negative end selects to the end; otherwise end is kept
    // between start and length. With 5 characters, SetSel(2, -1) gives 2..5 and SetSel(4, 1) gives
    // 4..4.
    selStart_ = std::clamp(start, 0, length);
    selEnd_ = end < 0 ? length : std::clamp(end, selStart_, length);
    Changed();
}

void CEdit::SetReadOnly(BOOL readOnly)
{
    DWORD bit = UIS_READONLY;
    // Adds UIS_READONLY when readOnly and removes it otherwise. UserType checks this bit and
    // ignores typing while it is set.
    ModifyStyle(readOnly ? 0u : bit, readOnly ? bit : 0u);
}

// The icon argument is not used. The title and text are kept, and the tip stays shown until
// OnKillFocus hides it.
BOOL CEdit::ShowBalloonTip(const std::string &title, const std::string &text, int)
{
    tipTitle_ = title;
    tipText_ = text;
    tipShown_ = true;
    Changed();
    return TRUE;
}

void CEdit::UserType(const std::string &text)
{
    // Typing is dropped completely when input is not accepted or the edit is read-only: no text
    // change, no modified flag and no EN_CHANGE.
    if (!AcceptsInput() || (GetStyle() & UIS_READONLY))
        return;
    // A number edit keeps only digits, and the result is then cut to the limit. "a1b2c3" with a
    // limit of 2 becomes "12".
    std::string kept;
    for (char c : text)
        if (!(GetStyle() & UIS_NUMBER) || (c >= '0' && c <= '9'))
            kept += c;
    if (kept.size() > limit_)
        kept.resize(limit_);
    // The caret first: the view is redrawn from the new state.
    selStart_ = selEnd_ = static_cast<int>(kept.size());
    modified_ = TRUE;
    // The base SetWindowText is called directly, so CEdit's override does not clear the modified
    // flag that was just set.
    CControl::SetWindowText(kept);
    Notify(EN_CHANGE);
}

void CEdit::OnSetFocus(CControl *) { Notify(EN_SETFOCUS); }

void CEdit::OnKillFocus(CControl *)
{
    // The tip is hidden on focus loss, with a redraw asked only if it was shown. EN_KILLFOCUS is
    // sent either way.
    if (tipShown_) {
        tipShown_ = false;
        Changed();
    }
    Notify(EN_KILLFOCUS);
}

// ---- ItemList

int ItemList::Insert(int index, const std::string &text, bool sorted)
{
    // Sorted insertion ignores the given index. It places the text after every item that compares
    // equal or lower ignoring case, so equal texts keep their order of arrival. Inserting "b" into
    // ["A","B","c"] gives index 2.
    if (sorted) {
        index = 0;
        while (index < Count() &&
               velt::platform::StrICmpAscii(items_[static_cast<size_t>(index)].text.c_str(), text.c_str()) <= 0)
            ++index;
    }
    if (index == -1)
        index = Count();
    // Once -1 has become the end, any other index outside [0, Count] fails with -1 and nothing is
    // inserted.
    if (index < 0 || index > Count())
        return -1;
    items_.insert(items_.begin() + index, ListItem{text, 0, 0});
    // The selection moves down with its item when the insert lands at or before it. With no
    // selection (-1) it stays -1.
    if (sel_ >= index)
        ++sel_;
    return index;
}

int ItemList::Delete(int index)
{
    if (!Valid(index))
        return -1;
    items_.erase(items_.begin() + index);
    // Deleting the selected item clears the selection. Deleting one above it moves the selection
    // up by one: selection 3, delete 1 gives 2.
    if (sel_ == index)
        sel_ = -1;
    else if (sel_ > index)
        --sel_;
    return Count();
}

void ItemList::Clear()
{
    items_.clear();
    sel_ = -1;
}

int ItemList::Select(int index)
{
    // -1 is accepted and clears the selection. A failed call also returns -1, so callers cannot
    // tell the two apart by the result.
    if (index != -1 && !Valid(index))
        return -1;
    sel_ = index;
    return index;
}

// Returns the length of the copied text, or -1 with text left untouched.
int ItemList::Text(int index, std::string &text) const
{
    if (!Valid(index))
        return -1;
    text = items_[static_cast<size_t>(index)].text;
    return static_cast<int>(text.size());
}

int ItemList::FindExact(int start, const std::string &text) const
{
    int n = Count();
    // The search starts after start and wraps around, checking each item once; a negative start
    // begins at item 0. With 4 items and start 2 the order is 3, 0, 1, 2. An empty list returns -1
    // without looping.
    for (int k = 1; k <= n; ++k) {
        int i = ((start < 0 ? -1 : start) + k) % n;
        if (EqualNoCase(items_[static_cast<size_t>(i)].text, text))
            return i;
    }
    return -1;
}

int ItemList::SetData(int index, DWORD_PTR data)
{
    if (!Valid(index))
        return -1;
    items_[static_cast<size_t>(index)].data = data;
    return 0;
}

DWORD_PTR ItemList::Data(int index) const
{
    // A bad index yields a value with all bits set, the DWORD_PTR form of -1.
    return Valid(index) ? items_[static_cast<size_t>(index)].data : static_cast<DWORD_PTR>(-1);
}

// ---- CListBox

int CListBox::AddString(const std::string &text) { return InsertString(-1, text); }

int CListBox::InsertString(int index, const std::string &text)
{
    // The control's UIS_SORT style decides sorted insertion. A redraw is asked even when the
    // insert fails.
    int at = items_.Insert(index, text, GetStyle() & UIS_SORT);
    Changed();
    return at;
}

int CListBox::DeleteString(int index)
{
    int left = items_.Delete(index);
    Changed();
    return left;
}

void CListBox::ResetContent()
{
    items_.Clear();
    Changed();
}

int CListBox::SetCurSel(int index)
{
    int result = items_.Select(index);
    Changed();
    return result;
}

int CListBox::GetText(int index, std::string &text) const { return items_.Text(index, text); }

std::string CListBox::GetItemText(int index) const
{
    std::string text;
    GetText(index, text);
    return text;
}

int CListBox::GetTextLen(int index) const
{
    const ListItem *item = items_.At(index);
    return item ? static_cast<int>(item->text.size()) : LB_ERR;
}

int CListBox::FindStringExact(int start, const std::string &text) const { return items_.FindExact(start, text); }

int CListBox::SetItemData(int index, DWORD_PTR data) { return items_.SetData(index, data); }

DWORD_PTR CListBox::GetItemData(int index) const { return items_.Data(index); }

int CListBox::GetItemRect(int index, RECT &rect) const
{
    if (!items_.Valid(index) && index != 0)
        return LB_ERR;
    RECT box = GetWindowRect();
    int inset = (GetStyle() & UIS_BORDER) ? 1 : 0;
    rect.left = box.left + inset;
    rect.right = box.right - inset;
    rect.top = box.top + inset + index * kLineHeight;
    rect.bottom = rect.top + kLineHeight;
    return 0;
}

int CListBox::ItemFromPoint(UiPoint point) const
{
    // A linear scan of the line rectangles. The right edge counts as inside; the bottom edge does
    // not.
    for (int i = 0; i < GetCount(); ++i) {
        RECT r;
        GetItemRect(i, r);
        if (point.y >= r.top && point.y < r.bottom && point.x >= r.left && point.x <= r.right)
            return i;
    }
    return LB_ERR;
}

int CListBox::VKeyToItem(UINT) { return -1; }

void CListBox::OnKeyDown(UINT vk)
{
    // Any result other than -1 from an override skips the default key handling.
    if (VKeyToItem(vk) != -1)
        return;
    int sel = GetCurSel(), next = sel;
    if (vk == VK_UP) next = std::max(0, sel - 1);
    else if (vk == VK_DOWN) next = std::min(GetCount() - 1, sel + 1);
    else if (vk == VK_HOME) next = 0;
    else if (vk == VK_END) next = GetCount() - 1;
    // LBN_SELCHANGE is sent only when the selection really moved.
    if (next != sel && items_.Valid(next)) {
        SetCurSel(next);
        Notify(LBN_SELCHANGE);
    }
}

void CListBox::OnClick(UiPoint point)
{
    int index = ItemFromPoint(point);
    // A click outside the lines, or on the line already selected, changes nothing and sends no
    // notification.
    if (index != LB_ERR && index != GetCurSel()) {
        SetCurSel(index);
        Notify(LBN_SELCHANGE);
    }
}

void CListBox::GetLineColors(int index, COLORREF &back, COLORREF &text) const
{
    // Only the selected line gets the highlight colours; focus is not taken into account here.
    if (index == GetCurSel()) {
        back = GetSysColor(COLOR_HIGHLIGHT);
        text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    } else {
        back = GetSysColor(COLOR_WINDOW);
        text = GetSysColor(COLOR_WINDOWTEXT);
    }
}

bool CListBox::FocusRectangle(int, RECT &) const { return false; }

// ---- CCheckListBox

int CCheckListBox::GetCheck(int index) const
{
    const ListItem *item = items_.At(index);
    return item ? item->check : LB_ERR;
}

void CCheckListBox::SetCheck(int index, int check)
{
    if (ListItem *item = items_.At(index)) {
        item->check = check;
        Changed();
    }
}

void CCheckListBox::UserToggle(int index)
{
    if (!AcceptsInput() || !items_.Valid(index))
        return;
    // Any nonzero check becomes 0, and 0 becomes 1.
    SetCheck(index, GetCheck(index) ? 0 : 1);
    Notify(CLBN_CHKCHANGE);
}

void CCheckListBox::OnKeyDown(UINT vk)
{
    // Space toggles the selected line and needs a selection. Every other key, and Space with no
    // selection, goes to the list box handling.
    if (vk == VK_SPACE && GetCurSel() >= 0)
        UserToggle(GetCurSel());
    else
        CListBox::OnKeyDown(vk);
}

void CCheckListBox::OnClick(UiPoint point)
{
    // The check box is the square at the left of the line.
    int index = ItemFromPoint(point);
    // The selection is handled first, so LBN_SELCHANGE comes before CLBN_CHKCHANGE on a click that
    // does both.
    CListBox::OnClick(point);
    RECT r;
    // The check box square is as wide as a line is high. A point less than kLineHeight pixels from
    // the line's left edge toggles it.
    if (index != LB_ERR && GetItemRect(index, r) == 0 && point.x < r.left + kLineHeight)
        UserToggle(index);
}

// ---- CComboBox

int CComboBox::AddString(const std::string &text) { return InsertString(-1, text); }

int CComboBox::InsertString(int index, const std::string &text)
{
    int at = items_.Insert(index, text, GetStyle() & UIS_SORT);
    Changed();
    return at;
}

int CComboBox::DeleteString(int index)
{
    int left = items_.Delete(index);
    Changed();
    return left;
}

void CComboBox::ResetContent()
{
    items_.Clear();
    Changed();
}

int CComboBox::SetCurSel(int index)
{
    // Select returns its argument only on success, so -1 passes as well and sets the text to that
    // of no item, which is empty. A bad index returns CB_ERR and leaves the text unchanged.
    if (items_.Select(index) != index)
        return CB_ERR;
    CControl::SetWindowText(GetItemText(index));
    return index;
}

int CComboBox::GetLBText(int index, std::string &text) const { return items_.Text(index, text); }

std::string CComboBox::GetItemText(int index) const
{
    std::string text;
    GetLBText(index, text);
    return text;
}

int CComboBox::FindStringExact(int start, const std::string &text) const { return items_.FindExact(start, text); }

int CComboBox::SetItemData(int index, DWORD_PTR data) { return items_.SetData(index, data); }

DWORD_PTR CComboBox::GetItemData(int index) const { return items_.Data(index); }

void CComboBox::UserSelect(int index)
{
    if (!AcceptsInput() || !items_.Valid(index))
        return;
    SetCurSel(index);
    Notify(CBN_SELCHANGE);
}

void CComboBox::OnKeyDown(UINT vk)
{
    int sel = GetCurSel();
    // Arrow keys move one item without wrapping. With no selection, Down picks item 0 and Up does
    // nothing.
    if (vk == VK_UP && sel > 0)
        UserSelect(sel - 1);
    else if (vk == VK_DOWN && sel + 1 < GetCount())
        UserSelect(sel + 1);
}

void CComboBox::OnSetFocus(CControl *) { Notify(CBN_SETFOCUS); }
void CComboBox::OnKillFocus(CControl *) { Notify(CBN_KILLFOCUS); }

// ---- CTreeCtrl

const CTreeCtrl::Item *CTreeCtrl::Find(HTREEITEM item) const
{
    for (const Item &i : items_)
        if (i.handle == item)
            return &i;
    return nullptr;
}

CTreeCtrl::Item *CTreeCtrl::Find(HTREEITEM item)
{
    // The non-const overload reuses the const search and casts the result back.
    return const_cast<Item *>(static_cast<const CTreeCtrl *>(this)->Find(item));
}

HTREEITEM CTreeCtrl::InsertItem(const std::string &text, HTREEITEM parent, int image)
{
    // An unknown parent fails with handle 0. Handles start at 1, so 0 stays free for TVI_ROOT and
    // for "no item".
    if (parent != TVI_ROOT && !Find(parent))
        return 0;
    items_.push_back(Item{next_, parent, text, image, 0, 0, false});
    Changed();
    return next_++;
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item)
{
    if (!Find(item))
        return FALSE;
    // The item and everything below it.
    std::vector<HTREEITEM> doomed{item};
    // The subtree is collected breadth-first: each collected handle appends its children to
    // doomed. An index is used because push_back can invalidate iterators.
    for (size_t i = 0; i < doomed.size(); ++i)
        for (const Item &it : items_)
            if (it.parent == doomed[i])
                doomed.push_back(it.handle);
    std::erase_if(items_, [&](const Item &it) { return std::find(doomed.begin(), doomed.end(), it.handle) != doomed.end(); });
    // A selection inside the removed subtree is reset to 0.
    if (std::find(doomed.begin(), doomed.end(), selected_) != doomed.end())
        selected_ = 0;
    Changed();
    return TRUE;
}

BOOL CTreeCtrl::DeleteAllItems()
{
    items_.clear();
    selected_ = 0;
    Changed();
    return TRUE;
}

HTREEITEM CTreeCtrl::GetRootItem() const { return GetChildItem(TVI_ROOT); }

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const
{
    // The first item inserted under this parent counts as its first child. GetRootItem passes
    // TVI_ROOT here to get the first top-level item.
    for (const Item &i : items_)
        if (i.parent == item)
            return i.handle;
    return 0;
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const
{
    const Item *self = Find(item);
    if (!self)
        return 0;
    // A sibling is found by scanning on from the item to the next entry with the same parent, so
    // sibling order is insertion order.
    bool after = false;
    for (const Item &i : items_) {
        if (after && i.parent == self->parent)
            return i.handle;
        after = after || i.handle == item;
    }
    return 0;
}

HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const
{
    const Item *self = Find(item);
    return self ? self->parent : 0;
}

std::string CTreeCtrl::GetItemText(HTREEITEM item) const
{
    const Item *self = Find(item);
    return self ? self->text : std::string();
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, const std::string &text)
{
    Item *self = Find(item);
    if (!self)
        return FALSE;
    self->text = text;
    Changed();
    return TRUE;
}

int CTreeCtrl::GetStateImage(HTREEITEM item) const
{
    const Item *self = Find(item);
    return self ? self->state : 0;
}

BOOL CTreeCtrl::SetStateImage(HTREEITEM item, int state)
{
    Item *self = Find(item);
    if (!self)
        return FALSE;
    self->state = state;
    Changed();
    return TRUE;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data)
{
    Item *self = Find(item);
    if (!self)
        return FALSE;
    self->data = data;
    return TRUE;
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const
{
    const Item *self = Find(item);
    return self ? self->data : 0;
}

BOOL CTreeCtrl::Expand(HTREEITEM item, bool expand)
{
    Item *self = Find(item);
    if (!self)
        return FALSE;
    self->expanded = expand;
    Changed();
    return TRUE;
}

bool CTreeCtrl::IsExpanded(HTREEITEM item) const
{
    const Item *self = Find(item);
    return self && self->expanded;
}

BOOL CTreeCtrl::SelectItem(HTREEITEM item)
{
    // 0 is allowed and clears the selection; any other unknown handle is refused.
    if (item && !Find(item))
        return FALSE;
    selected_ = item;
    Changed();
    return TRUE;
}

int CTreeCtrl::GetCount() const { return static_cast<int>(items_.size()); }

void CTreeCtrl::UserClickItem(HTREEITEM item, bool onStateImage)
{
    if (!AcceptsInput() || !Find(item))
        return;
    // Focus moves to the tree first, and TVN_SELCHANGED is sent only when the item changes.
    // clicked_ and clickedState_ are set before NM_CLICK so a handler can read them.
    SetFocus();
    if (selected_ != item) {
        SelectItem(item);
        Notify(TVN_SELCHANGED);
    }
    clicked_ = item;
    clickedState_ = onStateImage;
    Notify(NM_CLICK);
}

void CTreeCtrl::UserExpand(HTREEITEM item, bool expand)
{
    if (!AcceptsInput() || !Find(item))
        return;
    // expanding_ is set before TVN_ITEMEXPANDING, and the item changes state only afterwards, so
    // the handler sees the item in its old state.
    expanding_ = item;
    Notify(TVN_ITEMEXPANDING);
    Expand(item, expand);
}

void CTreeCtrl::OnKeyDown(UINT vk)
{
    // Every key is stored and reported; the tree itself does nothing else with it.
    key_ = vk;
    Notify(TVN_KEYDOWN);
}

// ---- CSpinButtonCtrl

void CSpinButtonCtrl::SetRange32(int lower, int upper)
{
    lower_ = lower;
    upper_ = upper;
    Changed();
}

int CSpinButtonCtrl::SetPos32(int pos)
{
    int old = pos_;
    // The range may be given upside down, and min and max keep the clamp valid. With range (100,
    // 0), SetPos32(150) gives 100.
    pos_ = std::clamp(pos, std::min(lower_, upper_), std::max(lower_, upper_));
    // The buddy shows the position as decimal text only with UIS_SETBUDDYINT.
    if (buddy_ && (GetStyle() & UIS_SETBUDDYINT))
        buddy_->SetWindowText(std::to_string(pos_));
    Changed();
    return old;
}

int CSpinButtonCtrl::GetPos32() const
{
    if (buddy_) {
        std::string text = buddy_->GetWindowText();
        char *end = nullptr;
        // The buddy's text wins when it starts with a number: "42abc" gives 42. Text without a
        // leading number falls back to pos_.
        long v = std::strtol(text.c_str(), &end, 10);
        if (end != text.c_str())
            return static_cast<int>(v);
    }
    return pos_;
}

void CSpinButtonCtrl::UserSpin(int delta)
{
    if (!AcceptsInput())
        return;
    // pos_ is refreshed from the buddy before UDN_DELTAPOS so a handler sees the current position.
    // The step is then applied and clamped.
    pos_ = GetPos32();
    Notify(UDN_DELTAPOS);
    SetPos32(pos_ + delta);
    // SetPos32 set the buddy's text through CEdit's SetWindowText, which cleared its modified
    // flag, so the flag is set again as if the user had typed.
    if (auto *edit = dynamic_cast<CEdit *>(buddy_))
        edit->SetModify(TRUE);
}

// ---- CProgressCtrl

void CProgressCtrl::SetRange32(int lower, int upper)
{
    lower_ = lower;
    upper_ = upper;
    Changed();
}

int CProgressCtrl::SetPos(int pos)
{
    int old = pos_;
    // The position is clamped to [lower, upper]. If upper is below lower, it is pinned to lower.
    pos_ = std::clamp(pos, lower_, std::max(lower_, upper_));
    Changed();
    return old;
}

int CProgressCtrl::SetStep(int step)
{
    int old = step_;
    // No redraw is asked, since the step only matters at the next StepIt.
    step_ = step;
    return old;
}

int CProgressCtrl::StepIt()
{
    int old = pos_;
    pos_ += step_;
    // Past upper, the overshoot carries over from lower. With range 0..100, position 95 and step
    // 10, the sum is 105 and the new position is 5.
    if (pos_ > upper_)
        pos_ = lower_ + (pos_ - upper_);
    Changed();
    return old;
}

// ---- CRichEditCtrl

void CRichEditCtrl::AddLink(int start, int end)
{
    links_.emplace_back(start, end);
    Changed();
}

void CRichEditCtrl::UserClickLink(size_t index)
{
    if (!AcceptsInput() || index >= links_.size())
        return;
    std::string text = GetWindowText();
    auto [start, end] = links_[index];
    // The start is clamped to the text length and a reversed range gives length 0, so a link
    // beyond the text yields an empty or shorter text. Text "see docs" with link (4, 8) gives
    // "docs".
    clicked_ = text.substr(std::min<size_t>(static_cast<size_t>(start), text.size()),
                           static_cast<size_t>(std::max(0, end - start)));
    Notify(EN_LINK);
}

// ---- CTabCtrl

int CTabCtrl::InsertItem(int index, const std::string &text)
{
    // An index outside [0, count] appends the tab, and the first tab inserted becomes selected.
    if (index < 0 || index > GetItemCount())
        index = GetItemCount();
    tabs_.insert(tabs_.begin() + index, text);
    if (sel_ < 0)
        sel_ = 0;
    Changed();
    return index;
}

BOOL CTabCtrl::DeleteItem(int index)
{
    if (index < 0 || index >= GetItemCount())
        return FALSE;
    tabs_.erase(tabs_.begin() + index);
    // Deleting the last tab pulls the selection back to the new last one, or to -1 when no tabs
    // remain.
    if (sel_ >= GetItemCount())
        sel_ = GetItemCount() - 1;
    Changed();
    return TRUE;
}

std::string CTabCtrl::GetItemText(int index) const
{
    return index >= 0 && index < GetItemCount() ? tabs_[static_cast<size_t>(index)] : std::string();
}

BOOL CTabCtrl::SetItemText(int index, const std::string &text)
{
    if (index < 0 || index >= GetItemCount())
        return FALSE;
    tabs_[static_cast<size_t>(index)] = text;
    Changed();
    return TRUE;
}

int CTabCtrl::SetCurSel(int index)
{
    // Returns the previous selection, or -1 for a bad index with nothing changed.
    if (index < 0 || index >= GetItemCount())
        return -1;
    int old = sel_;
    sel_ = index;
    Changed();
    return old;
}
