#include "app/MainUnit.h"

#include "app/CommandLine.h"
#include "app/HeardSettings.h"
#include "app/NamedFiles.h"
#include "app/Settings.h"

#include "engine/DSPaudioFilter.h"
#include "engine/DSPaudioStereoOutput.h"
#include "engine/DSPaudioWaveformGenerator.h"
#include "display/AnalyserView.h"
#include "display/GUIaudioMultimodeDisplay.h"
#include "display/VisualEffects.h"
#include "display/VisualEffectsOpenGL.h"
#include "gui/AccessibleMeters.h"
#include "gui/AudioLevelMeterWithDSP.h"
#include "gui/CaptionFit.h"
#include "gui/ChannelStrips.h"
#include "gui/GUIaudioOutputPanel.h"
#include "gui/GUIequalizerPanel.h"
#include "gui/GUIPortAudioControlPanel.h"
#include "gui/GUIaudioPlayerPanel.h"
#include "gui/ReadingOrder.h"
#include "engine/DSPaudiofileplayer.h"
#include "files/AudioDecoder.h"
#include "platform/ExclusiveFile.h"
#include "platform/IdleHook.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/SupportRoutines.h"
#include "threads/RecordAudioThread.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QUrl>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTimer>
#include <QShortcut>
#include <QSlider>
#include <QTabWidget>
#include <QTextStream>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <unistd.h>

