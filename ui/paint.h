// Paint plumbing shared by the skinned windows: owners of drawing objects
// and painting contexts that give them back when they go out of scope.
#pragma once

#include <windows.h>

#include "ui/geometry/skin_rules.h"

namespace ui {

// Owns one GDI object (pen, brush, font, region, bitmap) and deletes it.
template <typename Handle>
class GdiObject {
  public:
    GdiObject() = default;
    explicit GdiObject(Handle handle) : handle_(handle) {}
    ~GdiObject() { Reset(); }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;

    Handle Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void Reset(Handle handle = nullptr) {
        if (handle_)
            DeleteObject(handle_);
        handle_ = handle;
    }
    // Gives the object away (to a window that owns it from then on).
    Handle Release() {
        Handle handle = handle_;
        handle_ = nullptr;
        return handle;
    }

  private:
    Handle handle_ = nullptr;
};

// Selects an object into a context and puts the previous one back.
class SelectScope {
  public:
    SelectScope(HDC dc, HGDIOBJ object)
        : dc_(dc), previous_(object ? SelectObject(dc, object) : nullptr) {}
    ~SelectScope() {
        if (previous_)
            SelectObject(dc_, previous_);
    }
    SelectScope(const SelectScope&) = delete;
    SelectScope& operator=(const SelectScope&) = delete;

  private:
    HDC dc_;
    HGDIOBJ previous_;
};

// BeginPaint ... EndPaint.
class PaintScope {
  public:
    explicit PaintScope(HWND hwnd) : hwnd_(hwnd), dc_(BeginPaint(hwnd, &paint_)) {}
    ~PaintScope() { EndPaint(hwnd_, &paint_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    HDC Dc() const { return dc_; }

  private:
    HWND hwnd_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

// GetWindowDC (whole window) or GetDC (client area) ... ReleaseDC.
class WindowDc {
  public:
    enum Area { kWholeWindow, kClientArea };
    WindowDc(HWND hwnd, Area area)
        : hwnd_(hwnd), dc_(area == kWholeWindow ? GetWindowDC(hwnd) : GetDC(hwnd)) {}
    ~WindowDc() {
        if (dc_)
            ReleaseDC(hwnd_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC Dc() const { return dc_; }

  private:
    HWND hwnd_;
    HDC dc_;
};

// An off-screen bitmap compatible with `target`, drawn on and then copied
// in one operation.
class MemoryCanvas {
  public:
    MemoryCanvas(HDC target, int width, int height);
    ~MemoryCanvas();
    MemoryCanvas(const MemoryCanvas&) = delete;
    MemoryCanvas& operator=(const MemoryCanvas&) = delete;
    bool Ready() const { return dc_ && bitmap_; }
    HDC Dc() const { return dc_; }
    void CopyTo(HDC target, int x, int y) const;

  private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    int width_;
    int height_;
};

// A bitmap resource of the program, loaded for one drawing.
class ResourceBitmap {
  public:
    explicit ResourceBitmap(int id);
    ~ResourceBitmap();
    ResourceBitmap(const ResourceBitmap&) = delete;
    ResourceBitmap& operator=(const ResourceBitmap&) = delete;
    HBITMAP Get() const { return bitmap_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

  private:
    HBITMAP bitmap_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

// Copies `width` x `height` pixels of a bitmap resource to `dc` at `x`, `y`,
// plainly or through a HALFTONE stretch (the brush origin and stretch mode
// are put back); draws nothing when the bitmap cannot be loaded.
void CopyResourceBitmap(HDC dc, int id, int x, int y, int width, int height, bool halftone);
// Draws a bitmap resource at its own size with white as the transparent
// colour; answers its width (0 when it could not be loaded).
int DrawTransparentBitmap(HDC dc, int id, int x, int y);

inline RECT ToRECT(const Rect& r) {
    return RECT{r.left, r.top, r.right, r.bottom};
}
inline Rect FromRECT(const RECT& r) {
    return Rect{r.left, r.top, r.right, r.bottom};
}

}  // namespace ui
