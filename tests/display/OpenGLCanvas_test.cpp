/*
 * Tests for the OpenGL canvas's drawing rules, its bitmap texture cache, the bitmap-font text
 * class and the panel's context sharing. Each canvas test builds a TCanvasFixture, whose OnPaint
 * runs whatever callback Paint last stored against the canvas's TOGLCanvas. Paint then grabs the
 * panel's framebuffer as RGB32, so each check reads the pixels of a freshly painted frame.
 */
#include "display/OpenGLCanvas.h"
#include "display/glText.h"

#include "DisplayTestApp.h"

#include <gtest/gtest.h>

#include <QOpenGLContext>

#include <GL/gl.h>

namespace {

// A 120 x 120 canvas cleared to black at every paint, drawing what the test asks for.
struct TCanvasFixture {
    TDisplayAppGuard app;
    TOpenGLCanvas canvas;
    std::function<void(TOGLCanvas&)> draw;
    // The OnPaint lambda reads `draw` at paint time, so each Paint call replaces what later paints
    // draw.
    TCanvasFixture() {
        canvas.Color = Qt::black;
        canvas.FClearOnPaint = true;
        canvas.OnPaint = [this] {
            if (draw) draw(canvas.Canvas());
        };
        canvas.show();
        ProcessEventsFor(50);
    }
    QImage Paint(std::function<void(TOGLCanvas&)> d) {
        draw = std::move(d);
        return canvas.GLPanel()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
};

// Masks off the alpha byte so expectations can be plain 24-bit colours, e.g. 0xFFFF0000 compares
// as 0xFF0000.
QRgb Rgb(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

// Rect(10, 10, 20, 20) fills only pixels 11..19 on both axes: column and row 10 stay black, and so
// do column and row 20.
TEST(OpenGLCanvas, FillRectMovesLeftAndTopEdgesInByOne) {
    TCanvasFixture f;
    const QImage img = f.Paint([](TOGLCanvas& c) {
        c.Brush.Color = Qt::red;
        c.FillRect(TOGLCanvas::Rect(10, 10, 20, 20));
    });
    EXPECT_EQ(Rgb(img, 11, 11), 0xFF0000u);
    EXPECT_EQ(Rgb(img, 19, 19), 0xFF0000u);
    EXPECT_EQ(Rgb(img, 10, 15), 0u);
    EXPECT_EQ(Rgb(img, 15, 10), 0u);
    EXPECT_EQ(Rgb(img, 20, 15), 0u);
    EXPECT_EQ(Rgb(img, 15, 20), 0u);
}

// An invalid QColor pen still moves PenPos to (100, 5) while row 5 stays black; a clear brush
// leaves the polygon's inside (55, 60) black.
TEST(OpenGLCanvas, PenAndBrushRules) {
    TCanvasFixture f;
    QPoint penAfter;
    QImage img = f.Paint([&](TOGLCanvas& c) {
        c.Pen.Color = QColor();  // no colour: nothing drawn, the pen still moves
        c.MoveTo(5, 5);
        c.LineTo(100, 5);
        penAfter = c.PenPos;
        // Clear brush, usable pen: the polygon's outline only.
        c.Pen.Color = Qt::green;
        c.Brush.Style = TBrushStyle::Clear;
        c.Polygon({{20, 30}, {90, 30}, {90, 90}, {20, 90}});
    });
    EXPECT_EQ(penAfter, QPoint(100, 5));
    for (int x = 0; x < 120; ++x) EXPECT_EQ(Rgb(img, x, 5), 0u) << x;
    EXPECT_EQ(Rgb(img, 55, 60), 0u);
    int outline = 0;
    // Counts green pixels in rows 28..32 around the top edge at y 30, so the test does not depend
    // on the exact row the outline lands on.
    for (int y = 28; y <= 32; ++y) outline += Rgb(img, 55, y) == 0x00FF00u;
    EXPECT_GE(outline, 1);
}

TEST(OpenGLCanvas, BitmapsAsPixelsAndAsCachedTextures) {
    TCanvasFixture f;
    TOGLBitmap bitmap(QImage(8, 6, QImage::Format_RGB32));
    bitmap.Image.fill(QColor(10, 200, 30));
    bitmap.Image.setPixelColor(0, 0, QColor(250, 5, 5));
    const std::size_t before = TOGLTexture::CacheSize();
    QImage img = f.Paint([&](TOGLCanvas& c) { c.Draw(40, 50, &bitmap); });
    // At (40, 50) the 8 x 6 bitmap covers columns 40..47 and rows 50..55, so (47, 55) is its last
    // pixel and (48, 55) lies outside it.
    EXPECT_EQ(Rgb(img, 40, 50), qRgb(250, 5, 5) & 0xFFFFFF);  // first row on top
    EXPECT_EQ(Rgb(img, 47, 55), qRgb(10, 200, 30) & 0xFFFFFF);
    EXPECT_EQ(Rgb(img, 48, 55), 0u);
    EXPECT_EQ(TOGLTexture::CacheSize(), before);  // opaque at a positive place: pixels

    // A negative left edge draws through a texture, uploaded once and found again.
    img = f.Paint([&](TOGLCanvas& c) { c.Draw(-4, 10, &bitmap); });
    EXPECT_EQ(TOGLTexture::CacheSize(), before + 1);
    TOGLTexture* texture = TOGLTexture::Find(&bitmap);
    ASSERT_NE(texture, nullptr);
    f.Paint([&](TOGLCanvas& c) { c.Draw(-4, 10, &bitmap); });
    EXPECT_EQ(TOGLTexture::Find(&bitmap), texture);
    // At x -4 the bitmap spans columns -4..3 and rows 10..15, so (2, 13) lies inside the part that
    // is still visible.
    EXPECT_EQ(Rgb(img, 2, 13), qRgb(10, 200, 30) & 0xFFFFFF);

    // A freed bitmap frees its texture.
    {
        TOGLBitmap temporary(bitmap.Image.copy());
        f.Paint([&](TOGLCanvas& c) { c.Draw(-2, 0, &temporary); });
        EXPECT_EQ(TOGLTexture::CacheSize(), before + 2);
        // Makes the panel's context current before `temporary` goes out of scope, so its texture
        // is released while that context is current.
        f.canvas.GLPanel()->makeCurrent();
    }
    // The cache shrinks back to before + 1: destroying `temporary` removed its entry, while
    // `bitmap` keeps its own.
    EXPECT_EQ(TOGLTexture::CacheSize(), before + 1);
}

TEST(OpenGLCanvas, PixelsAndText) {
    TCanvasFixture f;
    std::uint32_t read = 0;
    QImage img = f.Paint([&](TOGLCanvas& c) {
        // A point at the pixel corner (30, 40) fills the pixel whose lower left corner it is:
        // window pixel (30, 80), the row above 40 seen from the top.
        c.SetPixel(30, 40, QColor(12, 34, 56));
        read = c.GetPixel(30, 120 - 40);  // window position, origin at the bottom left
        c.Brush.Color = QColor(0, 0, 255);
        c.Pen.Color = Qt::white;
        c.Font = QFont(QStringLiteral("DejaVu Sans"), 10);
        c.TextOut(10, 70, QStringLiteral("Wavory"));
    });
    // GetPixel packs red into the low byte, green into the next and blue into the third.
    EXPECT_EQ(read, 12u | (34u << 8) | (56u << 16));
    EXPECT_EQ(Rgb(img, 30, 39), qRgb(12, 34, 56) & 0xFFFFFF);
    EXPECT_EQ(Rgb(img, 30, 40), 0u);
    // A solid brush paints the text's box, two pixels wider than the text.
    const QSize extent = f.canvas.Canvas().TextExtent(QStringLiteral("Wavory"));
    EXPECT_EQ(Rgb(img, 10 + extent.width() + 1, 71), 0x0000FFu);
    EXPECT_EQ(Rgb(img, 10 + extent.width() + 2, 71), 0u);
    // Counts white pixels inside the text's extent, so the check does not depend on the shapes of
    // the font's glyphs.
    int white = 0;
    for (int y = 70; y < 70 + extent.height(); ++y)
        for (int x = 10; x < 10 + extent.width(); ++x) white += Rgb(img, x, y) == 0xFFFFFFu;
    EXPECT_GT(white, 20);
}

TEST(glText, GlyphListsPrintAtTheRasterPosition) {
    TCanvasFixture f;
    std::unique_ptr<TglBitmapText> text;
    GLint depthBefore = -1, depthAfter = -2;
    const QImage img = f.Paint([&](TOGLCanvas&) {
        // The text object is built only on the first paint, inside it, so it takes the context
        // that is current during painting.
        if (!text) {
            text = std::make_unique<TglBitmapText>(QOpenGLContext::currentContext());
            text->Font = QFont(QStringLiteral("DejaVu Sans"), 12, QFont::Bold);
            text->BuildFont();
        }
        glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depthBefore);
        text->Print("");
        glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depthAfter);
        glColor3ub(255, 255, 0);
        // In a 120-pixel-high window, raster y 60 lands on image row 60 whether it is counted from
        // the bottom or the top, so the baseline is image row 60.
        glRasterPos2i(20, 60);
        text->Print("Hg");
    });
    ASSERT_GT(text->ListBase(), 0u);
    // Print of an empty string must leave the attribute stack depth as it was.
    EXPECT_EQ(depthBefore, depthAfter);
    EXPECT_DOUBLE_EQ(text->TextWidth("Hg"), text->FABCWidths['H'].B + text->FABCWidths['g'].B);
    EXPECT_DOUBLE_EQ(text->TextHeight("Hg"), 12.0);
    int above = 0, below = 0, outside = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x)
            if (IsYellow(img.pixel(x, y))) {
                // A yellow pixel left of x 20, or more than 4 pixels past TextWidth, counts as
                // outside.
                if (x < 20 || x > 20 + text->TextWidth("Hg") + 4) ++outside;
                (y < 60 ? above : below) += 1;
            }
    EXPECT_GT(above, 20);  // the glyphs stand on the baseline at y 60 ...
    EXPECT_GT(below, 0);   // ... with the descender of "g" below it
    EXPECT_EQ(outside, 0);
    // The context is made current before the text object is destroyed.
    f.canvas.GLPanel()->makeCurrent();
    text.reset();
}

// A panel cannot share itself, and it cannot share a panel that already shares another (b shares
// c); sharing a non-sharing panel (c) is accepted. The requested format is 2.1 compatibility with
// a 24-bit depth buffer.
TEST(OpenGLPanel, SharingRules) {
    TDisplayAppGuard app;
    TOpenGLPanel a, b, c;
    EXPECT_THROW(a.SetSharedControl(&a), std::logic_error);
    b.SetSharedControl(&c);
    try {
        a.SetSharedControl(&b);
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Target control is sharing too. A sharing control can not be shared.");
    }
    a.SetSharedControl(&c);
    EXPECT_EQ(a.SharedControl(), &c);
    const QSurfaceFormat format = a.RequestedFormat();
    EXPECT_EQ(format.majorVersion(), 2);
    EXPECT_EQ(format.minorVersion(), 1);
    EXPECT_EQ(format.profile(), QSurfaceFormat::CompatibilityProfile);
    EXPECT_EQ(format.depthBufferSize(), 24);
    EXPECT_EQ(a.geometry(), QRect(0, 0, 120, 120));
}

}  // namespace