namespace {

constexpr int kProgressMax = 500;
constexpr int kStripColumn = 66;
// The level meter's width (63, made odd by its layout).
constexpr int kLevelMeterWidth = 63;
// Display refreshes in a row with nothing new after which the refresh timer stops.
constexpr int kQuietRefreshes = 5;
constexpr const char* kSupportAddress = "support@wavory.org";
// What each view shows, for a screen reader (the view choice's items and the view itself).
constexpr const char* kViewDescriptions[] = {"Shows the signal as a vectorscope", "Shows the signal's waveform",
                                             "Shows the signal's spectrum",
                                             "Shows a picture effect that moves with the sound",
                                             "Shows the OpenGL picture effect"};

std::int64_t NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

QString MainCaption() {
    return QString("Wavory   V %1  %2").arg(WAVORY_VERSION, QString::fromStdString(BuildDateString()));
}

void TSeekBar::mouseReleaseEvent(QMouseEvent* event) {
    QProgressBar::mouseReleaseEvent(event);
    emit Released(event->button(), event->modifiers(), static_cast<int>(event->position().x()));
}

void TSeekBar::paintEvent(QPaintEvent* event) {
    QProgressBar::paintEvent(event);
    if (!hasFocus()) return;
    // Reached with Tab: the frame shows where the arrow keys act.
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

TfrmMain::TfrmMain(TBasicAudioEngine& engine, const QStringList& parameters, QWidget* parent)
    : QMainWindow(parent), FParameters(parameters), FEngine(&engine) {
    InstallAccessibleInterfaces();
    setWindowTitle(MainCaption());
    // Drops are taken by the central widget: the main window itself keeps drop
    // events for its dock machinery, and what lands on a child arrives here.
    auto* central = new QWidget(this);
    central->setAcceptDrops(true);
    central->installEventFilter(this);
    setCentralWidget(central);

    PanelMain = new QWidget(central);
    PanelMain->setObjectName("PanelMain");
    PanelMain->setGeometry(0, 0, 538, 405);

    PageControl1 = new QTabWidget(PanelMain);
    PageControl1->setGeometry(0, 0, 538, 292);
    PlayerPage = new QWidget;
    LogfilePage = new QWidget;
    GeneratorPage = new QWidget;
    AboutPage = new QWidget;
    PageControl1->addTab(PlayerPage, "Player");
    PageControl1->addTab(LogfilePage, "Logfile");
    PageControl1->addTab(GeneratorPage, "Generator");
    PageControl1->addTab(AboutPage, "About");
    PageControl1->setAccessibleName("Pages");
    for (int i = 0; i < PageControl1->count(); ++i)
        PageControl1->widget(i)->setAccessibleName(PageControl1->tabText(i));

    // Player page.
    RadioGroup1 = new QButtonGroup(this);
    const char* views[] = {"Vectorscope", "WaveForm", "FFTAnalyser", "Effects", "Effects 2"};
    for (int i = 0; i < 5; ++i) {
        auto* button = new QRadioButton(views[i], PlayerPage);
        button->setAccessibleDescription(kViewDescriptions[i]);
        button->setGeometry(8 + i * 102, 4, 102, 30);
        RadioGroup1->addButton(button, i);
    }
    RadioGroup1->button(0)->setChecked(true);
    connect(RadioGroup1, &QButtonGroup::idClicked, this, &TfrmMain::RadioGroup1SelectionChanged);

    FileNameComboBox = new QComboBox(PlayerPage);
    FileNameComboBox->setGeometry(8, 41, 512, 25);
    FileNameComboBox->setEditable(false);
    FileNameComboBox->setAccessibleName("File list");
    LabelForScreenReaders(FileNameComboBox, "File list");
    FileNameComboBox->setAccessibleDescription("The file to play, or the files of the chosen folder");
    connect(FileNameComboBox, &QComboBox::activated, this, &TfrmMain::FileNameComboBoxSelect);

    ProgressBarSongPosition = new TSeekBar(PlayerPage);
    ProgressBarSongPosition->setGeometry(8, 250, 512, 10);
    ProgressBarSongPosition->setRange(0, kProgressMax);
    ProgressBarSongPosition->setValue(0);
    ProgressBarSongPosition->setTextVisible(false);
    ProgressBarSongPosition->setToolTip("Click on the Progress Bar to change Playback Position !");
    ProgressBarSongPosition->setAccessibleName("Playback position");
    ProgressBarSongPosition->setFocusPolicy(Qt::TabFocus);
    ProgressBarSongPosition->PositionText = [this] {
        if (!FBuilt || FEngine->LoadedFilename().empty()) return PlayTimeText(0, 0, 0);
        return PlayTimeText(FEngine->PositionFrames(), FEngine->LengthFrames(), FEngine->Rate());
    };
    connect(ProgressBarSongPosition, &TSeekBar::Released, this, &TfrmMain::ProgressBarSongPositionMouseUp);

    // Logfile page.
    LogfileMemo = new QPlainTextEdit(LogfilePage);
    LogfileMemo->setGeometry(8, 7, 512, 201);
    LogfileMemo->setReadOnly(true);
    LogfileMemo->setAccessibleName("Log");
    LogfileMemo->setAccessibleDescription("The program's diagnostic lines");
    LogfileMemo->viewport()->setAccessibleName("Log text");
    LogfileMemo->verticalScrollBar()->setAccessibleName("Log, vertical");
    LogfileMemo->horizontalScrollBar()->setAccessibleName("Log, horizontal");
    ButtonSaveLogfile = new QPushButton("Save Logfile", LogfilePage);
    ButtonSaveLogfile->setGeometry(8, 214, 512, 27);
    ButtonSaveLogfile->setAccessibleDescription("Saves the log as a text file");
    connect(ButtonSaveLogfile, &QPushButton::clicked, this, &TfrmMain::ButtonSaveLogfileClick);

    // Generator page.
    GeneratorPaintBox = new QWidget(GeneratorPage);
    GeneratorPaintBox->setGeometry(24, 40, 480, 90);
    GeneratorPaintBox->installEventFilter(this);
    GeneratorPaintBox->setAccessibleName("Generator preview");
    GeneratorPaintBox->setAccessibleDescription("A picture of the test tone's waveform");
    EditGenFreq = new QLineEdit(GeneratorPage);
    EditGenFreq->setGeometry(224, 136, 80, 28);
    EditGenFreq->setReadOnly(true);
    EditGenFreq->setAccessibleName("Frequency");
    EditGenFreq->setAccessibleDescription("The test tone's frequency");
    TrackBarGenerator = new QSlider(Qt::Horizontal, GeneratorPage);
    TrackBarGenerator->setGeometry(24, 168, 480, 25);
    TrackBarGenerator->setRange(kGeneratorBarMin, kGeneratorBarMax);
    TrackBarGenerator->setTickInterval(1000);
    TrackBarGenerator->setTickPosition(QSlider::TicksBelow);
    TrackBarGenerator->setValue(4431);
    TrackBarGenerator->setToolTip("Generator Frequency");
    TrackBarGenerator->setAccessibleName("Generator frequency");
    TrackBarGenerator->setAccessibleDescription("Sets the test tone's frequency from 20 Hz to 20 kHz");
    connect(TrackBarGenerator, &QSlider::valueChanged, this, &TfrmMain::TrackBarGeneratorChange);
    auto* levelLabel = new QLabel("Generator Level :", GeneratorPage);
    levelLabel->move(24, 219);
    GeneratorComboBox = new QComboBox(GeneratorPage);
    GeneratorComboBox->setGeometry(136, 216, 72, 25);
    GeneratorComboBox->addItems({"-18 dB", "-9 dB", "0 dB"});
    levelLabel->setBuddy(GeneratorComboBox);
    GeneratorComboBox->setAccessibleName("Generator level");
    GeneratorComboBox->setAccessibleDescription("The test tone's level");
    connect(GeneratorComboBox, &QComboBox::activated, this, &TfrmMain::GeneratorComboBoxChange);

    // About page.
    auto* panel3 = new QFrame(AboutPage);
    panel3->setGeometry(11, 9, 512, 232);
    panel3->setStyleSheet("background: white;");
    panel3->setAccessibleName("About Wavory");
    auto* label1 = new QLabel("Software written by", panel3);
    label1->setFont(QFont("Arial"));
    label1->move(67, 16);
    auto* logo = new QLabel("Wavory", panel3);
    logo->setGeometry(67, 40, 382, 57);
    logo->setFont(QFont("DejaVu Sans", 28, QFont::Bold));
    auto* staticText2 = new QLabel(
        "This software is free so please donate to help support the software and site costs.", panel3);
    staticText2->setGeometry(67, 96, 430, 22);
    FitCaption(staticText2, QRect(67, 96, panel3->width() - 67 - 4, 22));
    auto* buttonDonate = new QPushButton("Donate", panel3);
    buttonDonate->setGeometry(67, 120, 176, 84);
    buttonDonate->setFont(QFont("DejaVu Sans", 16, QFont::Bold));
    connect(buttonDonate, &QPushButton::clicked, this, &TfrmMain::ButtonDonateClick);
    buttonDonate->setAccessibleDescription("Opens the donation page in the web browser");
    auto* staticText3 = new QLabel("For support and questions", panel3);
    staticText3->setGeometry(260, 140, 240, 20);
    auto* staticText4 = new QLabel("please write to " + QString(kSupportAddress), panel3);
    staticText4->setGeometry(260, 162, 240, 20);

    // Bottom panel and the right-hand column.
    auto* panelBottom = new QWidget(PanelMain);
    panelBottom->setGeometry(0, 292, 538, 113);
    ButtonClose = new QPushButton("Close", panelBottom);
    ButtonClose->setToolTip("Close");
    ButtonClose->setGeometry(6, 78, 58, 27);
    connect(ButtonClose, &QPushButton::clicked, this, &TfrmMain::ButtonCloseClick);

    PanelRight = new QWidget(central);
    PanelRight->setGeometry(538, 0, 6 * kStripColumn + 80, 408);

    PageControl1->setCurrentIndex(0);
    GeneratorComboBox->setCurrentIndex(0);
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int page) {
        // The progress bar follows the Player, Logfile and About pages.
        QWidget* target = PageControl1->widget(page);
        if (target == GeneratorPage) {
            GeneratorPageShow();
            return;
        }
        ProgressBarSongPosition->setParent(target);
        ProgressBarSongPosition->setGeometry(8, 250, 512, 10);
        ProgressBarSongPosition->show();
        // Moved to another page, it takes its place in that page's order.
        SetTabOrderByReading(target);
        if (FRefreshTimer.interval() != RefreshInterval()) FRefreshTimer.setInterval(RefreshInterval());
    });

    // The window opens at its final size: the strips and the level meter join it once
    // the audio system is up.
    PanelMain->setFixedHeight(408);
    PanelRight->setFixedWidth(6 * kStripColumn + kLevelMeterWidth + 2);
    setFixedSize(538 + 6 * kStripColumn + kLevelMeterWidth + 2, 408);

