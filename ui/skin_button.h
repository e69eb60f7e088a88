// The owner-drawn button that every button of the setup uses: white and
// rounded with a thin grey outline; an orange border while the mouse rests
// on it; a blue border and a dotted focus rectangle while it has the focus
// and the mouse is elsewhere; the caption one pixel lower and further right
// while pressed, embossed while disabled.
#pragma once

#include "ui/dialog_layer.h"
#include "ui/paint.h"

namespace ui {

class SkinButton : public Control {
  public:
    SkinButton();
    ~SkinButton() override;

  protected:
    // Makes the button owner-drawn and rounds its corners.
    void OnBound() override;
    void OnDrawItem(const DRAWITEMSTRUCT& item) override;
    virtual void DrawBackground(HDC dc, const RECT& rect);
    virtual void DrawBorder(HDC dc, const RECT& rect);

    void OnMouseMove(UINT keys, POINT client) override;
    LRESULT OnMouseLeave() override;
    LRESULT OnMouseHover(UINT keys, POINT client) override;
    BOOL OnEraseBkgnd(HDC dc) override;

  private:
    struct EdgePens {
        GdiObject<HPEN> left;
        GdiObject<HPEN> right;
        GdiObject<HPEN> top;
        GdiObject<HPEN> bottom;
    };

    GdiObject<HPEN> outlinePen_;
    EdgePens hoverPens_;
    EdgePens focusPens_;
    bool hovering_ = false;
    bool trackingMouse_ = false;
    bool focused_ = false;
};

}  // namespace ui
