/*
 * Lays out, labels and renders a spectrogram picture. SpectrogramLayout derives the plot and
 * colour-bar rectangles from font metrics. ScaleForRate limits the frequency scale to the sample
 * rate. DrawSpectrogramScales draws the frequency, time and dB axes around those rectangles.
 * RenderSpectrogram uses all three: it reduces the kept columns to one per device pixel by taking
 * the maximum, maps bins to pixel rows through TRowMap, then draws the scales and an optional
 * title over the result.
 */
#include "display/SpectrogramImage.h"

#include <algorithm>
#include <cmath>

// The margins fit the widest labels. On the left: "12.5k" plus 12. On the right: the 14-wide bar,
// a 6 gap, "-120" and 10. On top: 1.5 lines plus 10 for the headings. Below: a line plus 8 for the
// time labels. For example, with 400 by 300 bounds, a 16 line height, "12.5k" 35 wide and "-120"
// 28 wide, the plot is 295 by 242 at (47, 34). Both sizes are at least 1.
TSpectrogramLayout SpectrogramLayout(const QRectF& bounds, const QFontMetricsF& metrics) {
    const double h = std::ceil(metrics.height());
    const double left = std::ceil(metrics.horizontalAdvance("12.5k")) + 12;
    const double right = 14 + 6 + std::ceil(metrics.horizontalAdvance("-120")) + 10;
    TSpectrogramLayout l;
    const double top = std::ceil(1.5 * h) + 10;
    l.Plot = QRectF(bounds.left() + left, bounds.top() + top, std::max(1.0, bounds.width() - left - right),
                    std::max(1.0, bounds.height() - top - h - 8));
    l.ColourBar = QRectF(l.Plot.right() + 6, l.Plot.top(), 14, l.Plot.height());
    return l;
}

// A High of 0, a negative one or one beyond half the rate becomes half the rate, so 48000 gives
// 24000. A logarithmic axis cannot start at 0 or below, so its Low becomes 20 Hz.
TSpectrogramScale ScaleForRate(TSpectrogramScale scale, double rate) {
    if (scale.Frequency.High <= 0 || scale.Frequency.High > rate / 2) scale.Frequency.High = rate / 2;
    if (scale.Frequency.Logarithmic && scale.Frequency.Low <= 0) scale.Frequency.Low = 20.0;
    return scale;
}

QString TimeLabel(double seconds, double span) {
    // From a two-minute span on, the label is m:ss of the rounded absolute value. The minus sign
    // is added only below -0.5, so a value that rounds to 0 shows none. For example -150.4 gives
    // "-2:30". Shorter spans use up to 4 significant digits, with values near zero snapped to 0,
    // so that neither "-0 s" nor "1e-12 s" appears.
    if (span >= 120.0) {
        const long s = std::lround(std::abs(seconds));
        return QString("%1%2:%3").arg(seconds < -0.5 ? "-" : "").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
    }
    return QString::number(std::abs(seconds) < 1e-9 ? 0.0 : seconds, 'g', 4) + " s";
}

void DrawSpectrogramScales(QPainter& painter, const TSpectrogramLayout& layout, const QRectF& bounds,
                           const TSpectrogramScale& scale, double fromSeconds, double toSeconds, TAxisLabels& labels) {
    const QFontMetricsF metrics(painter.font());
    const double h = metrics.height();
    const QRectF& plot = layout.Plot;
    const TFrequencyScale& f = scale.Frequency;
    // Pen changes stay inside save/restore, so the caller's painter state is unchanged afterwards.
    painter.save();
    painter.setPen(AnalyserColours::Text);
    DrawLabel(painter, "dBFS", QPointF(layout.ColourBar.center().x(), bounds.top() + 2), Qt::AlignHCenter | Qt::AlignTop, bounds, labels);
    DrawLabel(painter, "Hz", QPointF(plot.left() - 4, bounds.top() + 2), Qt::AlignRight | Qt::AlignTop, bounds, labels);
    painter.setPen(QPen(AnalyserColours::MajorGrid, 0));
    painter.drawRect(plot);
    DrawAxis(painter, plot, bounds, TAxisSide::Left, FrequencyTicks(f, plot.height(), 1.6 * h),
             [&](double hz) { return f.Position(hz); }, labels, false);
    const double span = toSeconds - fromSeconds;
    // The minimum spacing between time ticks is the width of the label for -span plus 16. With a
    // 10-second span that label is "-10 s".
    const double timeWidth = metrics.horizontalAdvance(TimeLabel(-span, span)) + 16;
    DrawAxis(painter, plot, bounds, TAxisSide::Bottom,
             ValueTicks(fromSeconds, toSeconds, plot.width(), timeWidth, [span](double t) { return TimeLabel(t, span); }),
             [&](double t) { return span > 0 ? (t - fromSeconds) / span : 0.0; }, labels, false);
    // The colour scale: floor at the bottom, ceiling at the top.
    const QRectF& bar = layout.ColourBar;
    // The gradient runs from the bottom of the bar to its top, with 17 stops at 0, 1/16 … 1 taken
    // from the colour map.
    QLinearGradient gradient(bar.bottomLeft(), bar.topLeft());
    for (int i = 0; i <= 16; ++i) gradient.setColorAt(i / 16.0, QColor::fromRgb(ColourOf(scale.Colours, i / 16.0)));
    painter.fillRect(bar, gradient);
    painter.setPen(QPen(AnalyserColours::MajorGrid, 0));
    painter.drawRect(bar);
    // The label area for the bar runs the full height of the bounds to the right edge, so end
    // labels may reach past the bar.
    const QRectF right(bar.left(), bounds.top(), bounds.right() - bar.left(), bounds.height());
    const double dbSpan = scale.CeilDb - scale.FloorDb;
    std::vector<TTick> dbTicks = ValueTicks(scale.FloorDb, scale.CeilDb, bar.height(), 1.6 * h,
                                            [](double v) { return QString::number(v, 'g', 4); });
    // The dB axis is a zero-width rectangle along the bar's right edge.
    DrawAxis(painter, QRectF(bar.right(), bar.top(), 0.0, bar.height()), right, TAxisSide::Right, dbTicks,
             [&](double v) { return dbSpan > 0 ? (v - scale.FloorDb) / dbSpan : 0.0; }, labels, false);
    painter.restore();
}

