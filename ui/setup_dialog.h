// The wizard: the program's only main window (dialog resource 102), built
// on the skin. It shows the confirm look after initialisation; the run it
// owns drives it through the running and finished looks. Only interactive
// runs make it: the silent modes run without any window.
#pragma once

#include "app/run.h"
#include "ui/skin_button.h"
#include "ui/skin_dialog.h"
#include "ui/skin_progress.h"

namespace ui {

class SetupDialog : public SkinDialog, public WizardView {
  public:
    // Prepares nothing that depends on the language: start-up constructs the
    // wizard before the catalogue is filled.
    // The wizard's Chinese body font has the character set of the state as
    // the process started, before the language was chosen.
    explicit SetupDialog(BYTE chineseCharset);
    ~SetupDialog() override;

    // WizardView: every call may come from the run thread and is carried
    // out by the wizard's own thread.
    void StartTimer(UINT_PTR id, UINT periodMs) override;
    void StopTimer(UINT_PTR id) override;
    void PlaceStatusText(bool remeasure, bool raised) override;
    void SetCloseBoxLocked(bool locked) override { SkinDialog::SetCloseBoxLocked(locked); }
    void ShowControl(int id, bool show) override;
    void EnableControl(int id, bool enable) override;
    void SetControlText(int id, const char* text) override;
    void SetProgressColours(COLORREF upperStart, COLORREF upperEnd, COLORREF lowerStart,
                            COLORREF lowerEnd) override;
    void SetProgressPos(int position) override;
    void EndWizard(int result) override;

  protected:
    void BindControls() override;
    BOOL OnInitDialog() override;
    void OnPaint() override;
    HICON OnQueryDragIcon() override;
    void OnDestroy() override;
    bool OnCommand(int id, int code, HWND control) override;
    void OnTimer(UINT_PTR id) override;
    void OnClose() override;

  private:
    SkinButton cancelButton_;
    SkinButton actionButton_;
    SkinProgress progressBar_;
    HICON icon_ = nullptr;
    RunController run_;
    RECT statusHome_{0, 0, 0, 0};
    GdiObject<HFONT> statusFont_;
};

}  // namespace ui
