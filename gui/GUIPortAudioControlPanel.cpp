#include "gui/GUIPortAudioControlPanel.h"

#include "device/PortaudioIOobject.h"
#include "engine/MainSoundEngineObject.h"
#include "gui/CaptionFit.h"
#include "gui/GUIaudioBasicPanel.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "threads/WaveRecorder.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <string>

TPortAudioControlPanel::TPortAudioControlPanel(QWidget* parent) : QFrame(parent) {
    setGeometry(0, 0, 66, 406);
    SetColor(this, kPanelColor);

    MakeTextBox(PortaudioLabel, this, "Portaudio", false, 3, 4, true);
    MakeTextBox(EngineLabel, this, "Engine", false, 16, 4, true);
    MakeTextBox(PATimeLabel, this, "PA Time", false, 35, 4);
    MakeTextBox(CPULabel, this, "CPU %", false, 81, 4);
    MakeTextBox(CpuBox, this, "- %", true, 96, 4);
    MakeTextBox(TimeBox, this, "00:00:00", true, 50, 4);
    MakeTextBox(PAThreadLabel, this, "PA Thread", false, 129, 4);
    MakeTextBox(RecThreadLabel, this, "Rec Thread", false, 156, 4);
    MakeTextBox(InterfaceLabel, this, "Interface", false, 194, 4, true);

    RefreshTimer = new QTimer(this);
    RefreshTimer->setInterval(100);
    connect(RefreshTimer, &QTimer::timeout, this, [this] { RefreshTimerTimer(); });
    RefreshTimer->start();

    ConfigureButton = new QPushButton("Configure", this);
    QFont font = ConfigureButton->font();
    font.setPointSize(9);
    ConfigureButton->setFont(font);
    ConfigureButton->setGeometry(3, 236, 60, 21);
    ConfigureButton->setToolTip("Show / hide the config dialog");
    connect(ConfigureButton, &QPushButton::clicked, this, [this] { ConfigureButtonClick(); });

    PAThreadLight = new QFrame(this);
    PAThreadLight->setGeometry(4, 144, 58, 4);
    SetColor(PAThreadLight, kLightInitialColor);
    RecThreadLight = new QFrame(this);
    RecThreadLight->setGeometry(4, 172, 58, 4);
    SetColor(RecThreadLight, kLightInitialColor);

    MakeTextBox(HostBox, this, "---", true, 210, 4);
    if (AudioIO) AudioIO->WakeNotifyHandle = Handle();
    if (AudioIO) HostBox->setText(QString::fromStdString(ShortHostAPIName(AudioIO->GetHostAPIName(AudioIO->PA_HostAPI))));
}

TPortAudioControlPanel::~TPortAudioControlPanel() {
    if (AudioIO && AudioIO->WakeNotifyHandle == Handle()) AudioIO->WakeNotifyHandle = 0;
    // Shown, the selector sits on this panel's parent: it is still ours to free.
    delete Selector.data();
}

void TPortAudioControlPanel::SetColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, color);
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

QColor TPortAudioControlPanel::ColorOf(const QWidget* widget) { return widget->palette().color(QPalette::Window); }

void TPortAudioControlPanel::MakeTextBox(QLabel*& field, QWidget* parent, const QString& text, bool valueBox, int top,
                                         int left, bool heading) {
    if (field) return;
    field = new QLabel(text, parent);
    field->setAlignment(Qt::AlignCenter);
    QFont font = field->font();
    font.setPointSize(valueBox ? 9 : 8);
    font.setBold(heading);
    field->setFont(font);
    if (valueBox) {
        SetColor(field, kValueBoxColor);
        field->setFrameStyle(QFrame::Box | QFrame::Plain);
        field->setLineWidth(1);
        field->setGeometry(left, top, 58, 21);
    } else {
        field->setGeometry(left, top, 58, 14);
        FitCaption(field, QRect(0, top, parent->width(), 14));
    }
}

void TPortAudioControlPanel::RefreshTimerTimer() {
    if (AudioIO && AudioIO->StreamWentAway()) DeviceWentAway();
    if (AudioEngine && AudioEngine->PAactive && AudioIO) {
        TimeBox->setText(QString::fromStdString(AudioIO->PA_TimeStr()));
        const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        // An input switched on by any way opens the input device of the running stream.
        if (!AudioIO->PA_IsResting() && !AudioIO->PA_InputOpen() && AudioEngine->InputNeeded())
            AudioEngine->WakeStream();
        if (AudioEngine->StreamNeeded() || AudioIO->PA_IsResting()) {
            FUnneededSinceMs = -1;
            FNeededOnce = FNeededOnce || !AudioIO->PA_IsResting();
        } else if (FUnneededSinceMs < 0) {
            FUnneededSinceMs = now;
        } else if (now - FUnneededSinceMs >= (FNeededOnce ? RestAfterMs : RestAtStartMs) &&
                   AudioIO->PA_RestStream() == 0) {
            // Nothing to hear, show or record: the stream and this clock rest until woken.
            // The device goes too: a stopped stream still costs a sound server's client,
            // and opening it again is quick enough for a hand-over.
            AudioIO->PA_ReleaseRestingStream();
            FUnneededSinceMs = -1;
            CpuBox->setText(QString::fromStdString(AudioIO->PA_CpuLoadStr()));
            RefreshTimer->stop();
            return;
        }
        CpuBox->setText(QString::fromStdString(AudioIO->PA_CpuLoadStr()));
    } else {
        TimeBox->setText("- - -");
        CpuBox->setText("- %");
        // Nothing moves until the stream runs again ("Activate new Settings" restarts the timer).
        RefreshTimer->stop();
    }
}

