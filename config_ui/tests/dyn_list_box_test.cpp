// Tests of the editable list: keys, clicks and the in-place editors.
#include "config_ui/dyn_list_box.h"

#include "platform/ui/data_exchange.h"
#include "platform/ui/dialog.h"
#include "platform/ui/tests/ui_fixture.h"

#include <sstream>

namespace {

const char kResources[] =
    "dialog 500 200 120 \"Folders\"\n"
    "control 500 ownerlist 1220 10 10 120 80 \"\"\n"
    "control 500 edit 1221 140 10 50 12 \"\"\n";

class ListDialog : public CDialog {
public:
    ListDialog() : CDialog(500) {}
    void DoDataExchange(CDataExchange *dx) override { DDX_Control(dx, 1220, list); }
    CDynListBox list;
};

class DynListBoxTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        UseResources(kResources);
        ASSERT_TRUE(dlg.Create());
    }
    // Fill - the entries, selection none.
    void Fill(const std::vector<std::string> &entries)
    {
        dlg.list.Reset();
        for (const std::string &e : entries)
            dlg.list.AddEntry(e.c_str());
        dlg.list.SetCurSel(-1);
        dlg.list.SetFocus();
    }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < dlg.list.EntryCount(); ++i)
            out.push_back(dlg.list.Entry(i));
        return out;
    }
    CEdit *OpenEdit() const { return dynamic_cast<CEdit *>(dlg.list.Editor()); }
    // Run - a script of user actions separated by blanks: select:<n>, Insert,
    // Space, Delete, Enter, Escape, type:<text> (in the open editor), away
    // (the focus goes to another control), click:<n> (on line n).
    void Run(const std::string &script)
    {
        std::istringstream steps(script);
        std::string step;
        while (steps >> step) {
            CControl *editor = dlg.list.Editor();
            if (step.rfind("select:", 0) == 0) {
                dlg.list.SetCurSel(std::stoi(step.substr(7)));
            } else if (step == "Insert") {
                dlg.list.UserKeyDown(VK_INSERT);
            } else if (step == "Space") {
                dlg.list.UserKeyDown(VK_SPACE);
            } else if (step == "Delete") {
                dlg.list.UserKeyDown(VK_DELETE);
            } else if (step == "Enter" || step == "Escape") {
                ASSERT_NE(editor, nullptr) << script;
                editor->UserKeyDown(step == "Enter" ? VK_RETURN : VK_ESCAPE);
            } else if (step.rfind("type:", 0) == 0) {
                ASSERT_NE(OpenEdit(), nullptr) << script;
                OpenEdit()->UserType(step.substr(5));
            } else if (step == "type:") {
                OpenEdit()->UserType("");
            } else if (step == "away") {
                dlg.GetDlgItem(1221)->SetFocus();
            } else if (step.rfind("click:", 0) == 0) {
                RECT line;
                dlg.list.GetItemRect(std::stoi(step.substr(6)), line);
                dlg.list.UserClick(UiPoint{line.left + 5, line.top + 5});
            } else {
                FAIL() << "unknown step " << step;
            }
        }
    }
    ListDialog dlg;
};

TEST_F(DynListBoxTest, ANewListHasOnlyTheInsertionLine)
{
    dlg.list.AddEntry(nullptr);
    EXPECT_EQ(dlg.list.GetCount(), 1);
    EXPECT_EQ(dlg.list.GetCurSel(), 0);
    EXPECT_EQ(dlg.list.EntryCount(), 0);
    dlg.list.AddEntry("a");
    dlg.list.AddEntry("b");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(dlg.list.GetItemText(2), "");
    EXPECT_FALSE(dlg.list.IsChanged());
}

TEST_F(DynListBoxTest, KeysAndEditorsAsTheUserUsesThem)
{
    struct Case {
        std::vector<std::string> entries;
        bool noDuplicates;
        std::string script;
        std::vector<std::string> expected;
        bool changed;
        int selection;
        bool editorOpen;
    };
    // The records hold 253 characters: the editor takes no more.
    const std::string longest(CDynListBox::kTextMax, 'x');
    const Case cases[] = {
        // Typing a new entry into the insertion line.
        {{}, false, "Insert type:fax Enter", {"fax"}, true, 0, false},
        {{"a"}, false, "Insert type:b Enter", {"a", "b"}, true, 1, false},
        {{}, false, "Insert type:" + longest + "yyy Enter", {longest}, true, 0, false},
        {{"a"}, false, "select:0 Space type:" + longest + "y Enter", {longest}, true, 0, false},
        // Editing an entry; an empty text removes it.
        {{"a", "b"}, false, "select:0 Space type:c Enter", {"c", "b"}, true, 0, false},
        {{"a", "b"}, false, "select:0 Space type: Enter", {"b"}, true, 0, false},
        // Unchanged text is no change, and is no duplicate of itself.
        {{"a", "b"}, true, "select:0 Space Enter", {"a", "b"}, false, 0, false},
        // A duplicate is refused on Enter and the editor stays open.
        {{"a", "b"}, true, "select:1 Space type:A Enter", {"a", "b"}, false, 1, true},
        // Forced by focus loss, a duplicate keeps the existing entry.
        {{"a", "b"}, true, "select:1 Space type:A Enter away", {"a", "b"}, false, 1, false},
        {{"a", "b"}, true, "select:1 Space type:a away", {"a", "b"}, false, 1, false},
        // ...and drops a new line.
        {{"a", "b"}, true, "Insert type:B away", {"a", "b"}, false, 2, false},
        // Duplicates are fine without the flag.
        {{"a", "b"}, false, "Insert type:a Enter", {"a", "b", "a"}, true, 2, false},
        // Focus loss without Enter commits.
        {{"a"}, false, "select:0 Space type:z away", {"z"}, true, 0, false},
        // Escape keeps an existing entry as it was, and drops a new line.
        {{"a", "b"}, false, "select:0 Space type:zzz Escape", {"a", "b"}, false, 0, false},
        {{"a", "b"}, false, "Insert type:c Escape", {"a", "b"}, false, 2, false},
        // Delete: the insertion line moves the selection up; the last entry
        // selects the one above; others keep the index.
        {{"a", "b"}, false, "select:2 Delete", {"a", "b"}, true, 1, false},
        {{"a", "b", "c"}, false, "select:2 Delete", {"a", "b"}, true, 1, false},
        {{"a", "b"}, false, "select:0 Delete", {"b"}, true, 0, false},
        // Space without a selection does nothing.
        {{"a"}, false, "Space", {"a"}, false, -1, false},
        // A click on the selected line edits it; on another line it selects.
        {{"a", "b"}, false, "select:0 click:1", {"a", "b"}, false, 1, false},
        {{"a", "b"}, false, "select:0 click:0 type:x Enter", {"x", "b"}, true, 0, false},
    };
    for (const Case &c : cases) {
        dlg.list.SetNoDuplicates(c.noDuplicates);
        Fill(c.entries);
        Run(c.script);
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Entries(), c.expected);
        EXPECT_EQ(dlg.list.IsChanged() != FALSE, c.changed);
        EXPECT_EQ(dlg.list.GetCurSel(), c.selection);
        EXPECT_EQ(dlg.list.IsEditing(), c.editorOpen);
        EXPECT_EQ(dlg.list.GetItemText(dlg.list.GetCount() - 1), "");  // the insertion line stays last
        dlg.list.CancelEdit();
    }
}

