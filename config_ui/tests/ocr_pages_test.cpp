// Tests of the OCR pages and the language dialog without a display: the
// mask's layout and older setting, the dialog's filter and checks, the
// enabling and clamping of the inbound and outbound pages, and where they
// save.
#include "config_ui/ocr_languages.h"
#include "config_ui/page_config_ocr.h"
#include "config_ui/page_config_ocr_inbound.h"
#include "config_ui/page_config_ocr_outbound.h"
#include "config_ui/tests/page_fixture.h"
#include "platform/ui/folder_dialog.h"

#include <filesystem>
#include <fstream>

namespace {

using velt::testing::RecordingConfig;

// OcrPagesTest reads and writes raw REG_BINARY values under the fixture's root key, and lists the
// set bits of a language mask for comparison.
class OcrPagesTest : public velt::testing::PageTest {
protected:
    static void SetBinary(const char *name, const std::vector<BYTE> &bytes)
    {
        HKEY key = OpenKey("");
        // 0 is ERROR_SUCCESS. The value is written with exactly the given length, so the 15- and
        // 17-byte cases below really store those lengths.
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())), 0);
        RegCloseKey(key);
    }
    static std::vector<BYTE> GetBinary(const char *name)
    {
        HKEY key = OpenKey("");
        // The buffer holds 64 bytes. RegQueryValueExA fails with ERROR_MORE_DATA for anything
        // longer, and any failure, a missing value included, returns an empty vector.
        std::vector<BYTE> bytes(64);
        DWORD type = 0, size = static_cast<DWORD>(bytes.size());
        LONG rc = RegQueryValueExA(key, name, nullptr, &type, bytes.data(), &size);
        RegCloseKey(key);
        bytes.resize(rc == 0 ? size : 0);
        return bytes;
    }
    static std::vector<int> Bits(const OcrLanguageMask &mask)
    {
        std::vector<int> bits;
        // The mask is checked over 128 bits, the two 64-bit words compared below.
        for (int bit = 0; bit < 128; ++bit)
            if (LanguageMaskBit(mask, bit))
                bits.push_back(bit);
        return bits;
    }
};

// In the 16 stored bytes, bits 0 to 63 go to bytes 8 to 15 and bits 64 to 127 to bytes 0 to 7,
// each byte filled from its lowest bit. For example, bit 122 is bit 58 of the second half: byte 7,
// value 0x04.
TEST(OcrLanguageMask, StoredLayoutAndOlderSingleChoice)
{
    struct Layout {
        int bit;
        size_t byte;
        BYTE value;
    };
    for (const Layout &c : std::vector<Layout>{{0, 8, 0x01}, {13, 9, 0x20}, {63, 15, 0x80}, {64, 0, 0x01},
                                               {122, 7, 0x04}, {127, 7, 0x80}}) {
        OcrLanguageMask mask;
        SetLanguageMaskBit(mask, c.bit, true);
        auto bytes = LanguageMaskToBytes(mask);
        // Every byte other than the expected one must stay zero, so one bit never spills into two
        // bytes.
        for (size_t i = 0; i < bytes.size(); ++i)
            EXPECT_EQ(bytes[i], i == c.byte ? c.value : 0) << "bit " << c.bit << " byte " << i;
        // Reading the bytes back must restore both words exactly.
        EXPECT_EQ(LanguageMaskFromBytes(bytes.data()).word[0], mask.word[0]);
        EXPECT_EQ(LanguageMaskFromBytes(bytes.data()).word[1], mask.word[1]);
        SetLanguageMaskBit(mask, c.bit, false);
        EXPECT_FALSE(LanguageMaskBit(mask, c.bit));
    }
    // The older single choice maps 1 to bit 0, 2 to bit 1, 3 to bit 2, 4 to bit 13, 5 to bit 10
    // and 6 to bit 3. The values 0 and 7 both fall back to bit 0. The name string of each bit is
    // checked too.
    struct Choice {
        DWORD set;
        int bit;
        UINT name;
    };
    for (const Choice &c : std::vector<Choice>{
             {1, 0, 780}, {2, 1, 781}, {3, 2, 782}, {4, 13, 783}, {5, 10, 784}, {6, 3, 785}, {0, 0, 780}, {7, 0, 780}}) {
        OcrLanguageMask mask = MaskFromLanguageSet(c.set);
        EXPECT_EQ(LanguageMaskToBytes(mask), LanguageMaskToBytes([&] {
                      OcrLanguageMask m;
                      SetLanguageMaskBit(m, c.bit, true);
                      return m;
                  }())) << "set " << c.set;
        EXPECT_EQ(LanguageNameString(c.bit), c.name);
    }
    // Bits outside the older choices have name strings of their own. In these three cases each is
    // 58100 plus the bit.
    EXPECT_EQ(LanguageNameString(4), 58104u);
    EXPECT_EQ(LanguageNameString(12), 58112u);
    EXPECT_EQ(LanguageNameString(122), 58222u);
}

