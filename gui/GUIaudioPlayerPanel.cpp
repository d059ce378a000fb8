/*
 * Implements the file player's strip: info boxes, transport buttons, a play clock and a ReplayGain
 * menu button. Observe attaches the panel to one engine and replays its current state. After that,
 * the engine's transport events drive the buttons, the info boxes, the clock and the gain text.
 * Button handlers forward commands to the engine and never change the display themselves beyond
 * the button states. SetReplayGain is the one path that writes gain settings: it normalizes them,
 * passes them to the player object, mirrors them into the menu and refreshes the button.
 */
#include "gui/GUIaudioPlayerPanel.h"

#include "files/AudioDecoder.h"
#include "gui/AccessibleMeters.h"
#include "platform/Log.h"
#include "platform/SupportRoutines.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

// Builds a Qt file dialog filter. The first entry combines every extension, then each format gets
// its own entry, and All Files comes last. For example, a format named WAV with extensions wav and
// wave becomes "Wave Audio (*.wav *.wave)".
QString TAudioPlayerPanel::OpenDialogFilter() {
    QStringList all, each;
    for (const TAudioFormat& format : AudioFormats()) {
        QStringList patterns;
        for (const std::string& ext : format.Extensions) patterns << "*." + QString::fromStdString(ext);
        all << patterns;
        const QString name = format.Name == "WAV" ? "Wave" : QString::fromStdString(format.Name);
        each << name + " Audio (" + patterns.join(' ') + ")";
    }
    return "Audio Files (" + all.join(' ') + ");;" + each.join(";;") + ";;All Files (*)";
}

// A replaceable hook. LoadButtonClick does nothing while it is empty, and an empty result cancels
// the load.
std::function<QString(QWidget*)> TAudioPlayerPanel::OpenDialog = [](QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), OpenDialogFilter());
};

// Starts at the home folder; an empty result leaves the playlist as it is.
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
    // "0" is the same text ShowFacts writes when nothing is loaded.
    auto* box = new QLabel("0", parent);
    box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    box->setAlignment(Qt::AlignCenter);
    SetPointSize(box, 9);
    box->setToolTip(hint);
    box->setGeometry(place);
    return box;
}

// A box's text in its own font size, or smaller until it fits ("MP3 320 kbps" in a narrow box).
void ShowFitting(QLabel* box, const QString& text) {
    QFont font = box->font();
    // Tries sizes 9 down to 6 against the box's inner width less 2 pixels. If none fits, the loop
    // ends at size 6 and the text is shown clipped.
    for (int size = 9; size >= 6; --size) {
        font.setPointSize(size);
        if (QFontMetrics(font).horizontalAdvance(text) <= box->contentsRect().width() - 2) break;
    }
    box->setFont(font);
    box->setText(text);
}

QPushButton* Button(QWidget* parent, const QString& caption, int pointSize, const QRect& place, const QString& hint) {
    auto* button = new QPushButton(caption, parent);
    SetPointSize(button, pointSize);
    button->setToolTip(hint);
    button->setGeometry(place);
    return button;
}

QString ClockText(std::int64_t seconds, bool hours) {
    const auto two = [](std::int64_t v) { return QString::number(v).rightJustified(2, '0'); };
    // For example, 3725 seconds gives "1:02:05" with hours and 125 gives "2:05" without. Minutes
    // are not wrapped when hours are off, so callers pick hours for long times.
    if (hours) return QString::number(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
    return QString::number(seconds / 60) + ":" + two(seconds % 60);
}

}  // namespace

namespace {

// "+2.0 dB", "-6.5 dB", "0.0 dB", in the user's decimal separator.
QString SignedDb(double db, int decimals) {
    // The value is rounded before the sign test, so -0.04 at one decimal becomes 0. The shown==0
    // branch then turns a negative zero into "0.0 dB" rather than "-0.0 dB". For example, 1.96
    // gives "+2.0 dB".
    const double shown = std::round(db * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
    return (shown > 0 ? "+" : "") + QLocale().toString(shown == 0 ? 0.0 : shown, 'f', decimals) + " dB";
}

// Any mode other than Album reads "track"; callers deal with Off before asking.
const char* ModeName(TReplayGainMode mode) { return mode == TReplayGainMode::Album ? "album" : "track"; }

// A labelled gain in the menu: the box holds the value, the action only places it.
QDoubleSpinBox* GainBox(QMenu* menu, const QString& caption, const QString& hint) {
    // The row is parented to the menu and wrapped in a QWidgetAction, so the spin box sits inside
    // the menu. The label's buddy ties the caption to the box for keyboard and screen reader use.
    auto* row = new QWidget(menu);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 2, 8, 2);
    auto* label = new QLabel(caption, row);
    auto* box = new QDoubleSpinBox(row);
    box->setRange(TReplayGainSettings::kLowestDb, TReplayGainSettings::kHighestDb);
    box->setSingleStep(0.5);
    box->setDecimals(1);
    box->setSuffix(" dB");
    box->setToolTip(hint);
    label->setToolTip(hint);
    label->setBuddy(box);
    layout->addWidget(label);
    layout->addStretch();
    layout->addWidget(box);
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(row);
    menu->addAction(action);
    return box;
}

}  // namespace

