// The setup's own message box: a skinned modal dialog (resource 106) that
// sizes itself to its text, shows the buttons of the requested message-box
// style labelled in the setup's language, the style's system icon and
// sound, and answers with the code of the button pressed (IDCANCEL from the
// close box). ShowSetupMessage is the seam's message box, which start-up hands
// to the Windows binding.
#pragma once

#include <string>

#include "ui/skin_button.h"
#include "ui/skin_dialog.h"

namespace ui {

class MessageDialog : public SkinDialog {
  public:
    MessageDialog(const char* text, const char* caption, UINT style);
    ~MessageDialog() override;

  protected:
    void BindControls() override;
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    void OnClose() override;
    void OnPaint() override;
    HBRUSH OnCtlColor(HDC dc, HWND control, int kind) override;

  private:
    void ApplyTexts();
    void LayoutMessage(bool hasIcon);
    SkinButton& ButtonFor(int index);

    Control textLabel_;
    Control iconLabel_;
    SkinButton cancelButton_;
    SkinButton okButton_;
    SkinButton yesButton_;
    SkinButton retryButton_;
    SkinButton noButton_;
    SkinButton ignoreButton_;
    SkinButton abortButton_;
    HICON iconHandle_ = nullptr;
    UINT style_ = 0;
    std::string caption_;
    std::string text_;
};

// Shows the setup's message box and logs the question and its answer; where
// no box can be made (no desktop) answers as its default button would.
int ShowSetupMessage(HWND parent, const char* text, const char* caption, UINT style);

}  // namespace ui
