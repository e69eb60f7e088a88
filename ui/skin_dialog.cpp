/*
 * The skin dialog chrome: rounded region, painted background and caption, its own close box,
 * dragging and keyboard handling. Caption painting piggybacks on DefaultProc, repainting after the
 * base handling of paint, move, notify and activation messages. PaintCaption is also what records
 * the close box's screen rectangle, so the hit tests in OnNcMouseMove and OnNcLButtonDown rely on
 * a caption paint having happened first. Setters for pictures, font and lock run through
 * CallOnOwnThread and then invalidate or redraw.
 */
#include "ui/skin_dialog.h"

#include <vector>

#include "core/setup_state.h"

namespace ui {

namespace {

const int kCloseBoxNormal = 200;
const int kCloseBoxHot = 199;
const int kLogo = 212;

// "SimSun" in GBK; passed unchanged in every language, the charset picks
// the glyphs.
const char kChineseFace[] = "\xCB\xCE\xCC\xE5";
const char kLatinFace[] = "Tahoma";

HFONT CreateBodyFont(BYTE charset, const char* face) {
    return CreateFontA(13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, face);
}

// Client rectangle converted to the geometry type; a failed GetClientRect leaves it all zero.
Rect ClientRect(HWND hwnd) {
    RECT client{0, 0, 0, 0};
    GetClientRect(hwnd, &client);
    return FromRECT(client);
}

// Both GDI objects are released when the function returns; if either creation fails nothing is
// filled.
void FillBand(HDC dc, const Band& band) {
    GdiObject<HRGN> region(
        band.rounded
            ? CreateRoundRectRgn(band.rect.left, band.rect.top, band.rect.right, band.rect.bottom,
                                 kBandCorner, kBandCorner)
            : CreateRectRgn(band.rect.left, band.rect.top, band.rect.right, band.rect.bottom));
    GdiObject<HBRUSH> brush(CreateSolidBrush(band.colour));
    if (region && brush)
        FillRgn(dc, region.Get(), brush.Get());
}

}  // namespace

// Picks the Chinese font's character set from the setup's language and delegates to the
// two-argument constructor.
SkinDialog::SkinDialog(int templateId)
    : SkinDialog(templateId,
                 static_cast<BYTE>(BodyFontCharset(static_cast<int>(Facts().language)))) {}

SkinDialog::SkinDialog(int templateId, BYTE chineseCharset)
    : Dialog(templateId),
      chineseBodyFont_(CreateBodyFont(chineseCharset, kChineseFace)),
      latinBodyFont_(CreateBodyFont(ANSI_CHARSET, kLatinFace)) {}

SkinDialog::~SkinDialog() = default;

void SkinDialog::SetCaptionPictures(int first, int second) {
    CallOnOwnThread([&] {
        firstCaptionPicture_ = first;
        secondCaptionPicture_ = second;
        if (HWND hwnd = Handle())
            InvalidateRect(hwnd, nullptr, FALSE);
    });
}

void SkinDialog::SetFontIndex(int index) {
    CallOnOwnThread([&] {
        fontIndex_ = ClampFontIndex(index);
        if (HWND hwnd = Handle())
            InvalidateRect(hwnd, nullptr, FALSE);
    });
}

HFONT SkinDialog::GetBodyFont() const {
    // Index 1 is the only value that selects the Latin font; 0 and 2 both give the Chinese one.
    return fontIndex_ == 1 ? latinBodyFont_.Get() : chineseBodyFont_.Get();
}

void SkinDialog::SetCloseBoxLocked(bool locked) {
    CallOnOwnThread([&] {
        closeBoxLocked_ = locked;
        if (HWND hwnd = Handle()) {
            RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        }
    });
}

// With no title set, the caption text is borrowed from the parent, or failing that the owner;
// longer texts are cut to the 260-byte buffer.
BOOL SkinDialog::OnInitDialog() {
    HWND hwnd = Handle();
    if (title_.empty()) {
        HWND other = GetParent(hwnd);
        if (!other)
            other = GetWindow(hwnd, GW_OWNER);
        if (other) {
            char text[260] = {0};
            GetWindowTextA(other, text, sizeof(text));
            title_ = text;
        }
    }
    SetWindowTextA(hwnd, title_.c_str());
    // The size the window was created with arrived before the window was
    // taken over.
    ApplyWindowRegion();
    initialised_ = true;
    // FALSE tells the dialog manager that no focus was set here.
    return FALSE;
}

// The region is in window coordinates, so it starts at 0,0 and takes the window's outer size,
// corners included.
void SkinDialog::ApplyWindowRegion() {
    HWND hwnd = Handle();
    RECT window;
    if (!hwnd || !GetWindowRect(hwnd, &window))
        return;
    HRGN region = CreateRoundRectRgn(0, 0, window.right - window.left, window.bottom - window.top,
                                     kWindowCorner, kWindowCorner);
    // SetWindowRgn owns the region only on success, so it is deleted here only when the call
    // fails.
    if (region && !SetWindowRgn(hwnd, region, TRUE))
        DeleteObject(region);
}

// Default handling runs first, then the region is rebuilt for the new size; without this the old
// rounded outline would clip the resized window.
void SkinDialog::OnSize(UINT, int, int) {
    Default();
    ApplyWindowRegion();
}

// DragArea is in client coordinates; shifting it by the client origin's screen position lets it be
// compared with the screen point. Inside it, HTCAPTION makes the system drag the window.
LRESULT SkinDialog::OnNcHitTest(POINT screen) {
    HWND hwnd = Handle();
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    const Rect drag = DragArea(ClientRect(hwnd)).Offset(origin.x, origin.y);
    if (drag.Contains(Point{screen.x, screen.y}))
        return HTCAPTION;
    return Default();
}

BOOL SkinDialog::OnEraseBkgnd(HDC dc) {
    PaintSkinBackground(Handle(), dc);
    return TRUE;
}

// Returning TRUE swallows F1 help requests.
BOOL SkinDialog::OnHelp(const HELPINFO*) {
    return TRUE;
}

// The outline is drawn first and the bands are filled over it; the inner braces end the frame
// pen's lifetime before any band is filled.
void SkinDialog::PaintSkinBackground(HWND hwnd, HDC dc) {
    const Rect client = ClientRect(hwnd);
    {
        GdiObject<HPEN> framePen(CreatePen(PS_INSIDEFRAME, kFramePenWidth, kOutlineGrey));
        SelectScope pen(dc, framePen.Get());
        const Rect frame = FrameRect(client);
        RoundRect(dc, frame.left, frame.top, frame.right, frame.bottom, kWindowCorner,
                  kWindowCorner);
    }
    for (const Band& band : BackgroundBands(client))
        FillBand(dc, band);
}

void SkinDialog::PaintCaption(HDC windowDc, bool locked) {
    HWND hwnd = Handle();
    const Rect client = ClientRect(hwnd);
    const Rect hit = CloseBoxHitRect(client);
    // The hit rectangle is mapped from client to screen coordinates because the non-client mouse
    // handlers compare screen points with it; it is refreshed even while the box is locked.
    POINT corners[2] = {{hit.left, hit.top}, {hit.right, hit.bottom}};
    MapWindowPoints(hwnd, nullptr, corners, 2);
    closeBoxRect_ = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};

