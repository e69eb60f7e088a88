/*
 * Draws a push button itself, with a rounded outline, a white face, a coloured border while
 * hovered or focused, and its caption. OnBound turns the bound control into an owner-drawn button
 * clipped to a rounded region, and mouse tracking sets hovering_ and repaints. OnDrawItem records
 * the focus state that DrawBorder uses to choose between the hover and focus pens, all of which
 * are created once in the constructor.
 */
#include "ui/skin_button.h"

#include "ui/geometry/skin_rules.h"

namespace ui {

namespace {

HPEN EdgePen(int width, COLORREF colour) {
    return CreatePen(PS_INSIDEFRAME, width, colour);
}

}  // namespace

SkinButton::SkinButton() : outlinePen_(EdgePen(1, kOutlineGrey)) {
    // Each edge has its own pen colour; the left and right pens are 3 pixels wide, the top and
    // bottom pens 2.
    hoverPens_.left.Reset(EdgePen(3, RGB(250, 196, 88)));
    hoverPens_.right.Reset(EdgePen(3, RGB(251, 202, 106)));
    hoverPens_.top.Reset(EdgePen(2, RGB(252, 210, 121)));
    hoverPens_.bottom.Reset(EdgePen(2, RGB(229, 151, 0)));
    focusPens_.left.Reset(EdgePen(3, RGB(153, 198, 252)));
    focusPens_.right.Reset(EdgePen(3, RGB(162, 189, 252)));
    focusPens_.top.Reset(EdgePen(2, RGB(162, 201, 255)));
    focusPens_.bottom.Reset(EdgePen(2, RGB(162, 201, 255)));
}

SkinButton::~SkinButton() = default;

void SkinButton::OnBound() {
    HWND hwnd = Handle();
    const LONG_PTR style = GetWindowLongPtrA(hwnd, GWL_STYLE);
    // BS_OWNERDRAW replaces the button type, so the control is painted through WM_DRAWITEM and
    // OnDrawItem.
    SetWindowLongPtrA(hwnd, GWL_STYLE,
                      (style & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | BS_OWNERDRAW);
    RECT client;
    GetClientRect(hwnd, &client);
    HRGN region = CreateRoundRectRgn(client.left, client.top, client.right, client.bottom,
                                     kButtonCorner, kButtonCorner);
    // After a successful SetWindowRgn the system owns the region, so it is deleted here only when
    // the call fails.
    if (region && !SetWindowRgn(hwnd, region, TRUE))
        DeleteObject(region);
}

void SkinButton::OnMouseMove(UINT, POINT) {
    // Tracking is requested once per entry. A 1 ms hover time makes WM_MOUSEHOVER follow almost at
    // once, and the leave message ends tracking, which is why OnMouseLeave resets the flag.
    if (!trackingMouse_) {
        TRACKMOUSEEVENT track;
        track.cbSize = sizeof(track);
        track.dwFlags = TME_LEAVE | TME_HOVER;
        track.hwndTrack = Handle();
        track.dwHoverTime = 1;
        trackingMouse_ = TrackMouseEvent(&track) != FALSE;
    }
    Default();
}

LRESULT SkinButton::OnMouseHover(UINT, POINT) {
    hovering_ = true;
    // FALSE skips erasing: the owner draw paints the whole face and OnEraseBkgnd does nothing,
    // which avoids flicker.
    InvalidateRect(Handle(), nullptr, FALSE);
    return 0;
}

LRESULT SkinButton::OnMouseLeave() {
    hovering_ = false;
    trackingMouse_ = false;
    InvalidateRect(Handle(), nullptr, FALSE);
    return 0;
}

BOOL SkinButton::OnEraseBkgnd(HDC) {
    return TRUE;
}

void SkinButton::OnDrawItem(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    const RECT rect = item.rcItem;
    const int saved = SaveDC(dc);

    char caption[260] = {0};
    const int length = GetWindowTextA(Handle(), caption, 260);
    focused_ = (item.itemState & ODS_FOCUS) != 0;

    {
        SelectScope pen(dc, outlinePen_.Get());
        RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, kButtonCorner, kButtonCorner);
    }

    RECT inner = rect;
    InflateRect(&inner, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
    DrawBackground(dc, inner);
    if (hovering_ || focused_)
        DrawBorder(dc, inner);

    HFONT font = reinterpret_cast<HFONT>(SendMessageA(Handle(), WM_GETFONT, 0, 0));
    {
        SelectScope selectFont(dc, font);
        SIZE extent{0, 0};
        GetTextExtentPoint32A(dc, caption, length, &extent);
        const Point origin = ButtonCaptionOrigin(FromRECT(rect), extent.cx, extent.cy,
                                                 (item.itemState & ODS_SELECTED) != 0);
        const int previousMode = SetBkMode(dc, TRANSPARENT);
        // DST_PREFIXTEXT underlines the character after an ampersand; a disabled button draws its
        // caption embossed.
        UINT flags = DST_PREFIXTEXT;
        if (item.itemState & ODS_DISABLED)
            flags |= DSS_DISABLED;
        DrawStateA(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(caption),
                   static_cast<WPARAM>(length), origin.x, origin.y, extent.cx, extent.cy, flags);
        SetBkMode(dc, previousMode);
    }
    RestoreDC(dc, saved);
}

void SkinButton::DrawBackground(HDC dc, const RECT& rect) {
    GdiObject<HBRUSH> white(CreateSolidBrush(RGB(255, 255, 255)));
    for (int y = rect.top; y < rect.bottom; ++y) {
        const RECT row{rect.left, y, rect.right, y + 1};
        FillRect(dc, &row, white.Get());
    }
}

void SkinButton::DrawBorder(HDC dc, const RECT& rect) {
    // Hover wins: the blue focus look is used only when the button is focused and not hovered, and
    // only then is the dotted focus rectangle drawn.
    const bool focusLook = focused_ && !hovering_;
    const EdgePens& pens = focusLook ? focusPens_ : hoverPens_;
    const auto lines = ButtonBorderLines(FromRECT(rect));
    const HPEN edgePens[4] = {pens.left.Get(), pens.right.Get(), pens.top.Get(), pens.bottom.Get()};

    POINT previousPosition{0, 0};
    MoveToEx(dc, 0, 0, &previousPosition);
    HGDIOBJ previousPen = SelectObject(dc, edgePens[0]);
    for (int i = 0; i < 4; ++i) {
        SelectObject(dc, edgePens[i]);
        MoveToEx(dc, lines[static_cast<size_t>(i)].from.x, lines[static_cast<size_t>(i)].from.y,
                 nullptr);
        LineTo(dc, lines[static_cast<size_t>(i)].to.x, lines[static_cast<size_t>(i)].to.y);
    }
    SelectObject(dc, previousPen);
    MoveToEx(dc, previousPosition.x, previousPosition.y, nullptr);

    if (focusLook)
        DrawFocusRect(dc, &rect);
}

}  // namespace ui