TEST_F(DynListBoxTest, TheEditorLiesOverTheLineAndReportsToTheListOnly)
{
    Fill({"a", "b"});
    int notifications = 0;
    dlg.On(CDynListBox::kEditorId, EN_CHANGE, [&] { ++notifications; });
    Run("select:1 Space");
    ASSERT_NE(OpenEdit(), nullptr);
    RECT line, editor = OpenEdit()->GetWindowRect();
    dlg.list.GetItemRect(1, line);
    EXPECT_EQ(editor.top, line.top - 2);
    EXPECT_EQ(editor.bottom, line.bottom + 2);
    EXPECT_EQ(OpenEdit()->GetWindowText(), "b");
    int start = 0, end = 0;
    OpenEdit()->GetSel(start, end);
    EXPECT_EQ(end - start, 1);
    EXPECT_EQ(dlg.GetFocus(), OpenEdit());
    Run("type:c");
    EXPECT_EQ(notifications, 0);
    // Leaving the dialog ends the editor with it.
    dlg.DestroyWindow();
    EXPECT_EQ(dlg.list.Editor(), nullptr);
}

TEST_F(DynListBoxTest, DropDownModeOffersPrefixedChoicesAndStoresThemWithout)
{
    dlg.list.SetEditorMode(1);
    dlg.list.SetChoices({"alpha", "beta", "gamma"});
    dlg.list.SetChoicePrefix("> ");
    Fill({"beta"});
    Run("select:0 Space");
    auto *combo = dynamic_cast<CComboBox *>(dlg.list.Editor());
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetCount(), 3);
    EXPECT_EQ(combo->GetItemText(0), "> alpha");
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(combo->DroppedHeight(), CDynListBox::kDropDownHeight);
    combo->UserSelect(2);
    combo->UserKeyDown(VK_RETURN);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"gamma"}));
    // A text that is no choice starts at the first one.
    Fill({"delta"});
    Run("select:0 Space");
    EXPECT_EQ(dynamic_cast<CComboBox *>(dlg.list.Editor())->GetCurSel(), 0);
}

TEST_F(DynListBoxTest, ResetClearsTheChangedFlagAndDrawingFollowsTheState)
{
    Fill({"a"});
    Run("select:0 Delete");
    EXPECT_TRUE(dlg.list.IsChanged());
    dlg.list.Reset();
    EXPECT_FALSE(dlg.list.IsChanged());
    EXPECT_EQ(dlg.list.GetCount(), 1);

    Fill({"a", "b"});
    dlg.list.SetCurSel(1);
    COLORREF back = 0, text = 0;
    dlg.list.GetLineColors(1, back, text);
    EXPECT_EQ(back, GetSysColor(COLOR_HIGHLIGHT));
    dlg.list.GetLineColors(0, back, text);
    EXPECT_EQ(back, GetSysColor(COLOR_WINDOW));
    RECT focus, line;
    ASSERT_TRUE(dlg.list.FocusRectangle(2, focus));
    dlg.list.GetItemRect(2, line);
    EXPECT_EQ(focus.left, line.left + 8);
    EXPECT_EQ(focus.right, line.left + line.Width() / 2 - 8);
    EXPECT_FALSE(dlg.list.FocusRectangle(1, focus));
    dlg.list.EnableWindow(FALSE);
    dlg.list.GetLineColors(1, back, text);
    EXPECT_EQ(back, GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(text, GetSysColor(COLOR_GRAYTEXT));
    EXPECT_FALSE(dlg.list.FocusRectangle(2, focus));
    // A disabled list takes no keys.
    dlg.list.UserKeyDown(VK_DELETE);
    EXPECT_EQ(dlg.list.EntryCount(), 2);
}

}  // namespace
