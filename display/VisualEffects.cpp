/*
 * Animates a procedural picture in a beveled panel, advancing one frame on each paint event. Buf1
 * holds the picture as three bytes per pixel, blue, green and red, with the bottom row first, and
 * Buf2 is a scratch copy for rotation. PaintFrame fits the surface and buffers to the widget,
 * picks this frame's steps from FFrame in phases of 50 frames, and copies Buf1 inside the 1-pixel
 * bevel. After frame 1301 the cycle starts over with a random scroll variant and style. The global
 * EffectTick records the time at the start of each phase and tints SineLine.
 */
#include "display/VisualEffects.h"

#include "platform/MessageBox.h"

#include <QDateTime>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

// This tick is shared by every panel. Each constructor resets it, each phase start sets it, and
// SineLine reads it modulo 255.
std::uint32_t EffectTick = 0;

namespace {

constexpr const char* kNoMemory = "The effect view cannot be drawn: there is not enough memory for its pictures.";
constexpr const char* kNotDrawn = "The effect view could not be drawn.";

// The milliseconds are truncated to 32 bits and wrap, which the modulo in SineLine does not mind.
std::uint32_t TickCount() { return static_cast<std::uint32_t>(QDateTime::currentMSecsSinceEpoch()); }

// Under the default rounding mode halves round to even: 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double x) { return static_cast<int>(std::nearbyint(x)); }

// The bevel is one pixel wide: light on top and left, dark on the right and bottom. CopyPicture
// writes inside it, from (1, 1).
void Bevel(QImage& surface, const QColor& light, const QColor& dark) {
    QPainter p(&surface);
    const int w = surface.width(), h = surface.height();
    p.setPen(light);
    p.drawLine(0, 0, w - 1, 0);
    p.drawLine(0, 0, 0, h - 1);
    p.setPen(dark);
    p.drawLine(w - 1, 0, w - 1, h - 1);
    p.drawLine(0, h - 1, w - 1, h - 1);
}

}  // namespace

TEffectPanel::TEffectPanel(QWidget* parent) : QWidget(parent) {
    // The panel paints every pixel itself; no background erase, so nothing flickers.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Constructing a panel resets the shared tick for every panel.
    EffectTick = 0;
}

TEffectPanel::~TEffectPanel() = default;

// Returns a value from 0 to n-1 drawn from the panel's engine; any n of 0 or less gives 0.
int TEffectPanel::Random(int n) {
    if (n <= 0) return 0;
    return std::uniform_int_distribution<int>(0, n - 1)(FRandom);
}

void TEffectPanel::paintEvent(QPaintEvent*) {
    // Every paint advances the animation one frame, so its speed follows how often the widget
    // repaints.
    PaintFrame();
    QPainter p(this);
    if (!FSurface.isNull()) p.drawImage(0, 0, FSurface);
}

void TEffectPanel::PaintFrame() {
    const int w = width(), h = height();
    // A new surface is filled with the window colour and the old one is drawn at its top left, so
    // a widget that grows keeps its old pixels.
    if (FSurface.size() != QSize(w, h)) {
        QImage surface(w, h, QImage::Format_RGB32);
        surface.fill(palette().color(QPalette::Window));
        if (!FSurface.isNull()) QPainter(&surface).drawImage(0, 0, FSurface);
        FSurface = surface;
    }
    if (!FSurface.isNull()) Bevel(FSurface, palette().color(QPalette::Light), palette().color(QPalette::Dark));
    const std::uint32_t t0 = TickCount();
    if (w < 2) return;

    FHeight = std::max(h - 2, 0);
    // The picture leaves out the 1-pixel bevel, and its width is rounded down to a multiple of 4.
    // A 103-pixel widget gives a width of 100.
    FWidth = std::max((w - 2) / 4 * 4, 0);
    const std::size_t bytes = static_cast<std::size_t>(FWidth) * FHeight * 3;
    // The buffers are resized and zeroed only when their byte count changes, so the picture
    // carries over between frames until the size changes.
    if (Buf1.size() != bytes) Buf1.assign(bytes, 0);
    if (Buf2.size() != bytes) Buf2.assign(bytes, 0);
    if (Buf1.empty()) {
        ShowMessage(kNoMemory, TMessageKind::Error);
        return;
    }
    if (Buf2.empty()) {
        ShowMessage(kNoMemory, TMessageKind::Error);
        return;
    }

    bool show = true;
    try {
        // The phase is FFrame / 50. Frames 0 to 49 fill the picture once, and frame 730 is in
        // phase 14. The last frame, 1301, falls in phase 26.
        switch (FFrame / 50) {
            case 0:
                if (!FPictureReady) {
                    Fill(FStyle);
                    FPictureReady = true;
                }
                break;
            case 1:
                Scroll(FScrollVariant);
                if (FStyle >= 2) Smooth();
                Sparkle();
                break;
            case 2: case 3: case 4: case 5:
                Scroll(FScrollVariant);
                Sparkle();
                break;
            case 6: case 18:
                EditRotate();
                Smooth();
                break;
            case 7: case 8:
                Sparkle();
                Smooth();
                Sparkle();
                break;
            case 9: case 10: case 11: case 21: case 22:
                SineLine(FStyle);
                Smooth();
                break;
            case 12: case 13: case 20: case 24: case 25: case 26:
                Smooth();
                // From frame 1200 the fill flag is cleared, so phase 0 of the next cycle draws a
                // fresh picture.
                if (FFrame >= 1200) FPictureReady = false;
                break;
            case 14: case 15: case 16:
                Sparkle();
                if (FStyle == 0) Scratch(); else Box();
                // Scratch and Box paint straight onto the surface. The copy is skipped so their
                // marks stay visible over the last copied picture.
                show = false;
                break;
            case 17:
                Noise();
                break;
            case 19:
                Smooth();
                Sparkle();
                Sparkle();
                break;
            case 23:
                Sparkle();
                break;
            default:
                break;
        }
    } catch (const std::exception&) {
        ShowMessage(kNotDrawn, TMessageKind::Error);
    }
    if (FFrame % 50 == 0) EffectTick = t0;
    // FFrame counts up to 1301. The paint after that runs frame 1301, then picks a scroll variant
    // from 0 to 2 and a style from 0 to 3 and starts again at 0.
    if (FFrame <= 1300) {
        ++FFrame;
    } else {
        FScrollVariant = Random(3);
        FStyle = static_cast<std::uint8_t>(Random(4));
        FFrame = 0;
    }
    if (show) {
        try {
            CopyPicture();
        } catch (const std::exception&) {
            ShowMessage(kNotDrawn, TMessageKind::Error);
        }
    }
}