    FRefreshTimer.setTimerType(Qt::PreciseTimer);
    FRefreshTimer.setInterval(16);
    connect(&FRefreshTimer, &QTimer::timeout, this, [this] {
        FDisplayDue = true;
        // The level meter's tick, when due within half its interval, rides on ours rather
        // than waking the GUI thread a few milliseconds apart: at its pace (the Player page)
        // every time, and at a slower one (the analyser's) the picture and the meter are
        // drawn and handed to the window system together.
        if (LevelMeter && static_cast<std::uint32_t>(FRefreshTimer.interval()) >= LevelMeter->TimerInterval())
            LevelMeter->TickAlong();
    });
    SetIdleHandler([this] { AppIdle(); });
    BindKeys();
}

void TfrmMain::BindKeys() {
    const auto bind = [this](const QKeySequence& keys, void (TfrmMain::*command)()) {
        // Taken before the focused control sees them: the arrows seek instead of switching tabs.
        connect(new QShortcut(keys, this), &QShortcut::activated, this, command);
    };
    bind(Qt::Key_Space, &TfrmMain::PlayPause);
    connect(new QShortcut(Qt::Key_Left, this), &QShortcut::activated, this, [this] { SeekBy(-5); });
    connect(new QShortcut(Qt::Key_Right, this), &QShortcut::activated, this, [this] { SeekBy(5); });
    bind(QKeySequence::Open, &TfrmMain::OpenFile);
    bind(Qt::CTRL | Qt::SHIFT | Qt::Key_O, &TfrmMain::OpenFolder);
    for (QKeySequence keys : {QKeySequence(Qt::Key_PageUp), QKeySequence(Qt::CTRL | Qt::Key_Left)})
        bind(keys, &TfrmMain::Previous);
    for (QKeySequence keys : {QKeySequence(Qt::Key_PageDown), QKeySequence(Qt::CTRL | Qt::Key_Right)})
        bind(keys, &TfrmMain::Next);
    connect(new QShortcut(QKeySequence::Quit, this), &QShortcut::activated, this, &QWidget::close);
    // The pages from anywhere in the window (the focused tab bar's arrows seek).
    const auto turnPage = [this](int step) {
        const int count = PageControl1->count();
        PageControl1->setCurrentIndex((PageControl1->currentIndex() + step + count) % count);
    };
    connect(new QShortcut(Qt::CTRL | Qt::Key_Tab, this), &QShortcut::activated, this, [turnPage] { turnPage(1); });
    connect(new QShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, this), &QShortcut::activated, this,
            [turnPage] { turnPage(-1); });
    // The keyboard's media keys, where the platform delivers them to the window; a
    // single play key toggles, as on most keyboards.
    bind(Qt::Key_MediaPlay, &TfrmMain::PlayPause);
    bind(Qt::Key_MediaTogglePlayPause, &TfrmMain::PlayPause);
    bind(Qt::Key_MediaPause, &TfrmMain::Pause);
    bind(Qt::Key_MediaStop, &TfrmMain::StopPlayback);
    bind(Qt::Key_MediaPrevious, &TfrmMain::Previous);
    bind(Qt::Key_MediaNext, &TfrmMain::Next);
}

namespace {

void AddKeysToToolTip(QWidget* widget, std::initializer_list<QKeySequence> keys) {
    QStringList names;
    for (const QKeySequence& k : keys) names << k.toString(QKeySequence::NativeText);
    widget->setToolTip(widget->toolTip() + " (" + names.join(", ") + ")");
}

}  // namespace

void TfrmMain::ShowKeysInToolTips() {
    ProgressBarSongPosition->setToolTip(ProgressBarSongPosition->toolTip() + " (" +
                                        QKeySequence(Qt::Key_Left).toString(QKeySequence::NativeText) + ", " +
                                        QKeySequence(Qt::Key_Right).toString(QKeySequence::NativeText) +
                                        ": 5 s back, forward)");
    AddKeysToToolTip(ButtonClose, {QKeySequence::Quit});
    TAudioPlayerPanel* panel = PlayerPanel();
    if (!panel) return;
    AddKeysToToolTip(panel->StartButton, {Qt::Key_Space});
    AddKeysToToolTip(panel->LoadButton, {QKeySequence::Open});
    AddKeysToToolTip(panel->FolderButton, {Qt::CTRL | Qt::SHIFT | Qt::Key_O});
    AddKeysToToolTip(panel->PrevButton, {Qt::Key_PageUp, Qt::CTRL | Qt::Key_Left});
    AddKeysToToolTip(panel->NextButton, {Qt::Key_PageDown, Qt::CTRL | Qt::Key_Right});
}

void TfrmMain::PlayPause() {
    if (FBuilt && !FEngine->TogglePause()) LogLine("ButtonStartAndPauseClick : no file chosen to play");
}

void TfrmMain::Play() {
    if (FBuilt && FEngine->State() != TTransportState::Playing) PlayPause();
}

void TfrmMain::Pause() {
    if (FBuilt && FEngine->State() == TTransportState::Playing) FEngine->Pause();
}

void TfrmMain::StopPlayback() {
    // A full stop, whatever the state: the strip's buttons follow the transport.
    if (FBuilt) FEngine->Stop();
}

void TfrmMain::Previous() {
    if (FBuilt) FEngine->Previous();
}

void TfrmMain::Next() {
    if (FBuilt) FEngine->Next();
}

void TfrmMain::OpenFile() {
    if (TAudioPlayerPanel* panel = PlayerPanel()) panel->LoadButtonClick();
}

void TfrmMain::OpenFolder() {
    if (TAudioPlayerPanel* panel = PlayerPanel()) panel->FolderButtonClick();
}

void TfrmMain::SeekBy(double seconds) {
    if (!FBuilt || FEngine->LoadedFilename().empty() || std::isnan(seconds)) return;
    FEngine->SeekBy(seconds);
    ProgressBarSongPosition->setValue(FEngine->GetPlayPosition(kProgressMax));
}

void TfrmMain::UseSettings(std::unique_ptr<TSettingsFile> file, bool reset) {
    FSettings = std::move(file);
    FResetSettings = reset;
}

void TfrmMain::SaveSettings() {
    if (!FSettings || !FBuilt || FSettingsSaved) return;
    FSettingsSaved = true;
    TWavorySettings settings = TakeSettings();
    // Devices named on the command line were for this run: the remembered ones stay.
    if (!StartupOptions().Host.isEmpty() || !StartupOptions().Device.isEmpty()) {
        const std::optional<TWavorySettings> remembered = FSettings->Load(true);
        settings.HostAPI = remembered ? remembered->HostAPI : QString();
        settings.InputDevice = remembered ? remembered->InputDevice : QString();
        settings.OutputDevice = remembered ? remembered->OutputDevice : QString();
        settings.JackConnections = remembered ? remembered->JackConnections : QString();
    }
    FSettings->Save(settings);
}

