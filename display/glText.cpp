/*
 * Builds 256 display lists of one-bit glyph bitmaps drawn by QPainter, and records each
 * character's bearings and width. Lists are made only when FDC is current during BuildFont;
 * otherwise just the widths are filled and an error is shown. Print calls one list per byte of the
 * text.
 */
#include "display/glText.h"

#include "platform/MessageBox.h"

#include <QFontMetrics>
#include <QImage>
#include <QOpenGLContext>
#include <QPainter>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <vector>

TglFontBasedText::TglFontBasedText(QOpenGLContext* dc) : TglText(dc), Font(QStringLiteral("Arial"), 10) {}

TglBitmapText::TglBitmapText(QOpenGLContext* dc) : TglFontBasedText(dc) {}

// If the context is not current, the lists are not deleted here; FListBase is reset either way.
TglBitmapText::~TglBitmapText() {
    // Lists belong to the context: they can only be deleted while it is current.
    if (FListBase > 0 && FDC && QOpenGLContext::currentContext() == FDC) glDeleteLists(FListBase, 256);
    FListBase = 0;
}

void TglBitmapText::BuildFont() {
    const bool current = FDC && QOpenGLContext::currentContext() == FDC;
    if (current) {
        // Built anew (another pixel ratio): the old lists go first.
        if (FListBase > 0) glDeleteLists(FListBase, 256);
        const GLuint base = glGenLists(256);
        FListBase = base;
        // glGenLists returns 0 on failure: FListBase stays 0, the widths are not refreshed and
        // Print draws nothing.
        if (base < 1) return;
    }

    QFont glyphFont(Font);
    glyphFont.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics viewMetrics(glyphFont);
    // For example, 13 px at ratio 1.5 becomes 20 px (rounded, never below 1), and 10 pt at ratio 2
    // becomes 20 pt.
    if (PixelRatio > 0 && PixelRatio != 1.0) {
        if (glyphFont.pixelSize() > 0)
            glyphFont.setPixelSize(std::max(1, static_cast<int>(std::lround(glyphFont.pixelSize() * PixelRatio))));
        else
            glyphFont.setPointSizeF(glyphFont.pointSizeF() * PixelRatio);
    }
    const QFontMetrics fm(glyphFont);
    // Rows are packed to (w + 7) / 8 bytes without padding, so unpack alignment is set to 1 and
    // the old value is restored after the loop.
    GLint alignment = 4;
    if (current) {
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    for (int code = 0; code < 256; ++code) {
        const QChar ch(static_cast<char16_t>(code));
        // Codes below 32 get an empty box: zero width and an empty bitmap that still advances the
        // raster position.
        const QRect viewBox = code < 32 ? QRect() : viewMetrics.boundingRect(ch);
        FABCWidths[code] = {viewMetrics.leftBearing(ch), static_cast<std::uint32_t>(std::max(viewBox.width(), 0)),
                            viewMetrics.rightBearing(ch)};
        if (!current) continue;

        const QRect box = code < 32 ? QRect() : fm.boundingRect(ch);
        const int w = std::max(box.width(), 0), h = std::max(box.height(), 0);
        const int rowBytes = (w + 7) / 8;
        std::vector<GLubyte> bits(static_cast<std::size_t>(rowBytes) * h, 0);
        if (w > 0 && h > 0) {
            QImage glyph(w, h, QImage::Format_ARGB32);
            glyph.fill(Qt::transparent);
            QPainter p(&glyph);
            p.setFont(glyphFont);
            p.setPen(Qt::black);
            p.drawText(-box.left(), -box.top(), QString(ch));
            p.end();
            // glBitmap rows run bottom-up, most significant bit first.
            for (int row = 0; row < h; ++row) {
                const QRgb* line = reinterpret_cast<const QRgb*>(glyph.constScanLine(h - 1 - row));
                // Alpha above 127 sets the bit; e.g. x = 9 sets mask 0x40 in byte 1 of the row.
                for (int x = 0; x < w; ++x)
                    if (qAlpha(line[x]) > 127) bits[static_cast<std::size_t>(row) * rowBytes + x / 8] |= GLubyte(0x80 >> (x % 8));
            }
        }
        glNewList(FListBase + code, GL_COMPILE);
        // The origin places the glyph box relative to the baseline at the raster position; the
        // advance comes from the scaled font, in device pixels.
        glBitmap(w, h, static_cast<GLfloat>(-box.left()), static_cast<GLfloat>(box.top() + h),
                 static_cast<GLfloat>(fm.horizontalAdvance(ch)), 0.0f, bits.data());
        glEndList();
    }
    if (current) glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    else ShowMessage("The signal view cannot show its labels: their font cannot be made.", TMessageKind::Error);
}

// Bytes index as unsigned char, so codes 128..255 stay in range; bearings are not counted.
double TglBitmapText::TextWidth(const std::string& text) {
    double w = 0.0;
    for (unsigned char c : text) w += FABCWidths[c].B;
    return w;
}

// Ignores the text; Qt's pointSizeF is -1 for a font sized in pixels.
double TglBitmapText::TextHeight(const std::string&) { return Font.pointSizeF(); }

void TglBitmapText::Print(const std::string& text) {
    if (text.empty() || FListBase == 0) return;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glListBase(FListBase);
    glCallLists(static_cast<GLsizei>(text.size()), GL_UNSIGNED_BYTE, text.data());
    glPopAttrib();
}