// Buffer row y goes to scanline FHeight - y, so the bottom row comes first: with FHeight 100, row
// 0 lands on scanline 100 and row 99 on scanline 1. The 1-pixel shift keeps the bevel, and up to
// three columns left over from rounding the width keep earlier pixels.
void TEffectPanel::CopyPicture() {
    for (int y = 0; y < FHeight; ++y) {
        const std::uint8_t* src = Buf1.data() + static_cast<std::size_t>(y) * FWidth * 3;
        QRgb* dst = reinterpret_cast<QRgb*>(FSurface.scanLine(1 + FHeight - 1 - y)) + 1;
        for (int x = 0; x < FWidth; ++x) dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
    }
}

// Styles 0 and 1 fill blue only. It follows sin(x·π/255), which is zero at x = 0, 255 and 510,
// scaled by 255 - y (style 0) or y (style 1), with the absolute value taking its low 8 bits. At x
// = 128 and y = 0, style 0 gives about 255. Other styles set full blue and green and a random red
// from 0 to 254.
void TEffectPanel::Fill(int style) {
    if (FWidth == 0 || FHeight == 0) return;
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x) {
            std::uint8_t* px = Buf1.data() + (static_cast<std::size_t>(y) * FWidth + x) * 3;
            const double v = std::sin(x * std::numbers::pi / 255.0);
            if (style == 0 || style == 1) {
                px[0] = static_cast<std::uint8_t>(std::abs(RoundEven(v * (style == 0 ? 255 - y : y))) & 0xFF);
                px[1] = px[2] = 0;
            } else {
                px[0] = 255;
                px[1] = 255;
                px[2] = static_cast<std::uint8_t>(Random(255));
            }
        }
}

// Variant 0 moves the bytes 6 places, two pixels, towards the start, so pixels pass from one row
// into the next. Variant 1 moves them two pixels the other way. Variant 2 moves every row down one
// on screen. The vacated end keeps its old bytes.
void TEffectPanel::Scroll(int variant) {
    const std::size_t n = Buf1.size();
    if (FWidth == 0 || FHeight == 0 || n < 12) return;
    if (variant == 0) {
        std::memmove(Buf1.data(), Buf1.data() + 6, n - 6);
    } else if (variant == 1) {
        std::memmove(Buf1.data() + 6, Buf1.data(), n - 6);
    } else {
        const std::size_t row = static_cast<std::size_t>(FWidth) * 3;
        std::memmove(Buf1.data(), Buf1.data() + row, n - row);
    }
}

// Each call sets five runs of 3 bytes to random values from 0 to 254. A run may start at any byte
// of a row, not only at a pixel, and stops at the end of the buffer.
void TEffectPanel::Sparkle() {
    for (int i = 0; i < 5; ++i) {
        const int r = Random(FHeight);
        const int o = Random(FWidth * 3);
        const std::size_t start = static_cast<std::size_t>(r) * FWidth * 3 + o;
        for (std::size_t k = start; k < start + 3 && k < Buf1.size(); ++k) Buf1[k] = static_cast<std::uint8_t>(Random(255));
    }
}

