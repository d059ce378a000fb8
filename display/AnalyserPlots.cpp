/*
 * Draws the analyser's views (spectrum, spectrogram, third-octave bands, goniometer and loudness
 * history) as Qt widgets over a shared base. The base reserves margins for the axis labels. Its
 * paintEvent calls the view's Paint, which fixes FPlot, and then draws the cursor crosshair and a
 * readout made from FPlot by the view's Readout. Each view's Take receives new results and
 * requests a repaint only when the picture would change. Costly parts are cached between paints:
 * the spectrum's scale backdrop and device-pixel polylines, the spectrogram's ring of columns, and
 * the goniometer's fading phosphor image. FLabels is emptied at the start of every paint and
 * filled by each label drawn.
 */
#include "display/AnalyserPlots.h"

#include "analysis/AnalysisCsv.h"
#include "display/SpectrogramImage.h"
#include "gui/LaidOutText.h"

#include <QMouseEvent>
#include <QPainterPath>

#include <algorithm>
#include <limits>
#include <cmath>

namespace {

// Levels at or below -199, or not finite, show as an en dash. For example -12.345 gives "-12.3".
QString Db(double v, int decimals = 1) {
    if (!std::isfinite(v) || v <= -199.0) return QString::fromUtf8("\u2013");
    return QString::number(v, 'f', decimals);
}

// Zero counts as positive: 0 gives "+0.0", and -0.5 gives "-0.5".
QString Signed(double v, int decimals = 1) { return (v >= 0 ? "+" : "") + QString::number(v, 'f', decimals); }

std::function<QString(double)> Whole() {
    // Four significant digits, no padding: -120 gives "-120" and 12.5 gives "12.5".
    return [](double v) { return QString::number(v, 'g', 4); };
}

}  // namespace

TAnalyserPlot::TAnalyserPlot(const TAnalyserSettings& settings, QWidget* parent) : QWidget(parent), FSettings(settings) {
    // With tracking on, Qt sends mouse moves without a pressed button, so the readout follows the
    // pointer.
    setMouseTracking(true);
    // Qt does not clear the widget before paintEvent, so paintEvent fills the background itself
    // unless the view paints every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(240, 160);
}

void TAnalyserPlot::SetCursorAt(std::optional<QPointF> at) {
    FCursor = at;
    // Uses the FPlot of the last paint. Outside the plot there is a crosshair position but no
    // readout text.
    FCursorText = at && FPlot.contains(*at) ? Readout(*at) : QString();
    update();
}

void TAnalyserPlot::mouseMoveEvent(QMouseEvent* event) { SetCursorAt(event->position()); }

void TAnalyserPlot::leaveEvent(QEvent*) { SetCursorAt(std::nullopt); }

QRectF TAnalyserPlot::PlotWithMargins(const QFont& font, double rightMargin) const {
    const double h = std::ceil(QFontMetricsF(font).height());
    // Room on the left for the widest value label, "-120", plus a 12 px gap.
    const double left = std::ceil(LaidOutAdvance(font, QStringLiteral("-120"))) + 12;
    // Above: the unit and the readout, then half a label for the top value.
    const double top = std::ceil(1.5 * h) + 10;
    // Leaves one text line plus 8 px below for the axis labels. Width and height never drop below
    // 1. With a 15 px line, top is ceil(22.5) + 10 = 33.
    return QRectF(left, top, std::max(1.0, width() - left - rightMargin), std::max(1.0, height() - top - h - 8));
}

void TAnalyserPlot::paintEvent(QPaintEvent*) {
    ++FFrames;
    QPainter painter(this);
    if (!PaintsEveryPixel()) painter.fillRect(rect(), AnalyserColours::Background);
    painter.setRenderHint(QPainter::TextAntialiasing);
    FLabels.clear();
    Paint(painter);
    if (FCursor && FPlot.contains(*FCursor)) {
        // Rebuilt on every paint, because the data under a still cursor may have changed since the
        // last mouse move.
        FCursorText = Readout(*FCursor);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(AnalyserColours::Cursor, 0, Qt::DotLine));
        painter.drawLine(QPointF(FCursor->x(), FPlot.top()), QPointF(FCursor->x(), FPlot.bottom()));
        painter.drawLine(QPointF(FPlot.left(), FCursor->y()), QPointF(FPlot.right(), FCursor->y()));
        if (!FCursorText.isEmpty()) {
            painter.setPen(AnalyserColours::Cursor);
            DrawReadout(painter, FCursorText, QPointF(width() - 4, 2), Qt::AlignRight | Qt::AlignTop, QRectF(rect()), FLabels);
        }
    }
}

// Spectrum

TFrequencyScale TSpectrumPlot::Scale() const {
    const double nyquist = FData.Rate / 2;
    // The logarithmic scale starts at 20 Hz, the linear one at 0. Both end at half the sample
    // rate, e.g. 24000 Hz at 48 kHz.
    return FSettings.SpectrumLogarithmic ? TFrequencyScale{true, 20.0, nyquist} : TFrequencyScale{false, 0.0, nyquist};
}

