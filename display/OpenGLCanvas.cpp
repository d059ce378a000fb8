/*
 * Draws with immediate-mode OpenGL through a pen-and-brush canvas, and hosts that drawing in a
 * widget whose GL panel keeps its picture between paints. TOGLCanvas tracks PenPos, takes line
 * colour from Pen and fill colour from Brush, and draws bitmaps either as pixels or as textured
 * quads. Textures live in one process-wide map keyed by bitmap address; a bitmap's destructor
 * deletes its texture. TOpenGLCanvas sets a top-down projection, clears only when asked or on the
 * first paint, and calls OnPaint; its RepaintNow draws at once and lets the next panel paint
 * merely show the result.
 */
#include "display/OpenGLCanvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>

#include <GL/gl.h>
#include <GL/glu.h>

#include <cassert>
#include <cmath>
#include <map>
#include <numbers>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace {

// The map is built on first use and holds raw pointers, so a bitmap and its texture must leave it
// together, as the destructors below ensure.
std::map<const TOGLBitmap*, TOGLTexture*>& TextureCache() {
    static std::map<const TOGLBitmap*, TOGLTexture*> cache;
    return cache;
}

void SetColour(const QColor& c) {
    glColor3ub(static_cast<GLubyte>(c.red()), static_cast<GLubyte>(c.green()), static_cast<GLubyte>(c.blue()));
}

// A QRect(0, 0, 10, 10) gives (1, 1), (10, 1), (10, 10) and (1, 10); right() and bottom() are one
// short of the edge, hence the +1.
void RectVertices(const QRect& r) {
    const float l = static_cast<float>(r.left()), t = static_cast<float>(r.top());
    const float rt = static_cast<float>(r.right() + 1), b = static_cast<float>(r.bottom() + 1);
    glVertex2f(l + 1, t + 1);
    glVertex2f(rt, t + 1);
    glVertex2f(rt, b);
    glVertex2f(l + 1, b);
}

// Alpha 0 where the pixel is the key colour, 255 elsewhere (32-bit images only).
void AlphaKey(QImage& img, const QColor& key) {
    // Only the RGB bits are compared. A keyed pixel keeps its colour with alpha 0, and every other
    // pixel becomes fully opaque whatever alpha it had.
    const QRgb k = key.rgb() & 0xFFFFFF;
    for (int y = 0; y < img.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = (line[x] & 0xFFFFFF) == k ? (line[x] & 0xFFFFFF) : (line[x] | 0xFF000000u);
    }
}

// A 32-bit copy with the source's transparent pixels left as the key colour and keyed out.
QImage TransparentCopy(const TOGLBitmap& b) {
    // Filling with the key before painting the source over it leaves the key wherever the source
    // is transparent. Source pixels that already have the key colour are keyed out too.
    QImage copy(b.Image.size(), QImage::Format_ARGB32);
    copy.fill(b.TransparentColor);
    QPainter p(&copy);
    p.drawImage(0, 0, b.Image);
    p.end();
    AlphaKey(copy, b.TransparentColor);
    return copy;
}