QString ReplayGainText(const TReplayGainTags* tags, const TReplayGainSettings& settings) {
    if (settings.Mode == TReplayGainMode::Off) return "RG off";
    // Null tags mean no header has been read, so only the mode is shown. Otherwise the button
    // shows the gain that is actually applied.
    if (!tags) return QString("RG ") + ModeName(settings.Mode);
    return SignedDb(AppliedReplayGain(*tags, settings).Db, 1);
}

QString ReplayGainHint(const TReplayGainTags* tags, const TReplayGainSettings& settings) {
    if (settings.Mode == TReplayGainMode::Off) return "ReplayGain: off; files play at their own loudness";
    if (!tags) return QString("ReplayGain: the ") + ModeName(settings.Mode) + " gain of each file as it plays";
    const TAppliedGain g = AppliedReplayGain(*tags, settings);
    // Untagged files take the settings' fixed gain, and the hint says so instead of naming a tag.
    if (g.Source == TAppliedGain::TSource::Untagged)
        return "ReplayGain: the file has no ReplayGain tags; " + SignedDb(g.Db, 1) +
               " as chosen for files without them";
    const bool album = g.Source == TAppliedGain::TSource::Album;
    QString hint = QString("ReplayGain: ") + (album ? "album" : "track") + " gain " +
                   SignedDb(album ? tags->AlbumGainDb : tags->TrackGainDb, 2);
    // For example, album mode on a file with only a track gain adds "(the file has no album
    // gain)".
    if (album != (settings.Mode == TReplayGainMode::Album)) hint += " (the file has no " + QString(ModeName(settings.Mode)) + " gain)";
    if (settings.PreampDb != 0) hint += ", preamp " + SignedDb(settings.PreampDb, 1);
    if (g.Limited)
        hint += ", held to " + SignedDb(g.Db, 1) + " by the stored peak " + QLocale().toString(g.Peak, 'f', 3) +
                " so that it does not clip";
    return hint + ": " + SignedDb(g.Db, 1) + " applied";
}

// A rate of 0 gives the fixed empty clock. A negative position counts as 0, and a negative length
// as unknown, which shows dashes. For example, position 441000, length 13230000 and rate 44100
// give "0:10 / 5:00". Hours are used on both sides once either side reaches an hour.
QString PlayTimeText(std::int64_t position, std::int64_t length, std::uint32_t rate) {
    if (rate == 0) return "0:00 / 0:00";
    const std::int64_t elapsed = std::max<std::int64_t>(position, 0) / rate;
    const std::int64_t total = length >= 0 ? length / rate : -1;
    const bool hours = std::max(elapsed, total) >= 3600;
    return ClockText(elapsed, hours) + " / " + (total >= 0 ? ClockText(total, hours) : hours ? "-:--:--" : "-:--");
}