TfrmMain::~TfrmMain() {
    SetIdleHandler({});
    SetLogSink({});
    if (FBuilt) {
        if (TRecordThread* thread = FEngine->RecordThread()) thread->SetAliveWindow(0);
        FEngine->RemoveObserver(FEngineObserver);
        // The strips go with the window; the engine stays with its owner.
        ForgetChannelStrips(*FEngine);
    }
}

bool TfrmMain::IsSupportedAudioFile(const QString& name) { return IsSupportedAudioFileName(name); }

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FShown) return;
    FShown = true;
    QWindow* window = windowHandle();
    if (!BuildAfterFirstPaint || !window) {
        FormShow();
        return;
    }
    struct TExposeWatch : QObject {
        TfrmMain* Main;
        explicit TExposeWatch(TfrmMain* main) : QObject(main), Main(main) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
                watched->removeEventFilter(this);
                // Queued: the expose paints the window before this runs.
                QMetaObject::invokeMethod(Main, [main = Main] { main->FormShow(); }, Qt::QueuedConnection);
                deleteLater();
            }
            return false;
        }
    };
    window->installEventFilter(new TExposeWatch(this));
}

void TfrmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Back from minimised: the views draw what came meanwhile.
    if (event->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMinimized)) WakeDisplays();
}

void TfrmMain::FormShow() {
    if (FBuilt) return;
    // The window answers while PortAudio enumerates its devices; the stream opens
    // the moment it is done.
    if (!FEngine->StreamOpened() && FEngine->BackendKind() == TBackendKind::PortAudio && !PortAudioInitializationReady()) {
        QTimer::singleShot(5, this, [this] { FormShow(); });
        return;
    }
    FBuilt = true;
    FEngine->OpenStream();
    FEngineObserver = FEngine->AddObserver([this](TTransportEvent event) {
        if (event == TTransportEvent::List) ShowFileList();
        if (event != TTransportEvent::Closing) WakeDisplays();
    });
    // A file started before the window was built shows in the list now.
    if (!FEngine->PlayList().Items.empty()) ShowFileList();
    // A strip for each of the mixer's audio objects.
    // The equaliser stands in the left column, under the pages.
    for (TAudioObjectStrip* strip : CreateChannelStrips(*FEngine, PanelRight, PanelMain))
        if (auto* panel = dynamic_cast<TAudioPlayerPanel*>(strip)) FPlayerPanel = panel;
    // The engine's after-construction step: the control panel first (it shows the
    // host and receives the recording thread's heartbeat), then the thread runs.
    ControlPanel = new TPortAudioControlPanel(*FEngine, PanelRight);
    ControlPanel->move(0, 0);
    ControlPanel->setAccessibleName("Audio engine");
    ControlPanel->show();
    if (TRecordThread* thread = FEngine->RecordThread()) thread->SetAliveWindow(ControlPanel->Handle());
    FEngine->AfterConstruction();

    SetLogSink([this](const std::string& line) {
        QString text = QString::fromStdString(line);
        text.replace("\r\n", "\n").replace('\r', '\n');
        LogfileMemo->appendPlainText(text);
    });
    // The remembered devices before anything plays, and before the report names them.
    std::optional<TWavorySettings> remembered;
    if (FSettings && !FResetSettings) remembered = FSettings->Load();
    if (remembered) ApplyDevices(*remembered);
    TPortAudioControlPanel::WriteDeviceReport(FEngine->StreamObject());

    // What is heard as remembered, before anything plays.
    if (remembered) ApplyAudioSettings(*remembered);

    // A file named on the command line starts now, before the views below are built:
    // the loader's answer (a few milliseconds away) is taken here rather than after
    // them, and the file sounds as soon as its first blocks are ready. A dialog about
    // it waits for the window.
    PlayCommandLineFile();
    {
        const TMessagesLater later;
        FEngine->AwaitPendingOpen(std::chrono::milliseconds(30));
    }

    // Four views to choose from: the OpenGL effect view is never offered. The analyser
    // takes its place in the choice.
    if (QAbstractButton* fifth = RadioGroup1->button(4)) {
        RadioGroup1->removeButton(fifth);
        delete fifth;
    }
    auto* analyserItem = new QRadioButton("Analyser", PlayerPage);
    analyserItem->setGeometry(8 + 4 * 102, 4, 102, 30);
    analyserItem->setToolTip("Spectrum, spectrogram, 1/3 octave, goniometer and loudness history, below the window");
    analyserItem->show();
    RadioGroup1->addButton(analyserItem, kAnalyserItem);

    PanelMain->setFixedHeight(408);

    VUmeter = new TVUmeter(PlayerPage, 512);
    VUmeter->setAccessibleName("Signal view");
    VUmeter->setAccessibleDescription(kViewDescriptions[0]);
    VUmeter->setGeometry(7, 66, 514, 180);
    VUmeter->show();
    EffectPanel = new TEffectPanel(PlayerPage);
    EffectPanel->setAccessibleName("Effect view");
    EffectPanel->setAccessibleDescription(kViewDescriptions[3]);
    EffectPanel->setGeometry(7, 66, 514, 180);
    EffectPanel->hide();
    GLEffectPanel = new TNewOpenGLeffectPanel(PlayerPage);
    GLEffectPanel->setAccessibleName("OpenGL effect view");
    GLEffectPanel->setAccessibleDescription(kViewDescriptions[4]);
    GLEffectPanel->hide();
    GLEffectPanel->setGeometry(8, 67, 512, 180);
    AnalyserHint = new QLabel("The analyser is shown below.", PlayerPage);
    AnalyserHint->setAlignment(Qt::AlignCenter);
    AnalyserHint->setGeometry(7, 66, 514, 180);
    AnalyserHint->hide();
    LevelMeter = new TAudioLevelMeterEx(PanelRight, 0);
    LevelMeter->SetTapSource([engine = FEngine] { return engine->Mixer() ? &engine->Mixer()->MeterTap : nullptr; });
    LevelMeter->SetScale_Resolution(1);
    LevelMeter->SetOrientation(true);
    LevelMeter->setGeometry(6 * kStripColumn + 1, 1, LevelMeter->width(), 405);
    LevelMeter->show();

    const int width = 538 + 6 * kStripColumn + LevelMeter->width() + 2;
    PanelRight->setFixedWidth(width - 538);
    setFixedSize(width, 408);
    Analyser = new TAnalyserView(centralWidget());
    Analyser->setGeometry(0, 408, width, kAnalyserHeight);
    Analyser->hide();
    Analyser->SetTaps([engine = FEngine](TAnalysisSource source) {
        return engine->Mixer() ? &engine->Mixer()->AnalysisTap(source) : nullptr;
    });
    connect(Analyser, &TAnalyserView::SettingsChanged, this, [this] {
        FollowAnalyser();
        WakeDisplays();
    });

    ShowKeysInToolTips();
    // A focused slider or fader keeps its own arrow and page keys, as everywhere else.
    for (QAbstractSlider* slider : findChildren<QAbstractSlider*>()) slider->installEventFilter(this);
    // So does a focused view choice, which a Tab reaches at its chosen item: the arrows choose.
    for (QAbstractButton* view : RadioGroup1->buttons()) view->installEventFilter(this);
    // Tab goes through the window as one reads it: the pages, the equaliser and Close, then the
    // engine's column, the strips from left to right and the level meter.
    SetTabOrderByReading(this);
    if (remembered) {
        const bool fileNamed = !FParameters.isEmpty() && IsSupportedAudioFile(FParameters.first());
        ApplyViewSettings(*remembered, !fileNamed);
    }

    LastDisplayRefresh = NowMs();
    PostWindowMessage(Handle(), UM_PLAYPARAM);
    WakeDisplays();
    if (OnBuilt) OnBuilt();
}

