// ocr_languages.h - the language selection dialog (template 142) on an OCR
// language mask.
//
// Every language (bits 0-122) is an entry with its resource name; when no
// language is set in the mask, bit 0 is set first. The filter field
// (kFilter) shows the entries whose name contains its text without regard
// to case (empty: all); check marks are kept across filtering. OK with at
// least one entry checked sets or clears each language's bit by its check
// (bits 123-127 stay) and closes; with none checked, string 58223 is shown
// and the dialog stays open.
#pragma once

#include "config_ui/ocr_language_mask.h"
#include "platform/ui/dialog.h"
#include "platform/ui/standard_controls.h"

#include <string>
#include <vector>

class COcrLanguages : public CDialog {
public:
    static constexpr UINT IDD = 142;
    static constexpr int kList = 1000;
    static constexpr int kFilter = 1001;
    static constexpr UINT kNoneChecked = 58223;

    struct Entry {
        int bit;
        std::string name;
        std::string lowerName;
        bool shown;
        bool checked;
    };

    COcrLanguages(OcrLanguageMask &mask, CDialog *parent);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override;

    const std::vector<Entry> &Entries() const { return entries_; }
    CCheckListBox m_list;

private:
    void OnFilterChange();
    // KeepChecks - the list's check marks back into the entries.
    void KeepChecks();
    void FillList();

    OcrLanguageMask &mask_;
    std::vector<Entry> entries_;
};
