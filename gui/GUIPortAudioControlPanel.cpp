/*
 * Builds the narrow stream status column: headings, boxes for stream time and CPU load, two thread
 * lights, the host box and a Configure button. When the engine has a stream supervisor, the panel
 * takes its timer and observes its events, which StreamChanged routes to the clock, host, restart
 * and lost-device handlers. Without one, RefreshTimerTimer updates the clock itself. HandleMessage
 * takes window messages from the recording thread and the API selector. The selector is made on
 * the first Configure, moved onto the panel's parent and freed with the panel.
 */
#include "gui/GUIPortAudioControlPanel.h"

#include "device/PortaudioIOobject.h"
#include "engine/MainSoundEngineObject.h"
#include "gui/AccessibleMeters.h"
#include "gui/CaptionFit.h"
#include "gui/GUIaudioBasicPanel.h"
#include "gui/ReadingOrder.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "threads/WaveRecorder.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

TPortAudioControlPanel::TPortAudioControlPanel(TBasicAudioEngine& engine, QWidget* parent)
    : QFrame(parent), FEngine(engine) {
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

    if (TStreamSupervisor* supervisor = FEngine.Supervisor()) {
        RefreshTimer = supervisor->Timer();
        // The observer id is kept for the destructor to remove this callback.
        FObserverId = supervisor->AddObserver([this](TStreamEvent event) { StreamChanged(event); });
    }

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
    MarkReadout(TimeBox, "Stream time", "How long the audio stream has run");
    MarkReadout(CpuBox, "CPU load", "The share of the audio callback's time that its work takes");
    MarkReadout(HostBox, "Audio interface", "The audio interface (host API) in use");
    PAThreadLight->setAccessibleName("Audio thread light");
    PAThreadLight->setAccessibleDescription("Shows that the audio thread is there");
    RecThreadLight->setAccessibleName("Recording thread light");
    RecThreadLight->setAccessibleDescription("Blinks while the recording thread runs");
    ShowHost();
}

void TPortAudioControlPanel::ShowHost() {
    // A PortAudio stream names its host API and another backend stream its kind; with neither, the
    // box keeps its text.
    if (const TPortaudioIO* io = FEngine.StreamObject())
        HostBox->setText(QString::fromStdString(ShortHostAPIName(io->GetHostAPIName(io->PA_HostAPI))));
    else if (const TBackendStream* stream = FEngine.BackendStream())
        HostBox->setText(QString::fromLatin1(BackendName(stream->Kind())));
    const bool down = FEngine.Supervisor() && FEngine.Supervisor()->ServerDown();
    SetColor(HostBox, down ? kServerDownColor : kValueBoxColor);
    // While the supervisor reports the server down the box takes the down colour and a tooltip;
    // otherwise both go back.
    HostBox->setToolTip(down ? HostBox->text() + ": the server went away; Wavory plays on when it is back" : QString());
}

TPortAudioControlPanel::~TPortAudioControlPanel() {
    // The observer added in the constructor is removed by the id it returned.
    if (TStreamSupervisor* supervisor = FEngine.Supervisor()) supervisor->RemoveObserver(FObserverId);
    // Shown, the selector sits on this panel's parent: it is still ours to free.
    delete Selector.data();
}

// Window colour with auto fill, so plain frames and labels paint it as their background.
void TPortAudioControlPanel::SetColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, color);
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

// Reads back what SetColor set; HandleMessage compares these colours to blink the recording light.
QColor TPortAudioControlPanel::ColorOf(const QWidget* widget) { return widget->palette().color(QPalette::Window); }

void TPortAudioControlPanel::MakeTextBox(QLabel*& field, QWidget* parent, const QString& text, bool valueBox, int top,
                                         int left, bool heading) {
    // A field that already exists is kept as it is.
    if (field) return;
    field = new QLabel(text, parent);
    field->setAlignment(Qt::AlignCenter);
    QFont font = field->font();
    // Value boxes get 9-point framed cells 58 by 21. Captions are 8 points and 14 high, and
    // FitCaption may then widen them across the panel's width or shrink their font.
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
    // With a supervisor its Tick drives the refresh, and its events reach ShowClockAndLoad;
    // without one the panel updates directly.
    if (TStreamSupervisor* supervisor = FEngine.Supervisor())
        supervisor->Tick();
    else
        ShowClockAndLoad();
}