void TSpectrumPlot::Take(const TAnalyserResults& results) {
    const TSpectrumData& d = results.Spectrum;
    // The curve changes with each transform only: between them there is nothing to redraw.
    const bool same = d.Frames == FData.Frames && d.Curves == FData.Curves && d.BinHz == FData.BinHz && d.Rate == FData.Rate;
    // A result already taken (same nonzero version) changes nothing.
    if (results.SpectrumVersion == FDataVersion && FDataVersion != 0) return;
    FData = d;
    FDataVersion = results.SpectrumVersion;
    // The data is stored, but when frames, curve count, bin width and rate all match the last
    // data, no repaint is asked for.
    if (same) return;
    // Only the part of the plot the last curves covered and the new ones cover is drawn
    // again: the scales around them stay (unless a cursor's readout above changes with the
    // curve), and so does the rest of the plot, which the window system then gets less of.
    if (FCursor || FPlot.isEmpty() || !Laid(font(), devicePixelRatioF())) {
        update();
        return;
    }
    const QRect before = FCovers;
    FLaidVersion = 0;
    Lay(font(), devicePixelRatioF());
    // Repaints the union of the old and new covered areas, so the old curve is wiped and the new
    // one drawn.
    update(before | FCovers);
}

bool TSpectrumPlot::Laid(const QFont& font, double dpr) const {
    const double lo = LowestDb();
    // Checks only the geometry inputs; Paint compares the data version separately.
    return FLaidPlot == FPlot && FLaidDpr == dpr && FLaidLo == lo && FLaidScale == Scale() && FLaidFont == font;
}

void TSpectrumPlot::Lay(const QFont& font, double dpr) {
    const TFrequencyScale scale = Scale();
    const double lo = LowestDb(), hi = 0.0;
    // Maps the floor to the bottom and 0 dB to the top, clamping outside values. With a floor of
    // -120 and a 200 px plot, -30 dB lands 150 px above the bottom.
    auto yOf = [&](double db) { return FPlot.bottom() - (std::clamp(db, lo, hi) - lo) / (hi - lo) * FPlot.height(); };
    FLaidVersion = FDataVersion;
    FLaidPlot = FPlot;
    FLaidDpr = dpr;
    FLaidLo = lo;
    FLaidScale = scale;
    FLaidFont = font;
    FLines.resize(static_cast<std::size_t>(std::max(FData.Curves, 0)));
    FPeakMarker.clear();
    FPeakText.clear();
    FCovers = QRect();
    // Without curves or with no positive bin width, each polyline stays empty and nothing is
    // covered.
    if (FData.Curves == 0 || FData.BinHz <= 0) return;

    // The bin count comes from the first curve; the loop below also stops at each curve's own
    // length.
    const std::size_t bins = FData.Db[0].size();
    // The x of each bin depends only on these inputs, not on the levels, so it is cached across
    // results.
    if (FBinX.size() != bins || FPositionsBinHz != FData.BinHz || !(FPositionsScale == scale) || FPositionsPlot != FPlot ||
        FPositionsDpr != dpr) {
        // Outside the plot: -1 left of it, -2 right of it.
        FBinX.resize(bins);
        FBinColumn.resize(bins);
        for (std::size_t b = 0; b < bins; ++b) {
            const double p = scale.Position(static_cast<double>(b) * FData.BinHz);
            FBinX[b] = FPlot.left() + p * FPlot.width();
            // The column is the device-pixel x rounded down: x = 100.6 at ratio 2 gives column
            // 201.
            FBinColumn[b] = p < 0 ? -1 : p > 1 ? -2 : static_cast<int>(std::floor(FBinX[b] * dpr));
        }
        FPositionsBinHz = FData.BinHz;
        FPositionsScale = scale;
        FPositionsPlot = FPlot;
        FPositionsDpr = dpr;
    }
    // What the curves cover: from their highest point to their lowest, across the plot.
    // (One rectangle: a region of several would cost the painter more than it saves.)
    double top = std::numeric_limits<double>::infinity(), bottom = -top;
    for (int c = 0; c < FData.Curves; ++c) {
        const std::vector<float>& db = FData.Db[static_cast<std::size_t>(c)];
        QPolygonF& line = FLines[static_cast<std::size_t>(c)];
        line.clear();
        int lastColumn = -1;
        // Starts at bin 1 (0 Hz). The break at -2 relies on positions rising with the bin index.
        for (std::size_t b = 1; b < db.size() && b < bins; ++b) {
            const int column = FBinColumn[b];
            if (column == -1) continue;
            if (column == -2) break;
            const double y = yOf(db[b]);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            // Many bins to a device pixel: the loudest of them.
            if (column == lastColumn) line.back().setY(std::min(line.back().y(), y));
            else line << QPointF(FBinX[b], y);
            lastColumn = column;
        }
    }
    // Set only when at least one point was placed, padded by 2 px for the pen's width and
    // antialiasing.
    if (top <= bottom) FCovers = QRectF(FPlot.left(), top, FPlot.width(), bottom - top).toAlignedRect().adjusted(-2, -2, 2, 2);

    const TSpectrumPeak& peak = FData.Peak;
    // Without a peak, p is -1 and fails the range test. A peak at or below the floor gets no
    // marker either.
    const double p = peak.Found ? scale.Position(peak.Frequency) : -1;
    if (p >= 0 && p <= 1 && peak.Level > lo) {
        const double x = FPlot.left() + p * FPlot.width(), y = yOf(peak.Level);
        FPeakMarker = QPolygonF({QPointF(x, y - 3), QPointF(x - 5, y - 11), QPointF(x + 5, y - 11)});
        FPeakText = FrequencyReadout(peak.Frequency) + "  " + Db(peak.Level) + " dBFS";
        const QRectF inside = FPlot.adjusted(2, 2, -2, -2);
        const double height = QFontMetricsF(font).height();
        FPeakAnchor = QPointF(x, y - 13);
        FPeakAlign = Qt::AlignHCenter | Qt::AlignBottom;
        // The label normally sits 2 px above the marker, whose top is at y - 11. If it would leave
        // the plot, it goes 8 px to the right of the peak, centred on it.
        if (y - 13 - height < inside.top()) FPeakAnchor = QPointF(x + 8, y), FPeakAlign = Qt::AlignLeft | Qt::AlignVCenter;
        FCovers |= FPeakMarker.boundingRect().toAlignedRect().adjusted(-2, -2, 2, 2);
        FCovers |= ReadoutRect(font, FPeakText, FPeakAnchor, FPeakAlign, inside).toAlignedRect().adjusted(-2, -2, 2, 2);
    }
    // The covered area never reaches past the plot's frame by more than 1 px.
    FCovers &= FPlot.toAlignedRect().adjusted(-1, -1, 1, 1);
}

