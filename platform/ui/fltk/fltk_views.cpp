// fltk_views.cpp - one FLTK widget per control: made from the control's
// kind, redrawn from its state, and passing the user's input back.
#include "platform/ui/fltk/fltk_views.h"

#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/standard_controls.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// One size is used for labels, entry text, list lines, tree items and rich text, so all the
// widgets line up.
constexpr int kFontSize = 12;

// MakeControlView sets user_data to the CControl, and DropControlView clears it back to null.
CControl *ControlOf(Fl_Widget *w) { return static_cast<CControl *>(w->user_data()); }

// Offset - where the control's dialog coordinates start in the window.
void Offset(const CControl &c, int &dx, int &dy)
{
    // Control rectangles are in the coordinates of their own dialog. A page's dx/dy place it
    // inside its sheet's window, and a control with no dialog view gets 0.
    DialogView *view = c.GetDialog() ? ViewOf(*c.GetDialog()) : nullptr;
    dx = view ? view->dx : 0;
    dy = view ? view->dy : 0;
}

// VirtualKey - the control model's key for an FLTK key (0: none).
UINT VirtualKey(int key)
{
    // Keys not listed give 0, and the handlers then return 0 so FLTK handles them itself.
    switch (key) {
    case FL_Enter:
    case FL_KP_Enter: return VK_RETURN;
    case FL_Escape: return VK_ESCAPE;
    case ' ': return VK_SPACE;
    case FL_Insert: return VK_INSERT;
    case FL_Delete: return VK_DELETE;
    case FL_Up: return VK_UP;
    case FL_Down: return VK_DOWN;
    case FL_Home: return VK_HOME;
    case FL_End: return VK_END;
    default: return 0;
    }
}

// TakeFocusEvent - a widget of the control got the keyboard focus.
void FocusedByUser(CControl *c)
{
    // SetFocus is only called when the control has a window and does not already have the focus,
    // so a focus the model already knows is not set again.
    if (c && c->IsCreated() && !c->HasFocus())
        c->SetFocus();
}

// ---- widgets of our own

// EditorEvent - an event for an entry or a drop-down list: the focus is
// reported to the control, and Enter and Escape go to controls that want
// them. 1 when handled here, 0 for the widget's own handling.
int EditorEvent(Fl_Widget *w, int event)
{
    CControl *c = ControlOf(w);
    // The focus is reported, but this still returns 0 so the widget itself also takes the focus.
    if (event == FL_FOCUS)
        FocusedByUser(c);
    // Enter and Escape reach the model only for controls with UIS_WANTKEYS. Otherwise FLTK handles
    // them, so Enter can reach a return button and Escape the window's close callback.
    if (event == FL_KEYBOARD && c && (c->GetStyle() & UIS_WANTKEYS)) {
        UINT vk = VirtualKey(Fl::event_key());
        if (vk == VK_RETURN || vk == VK_ESCAPE) {
            c->UserKeyDown(vk);
            return 1;
        }
    }
    return 0;
}

// Entry - text entry.
template <class Base>
class Entry : public Base {
public:
    // Base is one of FLTK's input classes: Entry only puts EditorEvent in front of its event
    // handling.
    Entry(int x, int y, int w, int h) : Base(x, y, w, h) {}
    int handle(int event) override { return EditorEvent(this, event) ? 1 : Base::handle(event); }
};

// Choice - the drop-down list.
class Choice : public Fl_Choice {
public:
    Choice(int x, int y, int w, int h) : Fl_Choice(x, y, w, h) {}
    int handle(int event) override { return EditorEvent(this, event) ? 1 : Fl_Choice::handle(event); }
};

