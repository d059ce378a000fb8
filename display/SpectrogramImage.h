// The spectrogram's picture with its scales: frequency on the left (logarithmic or linear),
// time below, the colour scale in dBFS on the right. The view draws its scrolling picture
// in this frame; RenderSpectrogram draws a whole history into an image without a window.
#pragma once

#include "analysis/Spectrogram.h"
#include "display/AnalyserScales.h"

#include <QImage>
#include <QSize>

struct TSpectrogramLayout {
    QRectF Plot;       // the picture
    QRectF ColourBar;  // the colour scale beside it
};
TSpectrogramLayout SpectrogramLayout(const QRectF& bounds, const QFontMetricsF& metrics);

// The scale with its High frequency set to Nyquist where it is 0 or beyond.
TSpectrogramScale ScaleForRate(TSpectrogramScale scale, double rate);

// Axes, colour bar and their labels; the time axis runs from `fromSeconds` to `toSeconds`.
void DrawSpectrogramScales(QPainter& painter, const TSpectrogramLayout& layout, const QRectF& bounds,
                           const TSpectrogramScale& scale, double fromSeconds, double toSeconds, TAxisLabels& labels);

// "-10 s", "0 s", "2:30": a time as the axis names it (minutes and seconds from 2 minutes on).
QString TimeLabel(double seconds, double span);

// The kept history of `spectrogram` as a picture of `size` logical pixels at `dpr`, its time
// axis in seconds from the first kept column (a file's time, when fed from its start).
// Needs a QGuiApplication (the offscreen platform will do).
QImage RenderSpectrogram(const TSpectrogram& spectrogram, const TSpectrogramScale& scale, QSize size, qreal dpr = 1.0,
                         const QString& title = {}, TAxisLabels* labels = nullptr);