TAudioPlayerPanel::TAudioPlayerPanel(QWidget* parent) : TBasicAudioLevelGUI(parent) {
    // Twice the base strip's width, to hold the info column at x 70 beside the meters.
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
    TimeBox = InfoBox(this, QRect(70, 258, 58, 34), "Elapsed / total time");
    SetPointSize(TimeBox, 8);
    TimeBox->setWordWrap(true);
    // The same text ShowTime writes while nothing is loaded. The non-breaking space keeps "/" with
    // the total.
    TimeBox->setText(PlayTimeText(0, 0, 0).replace(" / ", " /\u00a0"));
    MarkReadout(BitsBox, "Bits");
    MarkReadout(SamplerateBox, "Sample rate");
    MarkReadout(ChannelsBox, "Channels");
    MarkReadout(TimeBox, "Play time");
    PrevButton->setAccessibleName("Previous file");
    NextButton->setAccessibleName("Next file");
    // Runs only while the transport plays, once for each new second shown.
    TimeTimer = new QTimer(this);
    // ShowTime stops and restarts it, so it only ever waits for the next second.
    TimeTimer->setSingleShot(true);
    connect(TimeTimer, &QTimer::timeout, this, [this] { ShowTime(); });

    GainButton = new QToolButton(this);
    SetPointSize(GainButton, 8);
    GainButton->setGeometry(70, 24, 58, 19);
    GainButton->setPopupMode(QToolButton::InstantPopup);
    GainButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    GainMenu = new QMenu(GainButton);
    // The group makes the three mode actions exclusive.
    auto* modes = new QActionGroup(GainMenu);
    GainOffAction = GainMenu->addAction("ReplayGain off");
    GainTrackAction = GainMenu->addAction("Track gain");
    GainAlbumAction = GainMenu->addAction("Album gain");
    for (QAction* action : {GainOffAction, GainTrackAction, GainAlbumAction}) {
        action->setCheckable(true);
        modes->addAction(action);
    }
    GainOffAction->setChecked(true);
    GainMenu->addSeparator();
    PreventClippingAction = GainMenu->addAction("Prevent clipping");
    PreventClippingAction->setCheckable(true);
    PreventClippingAction->setChecked(true);
    PreventClippingAction->setToolTip("Hold the gain down so that the peak the tags store does not clip");
    PreampBox = GainBox(GainMenu, "Preamp", "Added to the gain of the ReplayGain tags");
    UntaggedBox = GainBox(GainMenu, "Without tags", "The gain of files without ReplayGain tags");
    GainMenu->setToolTipsVisible(true);
    GainButton->setMenu(GainMenu);
    // triggered fires only on user action, not on setChecked, so SetReplayGain can check actions
    // without coming back here.
    for (QAction* action : {GainOffAction, GainTrackAction, GainAlbumAction, PreventClippingAction})
        connect(action, &QAction::triggered, this, [this] { GainMenuChanged(); });
    for (QDoubleSpinBox* box : {PreampBox, UntaggedBox})
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { GainMenuChanged(); });
    // No engine is observed yet, so this shows the default settings without tags.
    ShowGain();

    connect(LoadButton, &QPushButton::clicked, this, [this] { LoadButtonClick(); });
    connect(FolderButton, &QPushButton::clicked, this, [this] { FolderButtonClick(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { ButtonStopAndResetClick(); });
    connect(StartButton, &QPushButton::clicked, this, [this] { ButtonStartAndPauseClick(); });
    connect(PrevButton, &QPushButton::clicked, this, [this] { PrevButtonClick(); });
    connect(NextButton, &QPushButton::clicked, this, [this] { NextButtonClick(); });
    connect(RepeatBox, &QCheckBox::toggled, this, [this] { RepeatBoxChange(); });
}

void TAudioPlayerPanel::HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    // UM_PLAYNEXT goes through the same path as the Start button; other messages go to the base
    // strip.
    if (msg == UM_PLAYNEXT)
        ButtonStartAndPauseClick();
    else
        TBasicAudioLevelGUI::HandleMessage(msg, wParam, lParam);
}

TAudioPlayerPanel::~TAudioPlayerPanel() {
    // Skipped after a Closing event, which already cleared FObserved.
    if (FObserved) FObserved->RemoveObserver(FObserverId);
}

void TAudioPlayerPanel::Observe(TBasicAudioEngine& engine) {
    // One engine at a time: the old observer is removed before the new one is added. The remaining
    // calls bring the whole display up to the engine's present state.
    if (FObserved) FObserved->RemoveObserver(FObserverId);
    FObserved = &engine;
    FObserverId = engine.AddObserver([this](TTransportEvent event) { TransportChanged(event); });
    ShowFacts();
    SetTransportButtons(engine.PA_previousCommand() == 1);
    ShowTime();
    SetReplayGain(FReplayGain);
}

void TAudioPlayerPanel::TransportChanged(TTransportEvent event) {
    switch (event) {
        case TTransportEvent::State:
            // The end of a file or a failed load stops the transport without a button press.
            SetTransportButtons(FObserved->PA_previousCommand() == 1);
            // The player's levels are reset whenever the transport has not ended up playing.
            if (FObserved->PA_previousCommand() != 1) ResetPlayerLevels();
            ShowTime();
            break;
        case TTransportEvent::Track:
            ShowFacts();
            ShowTime();
            ShowGain();
            break;
        case TTransportEvent::List:
            SetTransportButtons(FObserved->PA_previousCommand() == 1);
            {
                // The loop mode may have been set from elsewhere (the desktop's media controls).
                const QSignalBlocker block(RepeatBox);
                RepeatBox->setChecked(FObserved->PA_LoopPlayMode());
            }
            break;
        case TTransportEvent::Position:
            ShowTime();
            break;
        case TTransportEvent::Closing:
            // Cleared so that later handlers and the destructor no longer touch the engine.
            FObserved = nullptr;
            TimeTimer->stop();
            break;
    }
}