// ListView - list and check-list boxes, drawn line by line from the model.
class ListView : public Fl_Widget {
public:
    ListView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
    void draw() override
    {
        // The model owns the items and their layout: line rectangles, colours, checks and focus
        // all come from CListBox and are moved by the dialog offset.
        auto *list = static_cast<CListBox *>(ControlOf(this));
        int dx = 0, dy = 0;
        Offset(*list, dx, dy);
        bool enabled = list->IsWindowEnabled();
        fl_draw_box(FL_DOWN_BOX, x(), y(), w(), h(),
                    FlColor(GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE)));
        // The clip keeps lines inside the 2-pixel frame of the down box.
        fl_push_clip(x() + 2, y() + 2, w() - 4, h() - 4);
        auto *check = dynamic_cast<CCheckListBox *>(list);
        fl_font(FL_HELVETICA, kFontSize);
        for (int i = 0; i < list->GetCount(); ++i) {
            RECT r;
            list->GetItemRect(i, r);
            int lx = r.left + dx, ly = r.top + dy, lw = r.Width(), lh = r.Height();
            COLORREF back = 0, text = 0;
            list->GetLineColors(i, back, text);
            fl_rectf(lx, ly, lw, lh, FlColor(back));
            int textX = lx + 2;
            if (check) {
                // The check box is a square of the line's height less 2, and the text moves right
                // by one line height. For example, a 16-pixel line gets a 14-pixel box at lx+1 and
                // text at lx+18.
                fl_draw_box(FL_DOWN_BOX, lx + 1, ly + 1, lh - 2, lh - 2, FL_WHITE);
                if (check->GetCheck(i)) {
                    fl_color(FL_BLACK);
                    fl_line(lx + 3, ly + lh / 2, lx + lh / 2 - 1, ly + lh - 4, lx + lh - 3, ly + 3);
                }
                textX += lh;
            }
            fl_color(FlColor(text));
            // Each line's own clip stops long text from running into the next line.
            fl_push_clip(lx, ly, lw, lh);
            fl_draw(list->GetItemText(i).c_str(), textX, ly, lw - (textX - lx), lh, FL_ALIGN_LEFT);
            fl_pop_clip();
            RECT f;
            if (list->FocusRectangle(i, f))
                DottedRect(f.left + dx, f.top + dy, f.Width(), f.Height());
            // A dotted frame marks the current selection only while the list is enabled and has
            // the focus.
            if (enabled && list->HasFocus() && i == list->GetCurSel())
                DottedRect(lx, ly, lw, lh);
        }
        fl_pop_clip();
    }
    int handle(int event) override
    {
        CControl *c = ControlOf(this);
        switch (event) {
        case FL_FOCUS:
            FocusedByUser(c);
            // Focus changes redraw the list so its dotted frame appears or goes.
            redraw();
            return 1;
        case FL_UNFOCUS:
            redraw();
            return 1;
        case FL_PUSH: {
            int dx = 0, dy = 0;
            // The click point is turned back into dialog coordinates so the model can hit-test its
            // own item rectangles.
            Offset(*c, dx, dy);
            // The focus is taken before the click is passed on, so the model sees the focus first.
            if (Fl::focus() != this)
                take_focus();
            c->UserClick(UiPoint{Fl::event_x() - dx, Fl::event_y() - dy});
            return 1;
        }
        case FL_KEYBOARD: {
            UINT vk = VirtualKey(Fl::event_key());
            if (!vk)
                return 0;
            c->UserKeyDown(vk);
            return 1;
        }
        default:
            return Fl_Widget::handle(event);
        }
    }

private:
    static void DottedRect(int x, int y, int w, int h)
    {
        fl_color(FL_BLACK);
        fl_line_style(FL_DOT);
        fl_rect(x, y, w, h);
        // The line style is reset, so later drawing is solid again.
        fl_line_style(0);
    }
};

