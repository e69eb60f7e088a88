// The skin of both setup windows: borderless pop-up dialogs that draw their
// own frame. A rounded window region, a background of light bands under a
// caption bar with the program's logo, up to two caption pictures and a
// close box of its own (hot under the mouse, lockable), dragging by the top
// 40 rows, transparent static controls, the two body fonts, and the keyboard
// rules (Enter presses the focused control; Escape and F1 do nothing).
#pragma once

#include <string>

#include "ui/dialog_layer.h"
#include "ui/paint.h"

namespace ui {

class SkinDialog : public Dialog {
  public:
    explicit SkinDialog(int templateId);
    // The Chinese body font in the given character set.
    SkinDialog(int templateId, BYTE chineseCharset);
    ~SkinDialog() override;

    // Bitmap numbers of the two caption pictures; kNoPicture (255) for none.
    void SetCaptionPictures(int first, int second);
    // 1 selects the Latin body font, anything else the Chinese one; values
    // above 2 are stored as 2.
    void SetFontIndex(int index);
    int FontIndex() const { return fontIndex_; }
    HFONT GetBodyFont() const;
    // While locked the close box is neither drawn nor pressable. Redraws the
    // window at once, on the window's own thread.
    void SetCloseBoxLocked(bool locked);
    bool CloseBoxLocked() const { return closeBoxLocked_; }

    int GetResult() const { return result_; }
    void SetResult(int value) { result_ = value; }

    static void PaintSkinBackground(HWND hwnd, HDC dc);
    void PaintCaption(HDC windowDc, bool locked);

  protected:
    BOOL OnInitDialog() override;
    bool PreTranslateMessage(MSG& message) override;
    // Repaints the caption bar after the default handling of every paint,
    // move and activation change.
    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    void OnSize(UINT kind, int cx, int cy) override;
    LRESULT OnNcHitTest(POINT screen) override;
    BOOL OnEraseBkgnd(HDC dc) override;
    BOOL OnHelp(const HELPINFO* info) override;
    void OnNcLButtonDown(UINT hitTest, POINT screen) override;
    void OnNcMouseMove(UINT hitTest, POINT screen) override;
    void OnDestroy() override;
    HBRUSH OnCtlColor(HDC dc, HWND control, int kind) override;

    // Gives the window its rounded region (the window owns it afterwards).
    void ApplyWindowRegion();

    void SetCloseBoxLockedQuietly(bool locked) { closeBoxLocked_ = locked; }
    void SetEscapeAllowed(bool allowed) { escapeAllowed_ = allowed; }
    bool Initialised() const { return initialised_; }

  private:
    int result_ = 0;
    int firstCaptionPicture_ = kNoPicture;
    int secondCaptionPicture_ = kNoPicture;
    int fontIndex_ = 0;
    GdiObject<HFONT> chineseBodyFont_;
    GdiObject<HFONT> latinBodyFont_;
    RECT closeBoxRect_{0, 0, 0, 0};  // screen coordinates, set by PaintCaption
    bool initialised_ = false;
    std::string title_;
    bool closeBoxLocked_ = true;
    bool escapeAllowed_ = false;
};

}  // namespace ui