void TSpectrumPlot::Paint(QPainter& painter) {
    const QFontMetricsF m(painter.font());
    const QRectF bounds(rect());
    const double wide = LaidOutAdvance(painter.font(), QStringLiteral("20k"));
    // The right margin is half the width of "20k" plus 4, so the last centred frequency label
    // fits.
    FPlot = PlotWithMargins(painter.font(), std::ceil(wide / 2) + 4);
    const TFrequencyScale scale = Scale();
    const double lo = LowestDb(), hi = 0.0;

    // The scales change with the size and the settings only: drawn once into a picture.
    const double dpr = painter.device()->devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    // Rebuilt only when the pixel size, pixel ratio, scale, floor or font change; the data never
    // affects it.
    if (FBackdrop.size() != pixels || FBackdrop.devicePixelRatio() != dpr || !(FBackdropScale == scale) || FBackdropLo != lo ||
        FBackdropFont != painter.font()) {
        FBackdrop = QPixmap(pixels);
        FBackdrop.setDevicePixelRatio(dpr);
        FBackdrop.fill(AnalyserColours::Background);
        QPainter p(&FBackdrop);
        p.setFont(painter.font());
        p.setRenderHints(painter.renderHints());
        p.setPen(AnalyserColours::Text);
        DrawLabel(p, "dBFS", QPointF(2, 2), Qt::AlignLeft | Qt::AlignTop, bounds, FLabels);
        DrawLabel(p, "Hz", QPointF(FPlot.left() - 12, FPlot.bottom() + 3), Qt::AlignRight | Qt::AlignTop, bounds, FLabels);
        DrawAxis(p, FPlot, bounds, TAxisSide::Bottom, FrequencyTicks(scale, FPlot.width(), wide + 12),
                 [&](double hz) { return scale.Position(hz); }, FLabels);
        DrawAxis(p, FPlot, bounds, TAxisSide::Left, ValueTicks(lo, hi, FPlot.height(), 1.8 * m.height(), Whole()),
                 [&](double v) { return (v - lo) / (hi - lo); }, FLabels);
        p.setPen(QPen(AnalyserColours::MajorGrid, 0));
        p.drawRect(FPlot);
        // Saved so that later paints, which reuse the pixmap, restore the same placed labels into
        // FLabels.
        FBackdropLabels = FLabels;
        FBackdropScale = scale;
        FBackdropLo = lo;
        FBackdropFont = painter.font();
    } else {
        FLabels = FBackdropLabels;
    }
    painter.drawPixmap(QPointF(0, 0), FBackdrop);

    // Re-laid when the data is newer than the layout, or when the geometry changed since.
    if (FLaidVersion != FDataVersion || !Laid(painter.font(), dpr)) Lay(painter.font(), dpr);
    if (FLines.empty()) return;
    painter.save();
    painter.setClipRect(FPlot);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn last to first, so curve 0 (the Left colour) lands on top.
    for (int c = static_cast<int>(FLines.size()) - 1; c >= 0; --c) {
        QPen pen(c == 0 ? AnalyserColours::Left : AnalyserColours::Right, 1.0);
        pen.setCosmetic(true);  // the raster engine's fast path for thin lines
        painter.setPen(pen);
        painter.drawPolyline(FLines[static_cast<std::size_t>(c)]);
    }
    if (!FPeakText.isEmpty()) {
        QPainterPath marker;
        marker.addPolygon(FPeakMarker);
        marker.closeSubpath();
        painter.fillPath(marker, AnalyserColours::Peak);
        painter.setPen(AnalyserColours::Peak);
        DrawReadout(painter, FPeakText, FPeakAnchor, FPeakAlign, FPlot.adjusted(2, 2, -2, -2), FLabels);
    }
    painter.restore();
}