// The page's picture is the template's image, drawn with white transparent.
TEST_F(OcrPagesTest, PagePictureIsTransparentWhereItIsWhite)
{
    // Sheet 5 holds the OCR pages throughout this file.
    CSheetConfig sheet(5, nullptr, Services());
    ASSERT_TRUE(sheet.Create());
    // Control 1090 must be the page's own m_image, and it draws image 1090.
    auto *picture = sheet.m_pageOcr.GetDlgItemAs<CStatic>(1090);
    ASSERT_EQ(picture, &sheet.m_pageOcr.m_image);
    EXPECT_EQ(picture->ImageId(), 1090u);
    EXPECT_EQ(picture->TransparentColour(), std::optional<uint32_t>(0xFFFFFF));
}

// The mask is taken from ocr_languages only when that value is exactly 16 bytes. Otherwise
// ocr_language_set is used, and with neither value, bit 0. Sixteen bytes with byte 0 set to 0x01
// give bit 64, per the layout above. OK writes the page's mask back as 16 bytes.
TEST_F(OcrPagesTest, PageReadsTheMaskOnlyFromSixteenBytesAndSavesItBack)
{
    std::vector<BYTE> bit64(16, 0);
    bit64[0] = 0x01;
    struct Case {
        const char *name;
        std::vector<BYTE> languages;  // empty: missing
        DWORD languageSet;            // 0: missing
        std::vector<int> bits;
    };
    for (const Case &c : std::vector<Case>{
             {"sixteen bytes win", bit64, 2, {64}},
             {"fifteen bytes count as missing", std::vector<BYTE>(bit64.begin(), bit64.end() - 1), 4, {13}},
             {"seventeen bytes count as missing", [&] { auto b = bit64; b.push_back(0); return b; }(), 0, {0}},
             {"older choice", {}, 5, {10}},
             {"nothing stored", {}, 0, {0}}}) {
        HKEY key = OpenKey("");
        // Both values are deleted first, because the previous case's OK wrote ocr_languages back.
        RegDeleteValueW(key, u"ocr_languages");
        RegDeleteValueW(key, u"ocr_language_set");
        RegCloseKey(key);
        if (!c.languages.empty())
            SetBinary("ocr_languages", c.languages);
        // Zero means "not written", so the "nothing stored" case really has no older choice.
        if (c.languageSet)
            SetDword("", "ocr_language_set", c.languageSet);
        SetDword("", "ocr_language_spelling", 1);

        CSheetConfig sheet(5, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        EXPECT_EQ(Bits(sheet.m_pageOcr.Mask()), c.bits) << c.name;
        EXPECT_EQ(sheet.m_pageOcr.IsDlgButtonChecked(CPageConfigOCR::kSpelling), 1u) << c.name;
        // The spelling box is unchecked before OK, so the 0 read below shows the page wrote the
        // value rather than leaving the stored 1.
        sheet.m_pageOcr.CheckDlgButton(CPageConfigOCR::kSpelling, 0);
        ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
        // Even a 15- or 17-byte value is replaced by a 16-byte one. For example, the fifteen-byte
        // case stores the 16 bytes of bit 13.
        auto stored = LanguageMaskToBytes(sheet.m_pageOcr.Mask());
        EXPECT_EQ(GetBinary("ocr_languages"), std::vector<BYTE>(stored.begin(), stored.end())) << c.name;
        HKEY k = OpenKey("");
        // Preset to 9, so a query that fails to fill the variable cannot pass as 0.
        DWORD spelling = 9, size = sizeof spelling;
        EXPECT_EQ(RegQueryValueExA(k, "ocr_language_spelling", nullptr, nullptr, reinterpret_cast<BYTE *>(&spelling),
                                   &size),
                  0);
        RegCloseKey(k);
        EXPECT_EQ(spelling, 0u) << c.name;
    }
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
}

// A Config key missing when the page opens reads like one without the OCR
// values, and OK creates it; what was stored there in the meantime stays.
TEST_F(OcrPagesTest, OkCreatesTheConfigKeyThatWasMissingAtOpen)
{
    // The E2FG subkey is removed first, because RegDeleteKeyW does not delete a key that still has
    // subkeys. Its result is not checked, since the subkey may not exist.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltcomm\\Quorvel\\Config\\E2FG");  // when there is one
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltcomm\\Quorvel\\Config"), 0);
    CSheetConfig sheet(5, nullptr, Services());
    ASSERT_TRUE(sheet.Create());
    CPageConfigOCR &page = sheet.m_pageOcr;
    // A missing key reads as bit 0 only, spelling off, and the name of string 780, which is bit
    // 0's name.
    EXPECT_EQ(Bits(page.Mask()), std::vector<int>{0});
    EXPECT_EQ(page.IsDlgButtonChecked(CPageConfigOCR::kSpelling), 0u);
    EXPECT_EQ(page.GetDlgItemText(CPageConfigOCR::kLanguageNames), UiLoadString(780));
    // A value written after the page opened must survive OK, so the page writes only its own
    // values into the recreated key.
    SetDword("", "Debug", 1);  // written by another program while the page is open
    page.GetDlgItem(CPageConfigOCR::kSpelling)->UserClick({});
    ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
    EXPECT_TRUE(boxes_->Boxes().empty());
    // The saved mask equals the fallback of no older choice, bit 0 only.
    auto mask = LanguageMaskToBytes(MaskFromLanguageSet(0));
    EXPECT_EQ(GetBinary("ocr_languages"), std::vector<BYTE>(mask.begin(), mask.end()));
    EXPECT_EQ(GetDword(CPageConfigOCR::kConfigKey, "ocr_language_spelling"), 1u);
    EXPECT_EQ(GetDword(CPageConfigOCR::kConfigKey, "Debug"), 1u);
}

// The dialog works on the caller's mask in place. Create adds bit 0 because no listed language is
// set. OK writes the checks back and keeps bit 125, which no row shows.
TEST_F(OcrPagesTest, LanguageDialogFiltersKeepsChecksRefusesNoneAndKeepsSpareBits)
{
    OcrLanguageMask mask;
    SetLanguageMaskBit(mask, 125, true);  // no language: bit 0 is added
    COcrLanguages dialog(mask, nullptr);
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(Bits(mask), (std::vector<int>{0, 125}));
    // The list has one row per language, and the row of bit 0 starts checked.
    ASSERT_EQ(dialog.m_list.GetCount(), kOcrLanguageCount);
    EXPECT_EQ(dialog.m_list.GetCheck(0), 1);

    // Nothing checked: the message, and the dialog stays.
    dialog.m_list.UserToggle(0);
    boxes_->Expect(UiLoadString(COcrLanguages::kNoneChecked), IDOK);
    dialog.UserCommand(IDOK);
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();

    // A part of a name in other case finds it; its check survives the
    // cleared filter.
    auto *filter = dialog.GetDlgItemAs<CEdit>(COcrLanguages::kFilter);
    ASSERT_NE(filter, nullptr);
    // The upper-case fragment "ERMA" matches exactly one name, bit 1's, so the filter matches part
    // of a name regardless of case.
    filter->UserType("ERMA");
    ASSERT_EQ(dialog.m_list.GetCount(), 1);
    EXPECT_EQ(dialog.m_list.GetItemText(0), UiLoadString(LanguageNameString(1)));
    dialog.m_list.UserToggle(0);
    filter->UserType("zzz-none");
    EXPECT_EQ(dialog.m_list.GetCount(), 0);
    // After the filter is cleared, row 1 is still checked and row 0 is not. Checks follow the
    // language, not the position it had in the filtered list.
    filter->UserType("");
    ASSERT_EQ(dialog.m_list.GetCount(), kOcrLanguageCount);
    EXPECT_EQ(dialog.m_list.GetCheck(1), 1);
    EXPECT_EQ(dialog.m_list.GetCheck(0), 0);
    dialog.UserCommand(IDOK);
    EXPECT_TRUE(dialog.IsEnded());
    // OK stored bit 1 and kept the spare bit 125 that no row shows.
    EXPECT_EQ(Bits(mask), (std::vector<int>{1, 125}));
}

// The page-count edit and its spin are enabled while either inbound option is on. A click flips
// the first option. OK clamps the count to 1..200 before saving: 0 saves as 1, 500 as 200, and 42
// as 42.
TEST_F(OcrPagesTest, InboundOptionsEnableTheCountAndOkClampsAndSaves)
{
    struct Case {
        LONG option1, option2, stored;
        LONG typed, saved;
    };
    for (const Case &c : std::vector<Case>{{0, 0, 7, 0, 1}, {1, 0, 3, 500, 200}, {0, 1, 200, 42, 42}}) {
        config_.m_ocrInboundOption1 = c.option1;
        config_.m_ocrInboundOption2 = c.option2;
        config_.m_ocrScannedPages = c.stored;
        ASSERT_TRUE(config_.CMtaConfig::Save(nullptr));
        CSheetConfig sheet(5, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        ASSERT_TRUE(sheet.SetActivePage(&sheet.m_pageOcrInbound));
        CPageConfigOCRInbound &page = sheet.m_pageOcrInbound;
        bool on = c.option1 || c.option2;
        for (int id : {CPageConfigOCRInbound::kScannedPages, CPageConfigOCRInbound::kSpin})
            EXPECT_EQ(page.GetDlgItem(id)->IsWindowEnabled(), on ? TRUE : FALSE) << id;
        // The stored count is shown even while the edit is disabled.
        EXPECT_EQ(page.GetDlgItemInt(CPageConfigOCRInbound::kScannedPages), static_cast<UINT>(c.stored));
        // A click on the first option re-evaluates.
        page.GetDlgItem(CPageConfigOCRInbound::kOption1)->UserClick({});
        // After the click, the first option is the opposite of its stored value, so enabling now
        // depends on that opposite.
        bool nowOn = !c.option1 || c.option2;
        EXPECT_EQ(page.GetDlgItem(CPageConfigOCRInbound::kSpin)->IsWindowEnabled(), nowOn ? TRUE : FALSE);
        page.SetDlgItemInt(CPageConfigOCRInbound::kScannedPages, static_cast<UINT>(c.typed));
        ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
        Reloaded([&](CMtaConfig &check) {
            EXPECT_EQ(check.m_ocrScannedPages.load(), c.saved);
            // The saved first option is the stored one inverted, because of the single click
            // above.
            EXPECT_EQ(check.m_ocrInboundOption1.load(), c.option1 ? 0 : 1);
            EXPECT_EQ(check.m_ocrInboundOption2.load(), c.option2);
        });
    }
}

// With the box checked, OK needs the path to be an existing folder. A file, a missing path or an
// empty path shows the no-folder message, keeps the sheet open and saves nothing. The page limit
// is clamped to 1..200, and the sheet loads and saves for the remote server "faxhost".
TEST_F(OcrPagesTest, OutboundLimitClampsFolderMustExistAndSavesToTheLoadedServer)
{
    std::filesystem::path folder = env_.root() / "ocrtext";
    std::filesystem::create_directories(folder);
    // A regular file, so the test can show a path that exists but is not a folder is refused.
    std::ofstream(env_.root() / "afile") << "x";
    struct Case {
        std::string path;
        bool leaves;
        UINT typed, saved;
    };
    for (const Case &c : std::vector<Case>{{(env_.root() / "afile").string(), false, 0, 0},
                                           {(env_.root() / "missing").string(), false, 0, 0},
                                           {"", false, 0, 0},
                                           {folder.string(), true, 0, 1},
                                           {folder.string(), true, 500, 200}}) {
        // Flags and limit are reset to 0 in every case, so the page opens with the box unchecked
        // and shows the default limit.
        config_.m_ocrOutboundFlags = 0;
        config_.m_ocrOutboundMaxPages = 0;
        ASSERT_TRUE(config_.CMtaConfig::Save(nullptr));
        // The records are cleared after the seed save, so only the sheet's own loads and saves are
        // counted.
        config_.loadedFor.clear();
        config_.savedFor.clear();
        CSheetConfig sheet(5, nullptr, Services());
        // The remote server is set before Create, so both loads and the save below go to
        // "faxhost".
        sheet.SetRemoteServer("faxhost");
        ASSERT_TRUE(sheet.Create());
        ASSERT_TRUE(sheet.SetActivePage(&sheet.m_pageOcrOutbound));
        CPageConfigOCROutbound &page = sheet.m_pageOcrOutbound;
        EXPECT_EQ(page.GetDlgItemInt(CPageConfigOCROutbound::kPageLimit), 5u);  // both 0: 5 shown
        // The box switches the limit, the folder and their labels together.
        EXPECT_EQ(page.GetDlgItemText(CPageConfigOCROutbound::kPathLabel), "Store the text in:");
        // These controls are disabled together while the enable box is off and enabled together by
        // one click on it.
        const int followers[] = {CPageConfigOCROutbound::kPathLabel, CPageConfigOCROutbound::kPath,
                                 CPageConfigOCROutbound::kBrowse, CPageConfigOCROutbound::kPageLimit,
                                 CPageConfigOCROutbound::kSpin};
        for (int id : followers)
            EXPECT_FALSE(page.GetDlgItem(id)->IsWindowEnabled()) << id;
        page.GetDlgItem(CPageConfigOCROutbound::kEnable)->UserClick({});
        for (int id : followers)
            EXPECT_TRUE(page.GetDlgItem(id)->IsWindowEnabled()) << id;
        page.SetDlgItemText(CPageConfigOCROutbound::kPath, c.path);
        page.SetDlgItemInt(CPageConfigOCROutbound::kPageLimit, c.typed);
        if (!c.leaves) {
            boxes_->Expect(UiLoadString(CPageConfigOCROutbound::kNoFolder), IDOK);
            EXPECT_FALSE(sheet.PressButton(PSBTN_OK)) << c.path;
            EXPECT_FALSE(sheet.IsEnded());
            EXPECT_TRUE(config_.savedFor.empty());
            EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
            // Refused cases end here, because nothing was saved to read back.
            continue;
        }
        ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
        // The outbound page is expected to load twice and save once for "faxhost", never for the
        // local machine.
        EXPECT_EQ(config_.loadedFor, (std::vector<std::string>{"faxhost", "faxhost"}));
        EXPECT_EQ(config_.savedFor, (std::vector<std::string>{"faxhost"}));
        // Reading back with a null server finds the values saved for "faxhost" in this
        // environment. The flags are 1 and the path is as typed.
        ASSERT_TRUE(config_.CMtaConfig::Load(nullptr));
        EXPECT_EQ(config_.m_ocrOutboundMaxPages.load(), static_cast<LONG>(c.saved));
        EXPECT_EQ(config_.m_ocrOutboundFlags.load(), 1);
        EXPECT_EQ(config_.GetOcrOutboundPath(), c.path);
    }
}

// The browse button opens the chooser on the folder shown; only a chosen
// folder that exists replaces it (a file, a missing path or Cancel leave it).
TEST_F(OcrPagesTest, OutboundBrowseTakesOnlyAnExistingFolder)
{
    namespace fs = std::filesystem;
    fs::path first = env_.root() / "first", second = env_.root() / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    std::ofstream(env_.root() / "afile") << "x";
    // The scripted chooser gives four answers in order: an existing folder, a file, a missing
    // path, and Cancel (nullopt).
    auto chooser = std::make_shared<CScriptedFolderDialogs>();
    UiSetFolderDialogService(chooser);
    chooser->Answer(second.string())
        .Answer((env_.root() / "afile").string())
        .Answer((env_.root() / "missing").string())
        .Answer(std::nullopt);
    CSheetConfig sheet(5, nullptr, Services());
    ASSERT_TRUE(sheet.Create());
    ASSERT_TRUE(sheet.SetActivePage(&sheet.m_pageOcrOutbound));
    CPageConfigOCROutbound &page = sheet.m_pageOcrOutbound;
    // The box is clicked only when it is not already checked, so the browse button is enabled
    // whatever state the page opened in.
    if (!page.IsDlgButtonChecked(CPageConfigOCROutbound::kEnable))
        page.GetDlgItem(CPageConfigOCROutbound::kEnable)->UserClick({});
    page.SetDlgItemText(CPageConfigOCROutbound::kPath, first.string());
    // One click per scripted answer. Done checks that all four were used.
    for (int i = 0; i < 4; ++i)
        page.GetDlgItem(CPageConfigOCROutbound::kBrowse)->UserClick({});
    EXPECT_TRUE(chooser->Done());
    ASSERT_EQ(chooser->AskedFor().size(), 4u);
    EXPECT_EQ(chooser->AskedFor()[0].start, first.string());
    EXPECT_EQ(chooser->AskedFor()[0].title, UiLoadString(CPageConfigOCROutbound::kBrowseTitle));
    // The second ask starts at the folder the first answer put in the edit.
    EXPECT_EQ(chooser->AskedFor()[1].start, second.string());
    // The file, the missing path and the Cancel left the folder from the first answer in place.
    EXPECT_EQ(page.GetDlgItemText(CPageConfigOCROutbound::kPath), second.string());
    EXPECT_TRUE(sheet.IsWindowEnabled());
    // The scripted chooser is removed, so it does not answer for later tests.
    UiSetFolderDialogService(nullptr);
}

// When the configuration does not load, activating the inbound OCR page shows a warning and ends
// the sheet with IDCANCEL. The text is string 301 for the local machine and names the server for a
// remote one.
TEST_F(OcrPagesTest, AConfigurationThatDoesNotLoadWarnsAndCancelsTheSheet)
{
    struct Case {
        const char *server;
        std::string text;
    };
    for (const Case &c : std::vector<Case>{{nullptr, UiLoadString(301)}, {"faxhost", "server 'faxhost'"}}) {
        // Loading fails from the start. The warning is expected only after Create, so it must come
        // when the page is activated; a box shown during Create would be reported as unexpected.
        config_.loads = false;
        CSheetConfig sheet(5, nullptr, Services());
        sheet.SetRemoteServer(c.server);
        ASSERT_TRUE(sheet.Create());
        boxes_->Expect(c.text, IDOK);
        // The result of SetActivePage is not checked, because the sheet ends while the page is
        // being activated.
        sheet.SetActivePage(&sheet.m_pageOcrInbound);
        EXPECT_TRUE(sheet.IsEnded());
        EXPECT_EQ(sheet.Result(), IDCANCEL);
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        // The sheet that could not load ended without saving anything.
        EXPECT_TRUE(config_.savedFor.empty());
    }
}

}  // namespace
