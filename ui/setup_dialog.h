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
    void StartProgressTimer(UINT periodMs) override;
    void StopProgressTimer() override;
    void HoldForRun(bool hold) override;
    void ShowRunning(const char* status, int position) override;
    void ShowProgress(int position) override;
    void ShowFinished(const char* status, const char* finish) override;
    void SettleFinished() override;
    void GiveBackAction(bool closeBox) override;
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
    // Controls of the wizard's dialog resource, and its timer.
    enum Control : int {
        kStatusText = 1012,
        kActionButton = 1014,
        kCancelButton = 1015,
        kProgressBar = 1018,
    };
    static const UINT_PTR kProgressTimer = 1;

    // With `remeasure` the status text's place now is its home; raised at
    // its home, otherwise 20 pixels below it.
    void PlaceStatusText(bool remeasure, bool raised);
    void ShowControl(int id, bool show);
    void EnableControl(int id, bool enable);
    void SetControlText(int id, const char* text);
    // The status text hidden, changed and shown again (it is drawn over the
    // skin, which a change in place would leave behind).
    void ReplaceStatusText(const char* text);

    SkinButton cancelButton_;
    SkinButton actionButton_;
    SkinProgress progressBar_;
    HICON icon_ = nullptr;
    RunController run_;
    RECT statusHome_{0, 0, 0, 0};
    GdiObject<HFONT> statusFont_;
};

}  // namespace ui