QString TSpectrumPlot::Readout(QPointF at) const {
    const TFrequencyScale scale = Scale();
    // Inverts the frequency scale from the x fraction across the plot.
    const double hz = scale.Frequency((at.x() - FPlot.left()) / FPlot.width());
    QString text = FrequencyReadout(hz);
    if (FData.Curves == 1) text += "   " + Db(FData.LevelAt(0, hz)) + " dBFS";
    if (FData.Curves == 2) text += "   L " + Db(FData.LevelAt(0, hz)) + "  R " + Db(FData.LevelAt(1, hz)) + " dBFS";
    const std::string note = NoteText(hz);
    // Note names are added only from 16 Hz upward.
    if (!note.empty() && hz >= 16.0) text += "   " + QString::fromStdString(note);
    return text;
}

std::string TSpectrumPlot::Csv() const { return SpectrumCsv(FData); }

// Spectrogram

QSize TSpectrogramPlot::PictureSize() const {
    QFont font = this->font();
    // The plot area of the layout, in device pixels, at least 1 x 1.
    const TSpectrogramLayout layout = SpectrogramLayout(QRectF(rect()), QFontMetricsF(font));
    const double dpr = devicePixelRatioF();
    return QSize(std::max(1, static_cast<int>(std::lround(layout.Plot.width() * dpr))),
                 std::max(1, static_cast<int>(std::lround(layout.Plot.height() * dpr))));
}

void TSpectrogramPlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Announces the new device-pixel plot size after every resize.
    emit PictureSizeChanged(PictureSize());
}

void TSpectrogramPlot::Clear() {
    FPicture = QImage();
    FHead = 0;
    update();
}

// The picture is a ring: one column per device pixel of plot width, with FHead pointing at the
// next column to write.
void TSpectrogramPlot::Take(const TAnalyserResults& results) {
    FRate = results.Rate;
    const int rows = results.SpectrogramRows;
    const int columns = PictureSize().width();
    // Without rows nothing is drawn. This also keeps the division below from being by zero.
    if (rows <= 0) return;
    if (results.SpectrogramRestart || FPicture.height() != rows || FPicture.width() != columns) {
        const TSpectrogramScale scale = ScaleForRate(FSettings.SpectrogramScale, FRate);
        FPicture = QImage(columns, rows, QImage::Format_RGB32);
        // Restarting or resizing drops the history and fills with the colour of level 0.
        FPicture.fill(QColor::fromRgb(ColourOf(scale.Colours, 0.0)));
        FHead = 0;
    }
    const std::vector<std::uint32_t>& pixels = results.SpectrogramPixels;
    // The pixels come in column order: each run of `rows` values is one column. Extra values that
    // do not fill a whole column are ignored.
    const std::size_t count = pixels.size() / static_cast<std::size_t>(rows);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t* column = pixels.data() + k * static_cast<std::size_t>(rows);
        for (int y = 0; y < rows; ++y) reinterpret_cast<QRgb*>(FPicture.scanLine(y))[FHead] = column[y];
        // Wraps to the start: with 300 columns, writing at 299 leaves FHead at 0.
        FHead = (FHead + 1) % columns;
    }
    if (count > 0 || results.SpectrogramRestart) update();
}

void TSpectrogramPlot::Paint(QPainter& painter) {
    const QRectF bounds(rect());
    const TSpectrogramLayout layout = SpectrogramLayout(bounds, QFontMetricsF(painter.font()));
    FPlot = layout.Plot;
    const TSpectrogramScale scale = ScaleForRate(FSettings.SpectrogramScale, FRate);
    if (FPicture.isNull()) {
        painter.fillRect(FPlot, QColor::fromRgb(ColourOf(scale.Colours, 0.0)));
    } else {
        // The oldest column (at the head) on the left, the newest on the right.
        const double w = FPicture.width(), older = (w - FHead) / w;
        painter.drawImage(QRectF(FPlot.left(), FPlot.top(), FPlot.width() * older, FPlot.height()), FPicture,
                          QRectF(FHead, 0, w - FHead, FPicture.height()));
        if (FHead > 0)
            painter.drawImage(QRectF(FPlot.left() + FPlot.width() * older, FPlot.top(), FPlot.width() * (1 - older), FPlot.height()),
                              FPicture, QRectF(0, 0, FHead, FPicture.height()));
    }
    DrawSpectrogramScales(painter, layout, bounds, scale, -FSettings.SpectrogramSeconds, 0.0, FLabels);
}

QString TSpectrogramPlot::Readout(QPointF at) const {
    const TSpectrogramScale scale = ScaleForRate(FSettings.SpectrogramScale, FRate);
    const double hz = scale.Frequency.Frequency((FPlot.bottom() - at.y()) / FPlot.height());
    // The right edge is now (0 s) and the left edge is minus the spectrogram's length in seconds.
    const double t = -FSettings.SpectrogramSeconds * (FPlot.right() - at.x()) / FPlot.width();
    QString text = FrequencyReadout(hz);
    const std::string note = NoteText(hz);
    if (!note.empty() && hz >= 16.0) text += "   " + QString::fromStdString(note);
    return text + "   " + QString::number(t, 'f', 1) + " s";
}

