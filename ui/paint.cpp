/*
 * Implements the off-screen canvas, the owner of a resource bitmap, and two helpers that draw a
 * bitmap resource through a temporary memory DC.
 */
#include "ui/paint.h"

#include "ui/system_library.h"

namespace ui {

MemoryCanvas::MemoryCanvas(HDC target, int width, int height) : width_(width), height_(height) {
    // A zero or negative size leaves the canvas without a DC, so Ready() is false and CopyTo draws
    // nothing.
    if (width <= 0 || height <= 0)
        return;
    dc_ = CreateCompatibleDC(target);
    if (!dc_)
        return;
    bitmap_ = CreateCompatibleBitmap(target, width, height);
    if (bitmap_)
        previous_ = SelectObject(dc_, bitmap_);
}

MemoryCanvas::~MemoryCanvas() {
    // The original bitmap goes back into the DC first, because GDI will not delete a bitmap that
    // is still selected into one.
    if (previous_)
        SelectObject(dc_, previous_);
    if (bitmap_)
        DeleteObject(bitmap_);
    if (dc_)
        DeleteDC(dc_);
}

void MemoryCanvas::CopyTo(HDC target, int x, int y) const {
    if (Ready())
        BitBlt(target, x, y, width_, height_, dc_, 0, 0, SRCCOPY);
}

ResourceBitmap::ResourceBitmap(int id) {
    bitmap_ = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
    BITMAP info;
    // Width and height stay 0 unless both the load and GetObjectA succeed.
    if (bitmap_ && GetObjectA(bitmap_, sizeof(info), &info) == sizeof(info)) {
        width_ = info.bmWidth;
        height_ = info.bmHeight;
    }
}

ResourceBitmap::~ResourceBitmap() {
    if (bitmap_)
        DeleteObject(bitmap_);
}

void CopyResourceBitmap(HDC dc, int id, int x, int y, int width, int height, bool halftone) {
    ResourceBitmap bitmap(id);
    if (!bitmap.Get())
        return;
    HDC memory = CreateCompatibleDC(dc);
    if (!memory)
        return;
    {
        SelectScope select(memory, bitmap.Get());
        if (halftone) {
            // HALFTONE requires the brush origin to be set afterwards; both the mode and the
            // origin are put back once the copy is done.
            const int previousMode = SetStretchBltMode(dc, HALFTONE);
            POINT previousOrigin;
            SetBrushOrgEx(dc, 0, 0, &previousOrigin);
            StretchBlt(dc, x, y, width, height, memory, 0, 0, width, height, SRCCOPY);
            SetBrushOrgEx(dc, previousOrigin.x, previousOrigin.y, nullptr);
            SetStretchBltMode(dc, previousMode);
        } else {
            BitBlt(dc, x, y, width, height, memory, 0, 0, SRCCOPY);
        }
    }
    // The selection scope has closed by now, so the bitmap is out of the DC before the DC is
    // deleted.
    DeleteDC(memory);
}

int DrawTransparentBitmap(HDC dc, int id, int x, int y) {
    ResourceBitmap bitmap(id);
    if (!bitmap.Get())
        return 0;
    TransparentBltFn transparentBlt = TransparentBltProc();
    HDC memory = CreateCompatibleDC(dc);
    if (!memory)
        return bitmap.Width();
    {
        SelectScope select(memory, bitmap.Get());
        if (transparentBlt) {
            transparentBlt(dc, x, y, bitmap.Width(), bitmap.Height(), memory, 0, 0, bitmap.Width(),
                           bitmap.Height(), kTransparentWhite);
        }
    }
    DeleteDC(memory);
    return bitmap.Width();
}

}  // namespace ui