// TreeView - items indented by depth, each behind an open/close box, with
// the state image as a check box. A click on the box, or a double click on
// the text, opens or closes the item; keys go to the tree.
class TreeView : public Fl_Widget {
public:
    // Each shown item takes one 16-pixel row. Each depth adds 14 pixels of indent, and the check
    // box is 12 pixels square.
    static constexpr int kLine = 16;
    static constexpr int kIndent = 14;
    static constexpr int kBox = 12;
    TreeView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
    void draw() override
    {
        auto *tree = static_cast<CTreeCtrl *>(ControlOf(this));
        fl_draw_box(FL_DOWN_BOX, x(), y(), w(), h(), FL_WHITE);
        fl_push_clip(x() + 2, y() + 2, w() - 4, h() - 4);
        fl_font(FL_HELVETICA, kFontSize);
        int line = 0;
        Walk(tree, tree->GetRootItem(), 0, line, [&](HTREEITEM item, int depth, int row) {
            // A row's place follows from its depth and visiting order. For example, depth 1, row 2
            // sits at x()+18, y()+34.
            int lx = x() + 4 + depth * kIndent, ly = y() + 2 + row * kLine;
            // The open/close box: "-" for an open item, "+" otherwise.
            fl_color(FL_DARK3);
            fl_rect(lx + 1, ly + 4, 9, 9);
            fl_color(FL_BLACK);
            fl_line(lx + 3, ly + 8, lx + 7, ly + 8);
            // The horizontal stroke is always drawn; the vertical stroke that turns it into "+" is
            // added only when the item is closed.
            if (!tree->IsExpanded(item))
                fl_line(lx + 5, ly + 6, lx + 5, ly + 10);
            lx += kIndent;
            // A state image of 0 means no check box, and 2 or more draws a check mark; the box
            // then pushes the text 15 pixels right.
            if (int state = tree->GetStateImage(item)) {
                fl_draw_box(FL_DOWN_BOX, lx, ly + 2, kBox, kBox, FL_WHITE);
                if (state >= 2) {
                    fl_color(FL_BLACK);
                    fl_line(lx + 2, ly + 8, lx + 5, ly + 11, lx + 10, ly + 4);
                }
                lx += kBox + 3;
            }
            bool selected = item == tree->GetSelectedItem();
            std::string text = tree->GetItemText(item);
            // The selection highlight is only as wide as the text plus 4, not the whole row.
            int tw = static_cast<int>(fl_width(text.c_str())) + 4;
            if (selected)
                fl_rectf(lx, ly, tw, kLine, FlColor(GetSysColor(COLOR_HIGHLIGHT)));
            fl_color(selected ? FL_WHITE : FL_BLACK);
            fl_draw(text.c_str(), lx + 2, ly, tw, kLine, FL_ALIGN_LEFT);
            // Returning false makes Walk visit every shown item; rows below the widget are
            // clipped.
            return false;
        });
        fl_pop_clip();
    }
    int handle(int event) override
    {
        if (event == FL_FOCUS) {
            FocusedByUser(ControlOf(this));
            return 1;
        }
        auto *tree = static_cast<CTreeCtrl *>(ControlOf(this));
        if (event == FL_KEYBOARD) {
            UINT vk = VirtualKey(Fl::event_key());
            if (!vk)
                return 0;
            tree->UserKeyDown(vk);
            return 1;
        }
        if (event != FL_PUSH)
            return Fl_Widget::handle(event);
        if (Fl::focus() != this)
            take_focus();
        // Integer division gives the shown row under the mouse. For example, a click 40 pixels
        // below y() gives (40-2)/16 = 2, the third shown item.
        int wantedRow = (Fl::event_y() - y() - 2) / kLine;
        int line = 0;
        Walk(tree, tree->GetRootItem(), 0, line, [&](HTREEITEM item, int depth, int row) {
            if (row != wantedRow)
                return false;
            int boxX = x() + 4 + depth * kIndent;
            int stateX = boxX + kIndent;
            // The open/close box zone runs from the box's x to where the state image starts, one
            // indent wide.
            bool onToggle = Fl::event_x() >= boxX && Fl::event_x() < stateX;
            bool onState = tree->GetStateImage(item) && Fl::event_x() >= stateX && Fl::event_x() < stateX + kBox + 2;
            // A double click anywhere but on the check box opens or closes the item like the box
            // does; any other click goes to UserClickItem, which is told whether it hit the check
            // box.
            if (onToggle || (Fl::event_clicks() > 0 && !onState))
                tree->UserExpand(item, !tree->IsExpanded(item));
            else
                tree->UserClickItem(item, onState);
            return true;
        });
        // A click below the last item finds no row and does nothing, but the event still counts as
        // handled.
        return 1;
    }

private:
    // Walk - visit the shown items in order (children of expanded items);
    // the visitor returns true to stop.
    template <class F>
    static bool Walk(CTreeCtrl *tree, HTREEITEM item, int depth, int &row, F visit)
    {
        for (; item; item = tree->GetNextSiblingItem(item)) {
            // Rows are numbered in depth-first order, and each visited item takes one, so the
            // numbers match what draw puts on screen.
            if (visit(item, depth, row++))
                return true;
            // Children of closed items are skipped and take no rows. A true result from a child
            // stops the whole walk.
            if (tree->IsExpanded(item) && Walk(tree, tree->GetChildItem(item), depth + 1, row, visit))
                return true;
        }
        return false;
    }
};

