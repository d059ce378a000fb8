// The main window's stereo bar meter: four bars on a decibel scale with readouts,
// channel labels and a unit caption, drawn off-screen and copied in one step.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>

// Loudness scales of the bars: EBU +9 (-18 to +9 LU) and EBU +18 (-36 to +18 LU),
// both centred on the target level -23 LUFS (0 LU). Levels drawn on them are in
// tenths of a LUFS.
constexpr std::uint8_t kScaleEBU9 = 2;
constexpr std::uint8_t kScaleEBU18 = 3;
constexpr int kTargetLoudness = -230;

// The values of the loudness display: LUFS, LU and dBTP; minus infinity for none yet.
struct TLoudnessLevels {
    double Momentary, ShortTerm, Integrated, Range, TruePeakMax;
};

struct TBarRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// One bar, drawing into the meter's off-screen picture. Levels in tenths of a dB.
class TAudioLevelMeterBar {
public:
    TAudioLevelMeterBar(QImage* bitmap, bool bright);
    void SetBarRect(const TBarRect& rect);
    void Draw(int level);

    bool Vertical = true;
    QImage* Bitmap;
    TBarRect BarRect;
    bool Bright;
    std::uint8_t ScaleType = 0;
    int BarLength = 0;
    int LevelPos = 0;
};

class TAudioLevelMeterGUI : public QWidget {
    Q_OBJECT
public:
    explicit TAudioLevelMeterGUI(QWidget* owner = nullptr);
    ~TAudioLevelMeterGUI() override;

    bool Orientation() const { return FOrientation; }
    // true: vertical. A change swaps width and height.
    void SetOrientation(bool vertical);
    std::uint8_t Scale_Resolution() const { return FScaleResolution; }
    // 0: long scale (-96.3 dB), 1: short scale (-63.3 dB).
    void SetScale_Resolution(std::uint8_t value);

    // Draws a complete frame and shows it: held values on the outer bars, levels on the inner ones.
    void DrawLevels(int outerL, int outerR, int innerL, int innerR);
    // A loudness frame on the loudness scale: integrated on the outer bars, momentary and
    // short-term on the inner ones; readouts of integrated and true peak above, momentary and
    // short-term below them, the loudness range under the bars.
    void DrawLoudness(const TLoudnessLevels& levels);

    std::uint8_t LoudnessScale() const { return FLoudnessScale; }
    // kScaleEBU9 or kScaleEBU18.
    virtual void SetLoudnessScale(std::uint8_t scale);

    // The off-screen frame as last drawn, in device pixels.
    const QImage& Picture() const { return FPicture; }
    // Whether the last DrawLevels or DrawLoudness changed the frame (an unchanged one is not drawn again).
    bool LastDrawChanged() const { return FLastDrawChanged; }

    QString MeasureTypeStr;
    std::array<int, 10> TickPos{383, 350, 317, 284, 241, 204, 168, 132, 110, 90};
    int ScaleLength = 0;
    TAudioLevelMeterBar InnerBarL, InnerBarR, OuterBarL, OuterBarR;
    int DemoL = 0, DemoR = 0;

protected:
    virtual void LayoutBars();
    virtual void ApplyConstraints();
    virtual void TimerTick();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    QTimer Timer;

private:
    void DrawScaleVertical(class QPainter& p, int w, int h);
    void DrawLoudnessScale(class QPainter& p, int w, int h);
    void SetBarScales(std::uint8_t scale);
    void DrawScaleHorizontal(class QPainter& p, int w, int h);

    // Everything a frame is drawn from; a frame drawn from the same is not drawn again.
    struct TFrameInputs {
        int Kind = -1;  // 0 levels, 1 loudness
        int Values[4] = {};
        double Loudness[6] = {};
        QString Caption;
        QSize Size;
        bool Vertical = true;
        std::uint8_t Scale = 0, LoudnessScale = 0;
        bool operator==(const TFrameInputs&) const = default;
    };
    bool NewFrame(TFrameInputs inputs);
    // The scale, its labels and the caption, which change with the size and the
    // settings only: drawn once into a transparent layer over the bars. Kind as above.
    const QImage& ScaleLayer(int kind);
    struct TLayerKey {
        int Kind = -1;
        QSize Size;
        double Ratio = 0;
        bool Vertical = true;
        std::uint8_t Scale = 0, LoudnessScale = 0;
        QString Caption;
        QFont Font;
        bool operator==(const TLayerKey&) const = default;
    };
    TLayerKey FLayerKey;
    QImage FLayer;
    TFrameInputs FDrawn;
    bool FLastDrawChanged = false;

    bool FOrientation = true;
    std::uint8_t FScaleResolution = 0;
    std::uint8_t FLoudnessScale = kScaleEBU9;
    QImage FPicture;
};

// "-12,3" for -123; outer readouts get a "+" above 0.
QString LevelReadout(int tenthDB, bool plusSign);
// The same for a value in decibels (or LUFS, LU), rounded to a tenth; "--" for none.
QString LoudnessReadout(double value, bool plusSign);
