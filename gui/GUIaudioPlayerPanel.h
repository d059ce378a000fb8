// The file player's strip: a channel strip with the transport controls, the
// file and folder choosers, previous/next, repeat and the playing file's facts.
#pragma once

#include "engine/DSPaudiofileplayer.h"
#include "gui/GUIaudioBasicPanel.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QPushButton;

class TAudioPlayerPanel : public TBasicAudioLevelGUI, public TPlayerTransport {
    Q_OBJECT
public:
    explicit TAudioPlayerPanel(QWidget* parent = nullptr);

    void ButtonStartAndPauseClick() override;
    void ButtonStopAndResetClick() override;
    // Starts the file chosen in the file list; 0 or an error code (-99: no such file).
    int Start();
    // The transport buttons for a playing (true) or paused/stopped transport.
    void SetTransportButtons(bool playing);

    void LoadButtonClick();
    void FolderButtonClick();
    void PrevButtonClick();
    void NextButtonClick();
    void RepeatBoxChange();

    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

    // The open-file and select-folder dialogs: return the chosen path, empty when
    // cancelled. Replaceable (tests); by default the toolkit's dialogs.
    static std::function<QString(QWidget* parent)> OpenDialog;
    static std::function<QString(QWidget* parent)> FolderDialog;

    QLabel* BitsBox;
    QLabel* SamplerateBox;
    QLabel* ChannelsBox;
    QPushButton* LoadButton;
    QPushButton* FolderButton;
    QPushButton* StopButton;
    QPushButton* StartButton;
    QPushButton* PrevButton;
    QPushButton* NextButton;
    std::vector<std::string> FolderFiles;
    QCheckBox* RepeatBox;

private:
    int Pause();
    int FullStop();
    void ResetPlayerLevels();
    // Chooses entry `index` of the file list and tells the main window.
    void SelectEntry(int index);
};
