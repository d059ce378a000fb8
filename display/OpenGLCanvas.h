// A widget whose 2-D canvas operations draw through OpenGL in pixel coordinates
// (origin top left), with bitmaps drawn as pixel rectangles or cached textures.
#pragma once

#include "display/OpenGLPanel.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A bitmap the canvas can draw. A transparent one keys out TransparentColor (magenta).
class TOGLBitmap {
public:
    TOGLBitmap() = default;
    explicit TOGLBitmap(QImage image) : Image(std::move(image)) {}
    TOGLBitmap(const TOGLBitmap&) = delete;
    TOGLBitmap& operator=(const TOGLBitmap&) = delete;
    // A freed bitmap frees its texture.
    ~TOGLBitmap();

    // 32 bits per pixel is Format_ARGB32 (BGRA in memory), 24 bits is Format_RGB32.
    int PixelBits() const { return Image.format() == QImage::Format_ARGB32 ? 32 : 24; }

    QImage Image;
    bool Transparent = false;
    QColor TransparentColor{255, 0, 255};
    bool NonAntialiasedFont = false;
};

// One texture per bitmap, found again by the bitmap's identity.
class TOGLTexture {
public:
    explicit TOGLTexture(const TOGLBitmap* bitmap);
    ~TOGLTexture();
    TOGLTexture(const TOGLTexture&) = delete;
    TOGLTexture& operator=(const TOGLTexture&) = delete;

    static TOGLTexture* Find(const TOGLBitmap* bitmap);
    static std::size_t CacheSize();
    // The bitmap reports that it is being freed.
    static void BitmapFreed(const TOGLBitmap* bitmap);

    unsigned TextureID() const { return FTextureID; }

private:
    void Upload();
    const TOGLBitmap* FBitmap;
    unsigned FTextureID = 0;
};

enum class TPenStyle { Solid, Clear };
enum class TBrushStyle { Solid, Clear };
enum class TBevelCut { None, Lowered, Raised };

struct TOGLPen {
    int Width = 1;
    QColor Color = Qt::black;  // an invalid colour is the no-colour value
    TPenStyle Style = TPenStyle::Solid;
};

struct TOGLBrush {
    TBrushStyle Style = TBrushStyle::Solid;
    QColor Color = Qt::white;
};

class TOGLCanvas {
public:
    TOGLPen Pen;
    TOGLBrush Brush;
    QFont Font;
    QPoint PenPos;

    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void Line(int x1, int y1, int x2, int y2);
    // Red in the low byte, then green, then blue; (x, y) with the origin at the bottom left.
    std::uint32_t GetPixel(int x, int y);
    void SetPixel(int x, int y, const QColor& color);
    void Draw(int x, int y, const TOGLBitmap* graphic);
    void StretchDraw(const QRect& dest, const TOGLBitmap* graphic);
    void DrawFocusRect(const QRect& rect);
    void Ellipse(int x1, int y1, int x2, int y2);
    void FillRect(const QRect& rect);
    void Frame3d(QRect& rect, int frameWidth, TBevelCut style);
    void FrameRect(const QRect& rect);
    void Polygon(const std::vector<QPoint>& points);
    void Polyline(const std::vector<QPoint>& points);
    void Rectangle(int x1, int y1, int x2, int y2);
    void TextOut(int x, int y, const QString& text);
    QSize TextExtent(const QString& text) const;

    // The rectangle rules of the canvas take (left, top, right, bottom); QRect's right is inclusive.
    static QRect Rect(int left, int top, int right, int bottom) { return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)); }

private:
    bool SelectPen();
    bool SelectBrush();
    void LineToIgnoringStyle(int x, int y);
};

class TOpenGLCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TOpenGLCanvas(QWidget* owner = nullptr);
    ~TOpenGLCanvas() override;

    TOGLCanvas& Canvas() { return FCanvas; }
    TOpenGLPanel* GLPanel() const { return FGLPanel; }

    // Fired inside the panel's paint with the projection set: draw through Canvas().
    std::function<void()> OnPaint;
    // Clear colour; every paint clears to it when FClearOnPaint is set.
    QColor Color;
    bool FClearOnPaint = false;

    // Repaints at once (the picture accumulates unless FClearOnPaint is set).
    void RepaintNow();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void GLPanelPaint();

    TOpenGLPanel* FGLPanel;
    TOGLCanvas FCanvas;
    bool FPresentPending = false;
    bool FPainted = false;
};
