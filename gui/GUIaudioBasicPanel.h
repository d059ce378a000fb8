// The channel strip of an audio object: LED meters with number boxes, title,
// Mute and Record.
#pragma once

#include "engine/DSPAudioObjects.h"
#include "gui/GUIBasicAudioLevelMeterLED.h"
#include "platform/WindowMessages.h"

#include <QFrame>
#include <QString>

#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;
class TBasicAudioEngine;

class TBasicAudioLevelGUI : public QFrame, public TAudioObjectStrip, public TMessageWindow {
    Q_OBJECT
public:
    explicit TBasicAudioLevelGUI(QWidget* parent = nullptr);

    // TAudioObjectStrip: stores the levels, then updates the meters.
    TWindowHandle StripHandle() const override { return Handle(); }
    void SetLevels(int energyL, int energyR, int peakL, int peakR) override;
    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

    // Only stores the levels and raises the held maxima (no redraw).
    void StoreLevels(int energyL, int energyR, int peakL, int peakR);
    void UpdateMeters();
    void ResetHolds();
    void MuteButtonChange();
    void RecordButtonChange();
    // Writes the number boxes and decays the held maxima; the timer stops once the boxes
    // show the values and the held maxima rest, and starts again with new levels.
    void LevelTimerTick();

    bool MuteActive() const;
    void SetMuteActive(bool value);
    bool RecordActive() const { return FRecordActive; }
    void SetRecordActive(bool value);
    bool RecordButtonVisible() const;
    void SetRecordButtonVisible(bool value);
    void SetTextTitleText(const QString& text);
    void SetColor(const QColor& color);

    TBasicAudioLevelMeterLED* LEDPanel;
    QLabel* TitleText;
    QPushButton* MuteButton;
    QPushButton* RecordButton;
    bool ChannelActive = true;
    std::int32_t CurEnergyL = 0, CurEnergyR = 0;
    std::int32_t ShownEnergyL = 0, ShownEnergyR = 0;
    std::int32_t CurPeakL = 0, CurPeakR = 0;
    std::int32_t HeldMaxL = -963, HeldMaxR = -963;
    QTimer* LevelTimer;
    std::uint64_t HoldDecayTime = 0;
    TCustomAudioObject* relatedDSPobject = nullptr;
    // The engine the strip's object belongs to: a strip switched on wakes its stream,
    // and Record goes to its mixer. Null: the strip only shows.
    TBasicAudioEngine* Engine = nullptr;

    // Millisecond tick count for the held maxima's decay (replaceable in tests).
    std::function<std::uint64_t()> TickCount;

protected:
    // Names the strip and its controls after its title, for a screen reader ("Mute Input").
    virtual void NameControls(const QString& title);

private:
    void WakeLevelTimer();
    bool FRecordActive = false;
};

// Text of a level in tenths of a decibel: divided by 10, one decimal.
QString LevelText(std::int32_t tenthDB);

class QComboBox;
struct TStreamFormat;

// A strip with a list that picks one channel pair of a multichannel device
// (the input and output strips differ only in texts and the stream fields used).
class TChannelPairGUI : public TBasicAudioLevelGUI {
    Q_OBJECT
public:
    void StreamRestarted() override { RefreshChannelPairs(); }
    void RefreshChannelPairs();
    void ChannelPairChange();

    QComboBox* ChannelPairList;

protected:
    TChannelPairGUI(QWidget* parent, const QString& hint, const QString& prefix);
    void NameControls(const QString& title) override;
    virtual std::int32_t ChannelCount(const TStreamFormat& stream) const = 0;
    virtual void SetActivePair(TStreamFormat& stream, std::uint8_t pair) const = 0;

private:
    QString FPrefix;
    QLabel* FListLabel = nullptr;
};
