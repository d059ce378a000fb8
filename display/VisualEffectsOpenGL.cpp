/*
 * Runs a 100-frame OpenGL animation. The constructor routes the canvas paint to NewPaint and
 * prepares the arch gradient and its overlay. ShowEffect repaints at most once per 50 ms, and only
 * while the panel is visible. NewPaint draws fresh arches at the start of each cycle. Every frame
 * it then shifts the picture right, slides the overlay in, scatters points after frame 40 and
 * grows a brightening diagonal, restarting after frame 99.
 */
#include "display/VisualEffectsOpenGL.h"

#include <QDir>

#include <GL/gl.h>

#include <chrono>
#include <cmath>
#include <numbers>

namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// abs keeps the value non-negative: x = 128, y = 0 gives 255 and x = 0 gives 0, while rows past
// 510 can exceed 255, which ArchColour caps.
int ArchValue(int x, int y) { return std::abs(static_cast<int>(std::nearbyint(std::sin(x * std::numbers::pi / 255.0) * (255 - y)))); }

QColor ArchColour(int v, int style) {
    v = std::min(v, 255);
    return style == 0 ? QColor(0, 0, v) : style == 1 ? QColor(v, 0, 0) : QColor(0, v, 0);
}

bool LoadPicture(TOGLBitmap& bitmap, const char* name) {
    const QString path = QDir::toNativeSeparators(QDir::current().absoluteFilePath(QString::fromLatin1(name)));
    QImage image;
    if (!image.load(path)) return false;
    bitmap.Image = image.convertToFormat(QImage::Format_RGB32);
    return true;
}

}  // namespace

void PaintArchPattern(QImage& image, int style) {
    const int w = image.width(), h = image.height();
    // y = 0 would land on row h, outside the image, so it is skipped and row 0 is never written;
    // with h = 180, y = 1 writes row 179.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (h - y < h) image.setPixelColor(x, h - y, ArchColour(ArchValue(x, y), style));
}

TNewOpenGLeffectPanel::TNewOpenGLeffectPanel(QWidget* parent) : TOpenGLCanvas(parent), Clock(SteadyMs) {
    OnPaint = [this] { NewPaint(); };
    FLastRefresh = Clock();
    // A missing picture is no error: the animation does not need them (the second is tried only after the first).
    if (LoadPicture(FPicture1, "pictures/1.png")) LoadPicture(FPicture2, "pictures/2.png");
    FGradient.Image = QImage(512, 180, QImage::Format_ARGB32);
    FGradient.Image.fill(Qt::black);
    PaintArchPattern(FGradient.Image, 0);
    FOverlay.Image = FGradient.Image.copy();
    // Pixels that are exactly magenta become fully transparent; every other pixel is forced
    // opaque.
    for (int y = 0; y < FOverlay.Image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(FOverlay.Image.scanLine(y));
        for (int x = 0; x < FOverlay.Image.width(); ++x)
            line[x] = (line[x] & 0xFFFFFF) == 0xFF00FF ? (line[x] & 0xFFFFFF) : (line[x] | 0xFF000000u);
    }
    FOverlay.Transparent = true;
}

TNewOpenGLeffectPanel::~TNewOpenGLeffectPanel() {
    // Textures belong to the panel's context: free them while it can be made current.
    if (GLPanel()->context()) GLPanel()->makeCurrent();
    TOGLTexture::BitmapFreed(&FOverlay);
    TOGLTexture::BitmapFreed(&FGradient);
    TOGLTexture::BitmapFreed(&FPicture1);
    TOGLTexture::BitmapFreed(&FPicture2);
    if (GLPanel()->context()) GLPanel()->doneCurrent();
}

int TNewOpenGLeffectPanel::Random(int n) {
    if (n <= 0) return 0;
    return std::uniform_int_distribution<int>(0, n - 1)(FRandom);
}

bool TNewOpenGLeffectPanel::ShowEffect() {
    if (!isVisible()) return true;
    const std::int64_t now = Clock();
    // FLastRefresh moves only when a repaint happens, so any call within 50 ms of one does
    // nothing.
    if (now - FLastRefresh < 50) return true;
    FLastRefresh = now;
    RepaintNow();
    return true;
}

void TNewOpenGLeffectPanel::PaintArches(int style) {
    const int w = width(), h = height();
    glBegin(GL_POINTS);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QColor c = ArchColour(ArchValue(x, y), style);
            glColor3ub(static_cast<GLubyte>(c.red()), static_cast<GLubyte>(c.green()), static_cast<GLubyte>(c.blue()));
            glVertex2i(x, h - y);
        }
    glEnd();
}

void TNewOpenGLeffectPanel::NewPaint() {
    if (!isVisible()) return;
    const int w = width(), h = height();
    TOGLCanvas& canvas = Canvas();
    if (!FSceneReady) {
        FClearOnPaint = false;
        FScroll = 0;
        PaintArches(Random(3));
        FStarRect = QRect(QPoint(0, 0), QPoint(w - 1, h - 1));
        FSceneReady = true;
    }
    ++FScroll;
    const int scroll = static_cast<int>(FScroll);
    // Moves columns scroll..w-2 one pixel right, e.g. w = 400, scroll = 10 moves 10..398 to
    // 11..399; nothing is copied once scroll reaches w - 1.
    if (w - scroll - 1 > 0) {
        glRasterPos2s(static_cast<GLshort>(scroll + 1), static_cast<GLshort>(h));
        glCopyPixels(scroll, 0, w - scroll - 1, h, GL_COLOR);
    }
    canvas.Draw(scroll - w, 0, &FOverlay);
    if (FFrame > 40) {
        // FScroll equals FFrame + 1 here, so frame 41 gives 42*42/100 = 17 points and frame 99
        // gives 100.
        const unsigned n = FScroll * FScroll / 100;
        for (unsigned i = 0; i < n; ++i) {
            const int b = 255 - Random(50), g = 255 - Random(50), r = 255 - Random(50);
            // Random excludes its bound, so the bottom row and right column of FStarRect are never
            // hit.
            const int y = FStarRect.top() + Random(FStarRect.bottom() - FStarRect.top());
            const int x = FStarRect.left() + Random(FStarRect.right() - FStarRect.left());
            canvas.SetPixel(x, y, QColor(r, g, b));
        }
    }
    // Each step reads the pixel the previous step wrote, so each diagonal pixel is 48 above the
    // last, with carries across channels (red 230 becomes 22, green rises by one).
    for (int i = 0; i <= 3 * static_cast<int>(FFrame); ++i) {
        const std::uint32_t c = (canvas.GetPixel(i, i) + 48) & 0xFFFFFF;
        canvas.SetPixel(i + 1, i + 1, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    }
    if (FFrame < 99) {
        ++FFrame;
    } else {
        FFrame = 0;
        FSceneReady = false;
    }
}
