// The wizard's progress bar: a static control that paints a rounded white
// box holding a bar of two colour bands, one above the other, and the
// position as a centred percentage. Range 0 to 100; blank until the first
// position is set.
#pragma once

#include <atomic>
#include <vector>

#include "ui/dialog_layer.h"
#include "ui/geometry/skin_rules.h"
#include "ui/paint.h"

namespace ui {

class SkinProgress : public Control {
  public:
    SkinProgress();
    ~SkinProgress() override;

    // Stores the position limited to the range and asks for a repaint.
    // Safe from any thread.
    void SetPos(int value);
    // Safe from any thread.
    void SetColours(Colour upperStart, Colour upperEnd, Colour lowerStart, Colour lowerEnd);
    unsigned Position() const { return position_; }

  protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(HDC dc) override;

  private:
    // One solid brush per row of the bar, rebuilt only when its height or
    // colours change.
    void BuildBrushes(int height);
    void ReleaseBrushes();

    BarColours colours_ = kDefaultBarColours;
    GdiObject<HBRUSH> backgroundBrush_;
    GdiObject<HPEN> borderPen_;
    const unsigned minimum_ = 0;
    const unsigned maximum_ = 100;
    std::atomic<unsigned> position_{0};
    RECT barRect_{0, 0, 0, 0};
    std::atomic<bool> blank_{true};

    std::vector<HBRUSH> brushCache_;
    BarColours cacheColours_ = kDefaultBarColours;
};

}  // namespace ui
