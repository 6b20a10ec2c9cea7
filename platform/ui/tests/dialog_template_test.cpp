// Tests of reading dialog templates from resource records.
#include "platform/ui/dialog_template.h"

#include "platform/ui/data_exchange.h"
#include "platform/ui/dialog.h"
#include "platform/ui/standard_controls.h"
#include "platform/ui/tests/ui_fixture.h"

#include <gtest/gtest.h>

namespace {

// Wraps each (kind, data) pair in a ResourceRecord for dialog 7, the id every parse in these tests
// asks for, so a test only writes the record texts.
std::vector<ResourceRecord> Records(std::initializer_list<std::pair<const char *, const char *>> lines)
{
    std::vector<ResourceRecord> out;
    for (auto [kind, data] : lines)
        out.push_back(ResourceRecord{kind, 7, data});
    return out;
}

// The control record comes before the dialog record, yet the parse succeeds, so the records need
// not open with the dialog line. The expected numbers show the unit-to-pixel scaling: horizontally
// 200→300, 10→15 and 10+40→75, a factor of 1.5; vertically 100→162, 16→26 and 16+12→45, about
// 1.62. The backslash-escaped quotes in the caption come out as plain quotes.
TEST(DialogTemplate, ReadsControlsInFileOrderWithPixelRectangles)
{
    DialogTemplate t;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplate(7,
                                    Records({{"control", "edit 1010 10 16 40 12 \"25\" number"},
                                             {"dialog", "200 100 \"SMTP \\\"out\\\"\""},
                                             {"control", "check 1058 10 40 100 10 \"Use &TLS\" group disabled"}}),
                                    t, error))
        << error;
    EXPECT_EQ(t.caption, "SMTP \"out\"");
    EXPECT_EQ(t.width, 300);
    EXPECT_EQ(t.height, 162);
    ASSERT_EQ(t.controls.size(), 2u);
    EXPECT_EQ(t.controls[0].kind, ControlKind::Edit);
    EXPECT_EQ(t.controls[0].id, 1010);
    EXPECT_EQ(t.controls[0].rect.left, 15);
    EXPECT_EQ(t.controls[0].rect.top, 26);
    EXPECT_EQ(t.controls[0].rect.right, 75);
    EXPECT_EQ(t.controls[0].rect.bottom, 45);
    EXPECT_TRUE(t.controls[0].style & UIS_NUMBER);
    EXPECT_EQ(t.controls[1].text, "Use &TLS");
    EXPECT_EQ(t.controls[1].style & (UIS_GROUP | UIS_DISABLED), UIS_GROUP | UIS_DISABLED);
}

// Each bad record is appended after a valid dialog record for the same id, so the failure and its
// reason come from that record alone. A width of 99999 counts as malformed, as do a missing field
// and unquoted or unterminated text, while an unknown word after the text is reported as an
// unknown style.
TEST(DialogTemplate, RefusesMalformedRecordsWithAReason)
{
    struct Case {
        const char *kind;
        const char *data;
        const char *reason;
    };
    const Case cases[] = {
        {"control", "wheel 1 0 0 10 10 \"\"", "unknown control kind"},
        {"control", "edit 1 0 0 10 \"\"", "malformed control"},
        {"control", "edit 1 0 0 10 10 unquoted", "malformed control"},
        {"control", "edit 1 0 0 10 10 \"open", "malformed control"},
        {"control", "edit 1 0 0 10 10 \"\" sparkly", "unknown style"},
        {"control", "edit 1 0 0 99999 10 \"\"", "malformed control"},
        {"dialog", "200 \"no height\"", "malformed dialog"},
    };
    for (const Case &c : cases) {
        DialogTemplate t;
        std::string error;
        auto records = Records({{"dialog", "100 100 \"ok\""}});
        records.push_back(ResourceRecord{c.kind, 7, c.data});
        EXPECT_FALSE(ParseDialogTemplate(7, records, t, error)) << c.data;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.data << ": " << error;
    }
    DialogTemplate t;
    std::string error;
    // Only a record for another id is given, so the parse fails and the reason names the id it
    // looked for.
    EXPECT_FALSE(ParseDialogTemplate(8, Records({{"dialog", "100 100 \"other\""}}), t, error));
    EXPECT_NE(error.find("no dialog 8"), std::string::npos);
}

}  // namespace

