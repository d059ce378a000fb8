// Text in an OpenGL context from display lists holding glyph bitmaps of a Qt font.
#pragma once

#include <QFont>

#include <array>
#include <cstdint>
#include <string>

class QOpenGLContext;

class TglText {
public:
    // dc: the context the lists are built for; it must be current when they are built and used.
    explicit TglText(QOpenGLContext* dc) : FDC(dc) {}
    virtual ~TglText() = default;

    virtual void BuildFont() = 0;
    virtual double TextWidth(const std::string& text) = 0;
    virtual double TextHeight(const std::string& text) = 0;
    // Draws at the current raster position in the current raster colour.
    virtual void Print(const std::string& text) = 0;

    // The first of the 256 glyph lists; 0 while none are built.
    unsigned ListBase() const { return FListBase; }

protected:
    QOpenGLContext* FDC;
    unsigned FListBase = 0;
};

class TglFontBasedText : public TglText {
public:
    explicit TglFontBasedText(QOpenGLContext* dc);
    QFont Font;
};

struct TABCWidth {
    std::int32_t A = 0;
    std::uint32_t B = 0;
    std::int32_t C = 0;
};

// One glBitmap display list per character code 0..255 (Latin-1). The glyphs are
// built at PixelRatio device pixels per pixel of the view, so that text has its
// size and is sharp at any scale of the screen; the widths stay in view pixels.
class TglBitmapText : public TglFontBasedText {
public:
    explicit TglBitmapText(QOpenGLContext* dc);
    ~TglBitmapText() override;

    void BuildFont() override;
    // The sum of the glyphs' black-box widths.
    double TextWidth(const std::string& text) override;
    // The font's point size.
    double TextHeight(const std::string& text) override;
    void Print(const std::string& text) override;

    std::array<TABCWidth, 256> FABCWidths{};
    // Device pixels per view pixel the glyphs are built for (the view's device pixel ratio).
    double PixelRatio = 1.0;
};
