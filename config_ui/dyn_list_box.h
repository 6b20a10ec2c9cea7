// dyn_list_box.h - the editable list of the configuration pages.
//
// CDynListBox keeps a list of short texts that the administrator edits in
// the list itself: an editor (a CDynEdit, or a CDynComboBox of choices in
// drop-down mode) is laid over the selected line; a new entry is typed into
// the empty last line (the insertion line, never an entry); Delete removes
// the selected entry. The list is bound to the page's owner-drawn list box
// with DDX_Control; the page reads the entries and the changed flag.
//
// The in-place editor takes at most kTextMax characters.
//
// Keys in the list: Insert edits the insertion line, Space the selected
// line, Delete removes the selected entry (changed flag set); a click on
// the line that was already selected edits it. Keys in the editor: Enter
// commits (a duplicate is refused and the editor stays open), Escape
// cancels; losing the focus otherwise commits, dropping a duplicate.
//
// Cancelling keeps the list as it was before the edit: an existing entry
// stays as it was, and only a line begun on the insertion line goes away.
// A duplicate forced in by focus loss restores the line's old text (an
// existing entry is kept, a new line goes away). All calls on the UI thread.
#pragma once

#include "platform/ui/standard_controls.h"

#include <string>
#include <vector>

class CDynListBox;

// CDynEdit - the in-place text editor of a CDynListBox.
class CDynEdit : public CEdit {
public:
    explicit CDynEdit(CDynListBox &list) : list_(list) {}
    BOOL m_done = FALSE;  // set when Enter or Escape ended the editing
    void OnKillFocus(CControl *other) override;

protected:
    void OnKeyDown(UINT vk) override;

private:
    CDynListBox &list_;
};

// CDynComboBox - the in-place drop-down list of choices.
class CDynComboBox : public CComboBox {
public:
    explicit CDynComboBox(CDynListBox &list) : list_(list) {}
    BOOL m_done = FALSE;
    void OnKillFocus(CControl *other) override;

protected:
    void OnKeyDown(UINT vk) override;

private:
    CDynListBox &list_;
};

class CDynListBox : public CListBox {
public:
    static constexpr int kEditorId = 101;
    static constexpr int kDropDownHeight = 200;
    // kTextMax - the longest entry the in-place editor takes: the records
    // the entries are stored in hold 253 characters.
    static constexpr UINT kTextMax = 253;

    CDynListBox();
    ~CDynListBox() override;

    // AddEntry - the list gets its insertion line (selected) when it has
    // no line; a text is then inserted above the insertion line. Null only
    // makes sure the insertion line exists.
    void AddEntry(const char *text);
    // EntryCount - lines minus the insertion line (0 for an empty list).
    int EntryCount() const;
    // Entry - the text of entry `index` ("" for a bad index).
    std::string Entry(int index) const;
    // Reset - only the insertion line; the changed flag cleared.
    void Reset();
    // DeleteSelected - removes the selected entry; the selection stays at
    // the index, or moves up from the insertion line; markChanged sets the
    // changed flag. 0 when nothing was selected, else 1.
    int DeleteSelected(BOOL markChanged);

    // BeginEdit - lay the editor over the selected line (nothing without a
    // selection or while an editor is open).
    void BeginEdit();
    // CommitEdit - put the editor's text into the line; 0 when refused
    // (no selection, or a duplicate without force), else 1.
    BOOL CommitEdit(BOOL force);
    // EndEdit - commit, and close the editor when the commit was accepted.
    void EndEdit(BOOL force);
    // CancelEdit - close the editor; the line keeps its text, a new line
    // (begun on the insertion line) is removed.
    void CancelEdit();
    // IsEditing - an editor is open.
    bool IsEditing() const;
    // Editor - the open editor (null when none).
    CControl *Editor() const;

    // EditorKey - Enter or Escape in an editor (done: the editor's done
    // flag); false for other keys.
    bool EditorKey(UINT vk, BOOL &done);
    // EditorLostFocus - an editor lost the focus without Enter or Escape:
    // the edit ends with its text, a duplicate dropped.
    void EditorLostFocus(const CControl &editor, BOOL done);

    void SetEditorMode(int mode) { editorMode_ = mode == 1 ? 1 : 0; }
    int EditorMode() const { return editorMode_; }
    void SetNoDuplicates(BOOL on) { noDuplicates_ = on; }
    void SetChoices(const std::vector<std::string> &choices) { choices_ = choices; }
    void SetChoicePrefix(const std::string &prefix) { prefix_ = prefix; }
    BOOL IsChanged() const { return changed_; }
    // ChildBackground - the colour the list hands to its child controls.
    COLORREF ChildBackground() const { return GetSysColor(COLOR_BTNFACE); }

    int VKeyToItem(UINT vk) override;
    void GetLineColors(int index, COLORREF &back, COLORREF &text) const override;
    bool FocusRectangle(int index, RECT &rect) const override;

protected:
    void OnClick(UiPoint point) override;

private:
    bool HasDuplicate(const std::string &text, int except) const;

    CDynEdit edit_;
    CDynComboBox combo_;
    CControl *editor_ = nullptr;  // edit_ or combo_ while editing
    BOOL noDuplicates_ = FALSE;
    BOOL changed_ = FALSE;
    int editorMode_ = 0;
    std::vector<std::string> choices_;
    std::string prefix_;
    bool editingNewLine_ = false;  // the edit began on the insertion line
};