std::string TSpectrogramPlot::Csv() const { return {}; }

// 1/3 octave

double TOctavePlot::YOf(double db) const {
    const double lo = LowestDb(), hi = 0.0;
    // The same mapping as the spectrum: floor at the bottom, 0 dB at the top, clamped.
    return FPlot.bottom() - (std::clamp(db, lo, hi) - lo) / (hi - lo) * FPlot.height();
}

TOctavePlot::TRows TOctavePlot::Rows() const {
    const double dpr = devicePixelRatioF();
    TRows rows;
    for (std::size_t k = 0; k < kThirdOctaveBands; ++k) {
        const bool shown = FData.Available[k];
        // Two device-pixel rows per band, the bar top and the peak mark; a band not available gets
        // -1 for both.
        rows[2 * k] = shown ? static_cast<int>(std::lround(YOf(FData.Level[k]) * dpr)) : -1;
        rows[2 * k + 1] = shown ? static_cast<int>(std::lround(YOf(FData.Peak[k]) * dpr)) : -1;
    }
    return rows;
}

void TOctavePlot::Take(const TAnalyserResults& results) {
    FData = results.Bands;
    // Redrawn when a bar or a peak mark moves by a pixel, or for the readout's figures.
    const bool readout = FCursor && FPlot.contains(*FCursor);
    // Painting stores FDrawnRows, so a new result repaints only if some bar or mark moves by a
    // whole device pixel, or a readout is shown.
    if (readout || FPlot.isEmpty() || Rows() != FDrawnRows) update();
}

void TOctavePlot::Paint(QPainter& painter) {
    const QFontMetricsF m(painter.font());
    const QRectF bounds(rect());
    FPlot = PlotWithMargins(painter.font());
    FDrawnRows = Rows();
    const double lo = LowestDb(), hi = 0.0;
    painter.setPen(AnalyserColours::Text);
    DrawLabel(painter, "dBFS", QPointF(2, 2), Qt::AlignLeft | Qt::AlignTop, bounds, FLabels);
    DrawLabel(painter, "Hz", QPointF(FPlot.left() - 12, FPlot.bottom() + 3), Qt::AlignRight | Qt::AlignTop, bounds, FLabels);
    DrawAxis(painter, FPlot, bounds, TAxisSide::Left, ValueTicks(lo, hi, FPlot.height(), 1.8 * m.height(), Whole()),
             [&](double v) { return (v - lo) / (hi - lo); }, FLabels);
    painter.setPen(QPen(AnalyserColours::MajorGrid, 0));
    painter.drawRect(FPlot);
    const double slot = FPlot.width() / kThirdOctaveBands;
    // Every band named where the names fit, else every third (octaves), sixth or ninth.
    const double widest = m.horizontalAdvance("12.5k") + 6;
    int stride = 9;
    for (int s : {6, 3, 1})
        if (slot * s >= widest) stride = s;
    for (int i = 0; i < kThirdOctaveBands; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        // Each bar is inset 12 % of its slot on both sides, at least 1 px.
        const double x0 = FPlot.left() + i * slot + std::max(1.0, slot * 0.12), x1 = FPlot.left() + (i + 1) * slot - std::max(1.0, slot * 0.12);
        if (FData.Available[k]) {
            const double y = YOf(FData.Level[k]);
            // A level at or below the floor clamps to the bottom and draws no bar.
            if (y < FPlot.bottom()) painter.fillRect(QRectF(x0, y, x1 - x0, FPlot.bottom() - y), AnalyserColours::Left);
            const double py = YOf(FData.Peak[k]);
            // The peak mark is 2 px tall, centred on the peak's y.
            if (py < FPlot.bottom()) painter.fillRect(QRectF(x0, py - 1, x1 - x0, 2), AnalyserColours::Peak);
        }
        if (i % stride == 0) {
            painter.setPen(AnalyserColours::Text);
            DrawLabel(painter, ThirdOctaveBands()[k].Label, QPointF((x0 + x1) / 2, FPlot.bottom() + 3),
                      Qt::AlignHCenter | Qt::AlignTop, bounds, FLabels);
        }
    }
}

QString TOctavePlot::Readout(QPointF at) const {
    // Clamped, so x positions on the frame still name the first or last band.
    const int i = std::clamp(static_cast<int>((at.x() - FPlot.left()) / (FPlot.width() / kThirdOctaveBands)), 0, kThirdOctaveBands - 1);
    const std::size_t k = static_cast<std::size_t>(i);
    const QString band = QString(ThirdOctaveBands()[k].Label) + " Hz band";
    if (!FData.Available[k]) return band + "   beyond Nyquist";
    return band + "   " + Db(FData.Level[k]) + " dBFS   peak " + Db(FData.Peak[k]) + " dBFS";
}

std::string TOctavePlot::Csv() const { return BandsCsv(FData); }

// Goniometer