// SpinView - up and down arrows.
class SpinView : public Fl_Widget {
public:
    SpinView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
    void draw() override
    {
        int half = h() / 2;
        fl_draw_box(FL_UP_BOX, x(), y(), w(), half, FL_BACKGROUND_COLOR);
        fl_draw_box(FL_UP_BOX, x(), y() + half, w(), h() - half, FL_BACKGROUND_COLOR);
        fl_color(active_r() ? FL_BLACK : FL_INACTIVE_COLOR);
        int cx = x() + w() / 2;
        // The upper half gets an arrow pointing up and the lower half one pointing down; both are
        // grey when the widget is inactive.
        fl_polygon(cx - 3, y() + half - 3, cx + 3, y() + half - 3, cx, y() + 3);
        fl_polygon(cx - 3, y() + half + 3, cx + 3, y() + half + 3, cx, y() + h() - 3);
    }
    int handle(int event) override
    {
        if (event != FL_PUSH)
            return Fl_Widget::handle(event);
        auto *spin = static_cast<CSpinButtonCtrl *>(ControlOf(this));
        // A click in the upper half steps +1 and any other click -1. For example, with h()=20, a
        // click at y()+9 steps up.
        spin->UserSpin(Fl::event_y() < y() + h() / 2 ? 1 : -1);
        return 1;
    }
};

// RichView - the text wrapped at blanks (a word wider than the view at any
// character), its links underlined in blue; a click on the text follows
// the first link.
class RichView : public Fl_Widget {
public:
    RichView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
    void draw() override
    {
        auto *rich = static_cast<CRichEditCtrl *>(ControlOf(this));
        fl_rectf(x(), y(), w(), h(), FlColor(rich->BackgroundColor()));
        fl_push_clip(x(), y(), w(), h());
        fl_font(FL_HELVETICA, kFontSize);
        const std::string text = rich->GetWindowText();
        const int left = x() + 2, right = x() + w() - 2, line = fl_height();
        // py is the text baseline of the first line, one line height down less the descent.
        int px = left, py = y() + 2 + line - fl_descent();
        size_t i = 0;
        while (i < text.size()) {
            if (text[i] == '\n') {
                px = left;
                py += line;
                ++i;
                continue;
            }
            // One piece: a run of blanks, or a word cut to what fits a line.
            size_t end = i + 1;
            bool blank = text[i] == ' ';
            // The text is cut at every link's start and stop, so each piece is wholly inside or
            // outside a link and can be coloured on its own.
            auto boundary = [&](size_t at) {
                for (const auto &[start, stop] : rich->Links())
                    if (static_cast<int>(at) == start || static_cast<int>(at) == stop)
                        return true;
                return false;
            };
            while (end < text.size() && text[end] != '\n' && (text[end] == ' ') == blank && !boundary(end))
                ++end;
            std::string piece = text.substr(i, end - i);
            int width = static_cast<int>(fl_width(piece.c_str()));
            // A word that does not fit goes to the next line, unless it already starts a line.
            if (!blank && px + width > right && px > left) {
                px = left;
                py += line;
            }
            // A word wider than a whole line is cut back one character at a time until it fits,
            // keeping at least one character. The rest is drawn as the next piece.
            if (!blank && width > right - left) {
                while (end > i + 1 && static_cast<int>(fl_width(text.c_str() + i, static_cast<int>(end - i))) >
                                          right - left)
                    --end;
                piece = text.substr(i, end - i);
                width = static_cast<int>(fl_width(piece.c_str()));
            }
            bool link = false;
            // A piece counts as a link when its first character lies in [start, stop).
            for (const auto &[start, stop] : rich->Links())
                link = link || (static_cast<int>(i) >= start && static_cast<int>(i) < stop);
            fl_color(link ? FL_BLUE : FL_BLACK);
            // Blanks at the start of a line are not drawn, though their width still moves px.
            if (!blank || px > left)
                fl_draw(piece.c_str(), px, py);
            if (link && !blank)
                fl_line(px, py + 1, px + width, py + 1);
            px += width;
            i = end;
        }
        fl_pop_clip();
    }
    int handle(int event) override
    {
        if (event != FL_PUSH)
            return Fl_Widget::handle(event);
        static_cast<CRichEditCtrl *>(ControlOf(this))->UserClickLink(0);
        return 1;
    }
};