QImage DrawableImage(const TOGLBitmap& b) {
    // Transparent bitmaps that are already 32-bit keep their own alpha. Other formats become
    // opaque RGB32. Both 32-bit formats lie in memory as B, G, R, A on little-endian machines, the
    // order GL_BGRA reads.
    if (b.Transparent && b.PixelBits() != 32) return TransparentCopy(b);
    if (b.Image.format() == QImage::Format_ARGB32 || b.Image.format() == QImage::Format_RGB32) return b.Image;
    return b.Image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// No cache entry outlives the address it is keyed by.
TOGLBitmap::~TOGLBitmap() { TOGLTexture::BitmapFreed(this); }

// The texture registers before uploading, so Find returns it from here on. The image is read only
// on upload: later changes to the bitmap are not seen until Upload runs again. A GL context must
// be current.
TOGLTexture::TOGLTexture(const TOGLBitmap* bitmap) : FBitmap(bitmap) {
    assert(bitmap && "OpenGLCanvas: a texture needs a bitmap");
    TextureCache()[FBitmap] = this;
    Upload();
}

TOGLTexture::~TOGLTexture() {
    if (FTextureID != 0) {
        const GLuint id = FTextureID;
        glDeleteTextures(1, &id);
    }
    FTextureID = 0;
    TextureCache().erase(FBitmap);
}

TOGLTexture* TOGLTexture::Find(const TOGLBitmap* bitmap) {
    const auto it = TextureCache().find(bitmap);
    return it == TextureCache().end() ? nullptr : it->second;
}

std::size_t TOGLTexture::CacheSize() { return TextureCache().size(); }

// Deleting null does nothing, so a bitmap never drawn as a texture costs only the lookup.
void TOGLTexture::BitmapFreed(const TOGLBitmap* bitmap) { delete Find(bitmap); }

// The earlier texture name is freed first, so repeated uploads leave no stray names. Mipmap
// filtering needs the full chain that gluBuild2DMipmaps builds. A null image leaves the texture
// empty.
void TOGLTexture::Upload() {
    if (FTextureID != 0) {
        const GLuint old = FTextureID;
        glDeleteTextures(1, &old);
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    FTextureID = id;
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    const QImage img = DrawableImage(*FBitmap);
    if (!img.isNull())
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, img.width(), img.height(), GL_BGRA, GL_UNSIGNED_BYTE, img.constBits());
}

// A width below 1 is drawn as 1; an invalid pen colour draws no line at all.
bool TOGLCanvas::SelectPen() {
    if (!Pen.Color.isValid()) return false;
    glLineWidth(static_cast<GLfloat>(std::max(Pen.Width, 1)));
    SetColour(Pen.Color);
    return true;
}

bool TOGLCanvas::SelectBrush() {
    if (Brush.Style == TBrushStyle::Clear || !Brush.Color.isValid()) return false;
    SetColour(Brush.Color);
    return true;
}

void TOGLCanvas::MoveTo(int x, int y) { PenPos = QPoint(x, y); }

// The pen position moves even when nothing is drawn, so the next LineTo starts here.
void TOGLCanvas::LineToIgnoringStyle(int x, int y) {
    if (SelectPen()) {
        glBegin(GL_LINES);
        glVertex2i(PenPos.x(), PenPos.y());
        glVertex2i(x, y);
        glEnd();
    }
    PenPos = QPoint(x, y);
}

void TOGLCanvas::LineTo(int x, int y) {
    if (Pen.Style == TPenStyle::Clear) {
        PenPos = QPoint(x, y);
        return;
    }
    LineToIgnoringStyle(x, y);
}

void TOGLCanvas::Line(int x1, int y1, int x2, int y2) {
    PenPos = QPoint(x1, y1);
    LineTo(x2, y2);
}

// x and y are window coordinates with the origin at the bottom left, not the top-down drawing
// coordinates. Alignment 1 lets the 3-byte read fill rgb exactly, and the previous alignment is
// restored afterwards. The result holds red in its lowest byte.
std::uint32_t TOGLCanvas::GetPixel(int x, int y) {
    glPointSize(1.0f);
    GLubyte rgb[3] = {0, 0, 0};
    GLint pack = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
    return rgb[0] | (std::uint32_t(rgb[1]) << 8) | (std::uint32_t(rgb[2]) << 16);
}

void TOGLCanvas::SetPixel(int x, int y, const QColor& color) {
    if (!color.isValid()) return;
    SetColour(color);
    glBegin(GL_POINTS);
    glVertex2i(x, y);
    glEnd();
}

void TOGLCanvas::Draw(int x, int y, const TOGLBitmap* graphic) {
    if (!graphic) return;
    StretchDraw(QRect(x, y, graphic->Image.width(), graphic->Image.height()), graphic);
}

void TOGLCanvas::StretchDraw(const QRect& dest, const TOGLBitmap* graphic) {
    if (!graphic || graphic->Image.isNull()) return;
    const int left = dest.left(), top = dest.top(), right = dest.right() + 1, bottom = dest.bottom() + 1;
    // Transparent non-text bitmaps take the texture path. So does any destination left of or above
    // the origin: a raster position outside the viewport is invalid, and glDrawPixels would then
    // draw nothing.
    const bool asTexture = (graphic->Transparent && !graphic->NonAntialiasedFont) || left < 0 || top < 0;
    if (!asTexture) {
        const QImage img = DrawableImage(*graphic);
        glEnable(GL_BLEND);
        // The negative y zoom runs rows downward from the raster position, matching QImage's
        // top-first rows, and both zooms stretch the image to dest.
        glPixelZoom(static_cast<GLfloat>(right - left) / img.width(), -static_cast<GLfloat>(bottom - top) / img.height());
        glRasterPos2f(static_cast<GLfloat>(left), static_cast<GLfloat>(top));
        glDrawPixels(img.width(), img.height(), GL_BGRA, GL_UNSIGNED_BYTE, img.constBits());
        glPixelZoom(1.0f, 1.0f);
        glDisable(GL_BLEND);
        return;
    }
    // The texture is made on the first draw and reused until the bitmap dies. White leaves the
    // texels unchanged under the default modulate mode, and image row 0 maps to the top edge.
    TOGLTexture* texture = TOGLTexture::Find(graphic);
    if (!texture) texture = new TOGLTexture(graphic);
    glBindTexture(GL_TEXTURE_2D, texture->TextureID());
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glColor3f(1.0f, 1.0f, 1.0f);
    glBegin(GL_TRIANGLE_FAN);
    glTexCoord2f(0, 0);
    glVertex2i(left, top);
    glTexCoord2f(1, 0);
    glVertex2i(right, top);
    glTexCoord2f(1, 1);
    glVertex2i(right, bottom);
    glTexCoord2f(0, 1);
    glVertex2i(left, bottom);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
}

void TOGLCanvas::DrawFocusRect(const QRect& rect) {
    glLineWidth(1.0f);
    // XOR: drawing the same rectangle twice restores the pixels under it.
    glEnable(GL_COLOR_LOGIC_OP);
    glLogicOp(GL_XOR);
    glColor3ub(255, 0, 0);
    glBegin(GL_LINE_LOOP);
    RectVertices(rect);
    glEnd();
    glDisable(GL_COLOR_LOGIC_OP);
}

void TOGLCanvas::Ellipse(int x1, int y1, int x2, int y2) {
    // 361 points, running clockwise from the top, close the curve, since the last repeats the
    // first.
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f, rx = (x2 - x1) / 2.0f, ry = (y2 - y1) / 2.0f;
    const auto vertices = [&] {
        for (int i = 0; i <= 360; ++i) {
            const double a = i * std::numbers::pi / 180.0;
            glVertex2f(static_cast<float>(cx + rx * std::sin(a)), static_cast<float>(cy - ry * std::cos(a)));
        }
    };
    if (SelectBrush()) {
        glBegin(GL_TRIANGLE_FAN);
        vertices();
        glEnd();
    }
    if (Pen.Style != TPenStyle::Clear && SelectPen()) {
        glBegin(GL_LINE_STRIP);
        vertices();
        glEnd();
    }
}

void TOGLCanvas::FillRect(const QRect& rect) {
    if (!SelectBrush()) return;
    glBegin(GL_TRIANGLE_FAN);
    RectVertices(rect);
    glEnd();
}

// Draws frameWidth rings, shrinking rect by one per ring, so the caller gets back the inner
// rectangle. Pen style is ignored and Pen.Color is restored, but Pen.Width stays 1, even for the
// other styles, which draw nothing.
void TOGLCanvas::Frame3d(QRect& rect, int frameWidth, TBevelCut style) {
    Pen.Width = 1;
    if (style != TBevelCut::Lowered && style != TBevelCut::Raised) return;
    const QPalette pal;
    QColor topLeft = pal.color(QPalette::Dark), bottomRight = pal.color(QPalette::Light);
    if (style == TBevelCut::Raised) std::swap(topLeft, bottomRight);
    const QColor saved = Pen.Color;
    for (int i = 0; i < frameWidth; ++i) {
        const int l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
        Pen.Color = topLeft;
        MoveTo(l, b);
        LineToIgnoringStyle(l, t);
        LineToIgnoringStyle(r, t);
        Pen.Color = bottomRight;
        LineToIgnoringStyle(r, b);
        LineToIgnoringStyle(l, b);
        rect.adjust(1, 1, -1, -1);
    }
    Pen.Color = saved;
}

// Outlines in the brush colour, not the pen's; a Clear brush draws nothing.
void TOGLCanvas::FrameRect(const QRect& rect) {
    if (!SelectBrush()) return;
    glBegin(GL_LINE_LOOP);
    RectVertices(rect);
    glEnd();
}

// The fill expects a convex outline, as GL_POLYGON does; the outline closes back to the first
// point.
void TOGLCanvas::Polygon(const std::vector<QPoint>& points) {
    if (SelectBrush()) {
        glBegin(GL_POLYGON);
        for (const QPoint& p : points) glVertex2i(p.x(), p.y());
        glEnd();
    }
    if (Pen.Style != TPenStyle::Clear && SelectPen()) {
        glBegin(GL_LINE_LOOP);
        for (const QPoint& p : points) glVertex2i(p.x(), p.y());
        glEnd();
    }
}

void TOGLCanvas::Polyline(const std::vector<QPoint>& points) {
    if (Pen.Style == TPenStyle::Clear || !SelectPen()) return;
    glBegin(GL_LINE_STRIP);
    for (const QPoint& p : points) glVertex2i(p.x(), p.y());
    glEnd();
}

// Fills first, then outlines over the fill on the same inset corners.
void TOGLCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    const QRect r = Rect(x1, y1, x2, y2);
    FillRect(r);
    if (Pen.Style != TPenStyle::Clear && SelectPen()) {
        glBegin(GL_LINE_LOOP);
        RectVertices(r);
        glEnd();
    }
}

