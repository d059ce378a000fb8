/*
 * Caches prepared static text and its advance width for each font and string, and measures or
 * draws strings in small pieces, so digits and separators are laid out once and reused. Find holds
 * the cache that LaidOutText and LaidOutAdvance read. PiecewiseAdvance and DrawPiecewise split the
 * text with ForEachPiece and then add up or place the pieces' cached widths.
 */
#include "gui/LaidOutText.h"

#include <QFontMetricsF>
#include <QHash>

namespace {

struct TLaidOut {
    QStaticText Text;
    double Advance;
};

const TLaidOut& Find(const QFont& font, const QString& text) {
    static QHash<QString, TLaidOut> laidOut;
    // The same font comes again and again: its key (a string built each time) is kept.
    static QFont lastFont;
    static QString lastKey;
    // The key is the font's key, a newline, then the text.
    if (lastKey.isEmpty() || !(font == lastFont)) lastFont = font, lastKey = font.key() + QChar(u'\n');
    const QString key = lastKey + text;
    auto it = laidOut.find(key);
    if (it == laidOut.end()) {
        // Past 1024 entries the whole cache is emptied rather than single entries removed.
        if (laidOut.size() > 1024) laidOut.clear();
        QStaticText st(text);
        st.setTextFormat(Qt::PlainText);
        st.prepare(QTransform(), font);
        it = laidOut.insert(key, {st, QFontMetricsF(font).horizontalAdvance(text)});
    }
    return *it;
}

}  // namespace

const QStaticText& LaidOutText(const QFont& font, const QString& text) { return Find(font, text).Text; }

double LaidOutAdvance(const QFont& font, const QString& text) { return Find(font, text).Advance; }

namespace {

bool StandsAlone(QChar c) {
    return c.isDigit() || c == u'.' || c == u',' || c == u'+' || c == u'-' || c == u'\u2212' || c == u'\u2013' ||
           c == u' ' || c == u':';
}

// Calls `piece` with each piece of `text` in order.
template <class F>
void ForEachPiece(const QString& text, F piece) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!StandsAlone(text[i])) continue;
        if (i > start) piece(text.mid(start, i - start));
        piece(text.mid(i, 1));
        start = i + 1;
    }
    if (start < text.size()) piece(text.mid(start));
}

}  // namespace

double PiecewiseAdvance(const QFont& font, const QString& text) {
    double advance = 0;
    ForEachPiece(text, [&](const QString& piece) { advance += Find(font, piece).Advance; });
    return advance;
}

void DrawPiecewise(QPainter& painter, QPointF topLeft, const QString& text) {
    const QFont& font = painter.font();
    ForEachPiece(text, [&](const QString& piece) {
        const TLaidOut& laidOut = Find(font, piece);
        painter.drawStaticText(topLeft, laidOut.Text);
        // Each piece moves the pen by its cached width, so the drawn text is exactly as wide as
        // PiecewiseAdvance says.
        topLeft.rx() += laidOut.Advance;
    });
}
