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
    if (lastKey.isEmpty() || !(font == lastFont)) lastFont = font, lastKey = font.key() + QChar(u'\n');
    const QString key = lastKey + text;
    auto it = laidOut.find(key);
    if (it == laidOut.end()) {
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