// Each interior byte becomes the mean of its four neighbours; at most 1020 / 4 = 255, so it fits a
// byte. The work is done in place, with x in the outer loop, so the pixels above and to the left
// have already been smoothed and the blur leans towards larger x and y.
void TEffectPanel::Smooth() {
    const std::size_t row = static_cast<std::size_t>(FWidth) * 3;
    for (int x = 1; x <= FWidth - 2; ++x)
        for (int y = 1; y <= FHeight - 2; ++y)
            for (int c = 0; c < 3; ++c) {
                const std::size_t at = y * row + x * 3 + c;
                Buf1[at] = static_cast<std::uint8_t>((Buf1[at - row] + Buf1[at + row] + Buf1[at - 3] + Buf1[at + 3]) / 4);
            }
}

// Turns the picture 2 degrees. Each pixel (x, y) of the Buf2 snapshot goes to (c·x + s·y, c·y −
// s·x), clamped to the edges. Reading the snapshot keeps the writes from feeding later reads, and
// pixels no source reaches keep their values. For example, (100, 0) goes to (100, -3), clamped to
// row 0.
void TEffectPanel::EditRotate() {
    try {
        Buf2 = Buf1;
        const double c = std::cos(2.0 * std::numbers::pi / 180.0), s = std::sin(2.0 * std::numbers::pi / 180.0);
        for (int y = 0; y <= FHeight - 2; ++y)
            for (int x = 0; x <= FWidth - 2; ++x) {
                const int tx = std::clamp(RoundEven(c * x + s * y), 0, FWidth - 1);
                const int ty = std::clamp(RoundEven(c * y - s * x), 0, FHeight - 1);
                const std::size_t from = (static_cast<std::size_t>(y) * FWidth + x) * 3;
                const std::size_t to = (static_cast<std::size_t>(ty) * FWidth + tx) * 3;
                std::memcpy(Buf1.data() + to, Buf2.data() + from, 3);
            }
    } catch (const std::exception&) {
        ShowMessage(kNotDrawn, TMessageKind::Error);
    }
}

// f runs from -8 to 6, so the line has f half-periods every 255 pixels; f = 0 gives a flat line at
// mid-height. The amplitude is (FHeight/2)/(style+1): with FHeight 100 and style 1, 25 rows around
// row 50. Each pixel is full blue with green from the tick and no red.
void TEffectPanel::SineLine(int style) {
    const int g = static_cast<int>(EffectTick % 255), k = style + 1, f = Random(15) - 8;
    for (int x = 0; x < FWidth; ++x) {
        const int y = std::clamp(RoundEven(FHeight / 2 + std::sin(f * std::numbers::pi * x / 255.0) * ((FHeight / 2) / k)), 0,
                                 FHeight - 1);
        std::uint8_t* px = Buf1.data() + (static_cast<std::size_t>(y) * FWidth + x) * 3;
        px[0] = 255;
        px[1] = static_cast<std::uint8_t>(g);
        px[2] = 0;
    }
}

// Every pixel gets random colour: blue 0 to 254, green 0 to 63, red 0 to 15.
void TEffectPanel::Noise() {
    for (std::size_t i = 0; i + 2 < Buf1.size(); i += 3) {
        Buf1[i] = static_cast<std::uint8_t>(Random(255));
        Buf1[i + 1] = static_cast<std::uint8_t>(Random(64));
        Buf1[i + 2] = static_cast<std::uint8_t>(Random(16));
    }
}

// Draws a 9 by 9 square at a random spot on the surface, with 0 to 2 nested rings, dark on top and
// left, light below and right. Zero rings draws nothing.
void TEffectPanel::Box() {
    const int w = FSurface.width(), h = FSurface.height();
    if (w < 10 || h < 10) return;
    const int x = Random(w - 10), y = Random(h - 10), frame = Random(3);
    QPainter p(&FSurface);
    QRect r(QPoint(x, y), QPoint(x + 8, y + 8));
    for (int i = 0; i < frame; ++i) {
        p.setPen(QColor(17, 17, 17));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(QColor(170, 170, 170));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        r.adjust(1, 1, -1, -1);
    }
}

// Draws a short black line from a random point, each end up to 10 pixels away; the painter clips
// any part past the edge.
void TEffectPanel::Scratch() {
    const int w = FSurface.width(), h = FSurface.height();
    if (w < 10 || h < 10) return;
    const int x1 = Random(w - 1), y1 = Random(h - 1);
    const int x2 = x1 - 10 + Random(20), y2 = y1 - 10 + Random(20);
    QPainter p(&FSurface);
    p.setPen(Qt::black);
    p.drawLine(x1, y1, x2, y2);
}
