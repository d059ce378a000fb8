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
    const QString key = font.key() + QChar(u'\n') + text;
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