QImage RenderSpectrogram(const TSpectrogram& spectrogram, const TSpectrogramScale& requested, QSize size, qreal dpr,
                         const QString& title, TAxisLabels* labelsOut) {
    // The image is sized in device pixels, at least 1 by 1, and its ratio is set so that painting
    // stays in logical units: 800 by 600 at 1.25 gives 1000 by 750.
    QImage image(QSize(std::max(1, static_cast<int>(std::lround(size.width() * dpr))),
                       std::max(1, static_cast<int>(std::lround(size.height() * dpr)))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(AnalyserColours::Background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF bounds(0, 0, size.width(), size.height());
    const TSpectrogramLayout layout = SpectrogramLayout(bounds, QFontMetricsF(painter.font()));
    const TSpectrogramScale scale = ScaleForRate(requested, spectrogram.SampleRate());

    // The picture in device pixels: each pixel column the largest level of the columns it covers.
    const int w = std::max(1, static_cast<int>(std::lround(layout.Plot.width() * dpr)));
    const int h = std::max(1, static_cast<int>(std::lround(layout.Plot.height() * dpr)));
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(QColor::fromRgb(ColourOf(scale.Colours, 0.0)));
    // With no kept columns the loop never runs, and the picture stays the floor colour it was
    // filled with.
    const std::int64_t first = spectrogram.FirstKept(), kept = spectrogram.Columns() - first;
    const TRowMap map(spectrogram.Bins(), spectrogram.BinHz(), scale, h);
    std::vector<std::uint8_t> merged(static_cast<std::size_t>(spectrogram.Bins()));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(h));
    for (int x = 0; kept > 0 && x < w; ++x) {
        // Pixel column x covers columns first + x·kept/w up to, but not including, first +
        // (x+1)·kept/w. With kept 1000 and w 300, x = 0 covers 0 to 2 and x = 1 covers 3 to 5.
        // When there are fewer columns than pixels, b is at least a + 1, so a column repeats: with
        // kept 100 and w 300, x = 0, 1 and 2 all show column 0.
        const std::int64_t a = first + x * kept / w;
        const std::int64_t b = std::max(a + 1, first + (x + 1) * kept / w);
        const std::uint8_t* column = spectrogram.Column(a);
        // Taking the per-bin maximum over the covered columns keeps short peaks that a single
        // sampled column would drop.
        if (b - a > 1) {
            std::copy(column, column + merged.size(), merged.begin());
            for (std::int64_t c = a + 1; c < b; ++c) {
                const std::uint8_t* next = spectrogram.Column(c);
                for (std::size_t k = 0; k < merged.size(); ++k) merged[k] = std::max(merged[k], next[k]);
            }
            column = merged.data();
        }
        map.Paint(column, pixels.data(), 1);
        // Paint filled one colour per pixel row, and those colours go down pixel column x of the
        // picture.
        for (int y = 0; y < h; ++y) reinterpret_cast<QRgb*>(picture.scanLine(y))[x] = pixels[static_cast<std::size_t>(y)];
    }
    // The picture already has the plot's device size, so drawing it into the logical plot
    // rectangle maps it pixel for pixel.
    painter.drawImage(layout.Plot, picture);

    TAxisLabels labels;
    const double from = static_cast<double>(first) * spectrogram.SecondsPerColumn();
    const double to = static_cast<double>(spectrogram.Columns()) * spectrogram.SecondsPerColumn();
    // The time axis starts at the first kept column and ends at least one column later, so the
    // span passed is never zero.
    DrawSpectrogramScales(painter, layout, bounds, scale, from, std::max(to, from + spectrogram.SecondsPerColumn()), labels);
    if (!title.isEmpty()) {
        painter.setPen(AnalyserColours::Text);
        const QFontMetricsF metrics(painter.font());
        // The title is elided in the middle to fit the plot width less 8 and sits in the top
        // margin, at the plot's left edge.
        DrawLabel(painter, metrics.elidedText(title, Qt::ElideMiddle, layout.Plot.width() - 8),
                  QPointF(layout.Plot.left(), bounds.top() + 2), Qt::AlignLeft | Qt::AlignTop, bounds, labels);
    }
    painter.end();
    // The labels that were drawn are handed out only when the caller asked for them.
    if (labelsOut) *labelsOut = std::move(labels);
    return image;
}