void TfrmMain::HandleMessage(std::uint32_t msg, std::intptr_t, std::intptr_t) {
    if (msg == UM_PLAYPARAM) PlayCommandLineFile();
    if (msg == UM_SIGNALWAKE) WakeDisplays();
}

void TfrmMain::PlayCommandLineFile() {
    if (FCommandLinePlayed) return;
    FCommandLinePlayed = true;
    PlayNames(FParameters);
}

std::string TfrmMain::WhyNotPlayable(const QString& name) { return WhyNameNotPlayable(name); }

void TfrmMain::PlayNames(const QStringList& names) {
    if (!FBuilt) return;
    TNamedFiles named = CheckNamedFiles(names);
    FEngine->OpenChecked(std::move(named.Playable), named.PlayList, std::move(named.Refused));
}

void TfrmMain::ShowFileList() {
    const TFileList& list = FEngine->PlayList();
    const QSignalBlocker block(FileNameComboBox);
    if (FileNameComboBox->count() != static_cast<int>(list.Items.size()) ||
        !std::equal(list.Items.begin(), list.Items.end(), FShownItems.begin(), FShownItems.end())) {
        FileNameComboBox->clear();
        for (const auto& item : list.Items) FileNameComboBox->addItem(QString::fromStdString(item));
        FShownItems = list.Items;
    }
    FileNameComboBox->setCurrentIndex(list.ItemIndex);
}

void TfrmMain::RadioGroup1SelectionChanged(int item) {
    if (!VUmeter) return;
    VUmeter->setVisible(item < 3);
    EffectPanel->setVisible(item == 3);
    GLEffectPanel->setVisible(item == 4 && RadioGroup1->button(4));
    if (item >= 0 && item < 3) {
        VUmeter->AudioDisplayType = static_cast<std::uint8_t>(item);
        VUmeter->setAccessibleDescription(kViewDescriptions[item]);
    }
    AnalyserHint->setVisible(item == kAnalyserItem);
    Analyser->setVisible(item == kAnalyserItem);
    FollowAnalyser();
    // The chosen view shows the last block at once, also while nothing plays.
    VUmeter->Invalidate();
    WakeDisplays();
}

void TfrmMain::FollowAnalyser() {
    if (!Analyser) return;
    const bool shown = !Analyser->isHidden();
    const int height = 408 + (shown ? kAnalyserHeight : 0);
    if (this->height() != height) setFixedSize(width(), height);
    FEngine->SetInputAnalysed(shown && !FClosed && Analyser->ChosenSource() == TAnalysisSource::Input);
    if (FRefreshTimer.interval() != RefreshInterval()) FRefreshTimer.setInterval(RefreshInterval());
}

void TfrmMain::FileNameComboBoxSelect(int index) {
    if (!FBuilt) return;
    FEngine->SelectEntry(index);
    if (FEngine->PAactive()) FEngine->PauseOrStop();
    PlayPause();
}

void TfrmMain::ProgressBarSongPositionMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x) {
    if (!FBuilt || button != Qt::LeftButton || (modifiers & Qt::ShiftModifier)) return;
    FEngine->SetPlayPosition(x, ProgressBarSongPosition->width());
    if (FEngine->PA_previousCommand() != 1) ProgressBarSongPosition->setValue(FEngine->GetPlayPosition(kProgressMax));
}

void TfrmMain::GeneratorPageShow() {
    EditGenFreq->setText(QString::number(FEngine->PA_GeneratorFrequency()) + " Hz");
}

void TfrmMain::TrackBarGeneratorChange(int position) {
    const std::uint32_t f = GeneratorBarFrequency(position);
    FEngine->SetPA_GeneratorFrequency(f);
    EditGenFreq->setText(QString::number(f) + " Hz");
    GeneratorPaintBox->update();
}

void TfrmMain::GeneratorComboBoxChange(int index) {
    TAudioWaveformGenerator* generator = FEngine->Mixer() ? FEngine->Mixer()->Generator() : nullptr;
    if (!generator || index < 0 || index >= static_cast<int>(std::size(kGeneratorLevels))) return;
    generator->GeneratorVolume = kGeneratorLevels[index];
}

