// dyn_list_box.cpp - the editable list and its in-place editors.
#include "config_ui/dyn_list_box.h"

#include "platform/ui/dialog.h"

// ---- editors

void CDynEdit::OnKeyDown(UINT vk) { list_.EditorKey(vk, m_done); }

void CDynEdit::OnKillFocus(CControl *other)
{
    CEdit::OnKillFocus(other);
    list_.EditorLostFocus(*this, m_done);
}

void CDynComboBox::OnKeyDown(UINT vk)
{
    if (!list_.EditorKey(vk, m_done))
        CComboBox::OnKeyDown(vk);
}

void CDynComboBox::OnKillFocus(CControl *other)
{
    CComboBox::OnKillFocus(other);
    list_.EditorLostFocus(*this, m_done);
}

// ---- the list

CDynListBox::CDynListBox() : edit_(*this), combo_(*this) {}

CDynListBox::~CDynListBox()
{
    // The editors are members: end them before the list goes.
    edit_.DestroyWindow();
    combo_.DestroyWindow();
}

void CDynListBox::AddEntry(const char *text)
{
    if (GetCount() == 0) {
        AddString("");
        SetCurSel(0);
    }
    if (text)
        InsertString(GetCount() - 1, text);
}

int CDynListBox::EntryCount() const { return GetCount() > 0 ? GetCount() - 1 : 0; }

std::string CDynListBox::Entry(int index) const { return index >= 0 && index < EntryCount() ? GetItemText(index) : ""; }

void CDynListBox::Reset()
{
    ResetContent();
    AddString("");
    changed_ = FALSE;
}

int CDynListBox::DeleteSelected(BOOL markChanged)
{
    int sel = GetCurSel();
    if (sel < 0)
        return 0;
    if (sel < GetCount() - 1)
        DeleteString(sel);
    // From the insertion line (or after removing the last entry) the
    // selection moves one up.
    if (sel >= GetCount() - 1)
        --sel;
    SetCurSel(sel);
    if (markChanged)
        changed_ = TRUE;
    return 1;
}

bool CDynListBox::IsEditing() const { return editor_ && editor_->IsCreated(); }

CControl *CDynListBox::Editor() const { return IsEditing() ? editor_ : nullptr; }

/*
 * BeginEdit - the editor over the selected line. On the insertion line a
 * new insertion line is added first, so the list keeps one while the new
 * entry is typed.
 */
void CDynListBox::BeginEdit()
{
    int sel = GetCurSel();
    if (sel < 0 || IsEditing() || !IsCreated())
        return;
    editingNewLine_ = sel == GetCount() - 1;
    if (editingNewLine_)
        AddString("");
    std::string text = GetItemText(sel);
    RECT rect;
    GetItemRect(sel, rect);
    rect.top -= 2;
    rect.bottom += 2;

    if (editorMode_ == 0) {
        edit_.m_done = FALSE;
        edit_.Create(UIS_BORDER | UIS_AUTOHSCROLL | UIS_WANTKEYS, rect, GetDialog(), kEditorId, this);
        edit_.SetLimitText(kTextMax);
        edit_.SetWindowText(text);
        edit_.SetSel(0, -1);
        editor_ = &edit_;
    } else {
        combo_.m_done = FALSE;
        combo_.SetDroppedHeight(kDropDownHeight);
        combo_.Create(UIS_DROPDOWNLIST | UIS_AUTOHSCROLL | UIS_WANTKEYS, rect, GetDialog(), kEditorId, this);
        combo_.ResetContent();
        for (const std::string &choice : choices_)
            combo_.AddString(prefix_ + choice);
        int match = combo_.FindStringExact(-1, prefix_ + text);
        combo_.SetCurSel(match >= 0 ? match : 0);
        editor_ = &combo_;
    }
    editor_->SetFocus();
}

bool CDynListBox::HasDuplicate(const std::string &text, int except) const
{
    int found = FindStringExact(-1, text);
    if (found == LB_ERR)
        return false;
    if (found != except)
        return true;
    int next = FindStringExact(found, text);
    return next != LB_ERR && next != except;
}

BOOL CDynListBox::CommitEdit(BOOL force)
{
    int sel = GetCurSel();
    if (sel < 0 || !IsEditing())
        return FALSE;
    std::string oldText = GetItemText(sel);
    std::string editorText = editor_->GetWindowText();
    std::string newText = editorText.size() > prefix_.size() ? editorText.substr(prefix_.size()) : "";

    if (!newText.empty() && noDuplicates_ && HasDuplicate(newText, sel)) {
        if (!force)
            return FALSE;
        // Forced (the focus left): the line keeps its old text, so an
        // existing entry is not lost; a new line stays empty and goes.
        newText = oldText;
    }
    if (newText != oldText)
        changed_ = TRUE;
    DeleteString(sel);
    if (!newText.empty())
        InsertString(sel, newText);
    SetCurSel(sel);
    return TRUE;
}

void CDynListBox::EndEdit(BOOL force)
{
    if (!IsEditing() || !CommitEdit(force))
        return;
    CControl *editor = editor_;
    editor_ = nullptr;
    editor->DestroyWindow();
}

void CDynListBox::CancelEdit()
{
    if (!IsEditing())
        return;
    int sel = GetCurSel();
    if (editingNewLine_ && sel >= 0 && sel < GetCount() - 1)
        DeleteString(sel);
    if (editingNewLine_)
        SetCurSel(sel < GetCount() ? sel : GetCount() - 1);
    CControl *editor = editor_;
    editor_ = nullptr;
    editor->DestroyWindow();
}

bool CDynListBox::EditorKey(UINT vk, BOOL &done)
{
    if (vk == VK_RETURN) {
        done = TRUE;
        EndEdit(FALSE);
        // A refused duplicate keeps the editor open; a later loss of focus
        // must still end the edit.
        done = IsEditing() ? FALSE : TRUE;
        return true;
    }
    if (vk == VK_ESCAPE) {
        done = TRUE;
        CancelEdit();
        return true;
    }
    return false;
}

void CDynListBox::EditorLostFocus(const CControl &editor, BOOL done)
{
    if (!done && editor.IsCreated())
        EndEdit(TRUE);
}

int CDynListBox::VKeyToItem(UINT vk)
{
    switch (vk) {
    case VK_INSERT:
        SetCurSel(GetCount() - 1);
        BeginEdit();
        return -1;
    case VK_SPACE:
        BeginEdit();
        return -2;
    case VK_DELETE:
        DeleteSelected(TRUE);
        SetFocus();
        return -2;
    default:
        return -1;
    }
}

void CDynListBox::OnClick(UiPoint point)
{
    int before = GetCurSel();
    CListBox::OnClick(point);
    RECT line;
    if (before >= 0 && GetCurSel() == before && GetItemRect(before, line) == 0 && line.Contains(point.x, point.y))
        BeginEdit();
}

void CDynListBox::GetLineColors(int index, COLORREF &back, COLORREF &text) const
{
    if (!IsWindowEnabled()) {
        back = GetSysColor(COLOR_BTNFACE);
        text = GetSysColor(COLOR_GRAYTEXT);
    } else {
        CListBox::GetLineColors(index, back, text);
    }
}

bool CDynListBox::FocusRectangle(int index, RECT &rect) const
{
    // The insertion line of an enabled list shows where to type.
    if (!IsWindowEnabled() || index != GetCount() - 1 || GetItemRect(index, rect) != 0)
        return false;
    LONG half = rect.left + rect.Width() / 2;
    rect = RECT{rect.left + 8, rect.top + 2, half - 8, rect.bottom - 2};
    return true;
}