void TAudioPlayerPanel::ShowFacts() {
    const TTrackFacts* facts = FObserved ? &FObserved->Facts() : nullptr;
    if (!facts || facts->File.SampleRate == 0) {
        // Nothing loaded, or its header is still being read.
        for (QLabel* box : {BitsBox, SamplerateBox, ChannelsBox}) ShowFitting(box, "0");
        return;
    }
    // The encoding text is preferred, and the numeric format code is shown only when it is empty.
    ShowFitting(BitsBox, facts->File.Encoding.empty() ? QString::number(static_cast<std::uint32_t>(facts->File.Format))
                                                      : QString::fromStdString(facts->File.Encoding));
    SamplerateBox->setText(QString::number(facts->File.SampleRate));
    ChannelsBox->setText(QString::fromStdString(ChannelCountText(facts->File.Channels)));
}

void TAudioPlayerPanel::ShowTime() {
    // Stopped first, so each call either reschedules the next tick or leaves the clock idle.
    TimeTimer->stop();
    if (!FObserved || FObserved->LoadedFilename().empty()) {
        TimeBox->setText(PlayTimeText(0, 0, 0).replace(" / ", " /\u00a0"));
    // The nothing-loaded branch also reapplies the readout and button names the constructor set.
    MarkReadout(BitsBox, "Bits");
    MarkReadout(SamplerateBox, "Sample rate");
    MarkReadout(ChannelsBox, "Channels");
    MarkReadout(TimeBox, "Play time");
    PrevButton->setAccessibleName("Previous file");
    NextButton->setAccessibleName("Next file");
        return;
    }
    const std::uint32_t rate = FObserved->Rate();
    const std::int64_t position = FObserved->PositionFrames();
    // Too wide for one line, it breaks before the total: "1:23" over "/ 5:00".
    TimeBox->setText(PlayTimeText(position, FObserved->LengthFrames(), rate).replace(" / ", " /\u00a0"));
    if (FObserved->PA_previousCommand() != 1 || rate == 0) return;
    // Milliseconds already past the current second. For example, rate 48000 and position 72000
    // give 500, so the timer waits 505 ms. The extra 5 ms lands the tick just after the second
    // changes.
    const std::int64_t intoSecond = std::max<std::int64_t>(position, 0) % rate * 1000 / rate;
    TimeTimer->start(static_cast<int>(1000 - intoSecond) + 5);
}

int TAudioPlayerPanel::Start() {
    // Returns -1 without an engine or a chosen entry, otherwise 0 once Play has been called.
    if (!FObserved || FObserved->ChosenEntry().empty()) return -1;
    FObserved->Play();
    return 0;
}

void TAudioPlayerPanel::ResetPlayerLevels() {
    TDSPAudioMixer* mixer = FObserved ? FObserved->Mixer() : nullptr;
    // Prefers the mixer's file player and falls back to the strip's own object.
    TCustomAudioObject* player = mixer && mixer->FilePlayer() ? mixer->FilePlayer() : relatedDSPobject;
    if (player) player->ResetLevels();
}

void TAudioPlayerPanel::SetTransportButtons(bool playing) {
    // Files load on the loader's thread: choosing another one while playing is fine.
    LoadButton->setEnabled(true);
    FolderButton->setEnabled(true);
    StartButton->setText(playing ? "Pause" : "Start");
    // Prev and Next are hidden only when the playlist holds exactly one item; with no engine they
    // stay shown.
    const bool single = FObserved && FObserved->PlayList().Items.size() == 1;
    PrevButton->setVisible(!single);
    NextButton->setVisible(!single);
}

void TAudioPlayerPanel::ButtonStartAndPauseClick() {
    if (!FObserved) return;
    // The engine's return value only decides the log line.
    if (!FObserved->TogglePause()) LogLine("ButtonStartAndPauseClick : no file chosen to play");
    // Paused or not: the buttons say what the transport does now.
    SetTransportButtons(FObserved->State() == TTransportState::Playing);
}

void TAudioPlayerPanel::ButtonStopAndResetClick() {
    if (!FObserved) return;
    FObserved->PauseOrStop();
    ResetPlayerLevels();
    // The buttons read as stopped right away rather than waiting for the State event.
    SetTransportButtons(false);
}