QRectF TGoniometerPlot::Square() const {
    const QFontMetricsF m(font());
    const double h = std::ceil(m.height());
    // Reserves two meter blocks below the square, each 3 lines plus 12 px: with a 15 px line that
    // is 114 px.
    const double meters = 2 * (3 * h + 12);
    const double side = std::max(20.0, std::min(width() - 2 * h - 20.0, height() - meters - 2 * h - 12.0));
    // Centred horizontally; h + 8 above leaves room for the "M" label.
    return QRectF((width() - side) / 2, h + 8, side, side);
}

void TGoniometerPlot::Clear() {
    FPhosphor = QImage();
    FStereo = {};
    update();
}

void TGoniometerPlot::Take(const TAnalyserResults& results) {
    const QRectF square = Square();
    const double dpr = devicePixelRatioF();
    const QSize size(std::max(1, static_cast<int>(std::lround(square.width() * dpr))),
                     std::max(1, static_cast<int>(std::lround(square.height() * dpr))));
    // The phosphor is kept in device pixels. A size change starts again from black.
    if (FPhosphor.size() != size) {
        FPhosphor = QImage(size, QImage::Format_ARGB32_Premultiplied);
        FPhosphor.fill(Qt::black);
    }
    FStereo = results.Stereo;
    FGain = results.GonioGain;
    const std::vector<TGonioPoint>& points = results.GonioPoints;
    QPainter p(&FPhosphor);
    // The glow fades to a twentieth over the persistence.
    const double seconds = static_cast<double>(points.size()) / std::max(results.Rate, 1.0);
    // Since e^-3 is about 1/20, the glow is down to a twentieth after the persistence. For
    // example, 4800 points at 48 kHz are 0.1 s; with 1 s persistence that keeps e^-0.3 ≈ 0.74, so
    // black is laid over at alpha 66.
    const double keep = std::exp(-3.0 * seconds / std::max(FSettings.Gonio.Persistence, 0.01));
    p.fillRect(FPhosphor.rect(), QColor(0, 0, 0, static_cast<int>(std::lround(255 * (1 - keep)))));
    // Additive blending: dots landing on the same pixel brighten it.
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.setPen(QPen(QColor(40, 150, 70), 1.0));
    const double cx = size.width() / 2.0, cy = size.height() / 2.0, radius = std::min(cx, cy) * 0.98;
    std::vector<QPointF> dots;
    dots.reserve(points.size());
    for (const TGonioPoint& pt : points)
        dots.emplace_back(cx + pt.X * FGain * radius, cy - pt.Y * FGain * radius);
    p.drawPoints(dots.data(), static_cast<int>(dots.size()));
    p.end();
    update();
}