QSize TOGLCanvas::TextExtent(const QString& text) const {
    const QFontMetrics fm(Font);
    return QSize(fm.horizontalAdvance(text), fm.height());
}

void TOGLCanvas::TextOut(int x, int y, const QString& text) {
    // Text goes into a temporary bitmap that dies on return, and with it any texture made for it.
    // Without antialiasing, each pixel is either pen or background, so keying removes the whole
    // background.
    TOGLBitmap bitmap;
    QFont font(Font);
    font.setStyleStrategy(QFont::NoAntialias);
    bitmap.NonAntialiasedFont = true;
    const bool clear = Brush.Style == TBrushStyle::Clear;
    // A Clear brush or an invalid brush colour gives a magenta background that AlphaKey removes.
    // The key is applied in every case, so any pixel that is exactly magenta becomes transparent.
    const QColor background = clear ? QColor(255, 0, 255) : Brush.Color;
    bitmap.Transparent = clear;
    const QSize extent = TextExtent(text);
    // The image is two pixels wider than the text and at least one high, so an empty string still
    // gives a valid image.
    bitmap.Image = QImage(extent.width() + 2, std::max(extent.height(), 1), QImage::Format_ARGB32);
    bitmap.Image.fill(background.isValid() ? background : QColor(255, 0, 255));
    QPainter p(&bitmap.Image);
    p.setFont(font);
    p.setPen(Pen.Color.isValid() ? Pen.Color : QColor(Qt::black));
    p.drawText(QRect(0, 0, bitmap.Image.width(), bitmap.Image.height()), Qt::AlignLeft | Qt::AlignTop, text);
    p.end();
    AlphaKey(bitmap.Image, QColor(255, 0, 255));
    Draw(x, y, &bitmap);
}