void TPortAudioControlPanel::ConfigureButtonClick() {
    if (!Selector) Selector = new TPortaudioAPIselector(AudioIO, false, 2, 2, this);
    if (Selector->isHidden()) {
        // The selector needs more room than this column: it lies over the column's parent.
        if (QWidget* host = parentWidget(); host && Selector->parentWidget() != host) {
            Selector->setParent(host);
            Selector->move(2, 2);
        }
        Selector->show();
        Selector->raise();
    } else {
        Selector->hide();
    }
}

void TPortAudioControlPanel::HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (msg == UM_STREAMAWAKE) {
        FUnneededSinceMs = -1;
        RefreshTimer->start();
    } else if (msg == UM_REC_ALIVE) {
        SetColor(RecThreadLight, ColorOf(RecThreadLight) == ColorOf(this) ? kLightOnColor : ColorOf(this));
    } else if (msg == UM_REC_STOPPED) {
        RecordingEnded(static_cast<int>(wParam), static_cast<std::uint32_t>(lParam));
    } else if (msg == UM_APISELECTOR && wParam == 2) {
        if (lParam == 0) {
            if (AudioEngine) AudioEngine->PAactive = false;
        } else if (lParam == 1) {
            StreamRestarted();
            if (AudioEngine) AudioEngine->PAactive = true;
            RefreshTimer->start();
        }
    }
}

void TPortAudioControlPanel::StreamRestarted() {
    if (!AudioIO) return;
    HostBox->setText(QString::fromStdString(ShortHostAPIName(AudioIO->GetHostAPIName(AudioIO->PA_HostAPI))));
    if (TDSPAudioMixer* mixer = AudioMixer.load())
        for (int i = 0; i < mixer->AudioObjects.Count(); ++i)
            if (TAudioObjectStrip* strip = mixer->AudioObjects[i]->GUIobject) strip->StreamRestarted();
    // A file loaded at the old rate would now play at the wrong speed.
    if (AudioEngine) AudioEngine->StreamRateChanged();
}

void TPortAudioControlPanel::DeviceWentAway() {
    if (!AudioIO) return;
    const std::string device = AudioIO->GetDeviceName(AudioIO->PA_OutputDevice);
    const bool jack = AudioIO->StreamHostType() == paJACK;
    AudioIO->ReleaseLostStream();
    if (AudioEngine) AudioEngine->PAactive = false;
    // Recordings end as if their buttons were released: what reached them is kept.
    if (TDSPAudioMixer* mixer = AudioMixer.load()) {
        for (int i = 0; i < mixer->AudioObjects.Count(); ++i) {
            TCustomAudioObject* o = mixer->AudioObjects[i];
            if (!o->Recording || !o->GUIobject) continue;
            auto* strip = dynamic_cast<TBasicAudioLevelGUI*>(o->GUIobject);
            if (strip && strip->RecordButton->isChecked())
                strip->RecordButton->setChecked(false);
            else
                PostWindowMessage(MixerWindow, UM_RECORD, static_cast<std::intptr_t>(o->GUIobject->StripHandle()), 0);
        }
    }
    if (!Selector || Selector->isHidden()) ConfigureButtonClick();
    Selector->StreamLost();
    std::string text = "The audio device \"" + device +
                       "\" went away. Wavory keeps the file, its place and its settings; recordings in progress "
                       "have been completed. When the device is back, press \"Activate new Settings\".";
    if (jack)
        text += "\r\n\r\nPortAudio reaches a JACK server that was restarted only after Wavory is started again; "
                "another audio interface can be activated now.";
    LogLine(text);
    ShowMessage(text, TMessageKind::Warning);
}

void TPortAudioControlPanel::RecordingEnded(int index, std::uint32_t session) {
    TDSPAudioMixer* mixer = AudioMixer.load();
    if (!mixer || index < 0 || index >= mixer->AudioObjects.Count()) return;
    TCustomAudioObject* o = mixer->AudioObjects[index];
    // A recording started since then goes on.
    if (!o->Recorder || o->Recorder->Session() != session) return;
    o->Recording = false;
    if (auto* strip = dynamic_cast<TBasicAudioLevelGUI*>(o->GUIobject)) strip->SetRecordActive(true);
}

void TPortAudioControlPanel::WriteDeviceReport(const TBasicPortAudioIO* io) {
    if (!io) return;
    LogLine(io->GetVersionInt());
    LogLine(io->GetVersionText());
    LogLine("");
    LogLine(io->GetHostAPIcountStr());
    LogLine(std::string(34, '-'));
    LogLine(io->GetHostAPIlist());
    LogLine("");
    LogLine("Selected Portaudio API and Devices :");
    LogLine(std::string(36, '-'));
    const int h = io->PA_HostAPI;
    LogLine("  Host API   :  " + std::to_string(h) + " = " + io->GetHostAPIName(h));
    if (io->GetHostAPIDeviceCount(h) >= 1) {
        auto known = [io](int d) { return io->Initialized() && d >= 0 && d < Pa_GetDeviceCount() && Pa_GetDeviceInfo(d); };
        if (known(io->PA_InputDevice))
            LogLine("  Input Dev. :  " + std::to_string(io->PA_InputDevice) + " = " + io->GetDeviceName(io->PA_InputDevice));
        if (known(io->PA_OutputDevice))
            LogLine("  Output Dev.:  " + std::to_string(io->PA_OutputDevice) + " = " +
                    io->GetDeviceName(io->PA_OutputDevice));
    }
    LogLine("");
}