// PictureView - the image of a picture control, from the resource module.
class PictureView : public Fl_Box {
public:
    PictureView(int x, int y, int w, int h) : Fl_Box(FL_NO_BOX, x, y, w, h, nullptr)
    {
        align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    }
    // The box's image pointer is cleared before pixmap_ is destroyed, so the box never points at a
    // freed pixmap.
    ~PictureView() override { image(nullptr); }
    // Show - the image `id` (0 or a missing image: none), its pixels of
    // the transparent colour (when given) drawn through a mask.
    void Show(UINT id, std::optional<uint32_t> transparent)
    {
        // A call with the same image and transparent colour is ignored. A failed load still
        // records the id, so it is not retried until the id or colour changes.
        if (id == shown_ && transparent == transparent_)
            return;
        shown_ = id;
        transparent_ = transparent;
        // The image and pixmap are dropped before lines_ is cleared, because the pixmap reads its
        // data through pointers into those strings.
        image(nullptr);
        pixmap_.reset();
        lines_.clear();
        if (!id || !UiLoadImage(id, lines_))
            return;
        if (transparent)
            XpmMakeTransparent(lines_, *transparent);
        pointers_.clear();
        // The pointers are taken only after lines_ has its final contents; XpmMakeTransparent
        // could otherwise move the strings.
        for (const std::string &line : lines_)
            pointers_.push_back(line.c_str());
        pixmap_ = std::make_unique<Fl_Pixmap>(pointers_.data());
        image(pixmap_.get());
    }

private:
    UINT shown_ = 0;
    std::optional<uint32_t> transparent_;
    std::vector<std::string> lines_;  // the pixmap points into these
    std::vector<const char *> pointers_;
    std::unique_ptr<Fl_Pixmap> pixmap_;
};

// TabsView - the tabs of a sheet over the frame of its page area.
class TabsView : public Fl_Widget {
public:
    static constexpr int kTabWidth = 110;
    TabsView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
    void draw() override
    {
        auto *tabs = static_cast<CTabCtrl *>(ControlOf(this));
        // The tabs take kTabHeight-4 pixels at the top, and the frame of the page area fills the
        // rest.
        int th = CPropertySheet::kTabHeight - 4;
        fl_draw_box(FL_UP_BOX, x(), y() + th, w(), h() - th, FL_BACKGROUND_COLOR);
        fl_font(FL_HELVETICA, kFontSize);
        for (int i = 0; i < tabs->GetItemCount(); ++i) {
            bool selected = i == tabs->GetCurSel();
            // The selected tab sits 3 pixels higher and is 3 pixels taller than the others, which
            // are 3 pixels shorter.
            int tx = x() + i * kTabWidth, ty = selected ? y() : y() + 3;
            fl_draw_box(FL_UP_BOX, tx, ty, kTabWidth - 2, th + (selected ? 3 : 0) - (selected ? 0 : 3),
                        FL_BACKGROUND_COLOR);
            fl_color(FL_BLACK);
            fl_draw(tabs->GetItemText(i).c_str(), tx + 6, ty, kTabWidth - 12, th, FL_ALIGN_LEFT);
        }
    }
    int handle(int event) override
    {
        if (event != FL_PUSH || Fl::event_y() > y() + CPropertySheet::kTabHeight)
            return Fl_Widget::handle(event);
        auto *tabs = static_cast<CTabCtrl *>(ControlOf(this));
        // Tabs are a fixed 110 pixels wide, so a click at x()+250 picks tab 2. A click past the
        // last tab is ignored but still counts as handled.
        int index = (Fl::event_x() - x()) / kTabWidth;
        if (auto *sheet = dynamic_cast<CPropertySheet *>(tabs->GetDialog()); sheet && index < tabs->GetItemCount())
            sheet->UserSelectTab(index);
        return 1;
    }
};

// ---- callbacks of the stock widgets

void ButtonClicked(Fl_Widget *w, void *data)
{
    auto *c = static_cast<CControl *>(data);
    // The button's data is the CControl given in NewWidget; a click carries no point.
    c->UserClick(UiPoint{});
    // The value is re-synced only when the control still has a window after the click.
    if (c->IsCreated())
        SyncControlView(*c);  // FLTK toggled its own value; the model decides
    (void)w;
}

void EntryChanged(Fl_Widget *w, void *data)
{
    auto *edit = static_cast<CEdit *>(data);
    // With FL_WHEN_CHANGED this runs on each change and hands the model the whole text, not just
    // the change.
    edit->UserType(static_cast<Fl_Input_ *>(w)->value());
}

void ChoicePicked(Fl_Widget *w, void *data)
{
    // The model gets the chosen entry's index, which is the combo's item index because
    // SyncControlView adds the items in order.
    static_cast<CComboBox *>(data)->UserSelect(static_cast<Fl_Choice *>(w)->value());
}