// Without clearing, the picture must survive from one paint to the next.
TOpenGLCanvas::TOpenGLCanvas(QWidget* owner) : QWidget(owner), FGLPanel(new TOpenGLPanel(this, true)) {
    // This is a default size; resizeEvent keeps the panel covering the widget.
    setGeometry(0, 0, 120, 120);
    FGLPanel->setGeometry(rect());
    FGLPanel->OnPaint = [this] {
        // A frame drawn by RepaintNow is already in the panel's framebuffer: only show it.
        if (FPresentPending) {
            FPresentPending = false;
            return;
        }
        GLPanelPaint();
    };
    // GLPanelPaint clears to this colour.
    Color = palette().color(QPalette::Button);
}

TOpenGLCanvas::~TOpenGLCanvas() = default;

// Without a valid panel there is no context, so a later paint is asked for instead. On screen, the
// panel's RepaintNow paints while FPresentPending is false, so that paint draws the frame.
void TOpenGLCanvas::RepaintNow() {
    if (!FGLPanel->isValid()) {
        FGLPanel->Invalidate();
        return;
    }
    if (FGLPanel->Exposed()) {
        FPresentPending = false;
        FGLPanel->RepaintNow();
        // Later repaints (an exposure, a grab) show this frame rather than draw the next.
        FPresentPending = true;
        return;
    }
    // Not on screen: draw the frame now all the same (the picture accumulates); the
    // panel shows it once it is exposed.
    FGLPanel->makeCurrent();
    GLPanelPaint();
    FGLPanel->doneCurrent();
    FPresentPending = true;
    FGLPanel->Invalidate();
}

void TOpenGLCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FGLPanel->setGeometry(rect());
}

// Viewport in device pixels, projection in logical pixels with (0, 0) at the top left. The blend
// function set here serves every blended bitmap draw in OnPaint.
void TOpenGLCanvas::GLPanelPaint() {
    const int w = FGLPanel->width(), h = FGLPanel->height();
    glClearColor(Color.redF(), Color.greenF(), Color.blueF(), 1.0f);
    // The panel draws into its own framebuffer object, which keeps its picture between paints.
    // A new framebuffer holds nothing defined yet: the first paint starts from the background.
    if (FClearOnPaint || !FPainted) glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    FPainted = true;
    const qreal r = FGLPanel->devicePixelRatioF();
    glViewport(0, 0, static_cast<GLsizei>(w * r), static_cast<GLsizei>(h * r));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, w, h, 0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The guard turns texturing and blending off however OnPaint ends, so neither carries into the
    // next paint.
    struct TEndTexturing {
        ~TEndTexturing() {
            glDisable(GL_TEXTURE_2D);
            glDisable(GL_BLEND);
        }
    } endTexturing;
    if (OnPaint) OnPaint();
}
