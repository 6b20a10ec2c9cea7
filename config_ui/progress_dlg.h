// progress_dlg.h - CProgressDlg, the modeless progress dialog (template
// 209) shown while the configuration restarts a service.
//
// Create(owner) disables the owner when it is enabled, remembers that it
// did, and shows the dialog; when the dialog cannot be made the owner is
// enabled again and Create returns FALSE. Destroying the dialog (Destroy,
// or the destructor) enables the owner again when Create disabled it.
//
// SetPos first serves everything queued for the UI thread (so the windows
// keep drawing between the caller's steps), then moves the bar (1271) and,
// unless HidePercent was called, writes the percentage "<n>%" into 1270
// when its text changed. The percentage is (pos - lower) * 100 /
// (upper - lower), taken modulo 100 unless it is exactly 100; a range with
// equal bounds shows 0 (no division by zero). SetStatus writes 1269.
// Enter does nothing; Cancel (the close box or Escape) only sets the
// cancelled flag, the caller decides. All calls on the UI thread.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/standard_controls.h"

#include <string>

class CProgressDlg : public CDialog {
public:
    static constexpr UINT IDD = 209;
    static constexpr int kProgress = 1271;
    static constexpr int kStatus = 1269;
    static constexpr int kPercent = 1270;

    // captionId - string resource of the title, 0 for the template's.
    explicit CProgressDlg(UINT captionId = 0);
    ~CProgressDlg() override;

    // Create - owner null: the dialog has no owner to disable.
    BOOL Create(CDialog *owner);
    // Destroy - end the window and give the owner back its input.
    void Destroy();

    void SetStatus(const std::string &text);
    void HidePercent();
    void SetPos(int pos);
    // SetRange / SetStep - not used by the restart; kept for other callers.
    void SetRange(int lower, int upper);
    void SetStep(int step);
    int StepIt();

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override {}
    void OnCancel() override { cancelled_ = true; }

    bool Cancelled() const { return cancelled_; }
    bool ShowsPercent() const { return showPercent_; }
    // Percent - the percentage SetPos shows for a position.
    int Percent(int pos) const;

    CProgressCtrl m_progress;

private:
    void UpdatePercent(int pos);

    UINT captionId_;
    int lower_ = 0, upper_ = 100, step_ = 10;
    bool cancelled_ = false;
    bool disabledOwner_ = false;
    bool showPercent_ = true;
    CDialog *owner_ = nullptr;
};
