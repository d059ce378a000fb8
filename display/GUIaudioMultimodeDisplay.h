// The Player page's signal view: vectorscope, waveform or FFT spectrum of the last
// played block, with a two-channel peak meter in the right-hand 100 pixels.
#pragma once

#include "display/OpenGLPanel.h"
#include "display/glText.h"
#include "dsp/Fourier.h"
#include "engine/DSPaudiomixerclass.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The GL control the view is built on: it resets the viewport to its size on every paint.
class TOpenGLPaintbox : public TOpenGLPanel {
    Q_OBJECT
public:
    explicit TOpenGLPaintbox(QWidget* parent = nullptr);
};

class TVUmeter : public TOpenGLPaintbox {
    Q_OBJECT
public:
    // blockSize: frames per display block (512).
    TVUmeter(QWidget* parent, int blockSize);
    ~TVUmeter() override;

    // 0 vectorscope, 1 waveform, 2 FFT analyser; other values draw the frame and the meter only.
    std::uint8_t AudioDisplayType = 0;

    // Takes one block and schedules a repaint when the picture changes; false (nothing taken)
    // when the view is hidden, a refresh is running, a buffer is absent or frameCount is not
    // the block size.
    bool ShowAudio(const double* left, const double* right, int frameCount);
    // Whether the last block taken changed the picture (and so was drawn).
    bool FrameChanged() const { return FFrameChanged; }
    bool ShowAudio(const TDisplayBlock& block) { return ShowAudio(block.L, block.R, kFrames); }
    // The same, with the meter fed the largest peaks (amplitudes) of every block since the
    // last refresh rather than the shown block's own: a spike between refreshes is not missed.
    bool ShowAudio(const TDisplayBlock& block, double peakL, double peakR);

    // Every 80 ms the peak-hold values fall by about 2.5 dB, counted from the moment a hold
    // rose from nothing. The steps due are taken with each block, so the fall needs no
    // wake of its own; this is one step.
    void PeakDecayStep();
    static constexpr std::int64_t kDecayStepMs = 80;
    // The clock the hold falls by, in milliseconds (steady; tests set their own).
    std::function<std::int64_t()> NowMs;

    // State of the meter, in 16-bit units (peaks) and tenths of a dB above half a 16-bit step (levels).
    double FBlockPeakL = 0, FBlockPeakR = 0;
    // What the meter took: the shown block's peaks, or larger ones since the last refresh.
    double FMeterPeakL = 0, FMeterPeakR = 0;
    double FHoldPeakL = 0, FHoldPeakR = 0;
    int FLevelL = 0, FLevelR = 0;
    int FHoldLevelL = 0, FHoldLevelR = 0;
    const TglBitmapText* LabelText() const { return FLabelText.get(); }
    QOpenGLContext* DeviceContext() const { return FDC; }

    static constexpr int kFrames = kBlockFrames;

protected:
    void ContextCreated(QOpenGLContext* context) override;
    void PaintPanel() override;

private:
    void SetProjection();
    void DrawFrame();
    void DrawMeter(int w, int h);
    void DrawVectorscope(int w, int h);
    void DrawWaveform(int w, int h);
    void DrawSpectrum(int w, int h);
    // peakL/peakR: in 16-bit units, negative for the block's own.
    bool Take(const double* left, const double* right, int frameCount, double peakL, double peakR);

    int FWorkSize;
    QOpenGLContext* FDC = nullptr;
    std::unique_ptr<TglBitmapText> FLabelText;
    // The spectrum's transform, planned once here and run on every FFT frame.
    std::unique_ptr<TRealFourier> FTransform;
    std::vector<double> FSpectrum;
    // When the next decay step is counted from.
    std::int64_t FDecayFrom = 0;
    bool FBusy = false;
    // What a picture is drawn from: a block that draws the same picture is not drawn again.
    struct TFrameKey {
        int W = -1, H = -1;
        std::uint8_t Type = 255;
        int Levels[4] = {};
        double Scale = 0;
        std::vector<std::int16_t> Block;
        bool operator==(const TFrameKey&) const = default;
    };
    TFrameKey FrameKey() const;
    TFrameKey FShownKey;
    bool FFrameChanged = false;
    // The last block taken, interleaved left/right, limited to +-32767; kept for repaints.
    std::vector<std::int16_t> FBlock;
};