namespace {

class ImageResources : public UiFixture {};

TEST_F(ImageResources, PicturesAreWholeXpmTextsAndNameTheirImageInTheTemplate)
{
    // Each image record holds a whole XPM text, its lines joined by \n, whose first line is the
    // header of width, height, colour count and characters per pixel. Control 20 names image 1
    // through its text, and control 21 leaves the text empty.
    UseResources("image 1 \"3 2 2 1\\n. c None\\nk c #000000\\n.k.\\nk.k\"\n"
                 "image 2 \"3 2 2 1\\n. c None\\nk c #000000\\n.k.\"\n"
                 "image 3 \"3 2 2 1\\n. c None\\nk c #000000\\n.k.\\nk.kk\"\n"
                 "image 4 \"3 2 2 2\\n.. c None\\nkk c #000000\\n.k.\\nk.k\"\n"
                 "image 5 \"x y\"\n"
                 "dialog 9 100 50 \"Picture\"\n"
                 "control 9 image 20 5 5 20 20 \"1\"\n"
                 "control 9 image 21 30 5 20 20 \"\"\n");
    std::vector<std::string> lines;
    // The loaded image is the record text split into its lines, header first.
    ASSERT_TRUE(UiLoadImage(1, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"3 2 2 1", ". c None", "k c #000000", ".k.", "k.k"}));
    // A row missing, a row too long, two characters a pixel, no header, no such image.
    for (UINT id : {2u, 3u, 4u, 5u, 6u})
        EXPECT_FALSE(UiLoadImage(id, lines)) << id;

    CDialog dlg(9);
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.GetDlgItemAs<CStatic>(20)->ImageId(), 1u);
    // An empty control text gives an image id of 0.
    EXPECT_EQ(dlg.GetDlgItemAs<CStatic>(21)->ImageId(), 0u);

    // A member bound to the picture shows the template's image.
    class Bound : public CDialog {
    public:
        Bound() : CDialog(9) {}
        // Binding control 20 to the member makes the member the dialog's control 20, so it also
        // takes the template's image id.
        void DoDataExchange(CDataExchange *dx) override { DDX_Control(dx, 20, picture); }
        CStatic picture{ControlKind::Image};
    } bound;
    ASSERT_TRUE(bound.Create());
    EXPECT_EQ(bound.GetDlgItem(20), &bound.picture);
    EXPECT_EQ(bound.picture.ImageId(), 1u);
}

// A transparent colour turns exactly the colour definitions of that value
// into "None": the pixel rows and other colours stay as they are.
TEST(XpmTransparency, OnlyTheColourOfThatValueBecomesNone)
{
    struct Case {
        const char *name;
        std::vector<std::string> in;
        uint32_t rgb;
        std::vector<std::string> out;
    };
    // Three colour definitions, one of them already None, and a single pixel row.
    const std::vector<std::string> picture = {"2 1 3 1", "w c #ffffff", "k c #000000", ". c None", "wk"};
    // Matching compares colour values, so upper-case hex and the colour name white both match
    // 0xFFFFFF, and only the value after the c key is replaced. The header's colour count decides
    // which lines are colour definitions. In the "5 1 1 1" case only the second line is one, so
    // the third stays as it is although it reads like a definition. Without a header nothing
    // changes.
    for (const Case &c : std::vector<Case>{
             {"white", picture, 0xFFFFFF, {"2 1 3 1", "w c None", "k c #000000", ". c None", "wk"}},
             {"black", picture, 0x000000, {"2 1 3 1", "w c #ffffff", "k c None", ". c None", "wk"}},
             {"no such colour", picture, 0x123456, picture},
             {"upper case and a name",
              {"2 1 2 1", "w c #FFFFFF", "x c white", "wx"},
              0xFFFFFF,
              {"2 1 2 1", "w c None", "x c None", "wx"}},
             {"other keys kept, only the colour key counts",
              {"1 1 1 1", "w m #ffffff c #ffffff", "w"},
              0xFFFFFF,
              {"1 1 1 1", "w m #ffffff c None", "w"}},
             {"a pixel row that looks like a colour is no colour", {"5 1 1 1", "a c #000", "c #ff"}, 0xFF,
              {"5 1 1 1", "a c #000", "c #ff"}},
             {"no header", {"w c #ffffff"}, 0xFFFFFF, {"w c #ffffff"}}}) {
        std::vector<std::string> lines = c.in;
        XpmMakeTransparent(lines, c.rgb);
        EXPECT_EQ(lines, c.out) << c.name;
    }
}

}  // namespace