    if (!locked) {
        const Point box = CloseBoxImagePlace(client);
        CopyResourceBitmap(windowDc, kCloseBoxNormal, box.x, box.y, kCloseBoxImageSize,
                           kCloseBoxImageSize, false);
    }
    const Point logo = LogoPlace(client);
    DrawTransparentBitmap(windowDc, kLogo, logo.x, logo.y);

    // The second picture is placed after the first one's drawn width; with no first picture that
    // width stays 0.
    int firstWidth = 0;
    if (firstCaptionPicture_ != kNoPicture) {
        const Point at = FirstPicturePlace(client);
        firstWidth = DrawTransparentBitmap(windowDc, firstCaptionPicture_, at.x, at.y);
    }
    if (secondCaptionPicture_ != kNoPicture) {
        const Point at = SecondPicturePlace(client, firstWidth);
        DrawTransparentBitmap(windowDc, secondCaptionPicture_, at.x, at.y);
    }
}

LRESULT SkinDialog::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = Handle();
    // The base handling runs first so the caption is drawn over whatever it painted.
    const LRESULT result = Dialog::DefaultProc(message, wParam, lParam);
    switch (message) {
        case WM_MOVE:
        case WM_PAINT:
        case WM_NOTIFY:
        case WM_NCPAINT:
        case WM_NCACTIVATE:
            // The handle is checked again because the default handling may have destroyed the
            // window or detached it from this object.
            if (hwnd && IsWindow(hwnd) && Handle() == hwnd) {
                WindowDc dc(hwnd, WindowDc::kWholeWindow);
                if (dc.Dc())
                    PaintCaption(dc.Dc(), closeBoxLocked_);
            }
            break;
        default:
            break;
    }
    return result;
}

