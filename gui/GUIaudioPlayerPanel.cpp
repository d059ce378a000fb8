#include "gui/GUIaudioPlayerPanel.h"

#include "engine/MainSoundEngineObject.h"
#include "platform/Log.h"
#include "platform/SupportRoutines.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

#include <portaudio.h>

#include <filesystem>

std::function<QString(QWidget*)> TAudioPlayerPanel::OpenDialog = [](QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(),
                                        "Audio Files (*.wav *.mp3);;Wave Audio (*.wav);;MP3 Audio (*.mp3)");
};

std::function<QString(QWidget*)> TAudioPlayerPanel::FolderDialog = [](QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent, QString(), QDir::homePath());
};

namespace {

void SetPointSize(QWidget* w, int size) {
    QFont font = w->font();
    font.setPointSize(size);
    w->setFont(font);
}

QLabel* InfoBox(QWidget* parent, const QRect& place, const QString& hint) {
    auto* box = new QLabel("0", parent);
    box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    box->setAlignment(Qt::AlignCenter);
    SetPointSize(box, 9);
    box->setToolTip(hint);
    box->setGeometry(place);
    return box;
}

QPushButton* Button(QWidget* parent, const QString& caption, int pointSize, const QRect& place, const QString& hint) {
    auto* button = new QPushButton(caption, parent);
    SetPointSize(button, pointSize);
    button->setToolTip(hint);
    button->setGeometry(place);
    return button;
}

bool FileExists(const std::string& name) {
    std::error_code ec;
    return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

std::string ChosenEntry() {
    const int i = FileNameList.ItemIndex;
    if (i < 0 || i >= static_cast<int>(FileNameList.Items.size())) return {};
    return FileNameList.Items[static_cast<std::size_t>(i)];
}

}  // namespace

TAudioPlayerPanel::TAudioPlayerPanel(QWidget* parent) : TBasicAudioLevelGUI(parent) {
    resize(132, 406);
    BitsBox = InfoBox(this, QRect(70, 48, 58, 19), "Bits");
    SamplerateBox = InfoBox(this, QRect(70, 72, 58, 19), "Samplerate");
    ChannelsBox = InfoBox(this, QRect(70, 96, 58, 19), "Num Channels");
    LoadButton = Button(this, "Load File", 9, QRect(70, 126, 59, 40), "Load File from Disk");
    FolderButton = Button(this, "Folder", 10, QRect(70, 170, 59, 40), "Select whole Folder and autoplay all Audio Files");
    StopButton = Button(this, "Stop", 10, QRect(70, 364, 59, 40), "Stop playing");
    StartButton = Button(this, "Start", 10, QRect(70, 320, 59, 40), "Start or pause playing");
    PrevButton = Button(this, "<", 10, QRect(70, 215, 28, 40), "Go back to previous Audio File");
    NextButton = Button(this, ">", 10, QRect(102, 215, 28, 40), "Go to next Audio File");
    RepeatBox = new QCheckBox("Repeat", this);
    SetPointSize(RepeatBox, 9);
    RepeatBox->setToolTip("Repeat playing selected File or whole Folder");
    RepeatBox->move(70, 296);
    RepeatBox->resize(RepeatBox->sizeHint());

    connect(LoadButton, &QPushButton::clicked, this, [this] { LoadButtonClick(); });
    connect(FolderButton, &QPushButton::clicked, this, [this] { FolderButtonClick(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { ButtonStopAndResetClick(); });
    connect(StartButton, &QPushButton::clicked, this, [this] { ButtonStartAndPauseClick(); });
    connect(PrevButton, &QPushButton::clicked, this, [this] { PrevButtonClick(); });
    connect(NextButton, &QPushButton::clicked, this, [this] { NextButtonClick(); });
    connect(RepeatBox, &QCheckBox::toggled, this, [this] { RepeatBoxChange(); });
}

void TAudioPlayerPanel::HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (msg == UM_PLAYNEXT)
        ButtonStartAndPauseClick();
    else
        TBasicAudioLevelGUI::HandleMessage(msg, wParam, lParam);
}

int TAudioPlayerPanel::Start() {
    TBasicAudioEngine* engine = AudioEngine;
    if (!engine) return -1;
    const std::string name = ChosenEntry();
    if (!FileExists(name)) {
        LogLine("TAudioPlayerPanel.Start()  -  Error on FileExists()" + name);
        LogLine("");
        return -99;
    }
    engine->Filename = name;
    const int result = engine->LoadFile(name);
    SetTransportButtons(true);
    engine->Play();

    TDSPAudioMixer* mixer = AudioMixer.load();
    if (const TAudioFilePlayer* player = mixer ? mixer->FilePlayer() : nullptr) {
        BitsBox->setText(QString::number(player->FileBitsPerSample()));
        SamplerateBox->setText(QString::number(player->FileSampleRate()));
        ChannelsBox->setText(QString::fromStdString(player->FileNumChannelsStr()));
    }
    return result;
}

int TAudioPlayerPanel::Pause() {
    if (AudioEngine && AudioEngine->PAactive) AudioEngine->Pause();
    SetTransportButtons(false);
    return 0;
}

int TAudioPlayerPanel::FullStop() {
    if (AudioEngine && AudioEngine->PAactive) AudioEngine->Stop();
    SetTransportButtons(false);
    return 0;
}

void TAudioPlayerPanel::ResetPlayerLevels() {
    TDSPAudioMixer* mixer = AudioMixer.load();
    TCustomAudioObject* player = mixer && mixer->FilePlayer() ? mixer->FilePlayer() : relatedDSPobject;
    if (player) player->ResetLevels();
}

void TAudioPlayerPanel::SetTransportButtons(bool playing) {
    LoadButton->setEnabled(!playing);
    FolderButton->setEnabled(!playing);
    StartButton->setText(playing ? "Pause" : "Start");
    const bool single = FileNameList.Items.size() == 1;
    PrevButton->setVisible(!single);
    NextButton->setVisible(!single);
}

void TAudioPlayerPanel::ButtonStartAndPauseClick() {
    if (!AudioEngine) return;
    int result = 0;
    if (AudioEngine->PA_previousCommand() == 1) {
        Pause();
        ResetPlayerLevels();
    } else {
        result = Start();
    }
    if (result != 0) {
        LogLine("");
        LogLine("ButtonStartAndPauseClick :");
        LogLine("** An error occured while using the Portaudio Stream **");
        LogLine("     Error number:\t" + std::to_string(result));
        LogLine(std::string("     Error message:\t") + Pa_GetErrorText(static_cast<PaError>(result)));
        StartButton->setText("An Error occured");
    }
}

void TAudioPlayerPanel::ButtonStopAndResetClick() {
    if (!AudioEngine) return;
    if (AudioEngine->PA_previousCommand() == 1)
        Pause();
    else
        FullStop();
    ResetPlayerLevels();
    SetTransportButtons(false);
}

void TAudioPlayerPanel::SelectEntry(int index) {
    FileNameList.ItemIndex = index;
    NotifyFileListChanged();
}

void TAudioPlayerPanel::LoadButtonClick() {
    if (!AudioEngine || !OpenDialog) return;
    const QString chosen = OpenDialog(this);
    if (chosen.isEmpty()) return;
    const std::string name = chosen.toStdString();
    AudioEngine->Filename = name;
    AudioEngine->PA_PlayListMode = false;
    FileNameList.Items = {name};
    SelectEntry(0);
    ButtonStartAndPauseClick();
}

void TAudioPlayerPanel::FolderButtonClick() {
    if (!AudioEngine || !FolderDialog) return;
    const QString folder = FolderDialog(this);
    if (folder.isEmpty()) return;
    FindFiles(FolderFiles, folder.toStdString(), "", false, true, "mp3.wav");
    if (FolderFiles.empty()) return;
    FileNameList.Items = FolderFiles;
    AudioEngine->Filename = FolderFiles.front();
    AudioEngine->PA_PlayListMode = true;
    SelectEntry(0);
    ButtonStartAndPauseClick();
}

void TAudioPlayerPanel::PrevButtonClick() {
    if (!AudioEngine || FileNameList.Items.size() < 2) return;
    const int index = FileNameList.ItemIndex;
    if (index <= 0) {
        AudioEngine->Rewind();
        return;
    }
    if (AudioEngine->PA_previousCommand() == 1) {
        Pause();
        SelectEntry(index - 1);
        Start();
    } else {
        SelectEntry(index - 1);
    }
}

void TAudioPlayerPanel::NextButtonClick() {
    const int count = static_cast<int>(FileNameList.Items.size());
    if (!AudioEngine || count < 2 || FileNameList.ItemIndex >= count - 1) return;
    const int index = FileNameList.ItemIndex;
    if (AudioEngine->PA_previousCommand() == 1) {
        Pause();
        SelectEntry(index + 1);
        Start();
    } else {
        SelectEntry(index + 1);
    }
}

void TAudioPlayerPanel::RepeatBoxChange() {
    if (AudioEngine) AudioEngine->PA_LoopPlayMode = RepeatBox->isChecked();
}
