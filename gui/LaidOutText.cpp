#include "gui/LaidOutText.h"

#include <QHash>

const QStaticText& LaidOutText(const QFont& font, const QString& text) {
    static QHash<QString, QStaticText> laidOut;
    const QString key = font.key() + QChar(u'\n') + text;
    auto it = laidOut.find(key);
    if (it == laidOut.end()) {
        if (laidOut.size() > 1024) laidOut.clear();
        QStaticText st(text);
        st.setTextFormat(Qt::PlainText);
        st.prepare(QTransform(), font);
        it = laidOut.insert(key, st);
    }
    return *it;
}