void TGoniometerPlot::Paint(QPainter& painter) {
    const QFontMetricsF m(painter.font());
    const QRectF bounds(rect());
    const double h = std::ceil(m.height());
    FPlot = Square();
    if (FPhosphor.isNull()) painter.fillRect(FPlot, Qt::black);
    else painter.drawImage(FPlot, FPhosphor);
    const QPointF c = FPlot.center();
    const double r = FPlot.width() / 2 * 0.98;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AnalyserColours::Grid, 0));
    painter.drawLine(QPointF(c.x(), FPlot.top()), QPointF(c.x(), FPlot.bottom()));
    painter.drawLine(QPointF(FPlot.left(), c.y()), QPointF(FPlot.right(), c.y()));
    // Diagonals at 45°: the L and R directions, with the vertical M axis and the horizontal S
    // axis.
    painter.drawLine(c + QPointF(-r / 2, -r / 2), c + QPointF(r / 2, r / 2));
    painter.drawLine(c + QPointF(r / 2, -r / 2), c + QPointF(-r / 2, r / 2));
    painter.setPen(QPen(AnalyserColours::MajorGrid, 0));
    painter.drawPolygon(QPolygonF({c + QPointF(0, -r), c + QPointF(r, 0), c + QPointF(0, r), c + QPointF(-r, 0)}));
    painter.drawRect(FPlot);
    painter.setPen(AnalyserColours::Text);
    DrawLabel(painter, "M", QPointF(c.x(), FPlot.top() - 2), Qt::AlignHCenter | Qt::AlignBottom, bounds, FLabels);
    DrawLabel(painter, "L", c + QPointF(-r / 2 - 4, -r / 2 - 4), Qt::AlignRight | Qt::AlignBottom, bounds, FLabels);
    DrawLabel(painter, "R", c + QPointF(r / 2 + 4, -r / 2 - 4), Qt::AlignLeft | Qt::AlignBottom, bounds, FLabels);
    DrawLabel(painter, "S", QPointF(FPlot.right() + 4, c.y()), Qt::AlignLeft | Qt::AlignVCenter, bounds, FLabels);
    // Auto gain shows the applied factor in dB: a gain of 2 reads "+6.0 dB".
    const QString gain = FSettings.Gonio.AutoGain ? "Auto gain " + Signed(20 * std::log10(FGain)) + " dB"
                                                  : "Gain " + Signed(FSettings.Gonio.FixedGainDb) + " dB";
    DrawLabel(painter, gain, QPointF(2, 2), Qt::AlignLeft | Qt::AlignTop, bounds, FLabels);

    // Two meters below: correlation -1 ... +1, balance L ... R.
    auto meter = [&](double top, const QString& title, const QString& value, double at, const QStringList& marks, bool signedFill) {
        const QRectF bar(FPlot.left(), top + h + 2, FPlot.width(), h * 0.8);
        painter.setPen(AnalyserColours::Text);
        DrawLabel(painter, title, QPointF(bar.left(), top), Qt::AlignLeft | Qt::AlignTop, bounds, FLabels);
        DrawLabel(painter, value, QPointF(bar.right(), top), Qt::AlignRight | Qt::AlignTop, bounds, FLabels);
        painter.fillRect(bar, QColor(30, 36, 42));
        // Maps -1 ... +1 across the bar, clamped, so 0 is the centre.
        const double x = bar.left() + (std::clamp(at, -1.0, 1.0) + 1) / 2 * bar.width();
        if (signedFill) {
            // A signed meter fills from the centre to the value: positive in the Target colour,
            // negative in the Peak colour. Otherwise a 4 px marker is drawn.
            const QColor fill = at >= 0 ? AnalyserColours::Target : AnalyserColours::Peak;
            painter.fillRect(QRectF(QPointF(std::min(x, bar.center().x()), bar.top()), QPointF(std::max(x, bar.center().x()), bar.bottom())), fill);
        } else {
            painter.fillRect(QRectF(x - 2, bar.top(), 4, bar.height()), AnalyserColours::Left);
        }
        painter.setPen(QPen(AnalyserColours::MajorGrid, 0));
        painter.drawRect(bar);
        for (int i = 0; i < marks.size(); ++i) {
            // The marks are spaced evenly: five marks fall at quarters, three at the ends and the
            // centre.
            const double mx = bar.left() + bar.width() * i / (marks.size() - 1);
            painter.setPen(QPen(AnalyserColours::MajorGrid, 0));
            painter.drawLine(QPointF(mx, bar.bottom()), QPointF(mx, bar.bottom() + 3));
            painter.setPen(AnalyserColours::Text);
            DrawLabel(painter, marks[i], QPointF(mx, bar.bottom() + 3), Qt::AlignHCenter | Qt::AlignTop, bounds, FLabels);
        }
    };
    const double first = FPlot.bottom() + h + 6;
    meter(first, "Correlation", Signed(FStereo.Correlation, 2), FStereo.Correlation, {"-1", "-0.5", "0", "+0.5", "+1"}, true);
    // Within 0.05 dB of zero reads "centre"; a positive balance is to the right.
    const QString balance = std::abs(FStereo.BalanceDb) < 0.05 ? "centre" : Db(std::abs(FStereo.BalanceDb)) + (FStereo.BalanceDb > 0 ? " dB right" : " dB left");
    // Placed 3 lines plus 12 px below the first meter, matching the space Square reserves.
    meter(first + 3 * h + 12, "Balance", balance, FStereo.Balance, {"L", "C", "R"}, false);
}

std::string TGoniometerPlot::Csv() const { return StereoCsv(FStereo); }

// Loudness

void TLoudnessPlot::Clear() {
    FPoints.clear();
    FReading = {};
    update();
}

void TLoudnessPlot::Take(const TAnalyserResults& results) {
    // A point every 100 ms of audio: the picture changes with them only.
    const auto last = [](const std::vector<TLoudnessPoint>& p) { return p.empty() ? -1.0 : p.back().Seconds; };
    // Two lists with the same length and last timestamp count as the same (-1 stands for empty),
    // so nothing is copied or repainted.
    const bool same = results.Loudness.size() == FPoints.size() && last(results.Loudness) == last(FPoints);
    if (same) return;
    FPoints = results.Loudness;
    FReading = results.LoudnessReading;
    update();
}

