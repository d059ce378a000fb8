#include "gui/ReadingOrder.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <vector>

namespace {

struct TBlock {
    QWidget* Widget;
    QRect Rect;
};

// A set of radio buttons is one Tab stop, the chosen one, which Qt marks by taking Tab away
// from the others: each keeps its place in the order for when it is chosen.
bool OneOfASet(const QWidget* w) {
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    return button && button->isCheckable() && (button->autoExclusive() || button->group()) &&
           (w->focusPolicy() & Qt::ClickFocus);
}

bool TakesTab(const QWidget* w) {
    return ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus || OneOfASet(w)) && !w->focusProxy();
}

void Read(QWidget* widget, QList<QWidget*>& out);

// Splits the blocks at the gaps between their extents along one axis (from `lo`,
// `lo` + `length`); whether there was a gap.
template <class Lo, class Length>
bool Split(std::vector<TBlock> blocks, Lo lo, Length length, std::vector<std::vector<TBlock>>& parts) {
    std::stable_sort(blocks.begin(), blocks.end(), [&](const TBlock& a, const TBlock& b) { return lo(a) < lo(b); });
    parts.clear();
    int reach = INT_MIN;
    for (const TBlock& b : blocks) {
        if (parts.empty() || lo(b) >= reach) parts.emplace_back();
        parts.back().push_back(b);
        reach = std::max(reach, lo(b) + length(b));
    }
    return parts.size() > 1;
}

void Order(std::vector<TBlock> blocks, QList<QWidget*>& out) {
    if (blocks.size() > 1) {
        std::vector<std::vector<TBlock>> parts;
        const auto left = [](const TBlock& b) { return b.Rect.x(); };
        const auto width = [](const TBlock& b) { return b.Rect.width(); };
        const auto top = [](const TBlock& b) { return b.Rect.y(); };
        const auto height = [](const TBlock& b) { return b.Rect.height(); };
        // Columns first: the strips and panels of the window stand side by side.
        if (Split(blocks, left, width, parts) || Split(blocks, top, height, parts)) {
            for (auto& part : parts) Order(std::move(part), out);
            return;
        }
        std::stable_sort(blocks.begin(), blocks.end(), [](const TBlock& a, const TBlock& b) {
            return a.Rect.y() != b.Rect.y() ? a.Rect.y() < b.Rect.y() : a.Rect.x() < b.Rect.x();
        });
    }
    for (const TBlock& b : blocks) Read(b.Widget, out);
}

void Read(QWidget* widget, QList<QWidget*>& out) {
    if (TakesTab(widget)) out << widget;
    std::vector<TBlock> children;
    for (QObject* o : widget->children())
        if (auto* child = qobject_cast<QWidget*>(o); child && !child->isWindow())
            children.push_back({child, child->geometry()});
    Order(std::move(children), out);
}

}  // namespace

QList<QWidget*> ReadingOrder(QWidget* root) {
    QList<QWidget*> order;
    if (root) Read(root, order);
    return order;
}

void SetTabOrderByReading(QWidget* root) {
    const QList<QWidget*> order = ReadingOrder(root);
    for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}