void TPortAudioControlPanel::ShowClockAndLoad() {
    const TPortaudioIO* io = FEngine.StreamObject();
    const TBackendStream* stream = FEngine.BackendStream();
    if (FEngine.PAactive() && io) {
        TimeBox->setText(QString::fromStdString(io->PA_TimeStr()));
        CpuBox->setText(QString::fromStdString(io->PA_CpuLoadStr()));
    } else if (FEngine.PAactive() && stream) {
        const TBackendStats& stats = stream->Backend().Stats();
        // The rate is at least 1, so the division below never divides by zero.
        const std::uint32_t rate = std::max<std::uint32_t>(stream->Backend().Format().PA_SampleRate.load(), 1);
        // Seconds played = blocks times kBlockFrames divided by the rate; 441000 frames at 44100
        // Hz give 10 s, shown as 0:00:10, and 3725 s shows as 1:02:05.
        const std::uint64_t s = stats.Blocks.load() * kBlockFrames / rate;
        TimeBox->setText(QString::asprintf("%d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                                           static_cast<int>(s % 60)));
        // The load is clamped to 0 to 1000 and scaled by 1000 into tenths of a percent: 0.1234
        // gives 123, shown as "12,3 %" with a comma.
        const int tenths = static_cast<int>(std::lround(std::clamp(stats.CpuLoad.load(), 0.0, 1000.0) * 1000.0));
        CpuBox->setText(QString::number(tenths / 10) + "," + QString::number(tenths % 10) + " %");
    } else {
        // With no active stream both boxes show placeholders.
        TimeBox->setText("- - -");
        CpuBox->setText("- %");
    }
}

void TPortAudioControlPanel::StreamChanged(TStreamEvent event) {
    switch (event) {
        case TStreamEvent::Tick:
        case TStreamEvent::Rested:
        case TStreamEvent::Stopped:
            ShowClockAndLoad();
            break;
        case TStreamEvent::Restarted:
            StreamRestarted();
            break;
        case TStreamEvent::WentAway:
            DeviceWentAway();
            break;
        case TStreamEvent::ServerLost:
        case TStreamEvent::ServerBack:
            ShowHost();
            break;
        case TStreamEvent::Woken:
            break;
    }
}

void TPortAudioControlPanel::ConfigureButtonClick() {
    // Made once and kept; later clicks only show or hide it.
    if (!Selector) {
        Selector = new TPortaudioAPIselector(FEngine.StreamObject(), false, 2, 2, this);
        Selector->UseEngine(&FEngine);
        // The take format is chosen here too: the one panel of the program's settings.
        Selector->OnTakeFormat = [this](TTakeFormat format) {
            // Applied only when the engine has a record thread at that moment.
            if (TRecordThread* thread = FEngine.RecordThread()) thread->SetTakeFormat(format);
        };
    }
    if (Selector->isHidden()) {
        // Before it shows, the selector is set to the record thread's current take format.
        if (const TRecordThread* thread = FEngine.RecordThread()) Selector->ShowTakeFormat(thread->TakeFormat());
        // The selector needs more room than this column: it lies over the column's parent.
        if (QWidget* host = parentWidget(); host && Selector->parentWidget() != host) {
            Selector->setParent(host);
            Selector->move(2, 2);
        }
        Selector->show();
        Selector->raise();
        // From Configure, Tab goes on into the settings it opened.
        QWidget::setTabOrder(ConfigureButton, Selector->EditButton);
        SetTabOrderByReading(Selector);
    } else {
        Selector->hide();
    }
}

void TPortAudioControlPanel::HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    TStreamSupervisor* supervisor = FEngine.Supervisor();
    if (msg == UM_REC_ALIVE) {
        // Each alive message swaps the light between the panel colour and kLightOnColor, so a
        // steady run of messages makes it blink. A light of any other colour turns to the panel
        // colour first.
        SetColor(RecThreadLight, ColorOf(RecThreadLight) == ColorOf(this) ? kLightOnColor : ColorOf(this));
    } else if (msg == UM_REC_STOPPED) {
        // wParam carries the object index and lParam the recorder session.
        RecordingEnded(static_cast<int>(wParam), static_cast<std::uint32_t>(lParam));
    } else if (msg == UM_APISELECTOR && wParam == 2 && supervisor) {
        if (lParam == 0)
            supervisor->SettingsEditStarted();
        else if (lParam == 1)
            supervisor->StreamReopened();
    }
}

void TPortAudioControlPanel::StreamRestarted() {
    // Nothing is updated while there is no stream of either kind.
    if (!FEngine.StreamObject() && !FEngine.BackendStream()) return;
    ShowHost();
    if (TDSPAudioMixer* mixer = FEngine.Mixer())
        for (int i = 0; i < mixer->AudioObjects.Count(); ++i)
            if (TAudioObjectStrip* strip = mixer->AudioObjects[i]->GUIobject) strip->StreamRestarted();
}

void TPortAudioControlPanel::DeviceWentAway() {
    // The supervisor has completed the recordings: their buttons are released.
    if (TDSPAudioMixer* mixer = FEngine.Mixer())
        for (int i = 0; i < mixer->AudioObjects.Count(); ++i) {
            TCustomAudioObject* o = mixer->AudioObjects[i];
            // Only TBasicAudioLevelGUI strips whose object is no longer recording get their record
            // button set.
            if (auto* strip = dynamic_cast<TBasicAudioLevelGUI*>(o->GUIobject); strip && !o->Recording.load())
                strip->SetRecordActive(true);
        }
    // Opens the selector when it is absent or hidden, so it exists and shows before it is told of
    // the lost stream.
    if (!Selector || Selector->isHidden()) ConfigureButtonClick();
    Selector->StreamLost();
}

void TPortAudioControlPanel::RecordingEnded(int index, std::uint32_t session) {
    TDSPAudioMixer* mixer = FEngine.Mixer();
    // An index outside the mixer's current objects is ignored.
    if (!mixer || index < 0 || index >= mixer->AudioObjects.Count()) return;
    TCustomAudioObject* o = mixer->AudioObjects[index];
    // A recording started since then goes on.
    if (!o->Recorder || o->Recorder->Session() != session) return;
    // Recording is cleared only for the session that ended.
    o->Recording = false;
    if (auto* strip = dynamic_cast<TBasicAudioLevelGUI*>(o->GUIobject)) strip->SetRecordActive(true);
}

// Forwards to the free function of the same name.
void TPortAudioControlPanel::WriteDeviceReport(const TBasicPortAudioIO* io) { ::WriteDeviceReport(io); }
