/*
 * The progress bar is painted with cached per-row brushes. SetPos and SetColours store new state
 * (the position atomically) and invalidate; OnPaint later reads that state, rebuilds the brush
 * cache through BuildBrushes only when the bar height or colours have changed, and paints the
 * filled part off screen. The cached brushes are raw handles, so ReleaseBrushes must run both
 * before each rebuild and in the destructor.
 */
#include "ui/skin_progress.h"

namespace ui {

SkinProgress::SkinProgress()
    : backgroundBrush_(CreateSolidBrush(Rgb(255, 255, 255))),
      borderPen_(CreatePen(PS_INSIDEFRAME, 1, kProgressBorder)) {}

SkinProgress::~SkinProgress() {
    ReleaseBrushes();
}

void SkinProgress::SetPos(int value) {
    // A negative value turns into a large unsigned number before clamping.
    position_ = ClampPosition(static_cast<unsigned>(value), minimum_, maximum_);
    // The first position set, including 0, ends the blank state for good.
    blank_ = false;
    if (HWND hwnd = Handle())
        InvalidateRect(hwnd, nullptr, FALSE);
}

void SkinProgress::SetColours(Colour upperStart, Colour upperEnd, Colour lowerStart,
                              Colour lowerEnd) {
    CallOnOwnThread([&] {
        colours_ = BarColours{upperStart, upperEnd, lowerStart, lowerEnd};
        if (HWND hwnd = Handle())
            InvalidateRect(hwnd, nullptr, FALSE);
    });
}

BOOL SkinProgress::OnEraseBkgnd(HDC dc) {
    RECT client;
    GetClientRect(Handle(), &client);
    // Only the rounded outline is drawn here; the bar inside is left to OnPaint.
    SelectScope pen(dc, borderPen_.Get());
    RoundRect(dc, client.left, client.top, client.right, client.bottom, kProgressCorner,
              kProgressCorner);
    return TRUE;
}

void SkinProgress::OnPaint() {
    HWND hwnd = Handle();
    PaintScope paint(hwnd);
    HDC dc = paint.Dc();
    RECT client;
    GetClientRect(hwnd, &client);
    const Rect bar =
        ProgressBarRect(FromRECT(client), GetSystemMetrics(SM_CXEDGE), GetSystemMetrics(SM_CYEDGE));
    barRect_ = ToRECT(bar);

    if (blank_) {
        FillRect(dc, &barRect_, backgroundBrush_.Get());
        return;
    }

    // Read once so the percentage and the fill width come from the same value even if SetPos runs
    // during painting.
    const unsigned position = position_;
    const int percent = ProgressPercent(position, minimum_, maximum_);
    const int fill = ProgressFillWidth(bar.Width(), position, minimum_, maximum_);
    const Rect filled{bar.left, bar.top, bar.left + fill, bar.bottom};
    const RECT rest{bar.left + fill, bar.top, bar.right, bar.bottom};

    if (fill > 0 && filled.Height() > 0) {
        BuildBrushes(filled.Height());
        // Row by row off screen, then one copy: the bar repaints every few
        // tens of milliseconds during a run and must not flicker.
        MemoryCanvas canvas(dc, fill, filled.Height());
        if (canvas.Ready()) {
            for (int row = 0; row < filled.Height(); ++row) {
                const RECT line{0, row, fill, row + 1};
                FillRect(canvas.Dc(), &line, brushCache_[static_cast<size_t>(row)]);
            }
            canvas.CopyTo(dc, filled.left, filled.top);
        }
    }
    // The unfilled remainder is painted white, which also covers an empty bar at 0.
    if (rest.right - rest.left > 0)
        FillRect(dc, &rest, backgroundBrush_.Get());

    char text[16];
    wsprintfA(text, "%d%%", percent);
    // The text is centred over the whole bar, filled part included; the previous mode and colour
    // are restored afterwards.
    const int previousMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF previousColour = SetTextColor(dc, RGB(0, 0, 0));
    DrawTextA(dc, text, -1, &barRect_, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SetTextColor(dc, previousColour);
    SetBkMode(dc, previousMode);
}

void SkinProgress::BuildBrushes(int height) {
    // The cache is reused only when it has one brush per row for this height and was built with
    // the current colours.
    if (!brushCache_.empty() && static_cast<int>(brushCache_.size()) == height &&
        cacheColours_ == colours_) {
        return;
    }
    ReleaseBrushes();
    for (Colour colour : BarRowColours(height, colours_)) {
        brushCache_.push_back(CreateSolidBrush(colour));
    }
    cacheColours_ = colours_;
}

void SkinProgress::ReleaseBrushes() {
    // Null entries, from failed brush creations, are skipped.
    for (HBRUSH brush : brushCache_) {
        if (brush)
            DeleteObject(brush);
    }
    brushCache_.clear();
}

}  // namespace ui
