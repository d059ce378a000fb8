// The file player's strip: a channel strip with the transport controls, the
// file and folder choosers, previous/next, repeat and the playing file's facts.
#pragma once

#include "engine/DSPaudiofileplayer.h"
#include "engine/MainSoundEngineObject.h"
#include "gui/GUIaudioBasicPanel.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QDoubleSpinBox;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;

// "1:23 / 5:00": elapsed and total time of frames at `rate`, with hours when either
// reaches an hour; an unknown total (-1) shows as "-:--".
QString PlayTimeText(std::int64_t position, std::int64_t length, std::uint32_t rate);

// The ReplayGain button's text and hint: the gain a track gets ("-6.5 dB"), "RG off",
// or the mode while no track is loaded (tags null).
QString ReplayGainText(const TReplayGainTags* tags, const TReplayGainSettings& settings);
QString ReplayGainHint(const TReplayGainTags* tags, const TReplayGainSettings& settings);

class TAudioPlayerPanel : public TBasicAudioLevelGUI {
    Q_OBJECT
public:
    explicit TAudioPlayerPanel(QWidget* parent = nullptr);
    ~TAudioPlayerPanel() override;

    // Drives the engine's transport and follows it from now on (buttons, the file's facts).
    void Observe(TBasicAudioEngine& engine);

    // The buttons send the transport's commands; the strip shows what it does.
    void ButtonStartAndPauseClick();
    void ButtonStopAndResetClick();
    // Starts the file chosen in the file list; 0, or -1 when there is none. The
    // file opens on the loader's thread: its facts show as soon as its header is read.
    int Start();
    // The transport buttons for a playing (true) or paused/stopped transport.
    void SetTransportButtons(bool playing);

    void LoadButtonClick();
    void FolderButtonClick();
    void PrevButtonClick();
    void NextButtonClick();
    void RepeatBoxChange();

    // The ReplayGain choice: the player plays by it and the button and its menu show it.
    void SetReplayGain(const TReplayGainSettings& settings);
    TReplayGainSettings ReplayGain() const { return FReplayGain; }

    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

    // The open-file and select-folder dialogs: return the chosen path, empty when
    // cancelled. Replaceable (tests); by default the toolkit's dialogs.
    static std::function<QString(QWidget* parent)> OpenDialog;
    // The open dialog's choice of file types: every format the program plays.
    static QString OpenDialogFilter();
    static std::function<QString(QWidget* parent)> FolderDialog;

    QLabel* BitsBox;
    QLabel* SamplerateBox;
    QLabel* ChannelsBox;
    // Elapsed and total time of the file; it follows while the transport plays.
    QLabel* TimeBox;
    // Single shot, started only while the transport plays.
    QTimer* TimeTimer;
    QPushButton* LoadButton;
    QPushButton* FolderButton;
    QPushButton* StopButton;
    QPushButton* StartButton;
    QPushButton* PrevButton;
    QPushButton* NextButton;
    std::vector<std::string> FolderFiles;
    QCheckBox* RepeatBox;
    // Shows the gain the playing track gets; its menu chooses off, track or album gain,
    // clipping prevention, the preamp and the gain of files without tags.
    QToolButton* GainButton;
    QMenu* GainMenu;
    QAction* GainOffAction;
    QAction* GainTrackAction;
    QAction* GainAlbumAction;
    QAction* PreventClippingAction;
    QDoubleSpinBox* PreampBox;
    QDoubleSpinBox* UntaggedBox;

protected:
    void NameControls(const QString& title) override;

private:
    void ShowGain();
    // The gain button's name says whose it is and the mode or gain its text shows.
    void NameGainButton();
    // The menu's controls changed: their choice goes to the player.
    void GainMenuChanged();
    TReplayGainSettings FReplayGain;
    void TransportChanged(TTransportEvent event);
    void ShowFacts();
    // Shows the time now and, while playing, again when the next second begins.
    void ShowTime();
    void ResetPlayerLevels();
    TBasicAudioEngine* FObserved = nullptr;
    int FObserverId = 0;
};