void TfrmMain::PaintGeneratorPreview() {
    QPainter painter(GeneratorPaintBox);
    const int w = GeneratorPaintBox->width(), h = GeneratorPaintBox->height();
    painter.fillRect(0, 0, w, h, Qt::white);
    painter.setPen(Qt::black);
    painter.drawLine(0, h / 2, w, h / 2);
    const double p = TrackBarGenerator->value();
    QPoint last(0, h / 2);
    for (int i = 1; i < w; ++i) {
        const QPoint next(i, h / 2 + static_cast<int>(std::lround(std::sin(i * 2 * std::numbers::pi * p / 44100) *
                                                                  ((h - 1) / 2))));
        painter.drawLine(last, next);
        last = next;
    }
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
    // A button that has the focus ignores Enter outside a dialog: it comes here.
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier) && button && button->window() == this && button->isEnabled()) {
        button->animateClick();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && qobject_cast<QAbstractSlider*>(watched)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right ||
                                                   key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown)) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::ShortcutOverride && qobject_cast<QRadioButton*>(watched)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
            event->accept();
            return true;
        }
    }
    if (watched == GeneratorPaintBox && event->type() == QEvent::Paint) {
        PaintGeneratorPreview();
        return true;
    }
    if (watched == centralWidget()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            const auto urls = drag->mimeData()->urls();
            if (std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); }))
                drag->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList names;
            for (const QUrl& url : drop->mimeData()->urls())
                if (url.isLocalFile()) names << url.toLocalFile();  // only local files, never remote ones
            drop->acceptProposedAction();
            FormDropFiles(names);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QString TfrmMain::LogfileName() {
    const QString name = "Wavory Logfile " + QString::fromStdString(BuildDateString()) + ".txt";
    const QString program = QCoreApplication::applicationDirPath();
    if (QFileInfo(program).isWritable()) return QDir(program).filePath(name);
    for (const auto& folder : RecordingFolders()) {
        QDir dir(QString::fromStdString(folder));
        if (dir.mkpath(".") && QFileInfo(dir.path()).isWritable()) return dir.filePath(name);
    }
    return QDir(program).filePath(name);
}

void TfrmMain::ButtonSaveLogfileClick() {
    // A name that exists gets " (2)", " (3)"...: no save replaces an earlier one.
    const QString wanted = LogfileName();
    const TCreatedFile file = CreateExclusiveFile(wanted.toStdString());
    const QString name = file.Fd >= 0 ? QString::fromStdString(file.Path) : wanted;
    bool ok = file.Fd >= 0;
    int error = ok ? 0 : file.Error;
    // Keeps the reason of the first step that failed.
    const auto note = [&error](bool done) {
        if (!done && error == 0) error = errno ? errno : EIO;
        return done;
    };
    if (ok) {
        const QByteArray text = (LogfileMemo->toPlainText() + "\n").toUtf8();
        for (qsizetype done = 0; ok && done < text.size();) {
            errno = 0;
            const ssize_t n = ::write(file.Fd, text.constData() + done, static_cast<std::size_t>(text.size() - done));
            ok = note(n > 0 || (n < 0 && errno == EINTR));
            if (n > 0) done += n;
        }
        ok = note(fdatasync(file.Fd) == 0) && ok;
        ok = note(::close(file.Fd) == 0) && ok;
        // Only a write that reached the disk is reported as saved; a torn copy goes.
        if (!ok) unlink(file.Path.c_str());
    }
    if (ok)
        ShowMessage(("Logfile saved as\r\n\r\n" + name).toStdString());
    else
        ShowMessage("The log cannot be saved as \"" + name.toStdString() + "\" (" +
                        std::strerror(error ? error : EIO) + ").",
                    TMessageKind::Error);
}

void TfrmMain::ButtonDonateClick() { QDesktopServices::openUrl(QUrl(WAVORY_DONATE_URL)); }

void TfrmMain::ButtonCloseClick() {
    SaveSettings();  // before the stop rewinds: the place in the file is kept
    if (FBuilt) {
        if (TDSPAudioMixer* mixer = FEngine->Mixer()) mixer->CloseRecordings();
        FEngine->Stop();
        if (TAudioPlayerPanel* panel = PlayerPanel()) panel->SetTransportButtons(false);
    }
    close();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // However the window closes, playback stops and every recording is completed
    // (the engine's end finishes the files) before the window goes.
    SaveSettings();
    if (FBuilt) {
        if (TDSPAudioMixer* mixer = FEngine->Mixer()) mixer->CloseRecordings();
        FEngine->PauseOrStop();
        if (TRecordThread* thread = FEngine->RecordThread()) thread->SetAliveWindow(0);
    }
    SetIdleHandler({});
    SetLogSink({});
    FClosed = true;
    // The analyser reads nothing more: the stream may rest.
    if (FBuilt) FEngine->SetInputAnalysed(false);
    event->accept();
}

void TfrmMain::FormDropFiles(const QStringList& names) {
    std::vector<std::string> accepted, refused;
    for (const QString& name : names) {
        if (const std::string why = WhyNotPlayable(name); !why.empty())
            refused.push_back(RefusalText(name, why));
        else
            accepted.push_back(name.toStdString());
    }
    if (!FBuilt) {
        std::string text;
        for (const std::string& line : refused) text += (text.empty() ? "" : "\n") + line;
        if (!text.empty()) {
            LogLine(text);
            ShowMessage(text, TMessageKind::Error);
        }
        return;
    }
    // Each in turn, the last one playing: the last that plays is the one left playing.
    std::reverse(accepted.begin(), accepted.end());
    FEngine->OpenChecked(std::move(accepted), false, std::move(refused), true);
}

void TfrmMain::UniqueInstance1OtherInstance(const QStringList& parameters) {
    // Handed over while the engine is still being built: they play once it is, as if named on our command line.
    if (!FBuilt) {
        FParameters = parameters;
        FCommandLinePlayed = false;
        return;
    }
    PlayNames(parameters);
}

void TfrmMain::AppIdle() {
    if (!FBuilt) return;
    FEngine->Poll();
    if (!FEngine->LoadingInProgress()) ProgressBarSongPosition->setValue(FEngine->GetPlayPosition(kProgressMax));
    TDSPAudioMixer* mixer = FEngine->Mixer();
    bool signal = false;
    if (mixer)
        for (auto& o : mixer->AudioObjects.Items) {
            signal = signal || o->SignalSinceTake();
            o->UpdateGUI();
        }
    if (signal) {
        FSignalSinceRefresh = true;
        if (LevelMeter) LevelMeter->Wake();
        if (!FRefreshTimer.isActive()) WakeDisplays();
    }
    // The display refresh follows the refresh timer: at most every 16 ms, and not at all
    // while nothing moves.
    if (!FDisplayDue) return;
    FDisplayDue = false;
    // The spectrum's pace follows its transforms' step, which the signal's rate sets.
    if (FRefreshTimer.isActive() && FRefreshTimer.interval() != RefreshInterval()) FRefreshTimer.setInterval(RefreshInterval());
    const bool changed = RefreshDisplays(mixer, FSignalSinceRefresh);
    NoteActivity(changed || FSignalSinceRefresh);
    FSignalSinceRefresh = false;
}

