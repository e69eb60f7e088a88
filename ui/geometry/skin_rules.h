// The geometry and colour rules of the skin: where the caption bar puts its
// pictures and close box, which bands paint the background, how the progress
// bar divides into colour bands and how full it is, where a skinned button's
// caption stands. Plain arithmetic with no window behind it, so that the
// numbers are proven natively and the window classes only draw them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ui {

// A colour as Windows stores it: 0x00BBGGRR.
using Colour = std::uint32_t;

constexpr Colour Rgb(int red, int green, int blue) {
    return static_cast<Colour>(red & 0xFF) | (static_cast<Colour>(green & 0xFF) << 8) |
           (static_cast<Colour>(blue & 0xFF) << 16);
}
constexpr int RedOf(Colour c) {
    return static_cast<int>(c & 0xFF);
}
constexpr int GreenOf(Colour c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int BlueOf(Colour c) {
    return static_cast<int>((c >> 16) & 0xFF);
}

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

// Edges as Windows gives them: right and bottom lie just outside.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(Point p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    bool operator==(const Rect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

// ---- Frame and caption bar (client pixels; the skinned windows have no
// border, so client and window coordinates coincide) ----

// Bitmap number that stands for "no caption picture".
constexpr int kNoPicture = 255;
// Rows at the top of the window that drag it.
constexpr int kDragRows = 40;
// Corner ellipse of the window region and of the frame.
constexpr int kWindowCorner = 12;
constexpr int kCloseBoxImageSize = 22;
constexpr int kLogoWidth = 128;
constexpr int kLogoHeight = 32;
constexpr Colour kTransparentWhite = Rgb(255, 255, 255);
constexpr Colour kOutlineGrey = Rgb(187, 190, 197);
constexpr int kFramePenWidth = 3;

// The part of the client rectangle that answers as caption: its top 40 rows,
// or all of it when it is lower.
Rect DragArea(const Rect& client);
// Top-left corner of the 22 x 22 close box image.
Point CloseBoxImagePlace(const Rect& client);
// The 16 x 16 part of the close box that answers a press.
Rect CloseBoxHitRect(const Rect& client);
Point LogoPlace(const Rect& client);
Point FirstPicturePlace(const Rect& client);
// The second picture follows the first; firstWidth is 0 when there is none.
Point SecondPicturePlace(const Rect& client, int firstWidth);

// The rounded frame drawn under the bands.
Rect FrameRect(const Rect& client);

struct Band {
    Rect rect;
    Colour colour;
    bool rounded;  // filled as a rounded region with a 5 x 5 corner ellipse
};
constexpr int kBandCorner = 5;
// The sixteen background bands, in painting order.
std::array<Band, 16> BackgroundBands(const Rect& client);

// The body font index: 1 is English, anything else Chinese; never above 2.
int ClampFontIndex(int index);

// ---- Progress bar ----

constexpr Colour kProgressBorder = Rgb(60, 127, 177);
constexpr int kProgressCorner = 10;

struct BarColours {
    Colour upperStart;
    Colour upperEnd;
    Colour lowerStart;
    Colour lowerEnd;
    bool operator==(const BarColours& o) const {
        return upperStart == o.upperStart && upperEnd == o.upperEnd && lowerStart == o.lowerStart &&
               lowerEnd == o.lowerEnd;
    }
};
// The colours a fresh bar has until someone sets its own.
constexpr BarColours kDefaultBarColours{Rgb(250, 253, 254), Rgb(217, 240, 252), Rgb(190, 230, 253),
                                        Rgb(167, 217, 245)};

// Rows of one band stepping from start towards end; the last row is one step
// short of the end colour.
std::vector<Colour> StepColour(Colour start, Colour end, int rows);
// One colour per row of a bar `height` rows high: the upper band (11/20 of
// the rows) above the lower band.
std::vector<Colour> BarRowColours(int height, const BarColours& colours);

// The position limited to the range (unsigned comparisons, as the bar stores
// it).
unsigned ClampPosition(unsigned value, unsigned minimum, unsigned maximum);
// The percentage text's number.
int ProgressPercent(unsigned position, unsigned minimum, unsigned maximum);
// Pixels of the bar that are filled, at most its width.
int ProgressFillWidth(int barWidth, unsigned position, unsigned minimum, unsigned maximum);
// The inner rectangle of the bar: the client rectangle less the edge sizes.
Rect ProgressBarRect(const Rect& client, int edgeX, int edgeY);

// ---- Skinned button ----

constexpr int kButtonCorner = 10;

// Where a caption of cx x cy pixels is drawn in the item rectangle; a pressed
// button shows it one pixel right and down.
Point ButtonCaptionOrigin(const Rect& item, int cx, int cy, bool pressed);

struct Line {
    Point from;
    Point to;
};
// The four border lines of a hovered or focused button: left, right, top,
// bottom.
std::array<Line, 4> ButtonBorderLines(const Rect& inner);

// ---- Wizard ----

// How far below its home the status text stands when not raised.
constexpr int kStatusTextDrop = 20;
Rect StatusTextPlace(const Rect& home, bool raised);
// Where the icon of a minimised window is drawn, centred in its client area.
Point MinimisedIconPlace(int clientWidth, int clientHeight, int iconWidth, int iconHeight);
// The language's look (0 Simplified Chinese, 1 English, 2 Traditional
// Chinese; anything else as English): the character set of the Chinese body
// font, and the first caption picture (the product's name).
int BodyFontCharset(int language);
int CaptionPicture(int language);
// The body font's character set of a window made before the language is
// chosen (the wizard object is made first).
constexpr int kCharsetBeforeTheLanguage = 134;  // GB2312_CHARSET

// The second caption picture of the wizard by mode and language (0 Simplified
// Chinese, 1 English, 2 Traditional Chinese).
int WizardSecondPicture(bool uninstallMode, int language);

}  // namespace ui
