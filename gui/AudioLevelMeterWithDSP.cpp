#include "gui/AudioLevelMeterWithDSP.h"

#include <QMouseEvent>

#include <algorithm>

namespace {

TDisplayBlock MixerBlock() {
    TDSPAudioMixer* mixer = AudioMixer.load();
    return mixer ? mixer->AcquireDisplayBlock() : TDisplayBlock{nullptr, nullptr};
}

}  // namespace

TAudioLevelMeterEx::TAudioLevelMeterEx(QWidget* owner, std::uint8_t mode)
    : TAudioLevelMeterGUI(owner), FMode(mode ? 1 : 0), FBlockSource(MixerBlock) {
    Measurement.AutoFallback = true;
    MeasureTypeStr = FMode == 0 ? QStringLiteral("Peak") : QStringLiteral("QPPM");
    Timer.setInterval(11);
}

std::uint32_t TAudioLevelMeterEx::TimerInterval() const { return static_cast<std::uint32_t>(Timer.interval()); }

void TAudioLevelMeterEx::SetTimerInterval(std::uint32_t ms) {
    ms = std::clamp<std::uint32_t>(ms, 10, 1u << 30);
    if (ms != TimerInterval()) Timer.setInterval(static_cast<int>(ms));
}

void TAudioLevelMeterEx::SetBlockSource(std::function<TDisplayBlock()> source) {
    FBlockSource = source ? std::move(source) : MixerBlock;
}

void TAudioLevelMeterEx::MeasureAndDraw(const double* left, const double* right) {
    Measurement.Measure(FMode, TimerInterval(), LastReport, left, right);
    DrawLevels(LastReport.HoldL, LastReport.HoldR, LastReport.LevelL, LastReport.LevelR);
}

void TAudioLevelMeterEx::TimerTick() {
    if (!parentWidget() || !parentWidget()->isVisible()) return;
    const TDisplayBlock block = FBlockSource();
    MeasureAndDraw(block.L, block.R);
}

void TAudioLevelMeterEx::ToggleMode() {
    FMode = static_cast<std::uint8_t>(1 - FMode);
    MeasureTypeStr = FMode == 0 ? QStringLiteral("Peak") : QStringLiteral("QPPM");
    DrawLevels(LastReport.HoldL, LastReport.HoldR, LastReport.LevelL, LastReport.LevelR);
}

void TAudioLevelMeterEx::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) ToggleMode();
    TAudioLevelMeterGUI::mousePressEvent(event);
}