bool TfrmMain::RefreshDisplays(TDSPAudioMixer* mixer, bool signal) {
    // The analyser lies outside the pages: it goes on whichever page is shown.
    const bool analysed = Analyser && Analyser->Refresh();
    if (PageControl1->currentWidget() != PlayerPage) return analysed;
    const std::int64_t now = NowMs();
    LastDisplayRefresh = now;
    if (!FEngine->PAactive() || !mixer) return analysed;
    bool changed = analysed;
    // The view's meter shows the largest peak since the last refresh (a hidden view's are dropped).
    double peakL = -1.0, peakR = -1.0;
    mixer->MeterTap.TakePeaks(peakL, peakR);
    if (VUmeter && VUmeter->isVisible() && VUmeter->Exposed()) {
        VUmeter->ShowAudio(mixer->AcquireDisplayBlock(), peakL, peakR);
        changed = VUmeter->FrameChanged();
    }
    // The effect views do not follow the audio: they move while something sounds.
    const bool sounding = signal || FEngine->PA_previousCommand() == 1;
    if (EffectPanel && EffectPanel->isVisible() && sounding) {
        EffectPanel->Refresh();
        changed = true;
    }
    if (GLEffectPanel && GLEffectPanel->isVisible() && sounding) {
        GLEffectPanel->ShowEffect();
        changed = true;
    }
    return changed;
}

void TfrmMain::NoteActivity(bool changed) {
    // A playing file moves the progress bar (a finished load wakes us through the engine's observer).
    // So does the input while analysed (heard or not, its signal wakes nobody).
    const bool busy = FBuilt && (FEngine->PA_previousCommand() == 1 || FEngine->InputAnalysed());
    if (changed || busy) {
        FQuietRefreshes = 0;
        return;
    }
    if (++FQuietRefreshes < kQuietRefreshes) return;
    FRefreshTimer.stop();
    // Any object that sees a signal from now on (or did since its levels were last taken) wakes us.
    if (TDSPAudioMixer* mixer = FEngine->Mixer()) mixer->SignalWake.Arm(Handle(), UM_SIGNALWAKE);
}

int TfrmMain::RefreshInterval() const {
    // The analyser (in place of the Player page's view) at the pace its picture needs; the
    // views refresh with the screen; elsewhere only the progress bar moves, a pixel in a good
    // half second of a five-minute file.
    if (Analyser && !Analyser->isHidden()) return Analyser->RefreshInterval();
    return PageControl1->currentWidget() == PlayerPage ? 16 : 100;
}

void TfrmMain::WakeDisplays() {
    FQuietRefreshes = 0;
    if (FRefreshTimer.isActive()) return;
    FRefreshTimer.start(RefreshInterval());
    FDisplayDue = true;
}

TWavorySettings TfrmMain::TakeSettings() const {
    TWavorySettings s;
    if (!FBuilt) return s;
    if (const TPortaudioIO* io = FEngine->StreamObject()) {
        s.HostAPI = QString::fromStdString(io->StreamHostAPIName());
        s.InputDevice = QString::fromStdString(io->StreamInputName());
        s.OutputDevice = QString::fromStdString(io->StreamOutputName());
    } else if (TBackendStream* stream = FEngine->BackendStream()) {
        s.HostAPI = QString::fromLatin1(BackendName(stream->Kind()));
        s.InputDevice = QString::fromStdString(stream->Config().Input);
        s.OutputDevice = QString::fromStdString(stream->Config().Output);
        s.JackConnections = QString::fromStdString(stream->Backend().Connections());
    }
    TDSPAudioMixer* mixer = FEngine->Mixer();
    if (TAudioFilterST* filter = mixer ? mixer->Filter() : nullptr) {
        s.EQHighGain = filter->EQL->HighGain;
        s.EQMidGain = filter->EQL->MidGain;
        s.EQLowGain = filter->EQL->LowGain;
        if (auto* eq = dynamic_cast<TEqualizerPanel*>(filter->GUIobject)) {
            s.EQ = eq->EQCheck->isChecked();
            s.LowCut = eq->LowCutCheck->isChecked();
            s.LowShelf = eq->LowBoostCheck->isChecked();
            s.EQHighPosition = eq->HighSlider->value();
            s.EQMidPosition = eq->MidSlider->value();
            s.EQLowPosition = eq->LowSlider->value();
        }
    }
    s.View = std::max(RadioGroup1->checkedId(), 0);
    if (Analyser) s.Analyser = Analyser->Settings();
    if (LevelMeter) s.MeterMode = LevelMeter->Mode();
    s.GeneratorPosition = TrackBarGenerator->value();
    s.GeneratorFrequency = FEngine->PA_GeneratorFrequency();
    s.GeneratorLevel = std::max(GeneratorComboBox->currentIndex(), 0);
    if (const TCustomAudioObject* generator = mixer ? mixer->Generator() : nullptr) s.GeneratorMuted = generator->Muted();
    s.Repeat = FEngine->PA_LoopPlayMode();
    if (const TDSPAudioStereoOutput* output = mixer ? mixer->Output() : nullptr) s.VolumeDB = output->VolumeDB();
    if (const TAudioFilePlayer* player = mixer ? mixer->FilePlayer() : nullptr) {
        const TReplayGainSettings gain = player->ReplayGain();
        s.ReplayGainMode = static_cast<int>(gain.Mode);
        s.ReplayGainPreampDB = gain.PreampDb;
        s.ReplayGainUntaggedDB = gain.UntaggedDb;
        s.ReplayGainPreventClipping = gain.PreventClipping;
    }
    s.HasWindowPlace = true;
    s.WindowX = pos().x();
    s.WindowY = pos().y();
    for (const std::string& item : FEngine->PlayList().Items) s.PlayList << QString::fromStdString(item);
    s.PlayListEntry = FEngine->PlayList().ItemIndex;
    s.FolderPlayList = FEngine->PA_PlayListMode();
    if (!FEngine->LoadedFilename().empty() && FEngine->ChosenEntry() == FEngine->LoadedFilename() && FEngine->Rate() > 0)
        s.PlaceSeconds = static_cast<double>(std::max<std::int64_t>(FEngine->PositionFrames(), 0)) / FEngine->Rate();
    // Recording.
    if (const TRecordThread* thread = FEngine->RecordThread()) s.TakeFormat = thread->TakeFormat();
    return s;
}

