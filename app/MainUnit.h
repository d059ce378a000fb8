// The main window: pages, file list, progress bar, generator page, log, and the
// column of strips. It is handed the engine, opens its stream at the first show
// and builds a strip for each of the mixer's audio objects; the keys and the
// file list send the engine's transport commands.
#pragma once

#include "app/Settings.h"
#include "engine/DSPaudiomixerclass.h"
#include "gui/AccessibleMeters.h"
#include "engine/MainSoundEngineObject.h"
#include "platform/WindowMessages.h"

#include <QMainWindow>
#include <QProgressBar>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QLabel;
class TAnalyserView;
class TSettingsFile;
class TAudioPlayerPanel;
class TAudioLevelMeterEx;
class TEffectPanel;
class TNewOpenGLeffectPanel;
class TVUmeter;
class TPortAudioControlPanel;
class QComboBox;
class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QWidget;

// A progress bar that reports where the mouse was released on it. It takes the
// focus from the keyboard (the arrow keys seek) and reads as the play time.
class TSeekBar : public QProgressBar, public TAccessibleValueText {
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;
    // The position in words ("1:23 / 5:00"), for a screen reader.
    std::function<QString()> PositionText;
    QString AccessibleValueText() const override { return PositionText ? PositionText() : text(); }
signals:
    void Released(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class TfrmMain : public QMainWindow, public TMessageWindow {
    Q_OBJECT
public:
    explicit TfrmMain(TBasicAudioEngine& engine, const QStringList& parameters = {}, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The file-name test of everything that arrives from outside: every format the program plays.
    static bool IsSupportedAudioFile(const QString& name);
    // Why a name from outside cannot be played, in plain words, as it stands on
    // disk ("it is a device, not a file", "the file does not exist"); empty for a
    // file whose name says it is of a kind the program plays.
    static std::string WhyNotPlayable(const QString& name);
    // Plays files and folders named from outside (the command line, a second copy):
    // several files or a folder make a play list. Until one of them plays, what
    // plays goes on; the names refused are told in one message.
    void PlayNames(const QStringList& names);
    // The files named on the command line were started before the window was built
    // (they may be, when PipeWire or JACK answers): the first show leaves them be.
    void CommandLineStarted() { FCommandLinePlayed = true; }

    // The engine as the window shows it: null before the first show has built the
    // strips, the panels and the views, and after the window has closed.
    TBasicAudioEngine* Engine() const { return FBuilt && !FClosed ? FEngine : nullptr; }

    // Remembers the settings in `file`: restored at the first show (unless `reset`),
    // saved when the window closes. Call before showing the window.
    void UseSettings(std::unique_ptr<TSettingsFile> file, bool reset);
    // The first show paints the window before it builds the audio system and the views
    // (device enumeration and the first GL context take their time); otherwise they are
    // built within show().
    bool BuildAfterFirstPaint = false;
    // Called once the audio system and the views are built (by show(), or after the first paint).
    std::function<void()> OnBuilt;

    // The window's state as settings, and settings applied to the window: the devices
    // first (the stream reopens on them when they differ), the rest once the window is
    // built (the play list only when asked).
    TWavorySettings TakeSettings() const;
    void ApplyDevices(const TWavorySettings& settings);
    void ApplySettings(const TWavorySettings& settings, bool withPlayList);
    // Its two parts: what is heard, and what is seen (with the play list).
    void ApplyAudioSettings(const TWavorySettings& s);
    void ApplyViewSettings(const TWavorySettings& s, bool withPlayList);

    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

    // Handlers, public so that tests drive them as the user would.
    void RadioGroup1SelectionChanged(int item);
    void FileNameComboBoxSelect(int index);
    void ProgressBarSongPositionMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x);
    void GeneratorPageShow();
    void TrackBarGeneratorChange(int position);
    void GeneratorComboBoxChange(int index);
    void ButtonSaveLogfileClick();
    void ButtonDonateClick();
    void ButtonCloseClick();
    void FormDropFiles(const QStringList& names);
    void UniqueInstance1OtherInstance(const QStringList& parameters);
    void AppIdle();
    // The refresh runs again (its timer stops once nothing on screen changes).
    void WakeDisplays();
    // The refresh timer's interval for the page shown, in milliseconds.
    int RefreshInterval() const;
    bool DisplaysAsleep() const { return !FRefreshTimer.isActive(); }

    // Transport commands of the keys, each as its button does it.
    void PlayPause();
    void Play();
    void Pause();
    void StopPlayback();
    void Previous();
    void Next();
    // Moves the play position by `seconds` (negative: back), within the file.
    void SeekBy(double seconds);
    void OpenFile();
    void OpenFolder();

    // The name "Save Logfile" asks for, in the program's folder when writable, else the
    // recordings' fallback; when taken, the file gets a numbered name beside it.
    static QString LogfileName();

    QTabWidget* PageControl1;
    QWidget* PlayerPage;
    QWidget* LogfilePage;
    QWidget* GeneratorPage;
    QWidget* AboutPage;
    QButtonGroup* RadioGroup1;
    QComboBox* FileNameComboBox;
    TSeekBar* ProgressBarSongPosition;
    QPlainTextEdit* LogfileMemo;
    QPushButton* ButtonSaveLogfile;
    QWidget* GeneratorPaintBox;
    QLineEdit* EditGenFreq;
    QSlider* TrackBarGenerator;
    QComboBox* GeneratorComboBox;
    QPushButton* ButtonClose;
    QWidget* PanelMain;
    QWidget* PanelRight;
    TPortAudioControlPanel* ControlPanel = nullptr;
    TVUmeter* VUmeter = nullptr;
    TEffectPanel* EffectPanel = nullptr;
    TNewOpenGLeffectPanel* GLEffectPanel = nullptr;
    TAudioLevelMeterEx* LevelMeter = nullptr;
    // The analyser: the view choice's last item, shown below the window's panels across
    // its whole width (the window grows for it).
    TAnalyserView* Analyser = nullptr;
    QLabel* AnalyserHint = nullptr;
    static constexpr int kAnalyserItem = 5;
    static constexpr int kAnalyserHeight = 320;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Enter presses the button, check box or radio button that has the focus (Space is the play key).
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    // Plays the files and folders named on the command line, once.
    void PlayCommandLineFile();
    TAudioPlayerPanel* PlayerPanel() const { return FPlayerPanel; }
    void ShowFileList();
    void RestorePlayList(const TWavorySettings& settings);
    void PaintGeneratorPreview();
    void BindKeys();
    void ShowKeysInToolTips();
    void SaveSettings();
    // Steps 4 to 8 of the idle handler: the views of the Player page; true when a picture changed.
    bool RefreshDisplays(TDSPAudioMixer* mixer, bool signal);
    // After a display refresh: the timer goes on while anything moves, else it stops and the
    // mixer wakes us at the next signal.
    void NoteActivity(bool changed);
    // The window's height for the view chosen, and the engine told whether the input is analysed.
    void FollowAnalyser();

    QStringList FParameters;
    TBasicAudioEngine* FEngine;
    bool FBuilt = false;
    bool FClosed = false;
    int FEngineObserver = 0;
    TAudioPlayerPanel* FPlayerPanel = nullptr;
    std::int64_t LastDisplayRefresh = 0;
    // Paces the display refreshes (16 ms) while anything moves.
    QTimer FRefreshTimer;
    bool FDisplayDue = false;
    bool FSignalSinceRefresh = false;
    int FQuietRefreshes = 0;
    bool FShown = false;
    bool FCommandLinePlayed = false;
    std::vector<std::string> FShownItems;
    std::unique_ptr<TSettingsFile> FSettings;
    bool FResetSettings = false;
    bool FSettingsSaved = false;
};

// The caption, as the program shows it.
QString MainCaption();
