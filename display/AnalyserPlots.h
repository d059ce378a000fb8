// The analyser's pictures, one widget per mode, drawn with QPainter from what the
// analyser's worker made: every axis labelled, a readout under the cursor.
#pragma once

#include "display/AnalyserScales.h"
#include "display/AnalyserWorker.h"

#include <QImage>
#include <QPixmap>
#include <QPolygonF>
#include <QWidget>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

class TAnalyserPlot : public QWidget {
    Q_OBJECT
public:
    TAnalyserPlot(const TAnalyserSettings& settings, QWidget* parent);

    // Takes what it shows from the worker's results.
    virtual void Take(const TAnalyserResults& results) = 0;
    // The data behind the picture.
    virtual std::string Csv() const = 0;
    // Forgets the picture (another source).
    virtual void Clear() {}

    // The labels of the last paint, in widget coordinates.
    const TAxisLabels& Labels() const { return FLabels; }
    // What the readout shows for the cursor's place (empty without a cursor).
    const QString& CursorText() const { return FCursorText; }
    QRectF PlotRect() const { return FPlot; }
    // Places the cursor as the mouse would (null: away).
    void SetCursorAt(std::optional<QPointF> at);
    // Pictures painted so far (the benchmark's frame count).
    std::uint64_t FramesPainted() const { return FFrames; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

    // Lays out FPlot, draws the picture and its scales, records the labels.
    virtual void Paint(QPainter& painter) = 0;
    // The readout for a place in the plot.
    virtual QString Readout(QPointF at) const = 0;
    // Whether Paint covers the whole widget itself (no background fill first).
    virtual bool PaintsEveryPixel() const { return false; }
    // A plot with a dB scale on the left and room for one line of labels above and below.
    QRectF PlotWithMargins(const QFont& font, double rightMargin = 10) const;
    // The bottom of the dB scale (its top is 0 dBFS): the range chosen, at least 10 dB.
    double LowestDb() const { return -std::max(FSettings.SpectrumRangeDb, 10.0); }

    const TAnalyserSettings& FSettings;
    QRectF FPlot;
    TAxisLabels FLabels;
    std::optional<QPointF> FCursor;
    QString FCursorText;
    std::uint64_t FFrames = 0;
};

class TSpectrumPlot : public TAnalyserPlot {
    Q_OBJECT
public:
    using TAnalyserPlot::TAnalyserPlot;
    void Take(const TAnalyserResults& results) override;
    std::string Csv() const override;
    void Clear() override { FData = {}, FDataVersion = 0, FLaidVersion = 0; update(); }
    // The peak marker's text of the last paint ("1000.0 Hz  -20.0 dBFS"), empty without a peak.
    const QString& PeakText() const { return FPeakText; }
    const TSpectrumData& Data() const { return FData; }

protected:
    void Paint(QPainter& painter) override;
    QString Readout(QPointF at) const override;
    bool PaintsEveryPixel() const override { return true; }  // the scales' picture fills it

private:
    TFrequencyScale Scale() const;
    TSpectrumData FData;
    std::uint64_t FDataVersion = 0;  // the worker's version of FData
    // Lays out the curves of FData, its peak's marker and label, and the part of the plot
    // they cover, for the plot as it stands.
    void Lay(const QFont& font, double dpr);
    bool Laid(const QFont& font, double dpr) const;
    // Each bin's place across the plot and its device-pixel column, for the plot's
    // geometry, scale and bin width they were made for.
    std::vector<double> FBinX;
    std::vector<int> FBinColumn;
    double FPositionsBinHz = 0.0;
    TFrequencyScale FPositionsScale;
    QRectF FPositionsPlot;
    double FPositionsDpr = 0.0;
    // What Lay made, and for what.
    std::vector<QPolygonF> FLines;
    QPolygonF FPeakMarker;
    QString FPeakText;
    QPointF FPeakAnchor;
    Qt::Alignment FPeakAlign;
    QRect FCovers;  // the curves, the marker and the label, in the plot
    std::uint64_t FLaidVersion = 0;
    QRectF FLaidPlot;
    double FLaidDpr = 0.0, FLaidLo = 0.0;
    TFrequencyScale FLaidScale;
    QFont FLaidFont;
    // The scales, grid and their labels as last drawn, and what they were drawn for.
    QPixmap FBackdrop;
    TAxisLabels FBackdropLabels;
    TFrequencyScale FBackdropScale;
    double FBackdropLo = 0.0;
    QFont FBackdropFont;
};

class TSpectrogramPlot : public TAnalyserPlot {
    Q_OBJECT
public:
    using TAnalyserPlot::TAnalyserPlot;
    void Take(const TAnalyserResults& results) override;
    std::string Csv() const override;
    void Clear() override;
    // The picture's size in device pixels, as the worker should make its columns.
    QSize PictureSize() const;
    const QImage& Picture() const { return FPicture; }
    // The picture's column written last.
    int NewestColumn() const { return FPicture.isNull() ? -1 : (FHead + FPicture.width() - 1) % FPicture.width(); }

signals:
    void PictureSizeChanged(QSize size);

protected:
    void Paint(QPainter& painter) override;
    QString Readout(QPointF at) const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage FPicture;  // a ring of columns, the next written at FHead
    int FHead = 0;
    double FRate = 44100.0;
};

class TOctavePlot : public TAnalyserPlot {
    Q_OBJECT
public:
    using TAnalyserPlot::TAnalyserPlot;
    void Take(const TAnalyserResults& results) override;
    std::string Csv() const override;
    void Clear() override { FData = {}; update(); }

protected:
    void Paint(QPainter& painter) override;
    QString Readout(QPointF at) const override;

private:
    // The device row of each band's bar top and peak mark (-1: none) as the data would draw them.
    using TRows = std::array<int, 2 * kThirdOctaveBands>;
    TRows Rows() const;
    double YOf(double db) const;

    TBandsData FData;
    TRows FDrawnRows{};
};

class TGoniometerPlot : public TAnalyserPlot {
    Q_OBJECT
public:
    using TAnalyserPlot::TAnalyserPlot;
    void Take(const TAnalyserResults& results) override;
    std::string Csv() const override;
    void Clear() override;
    const TStereoData& Stereo() const { return FStereo; }
    const QImage& Phosphor() const { return FPhosphor; }

protected:
    void Paint(QPainter& painter) override;
    QString Readout(QPointF) const override { return {}; }

private:
    QRectF Square() const;
    QImage FPhosphor;
    TStereoData FStereo;
    double FGain = 1.0;
};

class TLoudnessPlot : public TAnalyserPlot {
    Q_OBJECT
public:
    using TAnalyserPlot::TAnalyserPlot;
    void Take(const TAnalyserResults& results) override;
    std::string Csv() const override;
    void Clear() override;

protected:
    void Paint(QPainter& painter) override;
    QString Readout(QPointF at) const override;

private:
    std::vector<TLoudnessPoint> FPoints;
    TLoudnessReading FReading{};
};
