/*
 * Computes the skin's rectangles, points and colour rows from a client rectangle or a few numbers,
 * with no window or drawing behind them. Caption-bar places are fixed offsets from the client's
 * left or right edge, and the background is sixteen bands painted in array order. The progress
 * bar's row colours come from two StepColour runs joined by BarRowColours, and its fill from the
 * position's share of the range. Language lookups map 0, 1 and 2 to table entries and anything
 * else to the English entry.
 */
#include "ui/geometry/skin_rules.h"

#include <algorithm>

namespace ui {

Rect DragArea(const Rect& client) {
    Rect area = client;
    // A client shorter than 40 rows is all drag area.
    area.bottom = std::min(client.bottom, client.top + kDragRows);
    return area;
}

Point CloseBoxImagePlace(const Rect& client) {
    return {client.right - 40, 10};
}

Rect CloseBoxHitRect(const Rect& client) {
    return {client.right - 40, 10, client.right - 24, 26};
}

Point LogoPlace(const Rect& client) {
    return {client.left + 10, 3};
}

Point FirstPicturePlace(const Rect& client) {
    return {client.left + 140, client.top + 10};
}

Point SecondPicturePlace(const Rect& client, int firstWidth) {
    return {client.left + 140 + firstWidth, client.top + 10};
}

Rect FrameRect(const Rect& client) {
    // Reaches one pixel further up and left than the client rectangle; right and bottom stay.
    return {client.left - 1, client.top - 1, client.right, client.bottom};
}

std::array<Band, 16> BackgroundBands(const Rect& c) {
    const int l = c.left + 2;
    const int r = c.right - 3;
    const int t = c.top;
    const int b = c.bottom;
    // Several bands overlap (t+15 to t+21, and b-46 to b-40 with the last band), so the later one
    // in the array shows there; row t+40 belongs to none of them.
    return {{
        {{l, t + 3, r, t + 21}, Rgb(249, 249, 249), true},
        {{l, t + 15, r, t + 22}, Rgb(248, 248, 248), false},
        {{l, t + 22, r, t + 25}, Rgb(247, 247, 247), false},
        {{l, t + 25, r, t + 28}, Rgb(246, 246, 246), false},
        {{l, t + 28, r, t + 31}, Rgb(245, 245, 245), false},
        {{l, t + 31, r, t + 40}, Rgb(244, 244, 244), false},
        {{l, t + 41, r, t + 42}, kOutlineGrey, false},
        {{l, b - 96, r, b - 82}, Rgb(255, 255, 255), false},
        {{l, b - 82, r, b - 76}, Rgb(254, 254, 254), false},
        {{l, b - 76, r, b - 70}, Rgb(253, 253, 253), false},
        {{l, b - 70, r, b - 64}, Rgb(250, 251, 250), false},
        {{l, b - 64, r, b - 58}, Rgb(248, 250, 248), false},
        {{l, b - 58, r, b - 52}, Rgb(246, 249, 246), false},
        {{l, b - 52, r, b - 46}, Rgb(245, 248, 245), false},
        {{l, b - 46, r, b - 40}, Rgb(243, 246, 243), false},
        {{l, b - 42, r, b - 3}, Rgb(241, 245, 241), true},
    }};
}

int ClampFontIndex(int index) {
    // Only the upper end is clamped; negative indexes pass through unchanged.
    return index > 2 ? 2 : index;
}

std::vector<Colour> StepColour(Colour start, Colour end, int rows) {
    std::vector<Colour> result;
    // Zero or a negative row count gives an empty vector.
    if (rows <= 0)
        return result;
    result.reserve(static_cast<size_t>(rows));
    int red = RedOf(start);
    int green = GreenOf(start);
    int blue = BlueOf(start);
    // Example: from red 0 to 10 over 5 rows the steps are (2+10)/5=2, then (2-2+10)/4=2,
    // (1-4+10)/3=2 and (1-6+10)/2=2, giving rows 0, 2, 4, 6, 8; the 10 reached after the last step
    // is never pushed.
    for (int j = 0; j < rows; ++j) {
        result.push_back(Rgb(red, green, blue));
        // Each remaining row closes an equal share of the distance, rounded
        // to the nearest; integer division truncates toward zero.
        const int k = rows - j;
        red += (k / 2 - red + RedOf(end)) / k;
        green += (k / 2 - green + GreenOf(end)) / k;
        blue += (k / 2 - blue + BlueOf(end)) / k;
    }
    return result;
}

std::vector<Colour> BarRowColours(int height, const BarColours& colours) {
    if (height <= 0)
        return {};
    // Integer division rounds the upper share down: 20 rows give 11 upper and 9 lower, and 1 row
    // gives 0 upper and 1 lower.
    const int upperRows = height * 11 / 20;
    std::vector<Colour> rows = StepColour(colours.upperStart, colours.upperEnd, upperRows);
    std::vector<Colour> lower =
        StepColour(colours.lowerStart, colours.lowerEnd, height - upperRows);
    rows.insert(rows.end(), lower.begin(), lower.end());
    return rows;
}

unsigned ClampPosition(unsigned value, unsigned minimum, unsigned maximum) {
    if (value < minimum)
        return minimum;
    if (value > maximum)
        return maximum;
    return value;
}

int ProgressPercent(unsigned position, unsigned minimum, unsigned maximum) {
    // Example: position 50 in 0..200 gives 5000 / 200 = 25; an empty range answers 0 instead of
    // dividing by zero.
    const unsigned range = maximum - minimum;
    if (range == 0)
        return 0;
    return static_cast<int>(position * 100u / range);
}

int ProgressFillWidth(int barWidth, unsigned position, unsigned minimum, unsigned maximum) {
    const unsigned range = maximum - minimum;
    if (range == 0 || barWidth <= 0)
        return 0;
    // Multiplying in double keeps barWidth * position from overflowing int; a 300-pixel bar at 1
    // of 3 fills 100. A position above the range would exceed the width, hence the cap.
    const double fill = static_cast<double>(barWidth) * position / range;
    const int pixels = static_cast<int>(fill);  // truncates toward zero
    return std::min(pixels, barWidth);
}

Rect ProgressBarRect(const Rect& client, int edgeX, int edgeY) {
    return {client.left + edgeX, client.top + edgeY, client.right - edgeX, client.bottom - edgeY};
}

Point ButtonCaptionOrigin(const Rect& item, int cx, int cy, bool pressed) {
    // The result is half the spare width and height, counted from 0 rather than from item.left and
    // item.top: an 80 x 24 item with a 40 x 14 caption gives (20, 5), or (21, 6) when pressed.
    Point origin{(item.right - cx - item.left) / 2, (item.bottom - cy - item.top) / 2};
    if (pressed) {
        origin.x += 1;
        origin.y += 1;
    }
    return origin;
}

std::array<Line, 4> ButtonBorderLines(const Rect& inner) {
    const int l = inner.left;
    const int t = inner.top;
    const int r = inner.right;
    const int b = inner.bottom;
    // The left line stops one row short of the top, and the top line starts one pixel left of
    // inner.left; the right and top lines use r-1 so they stay inside the exclusive right edge.
    return {{
        {{l, b - 1}, {l, t + 1}},
        {{r - 1, b - 1}, {r - 1, t}},
        {{l - 1, t}, {r - 1, t}},
        {{l, b}, {r - 1, b}},
    }};
}

Rect StatusTextPlace(const Rect& home, bool raised) {
    return raised ? home : home.Offset(0, kStatusTextDrop);
}

Point MinimisedIconPlace(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
    // Adding 1 before halving rounds an odd spare space up: a 33-pixel client with a 32-pixel icon
    // places it at 1.
    return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

int BodyFontCharset(int language) {
    static const int kCharsets[] = {134 /*GB2312*/, 0 /*ANSI*/, 136 /*CHINESEBIG5*/};
    // An index outside 0..2 uses entry 1, the English one; the picture lookups below fall back the
    // same way.
    return kCharsets[(language >= 0 && language <= 2) ? language : 1];
}

int CaptionPicture(int language) {
    static const int kPictures[] = {201, 202, 203};
    return kPictures[(language >= 0 && language <= 2) ? language : 1];
}

int WizardSecondPicture(bool uninstallMode, int language) {
    static const int kInstall[3] = {205, 206, 207};
    static const int kUninstall[3] = {208, 209, 210};
    const int index = (language >= 0 && language <= 2) ? language : 1;
    return uninstallMode ? kUninstall[index] : kInstall[index];
}

}  // namespace ui