void TfrmMain::ApplyDevices(const TWavorySettings& s) {
    TPortaudioIO* io = FEngine->StreamObject();
    // "PortAudio" alone remembers the way, with its default devices.
    if (!io || !io->Initialized() || s.HostAPI.isEmpty() || s.HostAPI == "PortAudio") return;
    // Devices named on the command line hold for this run.
    if (!StartupOptions().Host.isEmpty() || !StartupOptions().Device.isEmpty()) return;
    if (io->PA_IsRunning() && io->StreamHostAPIName() == s.HostAPI.toStdString() &&
        io->StreamInputName() == s.InputDevice.toStdString() && io->StreamOutputName() == s.OutputDevice.toStdString())
        return;
    std::vector<std::string> fallbacks;
    io->PA_stop_and_close_Stream();
    io->SelectDevicesByName(s.HostAPI.toStdString(), s.InputDevice.toStdString(), s.OutputDevice.toStdString(),
                            fallbacks);
    for (const std::string& line : fallbacks) LogLine(line);
    if (io->PA_open_and_start_Stream() != 0) {
        LogLine("The remembered audio devices cannot be opened: the default devices are used.");
        io->SelectDevicesByName("", "", "", fallbacks);
        io->PA_open_and_start_Stream();
    }
    // The strips choose their pairs again and what plays goes on at the stream's rate.
    if (TStreamSupervisor* supervisor = FEngine->Supervisor()) supervisor->StreamReopened();
}

void TfrmMain::RestorePlayList(const TWavorySettings& s) {
    std::vector<std::string> items;
    int entry = -1, missing = 0;
    for (int i = 0; i < s.PlayList.size(); ++i) {
        if (!QFileInfo(s.PlayList[i]).isFile()) {
            ++missing;
            continue;
        }
        if (i == s.PlayListEntry) entry = static_cast<int>(items.size());
        items.push_back(s.PlayList[i].toStdString());
    }
    if (missing > 0) LogLine(std::to_string(missing) + " file(s) of the last play list are no longer there.");
    if (items.empty()) return;
    const double place = entry >= 0 ? s.PlaceSeconds : 0.0;
    FEngine->SetPA_PlayListMode(s.FolderPlayList);
    FEngine->SetPlayList(items, std::max(entry, 0));
    FEngine->LoadFile(FEngine->ChosenEntry());
    if (place > 0) FEngine->Seek(std::llround(place * FEngine->Rate()));
    // Ready where the user left it: Start goes on from there.
    FEngine->Pause();
}

void TfrmMain::ApplySettings(const TWavorySettings& s, bool withPlayList) {
    if (!FBuilt) return;
    ApplyAudioSettings(s);
    ApplyViewSettings(s, withPlayList);
}

// What is heard: the equaliser, the generator, the loop, the output's level, ReplayGain
// and the takes' format. The engine gets them, and the controls show them.
void TfrmMain::ApplyAudioSettings(const TWavorySettings& s) {
    if (!FBuilt) return;
    ApplyHeardSettings(*FEngine, s);
    TDSPAudioMixer* mixer = FEngine->Mixer();

    if (TAudioFilterST* filter = mixer ? mixer->Filter() : nullptr) {
        if (auto* eq = dynamic_cast<TEqualizerPanel*>(filter->GUIobject)) {
            // The sliders show what they showed; the equaliser has the gains it had.
            for (auto [slider, position] : {std::pair{eq->HighSlider, s.EQHighPosition},
                                            std::pair{eq->MidSlider, s.EQMidPosition},
                                            std::pair{eq->LowSlider, s.EQLowPosition}}) {
                const QSignalBlocker block(slider);
                slider->setValue(position);
            }
            eq->LowCutCheck->setChecked(s.LowCut);
            eq->LowBoostCheck->setChecked(s.LowShelf);
            eq->EQCheck->setChecked(s.EQ);
        }
    }

    {
        const QSignalBlocker block(TrackBarGenerator);
        TrackBarGenerator->setValue(s.GeneratorPosition);
    }
    EditGenFreq->setText(QString::number(FEngine->PA_GeneratorFrequency()) + " Hz");
    GeneratorPaintBox->update();
    GeneratorComboBox->setCurrentIndex(s.GeneratorLevel);
    if (TCustomAudioObject* generator = mixer ? mixer->Generator() : nullptr)
        if (auto* strip = dynamic_cast<TBasicAudioLevelGUI*>(generator->GUIobject)) strip->SetMuteActive(s.GeneratorMuted);
    if (TDSPAudioStereoOutput* output = mixer ? mixer->Output() : nullptr)
        if (auto* strip = dynamic_cast<TAudioOutputGUI*>(output->GUIobject)) strip->SetVolumeDB(s.VolumeDB);
    if (TAudioFilePlayer* player = mixer ? mixer->FilePlayer() : nullptr) {
        const TReplayGainSettings gain{static_cast<TReplayGainMode>(s.ReplayGainMode), s.ReplayGainPreampDB,
                                       s.ReplayGainUntaggedDB, s.ReplayGainPreventClipping};
        if (auto* strip = dynamic_cast<TAudioPlayerPanel*>(player->GUIobject)) strip->SetReplayGain(gain);
    }
    if (ControlPanel && ControlPanel->Selector) ControlPanel->Selector->ShowTakeFormat(s.TakeFormat);
}

// What is seen: the analyser, the view, the level meter's mode, the window's place, and
// with `withPlayList` the remembered play list.
void TfrmMain::ApplyViewSettings(const TWavorySettings& s, bool withPlayList) {
    if (!FBuilt) return;
    // The analyser's source before the view is chosen: the view choice wakes the input when it is analysed.
    Analyser->SetSettings(s.Analyser);
    if (QAbstractButton* view = RadioGroup1->button(s.View)) {
        view->setChecked(true);
        RadioGroup1SelectionChanged(s.View);
    }
    for (int i = 0; LevelMeter && i < 8 && LevelMeter->Mode() != s.MeterMode; ++i) LevelMeter->ToggleMode();

    // Only onto a screen that is there now.
    if (s.HasWindowPlace && QGuiApplication::screenAt(QPoint(s.WindowX + 40, s.WindowY + 40))) move(s.WindowX, s.WindowY);

    if (withPlayList) RestorePlayList(s);
}