// x and y are already in window coordinates, with the dialog offset added; the kind and style
// choose the widget class.
Fl_Widget *NewWidget(CControl &c, int x, int y, int w, int h)
{
    switch (c.Kind()) {
    case ControlKind::Static: {
        auto *box = new Fl_Box(x, y, w, h);
        box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_WRAP);
        return box;
    }
    case ControlKind::Image: return new PictureView(x, y, w, h);
    case ControlKind::GroupBox: {
        // The frame starts 6 pixels down, so the top-left label sits on the frame's top edge.
        auto *box = new Fl_Box(FL_ENGRAVED_FRAME, x, y + 6, w, h - 6, nullptr);
        box->align(FL_ALIGN_TOP_LEFT);
        return box;
    }
    case ControlKind::PushButton: {
        // A default button is a return button, so Enter presses it.
        Fl_Button *b = (c.GetStyle() & UIS_DEFAULT) ? new Fl_Return_Button(x, y, w, h) : new Fl_Button(x, y, w, h);
        b->callback(ButtonClicked, &c);
        return b;
    }
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: {
        Fl_Button *b = c.Kind() == ControlKind::CheckBox ? static_cast<Fl_Button *>(new Fl_Check_Button(x, y, w, h))
                                                          : new Fl_Round_Button(x, y, w, h);
        // These are plain toggle buttons, so FLTK never clears a radio's neighbours itself; the
        // checks come from the model through SyncControlView.
        b->type(FL_TOGGLE_BUTTON);
        b->callback(ButtonClicked, &c);
        return b;
    }
    case ControlKind::Edit: {
        Fl_Input *in;
        // UIS_PASSWORD wins over UIS_MULTILINE, and the two are never combined.
        if (c.GetStyle() & UIS_PASSWORD)
            in = new Entry<Fl_Secret_Input>(x, y, w, h);
        else if (c.GetStyle() & UIS_MULTILINE)
            in = new Entry<Fl_Multiline_Input>(x, y, w, h);
        else
            in = new Entry<Fl_Input>(x, y, w, h);
        in->when(FL_WHEN_CHANGED);
        in->callback(EntryChanged, &c);
        in->textsize(kFontSize);
        return in;
    }
    case ControlKind::ComboBox: {
        // The drop-down is at most 22 pixels high, whatever height the template gives.
        auto *choice = new Choice(x, y, w, std::min(h, 22));
        choice->callback(ChoicePicked, &c);
        choice->textsize(kFontSize);
        return choice;
    }
    case ControlKind::ListBox:
    case ControlKind::CheckListBox: return new ListView(x, y, w, h);
    case ControlKind::Tree: return new TreeView(x, y, w, h);
    case ControlKind::Spin: return new SpinView(x, y, w, h);
    case ControlKind::Progress: return new Fl_Progress(x, y, w, h);
    case ControlKind::RichEdit: return new RichView(x, y, w, h);
    case ControlKind::Tab: return new TabsView(x, y, w, h);
    }
    // A kind not in the switch gets a plain empty box.
    return new Fl_Box(x, y, w, h);
}

// Labelled - the kinds whose text is the widget's label.
bool Labelled(ControlKind kind)
{
    // The other kinds draw their text themselves or keep it in their own widget.
    return kind == ControlKind::Static || kind == ControlKind::GroupBox ||
           kind == ControlKind::PushButton || kind == ControlKind::CheckBox || kind == ControlKind::RadioButton;
}

}  // namespace

Fl_Color FlColor(COLORREF colour)
{
    // The low byte of a COLORREF is red, then green, then blue. For example, 0x0000FF is pure red.
    return fl_rgb_color(static_cast<uchar>(colour & 0xFF), static_cast<uchar>((colour >> 8) & 0xFF),
                        static_cast<uchar>((colour >> 16) & 0xFF));
}

Fl_Widget *MakeControlView(CControl &c)
{
    DialogView *view = c.GetDialog() ? ViewOf(*c.GetDialog()) : nullptr;
    // A control whose dialog has no view yet gets no widget here; Build makes the widgets of all
    // the controls when the dialog is first shown.
    if (!view)
        return nullptr;
    RECT r = c.GetWindowRect();
    // The current group is reset so the widget is not added to a group being built, and is added
    // only to its own dialog's container below.
    Fl_Group::current(nullptr);
    // The size is at least 1x1 pixel; a zero size from the template still makes a widget.
    Fl_Widget *w = NewWidget(c, r.left + view->dx, r.top + view->dy, std::max(1L, static_cast<long>(r.Width())),
                             std::max(1L, static_cast<long>(r.Height())));
    w->user_data(&c);
    w->labelsize(kFontSize);
    view->container->add(w);
    c.peer = w;
    // The widget takes on the control's text, state, visibility and focus right away.
    SyncControlView(c);
    return w;
}