void TLoudnessPlot::Paint(QPainter& painter) {
    QFont big = painter.font();
    const QFontMetricsF m(painter.font());
    const QRectF bounds(rect());
    const double h = std::ceil(m.height());
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    // The side panel fits either the large integrated figure with its unit or the widest text
    // line, plus 24 px.
    const double panel = std::max(QFontMetricsF(big).horizontalAdvance("-23.0") + m.horizontalAdvance(" LUFS"),
                                  m.horizontalAdvance("True peak -20.0 dBTP")) + 24;
    FPlot = PlotWithMargins(painter.font(), panel);
    // The window is at least 0.1 minutes (6 s) long; the loudness axis runs from -60 to 0 LUFS.
    const double lo = -60.0, hi = 0.0, span = std::max(FSettings.LoudnessMinutes, 0.1) * 60.0;
    auto yOf = [&](double lufs) { return FPlot.bottom() - (std::clamp(lufs, lo, hi) - lo) / (hi - lo) * FPlot.height(); };
    painter.setPen(AnalyserColours::Text);
    DrawLabel(painter, "LUFS", QPointF(2, 2), Qt::AlignLeft | Qt::AlignTop, bounds, FLabels);
    DrawAxis(painter, FPlot, bounds, TAxisSide::Bottom,
             ValueTicks(-span, 0.0, FPlot.width(), m.horizontalAdvance("-10:00") + 16, [span](double t) { return TimeLabel(t, span); }),
             [&](double t) { return (t + span) / span; }, FLabels);
    DrawAxis(painter, FPlot, bounds, TAxisSide::Left, ValueTicks(lo, hi, FPlot.height(), 1.8 * m.height(), Whole()),
             [&](double v) { return (v - lo) / (hi - lo); }, FLabels);
    painter.setPen(QPen(AnalyserColours::MajorGrid, 0));
    painter.drawRect(FPlot);

    const double target = TargetLufs(FSettings.Target);
    painter.save();
    painter.setClipRect(FPlot);
    painter.setPen(QPen(AnalyserColours::Target, 1.0, Qt::DashLine));
    painter.drawLine(QPointF(FPlot.left(), yOf(target)), QPointF(FPlot.right(), yOf(target)));
    painter.setPen(AnalyserColours::Target);
    DrawLabel(painter, "Target " + QString::number(target, 'g', 3), QPointF(FPlot.right() - 4, yOf(target) - 2),
              Qt::AlignRight | Qt::AlignBottom, FPlot, FLabels);
    painter.setRenderHint(QPainter::Antialiasing);
    // Times are taken relative to the newest point, so the newest point is at the right edge.
    const double now = FPoints.empty() ? 0.0 : FPoints.back().Seconds;
    for (int which = 0; which < 2; ++which) {
        QPolygonF line;
        auto flush = [&] {
            painter.drawPolyline(line);
            line.clear();
        };
        // Momentary is drawn first and thin, short-term second and thick, so short-term lies on
        // top.
        painter.setPen(which == 0 ? QPen(AnalyserColours::Right, 1.0) : QPen(AnalyserColours::Left, 2.0));
        for (const TLoudnessPoint& p : FPoints) {
            const double t = p.Seconds - now;
            if (t < -span) continue;
            const double v = which == 0 ? p.Momentary : p.ShortTerm;
            // A value that is not finite ends the current line, leaving a gap instead of a jump to
            // the clamp.
            if (!std::isfinite(v)) {
                flush();
                continue;
            }
            line << QPointF(FPlot.left() + (t + span) / span * FPlot.width(), yOf(v));
        }
        flush();
    }
    painter.restore();

    // The numbers beside the graph.
    const double x = FPlot.right() + 12;
    const QRectF side(x, 0, bounds.right() - x, bounds.height());
    double y = FPlot.top();
    painter.setPen(AnalyserColours::Text);
    DrawLabel(painter, "Integrated", QPointF(x, y), Qt::AlignLeft | Qt::AlignTop, side, FLabels);
    y += h + 2;
    painter.save();
    painter.setFont(big);
    const bool measured = std::isfinite(FReading.Integrated);
    // Integrated loudness within 1 LU of the target is drawn in the Target colour.
    painter.setPen(measured && std::abs(FReading.Integrated - target) <= 1.0 ? AnalyserColours::Target : AnalyserColours::Cursor);
    const QRectF value = DrawLabel(painter, measured ? QString::number(FReading.Integrated, 'f', 1) : QString::fromUtf8("\u2013"),
                                   QPointF(x, y), Qt::AlignLeft | Qt::AlignTop, side, FLabels);
    painter.restore();
    painter.setPen(AnalyserColours::Text);
    DrawLabel(painter, "LUFS", QPointF(value.right() + 2, value.bottom() - 2), Qt::AlignLeft | Qt::AlignBottom, side, FLabels);
    y = value.bottom() + h;
    // The louder of the two channels' true peaks is shown.
    const double truePeak = std::max(FReading.TruePeakL, FReading.TruePeakR);
    const QString lines[] = {"Short-term " + Db(FReading.ShortTerm), "Momentary " + Db(FReading.Momentary),
                             "Range " + Db(FReading.Range) + " LU", "True peak " + Db(truePeak) + " dBTP",
                             "Target " + QString::number(target, 'g', 3) + " LUFS"};
    for (const QString& line : lines) {
        DrawLabel(painter, line, QPointF(x, y), Qt::AlignLeft | Qt::AlignTop, side, FLabels);
        y += h + 2;
    }
}

QString TLoudnessPlot::Readout(QPointF at) const {
    if (FPoints.empty()) return {};
    const double span = std::max(FSettings.LoudnessMinutes, 0.1) * 60.0;
    // Maps x into the window that ends at the newest point, then picks the point closest in time.
    const double t = FPoints.back().Seconds - span + (at.x() - FPlot.left()) / FPlot.width() * span;
    const auto nearest = std::min_element(FPoints.begin(), FPoints.end(), [t](const TLoudnessPoint& a, const TLoudnessPoint& b) {
        return std::abs(a.Seconds - t) < std::abs(b.Seconds - t);
    });
    // Zero or negative: how long before the newest point the chosen one lies.
    const double ago = nearest->Seconds - FPoints.back().Seconds;
    return TimeLabel(ago, span) + "   M " + Db(nearest->Momentary) + "   S " + Db(nearest->ShortTerm) + " LUFS";
}

std::string TLoudnessPlot::Csv() const { return LoudnessCsv(FPoints, TargetLufs(FSettings.Target)); }