void TAudioPlayerPanel::LoadButtonClick() {
    if (!FObserved || !OpenDialog) return;
    const QString chosen = OpenDialog(this);
    if (chosen.isEmpty()) return;
    // Playing or not, the chosen file plays.
    FObserved->Open({chosen.toStdString()}, false);
}

void TAudioPlayerPanel::FolderButtonClick() {
    if (!FObserved || !FolderDialog) return;
    const QString folder = FolderDialog(this);
    if (folder.isEmpty()) return;
    // Kept in FolderFiles; a folder with no audio files leaves the engine's playlist untouched.
    FolderFiles = AudioFilesInFolder(folder.toStdString());
    if (FolderFiles.empty()) return;
    FObserved->Open(FolderFiles, true);
}

void TAudioPlayerPanel::PrevButtonClick() {
    if (FObserved) FObserved->Previous();
}

void TAudioPlayerPanel::NextButtonClick() {
    if (FObserved) FObserved->Next();
}

void TAudioPlayerPanel::RepeatBoxChange() {
    if (FObserved) FObserved->SetPA_LoopPlayMode(RepeatBox->isChecked());
}

void TAudioPlayerPanel::SetReplayGain(const TReplayGainSettings& settings) {
    // Within the range the player takes, as it takes it.
    FReplayGain = UnpackReplayGain(PackReplayGain(settings));
    TDSPAudioMixer* mixer = FObserved ? FObserved->Mixer() : nullptr;
    // Needs a TAudioFilePlayer for SetReplayGain, so the fallback object is cast. With neither
    // available, only the menu and button change.
    auto* player = mixer && mixer->FilePlayer() ? mixer->FilePlayer() : dynamic_cast<TAudioFilePlayer*>(relatedDSPobject);
    if (player) player->SetReplayGain(FReplayGain);
    {
        // The spin boxes' valueChanged would call GainMenuChanged and re-enter here, so their
        // signals are blocked. The actions need no blocker.
        const QSignalBlocker blockPreamp(PreampBox), blockUntagged(UntaggedBox);
        GainOffAction->setChecked(FReplayGain.Mode == TReplayGainMode::Off);
        GainTrackAction->setChecked(FReplayGain.Mode == TReplayGainMode::Track);
        GainAlbumAction->setChecked(FReplayGain.Mode == TReplayGainMode::Album);
        PreventClippingAction->setChecked(FReplayGain.PreventClipping);
        PreampBox->setValue(FReplayGain.PreampDb);
        UntaggedBox->setValue(FReplayGain.UntaggedDb);
    }
    ShowGain();
}

void TAudioPlayerPanel::GainMenuChanged() {
    TReplayGainSettings s;
    // Album is tested first; with neither Album nor Track checked the mode is Off.
    s.Mode = GainAlbumAction->isChecked()   ? TReplayGainMode::Album
             : GainTrackAction->isChecked() ? TReplayGainMode::Track
                                            : TReplayGainMode::Off;
    s.PreventClipping = PreventClippingAction->isChecked();
    s.PreampDb = PreampBox->value();
    s.UntaggedDb = UntaggedBox->value();
    SetReplayGain(s);
}

void TAudioPlayerPanel::ShowGain() {
    // The loaded track's tags, once its header has been read.
    const TTrackFacts* facts = FObserved && FObserved->Facts().File.SampleRate > 0 ? &FObserved->Facts() : nullptr;
    const TReplayGainTags* tags = facts ? &facts->Gain : nullptr;
    const QString text = ReplayGainText(tags, FReplayGain);
    QFont font = GainButton->font();
    // Sizes 8 down to 6 are tried, leaving 18 pixels for the menu arrow; the smallest size is used
    // when none fits.
    for (int size = 8; size >= 6; --size) {
        font.setPointSize(size);
        // Room is left for the menu arrow.
        if (QFontMetrics(font).horizontalAdvance(text) <= GainButton->width() - 18) break;
    }
    GainButton->setFont(font);
    GainButton->setText(text);
    GainButton->setToolTip(ReplayGainHint(tags, FReplayGain) + " (click to choose)");
    NameGainButton();
}

void TAudioPlayerPanel::NameControls(const QString& title) {
    // Overridden so a new title also renames the gain button.
    TBasicAudioLevelGUI::NameControls(title);
    NameGainButton();
}

void TAudioPlayerPanel::NameGainButton() {
    QString shown = GainButton->text();
    // For example, title "Player" and text "RG track" give "Player ReplayGain: track". trimmed
    // drops the leading space when the title is empty.
    if (shown.startsWith("RG ")) shown.remove(0, 3);
    GainButton->setAccessibleName((TitleText->text() + " ReplayGain: " + shown).trimmed());
}