void SyncControlView(CControl &c)
{
    auto *w = static_cast<Fl_Widget *>(c.peer);
    if (!w)
        return;
    // The label is copied only when it differs, which avoids a new allocation on each sync.
    if (Labelled(c.Kind()) && (!w->label() || c.GetWindowText() != w->label()))
        w->copy_label(c.GetWindowText().c_str());
    if (auto *b = dynamic_cast<CButton *>(&c); b && c.Kind() != ControlKind::PushButton)
        static_cast<Fl_Button *>(w)->value(b->GetCheck() == BST_CHECKED ? 1 : 0);
    if (auto *edit = dynamic_cast<CEdit *>(&c)) {
        auto *in = static_cast<Fl_Input *>(w);
        // While the user types, the widget keeps its own caret; text and
        // selection set by code are shown as set.
        bool fromCode = edit->GetWindowText() != in->value() || Fl::focus() != w;
        if (edit->GetWindowText() != in->value())
            in->value(edit->GetWindowText().c_str());
        in->readonly((c.GetStyle() & UIS_READONLY) ? 1 : 0);
        int start = 0, end = 0;
        edit->GetSel(start, end);
        // Fl_Input's position(p, m) puts the caret at the selection's end and the mark at its
        // start.
        if (fromCode)
            in->position(end, start);
        if (edit->BalloonShown())
            w->copy_tooltip((edit->BalloonTitle() + "\n" + edit->BalloonText()).c_str());
    }
    if (auto *combo = dynamic_cast<CComboBox *>(&c)) {
        auto *choice = static_cast<Fl_Choice *>(w);
        // The list is rebuilt in full on each sync, then the model's current selection is chosen.
        choice->clear();
        for (int i = 0; i < combo->GetCount(); ++i) {
            // Menu texts treat '/', '&', '_' and '\' specially: add the text as it is.
            choice->add("x");
            choice->replace(i, combo->GetItemText(i).c_str());
        }
        choice->value(combo->GetCurSel());
    }
    if (c.Kind() == ControlKind::Image)
        static_cast<PictureView *>(w)->Show(static_cast<CStatic &>(c).ImageId(),
                                            static_cast<CStatic &>(c).TransparentColour());
    if (auto *progress = dynamic_cast<CProgressCtrl *>(&c)) {
        int lower = 0, upper = 0;
        progress->GetRange(lower, upper);
        auto *bar = static_cast<Fl_Progress *>(w);
        bar->minimum(static_cast<float>(lower));
        bar->maximum(static_cast<float>(upper));
        bar->value(static_cast<float>(progress->GetPos()));
        bar->selection_color(FL_BLUE);
    }
    if (c.IsWindowEnabled())
        w->activate();
    else
        w->deactivate();
    if (c.IsWindowVisible())
        w->show();
    else
        w->hide();
    RECT r = c.GetWindowRect();
    int dx = 0, dy = 0;
    Offset(c, dx, dy);
    // Only the position follows the model here; the widget keeps the size it was made with.
    if (w->x() != r.left + dx || w->y() != r.top + dy)
        w->position(r.left + dx, r.top + dy);
    // The focus is taken only by a widget that is really visible, with its parents shown.
    if (c.HasFocus() && Fl::focus() != w && w->visible_r())
        w->take_focus();
    w->redraw();
}

void DropControlView(CControl &c)
{
    auto *w = static_cast<Fl_Widget *>(c.peer);
    if (!w)
        return;
    // The peer, user_data and callback are cleared first, so no late event or callback can reach
    // the control through this widget.
    c.peer = nullptr;
    w->user_data(nullptr);
    w->callback(static_cast<Fl_Callback *>(nullptr), nullptr);
    if (Fl_Group *parent = w->parent()) {
        parent->remove(w);
        parent->redraw();
    }
    // Fl::delete_widget deletes the widget later in the event loop, so this can run from inside
    // the widget's own callback.
    Fl::delete_widget(w);
}