void SkinDialog::OnNcMouseMove(UINT, POINT screen) {
    HWND hwnd = Handle();
    if (!closeBoxLocked_) {
        // On every non-client move the box is redrawn, hot while the pointer is inside the
        // rectangle recorded by PaintCaption.
        const int bitmap = PtInRect(&closeBoxRect_, screen) ? kCloseBoxHot : kCloseBoxNormal;
        const Point box = CloseBoxImagePlace(ClientRect(hwnd));
        WindowDc dc(hwnd, WindowDc::kWholeWindow);
        if (dc.Dc()) {
            CopyResourceBitmap(dc.Dc(), bitmap, box.x, box.y, kCloseBoxImageSize,
                               kCloseBoxImageSize, true);
        }
    }
    Default();
}

void SkinDialog::OnNcLButtonDown(UINT, POINT screen) {
    HWND hwnd = Handle();
    if (PtInRect(&closeBoxRect_, screen)) {
        // Locked or not, a press on the close box starts no drag.
        if (!closeBoxLocked_)
            SendMessageA(hwnd, WM_CLOSE, 0, 0);
        return;
    }
    // A maximised window is not dragged; the press is dropped without default handling.
    if (IsZoomed(hwnd))
        return;
    Default();
}

// Only key presses aimed at the dialog or one of its children are filtered here.
bool SkinDialog::PreTranslateMessage(MSG& message) {
    HWND hwnd = Handle();
    if (message.message == WM_KEYDOWN && hwnd &&
        (message.hwnd == hwnd || IsChild(hwnd, message.hwnd))) {
        if (message.wParam == VK_RETURN) {
            // Enter presses whatever control has the focus, not a default
            // button.
            HWND focus = GetFocus();
            if (focus && IsChild(hwnd, focus) && IsWindowEnabled(focus)) {
                // The command carries the control's ID with notification code 0, the same as a
                // button click.
                SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), 0),
                             reinterpret_cast<LPARAM>(focus));
            }
            // Enter is always consumed, even when no enabled child has the focus.
            return true;
        }
        // Escape is swallowed unless SetEscapeAllowed enabled it, in which case normal dialog
        // handling applies.
        if (message.wParam == VK_ESCAPE && !escapeAllowed_)
            return true;
    }
    return Dialog::PreTranslateMessage(message);
}

HBRUSH SkinDialog::OnCtlColor(HDC dc, HWND control, int kind) {
    HBRUSH brush = Dialog::OnCtlColor(dc, control, kind);
    if (kind == CTLCOLOR_STATIC) {
        // Static texts and icons stand on the painted background.
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 0));
        // The null brush keeps the control from filling its background, so the skin stays visible
        // behind the text.
        return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    }
    return brush;
}

// The fonts are released only after default handling, so controls are not left holding deleted
// fonts while the window is still processing the destroy.
void SkinDialog::OnDestroy() {
    Default();
    chineseBodyFont_.Reset();
    latinBodyFont_.Reset();
    initialised_ = false;
}

}  // namespace ui
