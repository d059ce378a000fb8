/*
 * Builds the analyser's panel: a mode box, a hidden source box, a stack of per-mode control rows,
 * Freeze, PNG and CSV buttons, and a stack with one plot per mode, all working from the view's one
 * FSettings. Each choice made by AddChoice writes its value into FSettings and calls Changed,
 * which hands the settings to the worker, repaints and emits SettingsChanged; it also registers a
 * sync function that SyncControls runs under FSyncing, so setting boxes from the settings is not
 * taken as an edit. Refresh pokes the worker and, unless frozen, passes the newest results to the
 * current plot only, at the pace RefreshInterval gives. Source changes go through FollowSource and
 * SetSource, which reset the measurements and clear every plot.
 */
#include "display/AnalyserView.h"

#include "gui/AccessibleMeters.h"
#include "platform/MessageBox.h"

#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

bool SaveBytes(const QString& path, const QByteArray& bytes, QString* error) {
    // QSaveFile writes to a temporary file and replaces `path` only on commit, so a failed open, a
    // short write or a failed commit leaves an existing file as it was; `error` is filled only
    // when given.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) *error = QString("Could not write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

const char* FileStem(TAnalyserMode mode) {
    switch (mode) {
        case TAnalyserMode::Spectrum: return "spectrum";
        case TAnalyserMode::Spectrogram: return "spectrogram";
        case TAnalyserMode::ThirdOctave: return "third-octave";
        case TAnalyserMode::Goniometer: return "goniometer";
        case TAnalyserMode::Loudness: return "loudness";
    }
    // Reached only for a value outside the five modes.
    return "analyser";
}

template <class E>
std::vector<std::pair<QString, E>> Named(std::initializer_list<E> values, const char* (*name)(E)) {
    std::vector<std::pair<QString, E>> items;
    for (E v : values) items.emplace_back(name(v), v);
    return items;
}

std::vector<std::pair<QString, int>> Sizes() {
    std::vector<std::pair<QString, int>> items;
    // Starts at kMinTransformSize and doubles, with kMaxTransformSize itself included when
    // reached.
    for (int n = kMinTransformSize; n <= kMaxTransformSize; n *= 2) items.emplace_back(QString::number(n), n);
    return items;
}

const auto kWindows = {TWindowKind::Hann, TWindowKind::BlackmanHarris, TWindowKind::FlatTop};
const auto kChannels = {TChannelChoice::Both, TChannelChoice::Left, TChannelChoice::Right, TChannelChoice::Mid, TChannelChoice::Side};

// The spectrum's averaging as one choice: off, a time constant, or a peak hold with its fall.
struct TAveragingChoice {
    TAveraging Kind;
    double Value;
};
// The averaging box stores an index into this table. Value is the time constant in seconds for
// Exponential and the fall in dB/s for PeakHold, as the box's texts say; Off and Mean ignore it.
const TAveragingChoice kAveragings[] = {{TAveraging::Off, 0},          {TAveraging::Exponential, 0.1}, {TAveraging::Exponential, 0.3},
                                        {TAveraging::Exponential, 1.0}, {TAveraging::Exponential, 3.0}, {TAveraging::PeakHold, 3.0},
                                        {TAveraging::PeakHold, 10.0},   {TAveraging::PeakHold, 30.0}, {TAveraging::Mean, 0}};

}  // namespace

TAnalyserView::TAnalyserView(QWidget* parent) : QWidget(parent) {
    setAccessibleName("Analyser");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    auto* second = new QHBoxLayout;
    FModeBox = new QComboBox;
    for (int m = 0; m < kAnalyserModes; ++m) FModeBox->addItem(AnalyserModeName(static_cast<TAnalyserMode>(m)));
    FModeBox->setToolTip("What the analyser shows");
    top->addWidget(FModeBox);
    FSourceBox = new QComboBox;
    FSourceBox->setObjectName("AnalyserSource");
    for (int i = 0; i < kAnalysisSources; ++i) FSourceBox->addItem(AnalysisSourceName(static_cast<TAnalysisSource>(i)));
    FSourceBox->setToolTip("The signal analysed: the output mix, the input strip (heard or not), or the player alone");
    FSourceBox->setVisible(false);  // offered once the view knows where the sources are
    top->addWidget(FSourceBox);
    // Pages are added in the order of TAnalyserMode, so a mode cast to int is its page index here
    // and in FStack.
    FControls = new QStackedWidget;
    FControls->addWidget(SpectrumControls());
    FControls->addWidget(SpectrogramControls());
    FControls->addWidget(OctaveControls());
    FControls->addWidget(GoniometerControls());
    FControls->addWidget(LoudnessControls());
    second->addWidget(FControls, 1);
    top->addStretch(1);
    FFreeze = new QPushButton("Freeze");
    FFreeze->setCheckable(true);
    FFreeze->setToolTip("Hold the picture as it is (the analysis goes on)");
    auto* png = new QPushButton(QString::fromUtf8("PNG\u2026"));
    png->setToolTip("Save the picture as a PNG image");
    FCsvButton = new QPushButton(QString::fromUtf8("CSV\u2026"));
    FCsvButton->setToolTip("Save the data behind the picture as comma-separated values");
    top->addWidget(FFreeze);
    top->addWidget(png);
    top->addWidget(FCsvButton);
    layout->addLayout(top);
    layout->addLayout(second);
    LabelForScreenReaders(FModeBox, "Analyser view");
    LabelForScreenReaders(FSourceBox, "Analysed signal");
    FFreeze->setAccessibleName("Freeze analyser");
    png->setAccessibleName("Save analyser picture");
    FCsvButton->setAccessibleName("Save analyser data");

    FStack = new QStackedWidget;
    // Each plot keeps a reference to FSettings, so it reads the current settings when it paints
    // without being told; FPlots is in mode order like the pages.
    FPlots = {new TSpectrumPlot(FSettings, FStack), new TSpectrogramPlot(FSettings, FStack), new TOctavePlot(FSettings, FStack),
              new TGoniometerPlot(FSettings, FStack), new TLoudnessPlot(FSettings, FStack)};
    for (TAnalyserPlot* plot : FPlots) FStack->addWidget(plot);
    // Rows follow FPlots' order: the accessible name, then the description.
    static const char* const kPictures[][2] = {
        {"Spectrum picture", "The level of each frequency, with the peak marked"},
        {"Spectrogram picture", "The spectrum over time, the level in colour"},
        {"1/3 octave picture", "The level of each third-octave band"},
        {"Goniometer picture", "Left against right, with the correlation and the balance"},
        {"Loudness picture", "Momentary and short-term loudness over time, the integrated value and the target"}};
    for (std::size_t m = 0; m < FPlots.size(); ++m) {
        FPlots[m]->setAccessibleName(kPictures[m][0]);
        FPlots[m]->setAccessibleDescription(kPictures[m][1]);
    }
    layout->addWidget(FStack, 1);

    // Index 1 is the TSpectrogramPlot, so the cast holds. Its new size goes to the worker as rows
    // (height) and columns (width).
    connect(static_cast<TSpectrogramPlot*>(Plot(TAnalyserMode::Spectrogram)), &TSpectrogramPlot::PictureSizeChanged, this,
            [this](QSize size) { FWorker.SetSpectrogramPicture(size.height(), size.width()); });
    // SyncControls sets this box too; FSyncing keeps that from coming back as a mode change, and
    // -1 (an emptied box) is ignored.
    connect(FModeBox, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!FSyncing && i >= 0) SetMode(static_cast<TAnalyserMode>(i));
    });
    connect(FSourceBox, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!FSyncing && i >= 0) SetChosenSource(static_cast<TAnalysisSource>(i));
    });
    connect(FFreeze, &QPushButton::toggled, this, [this](bool on) { SetFrozen(on); });
    connect(png, &QPushButton::clicked, this, [this] { SaveAs(true); });
    connect(FCsvButton, &QPushButton::clicked, this, [this] { SaveAs(false); });
    // Sets the boxes from the default settings first, then gives the same settings to the worker.
    SyncControls();
    FWorker.SetSettings(FSettings);
}

// The worker is detached from its tap before the view goes away.
TAnalyserView::~TAnalyserView() { FWorker.SetSource(nullptr); }

QWidget* TAnalyserView::Row() {
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    return row;
}

template <class T>
void TAnalyserView::AddChoice(QWidget* row, const QString& name, const QString& tip,
                              const std::vector<std::pair<QString, T>>& items, std::function<T(const TAnalyserSettings&)> get,
                              std::function<void(TAnalyserSettings&, T)> set) {
    // Both lambdas take their own copy of `items`, so the vector passed in need not outlive this
    // call.
    auto* box = new QComboBox;
    for (const auto& item : items) box->addItem(item.first);
    box->setToolTip(tip);
    row->layout()->addWidget(box);
    LabelForScreenReaders(box, name);
    connect(box, &QComboBox::currentIndexChanged, this, [this, items, set](int i) {
        // Ignored while SyncControls is setting the boxes, and for -1 when the box is emptied.
        if (FSyncing || i < 0) return;
        set(FSettings, items[static_cast<std::size_t>(i)].second);
        Changed();
    });
    // The sync selects the item equal to the current setting, compared exactly; with no equal item
    // the box keeps its current index.
    FSyncs.push_back([box, items, get, this] {
        const T now = get(FSettings);
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].second == now) box->setCurrentIndex(static_cast<int>(i));
    });
}

QWidget* TAnalyserView::SpectrumControls() {
    QWidget* row = Row();
    AddChoice<int>(row, "Spectrum transform size", "Transform size: more points, finer frequencies, slower response", Sizes(),
                   [](const TAnalyserSettings& s) { return s.Spectrum.Size; }, [](TAnalyserSettings& s, int v) { s.Spectrum.Size = v; });
    AddChoice<TWindowKind>(row, "Spectrum window", "Window (Flat-top reads every sine's level exactly, Blackman-Harris separates close ones)",
                           Named(kWindows, WindowName), [](const TAnalyserSettings& s) { return s.Spectrum.Window; },
                           [](TAnalyserSettings& s, TWindowKind v) { s.Spectrum.Window = v; });
    AddChoice<double>(row, "Spectrum overlap", "Overlap of successive transforms",
                      {{"0 %", 0.0}, {"50 %", 0.5}, {"75 %", 0.75}, {"87.5 %", 0.875}},
                      [](const TAnalyserSettings& s) { return s.Spectrum.Overlap; }, [](TAnalyserSettings& s, double v) { s.Spectrum.Overlap = v; });
    // Each entry's value is its index into kAveragings, so the box stores a row of the table, not
    // a kind.
    std::vector<std::pair<QString, int>> averaging;
    for (std::size_t i = 0; i < std::size(kAveragings); ++i) {
        const TAveragingChoice& a = kAveragings[i];
        const QString text = a.Kind == TAveraging::Off           ? QString("No average")
                             : a.Kind == TAveraging::Exponential ? QString("Average %1 s").arg(a.Value)
                             : a.Kind == TAveraging::Mean        ? QString("Mean since reset")
                                                                 : QString("Hold, %1 dB/s").arg(a.Value);
        averaging.emplace_back(text, static_cast<int>(i));
    }
    AddChoice<int>(row, "Spectrum averaging", "Averaging: off, exponential with a time constant, peak hold falling at a rate, or the mean since the reset", averaging,
                   [](const TAnalyserSettings& s) {
                       // Finds the row of the same kind; for Exponential and PeakHold the value
                       // must also match exactly. Off and Mean match their only row. A combination
                       // not in the table gives -1, which no item equals.
                       for (std::size_t i = 0; i < std::size(kAveragings); ++i) {
                           const TAveragingChoice& a = kAveragings[i];
                           if (a.Kind != s.Spectrum.Averaging) continue;
                           if (a.Kind == TAveraging::Off || a.Kind == TAveraging::Mean || (a.Kind == TAveraging::Exponential && a.Value == s.Spectrum.TimeConstant) ||
                               (a.Kind == TAveraging::PeakHold && a.Value == s.Spectrum.PeakDecay))
                               return static_cast<int>(i);
                       }
                       return -1;
                   },
                   [](TAnalyserSettings& s, int i) {
                       // Only the parameter the kind uses is written, so moving from a held peak
                       // to an average keeps PeakDecay for the next switch back.
                       const TAveragingChoice& a = kAveragings[i];
                       s.Spectrum.Averaging = a.Kind;
                       if (a.Kind == TAveraging::Exponential) s.Spectrum.TimeConstant = a.Value;
                       if (a.Kind == TAveraging::PeakHold) s.Spectrum.PeakDecay = a.Value;
                   });
    AddChoice<TChannelChoice>(row, "Spectrum channel", "Channel: both, left, right, mid (L+R)/2 or side (L-R)/2", Named(kChannels, ChannelName),
                              [](const TAnalyserSettings& s) { return s.Spectrum.Channel; },
                              [](TAnalyserSettings& s, TChannelChoice v) { s.Spectrum.Channel = v; });
    AddChoice<bool>(row, "Spectrum frequency axis", "Frequency axis", {{"Log", true}, {"Linear", false}},
                    [](const TAnalyserSettings& s) { return s.SpectrumLogarithmic; }, [](TAnalyserSettings& s, bool v) { s.SpectrumLogarithmic = v; });
    AddChoice<double>(row, "Spectrum level range", "Level range below 0 dBFS", {{"60 dB", 60.0}, {"90 dB", 90.0}, {"120 dB", 120.0}, {"150 dB", 150.0}},
                      [](const TAnalyserSettings& s) { return s.SpectrumRangeDb; }, [](TAnalyserSettings& s, double v) { s.SpectrumRangeDb = v; });
    auto* reset = new QPushButton("Reset");
    reset->setToolTip("Start the averages and the held peaks anew");
    reset->setAccessibleName("Reset spectrum");
    // Resets the worker's averages and held peaks without changing any setting.
    connect(reset, &QPushButton::clicked, this, [this] { FWorker.ResetMeasurements(); });
    row->layout()->addWidget(reset);
    static_cast<QHBoxLayout*>(row->layout())->addStretch(1);
    return row;
}

QWidget* TAnalyserView::SpectrogramControls() {
    QWidget* row = Row();
    AddChoice<int>(row, "Spectrogram transform size", "Transform size: more points, finer frequencies, coarser time", Sizes(),
                   [](const TAnalyserSettings& s) { return s.Spectrogram.Size; }, [](TAnalyserSettings& s, int v) { s.Spectrogram.Size = v; });
    AddChoice<TWindowKind>(row, "Spectrogram window", "Window", Named(kWindows, WindowName), [](const TAnalyserSettings& s) { return s.Spectrogram.Window; },
                           [](TAnalyserSettings& s, TWindowKind v) { s.Spectrogram.Window = v; });
    AddChoice<TChannelChoice>(row, "Spectrogram channel", "Channel (both: the mean power of left and right)", Named(kChannels, ChannelName),
                              [](const TAnalyserSettings& s) { return s.Spectrogram.Channel; },
                              [](TAnalyserSettings& s, TChannelChoice v) { s.Spectrogram.Channel = v; });
    AddChoice<bool>(row, "Spectrogram frequency axis", "Frequency axis", {{"Log", true}, {"Linear", false}},
                    [](const TAnalyserSettings& s) { return s.SpectrogramScale.Frequency.Logarithmic; },
                    [](TAnalyserSettings& s, bool v) {
                        s.SpectrogramScale.Frequency.Logarithmic = v;
                        // A log axis starts at 20 Hz, a linear one at 0; the log scale's ticks
                        // divide by Low and need it above 0.
                        s.SpectrogramScale.Frequency.Low = v ? 20.0 : 0.0;
                    });
    // FloorDb is stored negative (-60 for 60 dB), unlike SpectrumRangeDb, which is stored as a
    // positive range.
    AddChoice<double>(row, "Spectrogram level range", "Level range below 0 dBFS", {{"60 dB", -60.0}, {"90 dB", -90.0}, {"120 dB", -120.0}},
                      [](const TAnalyserSettings& s) { return s.SpectrogramScale.FloorDb; },
                      [](TAnalyserSettings& s, double v) { s.SpectrogramScale.FloorDb = v; });
    AddChoice<TColourMap>(row, "Spectrogram colours", "Colours", Named({TColourMap::Heat, TColourMap::Ice, TColourMap::Rainbow, TColourMap::Grey}, ColourMapName),
                          [](const TAnalyserSettings& s) { return s.SpectrogramScale.Colours; },
                          [](TAnalyserSettings& s, TColourMap v) { s.SpectrogramScale.Colours = v; });
    AddChoice<double>(row, "Spectrogram history", "History shown", {{"10 s", 10.0}, {"20 s", 20.0}, {"30 s", 30.0}, {"60 s", 60.0}},
                      [](const TAnalyserSettings& s) { return s.SpectrogramSeconds; },
                      [](TAnalyserSettings& s, double v) { s.SpectrogramSeconds = v; });
    static_cast<QHBoxLayout*>(row->layout())->addStretch(1);
    return row;
}

QWidget* TAnalyserView::OctaveControls() {
    QWidget* row = Row();
    AddChoice<TChannelChoice>(row, "1/3 octave channel", "Channel (both: the mean power of left and right)", Named(kChannels, ChannelName),
                              [](const TAnalyserSettings& s) { return s.Octave.Channel; },
                              [](TAnalyserSettings& s, TChannelChoice v) { s.Octave.Channel = v; });
    AddChoice<double>(row, "1/3 octave averaging", "Averaging of each band's energy",
                      {{"Fast (125 ms)", 0.125}, {"Slow (1 s)", 1.0}, {"Since reset", 0.0}},
                      [](const TAnalyserSettings& s) { return s.Octave.TimeConstant; },
                      [](TAnalyserSettings& s, double v) { s.Octave.TimeConstant = v; });
    // Shares SpectrumRangeDb with the spectrum's control, so each changes the other; a 150 dB
    // chosen there matches no item here.
    AddChoice<double>(row, "1/3 octave level range", "Level range below 0 dBFS", {{"60 dB", 60.0}, {"90 dB", 90.0}, {"120 dB", 120.0}},
                      [](const TAnalyserSettings& s) { return s.SpectrumRangeDb; }, [](TAnalyserSettings& s, double v) { s.SpectrumRangeDb = v; });
    auto* reset = new QPushButton("Reset");
    reset->setToolTip("Start the means and the held peaks anew");
    reset->setAccessibleName("Reset 1/3 octave");
    connect(reset, &QPushButton::clicked, this, [this] { FWorker.ResetMeasurements(); });
    row->layout()->addWidget(reset);
    static_cast<QHBoxLayout*>(row->layout())->addStretch(1);
    return row;
}

QWidget* TAnalyserView::GoniometerControls() {
    QWidget* row = Row();
    AddChoice<double>(row, "Goniometer persistence", "How long the points stay visible",
                      {{"Persistence 0.1 s", 0.1}, {"0.25 s", 0.25}, {"0.5 s", 0.5}, {"1 s", 1.0}, {"2 s", 2.0}},
                      [](const TAnalyserSettings& s) { return s.Gonio.Persistence; }, [](TAnalyserSettings& s, double v) { s.Gonio.Persistence = v; });
    // Auto gain is stored in the box as -1. Choosing it keeps the last fixed gain in FixedGainDb,
    // so going back to a fixed gain loses nothing.
    AddChoice<double>(row, "Goniometer gain", "Gain: auto fits the picture to the recent peak; fixed puts full scale at the edge, raised by the gain",
                      {{"Auto gain", -1.0}, {"0 dB", 0.0}, {"+6 dB", 6.0}, {"+12 dB", 12.0}, {"+20 dB", 20.0}, {"+30 dB", 30.0}},
                      [](const TAnalyserSettings& s) { return s.Gonio.AutoGain ? -1.0 : s.Gonio.FixedGainDb; },
                      [](TAnalyserSettings& s, double v) {
                          s.Gonio.AutoGain = v < 0;
                          if (v >= 0) s.Gonio.FixedGainDb = v;
                      });
    static_cast<QHBoxLayout*>(row->layout())->addStretch(1);
    return row;
}

QWidget* TAnalyserView::LoudnessControls() {
    QWidget* row = Row();
    // The target is drawn on the loudness picture only.
    AddChoice<TLoudnessTarget>(row, "Loudness target", "The target loudness drawn as a line",
                               Named({TLoudnessTarget::EbuR128, TLoudnessTarget::Streaming16, TLoudnessTarget::Streaming14}, TargetName),
                               [](const TAnalyserSettings& s) { return s.Target; }, [](TAnalyserSettings& s, TLoudnessTarget v) { s.Target = v; });
    AddChoice<double>(row, "Loudness time shown", "Time shown", {{"1 min", 1.0}, {"3 min", 3.0}, {"10 min", 10.0}},
                      [](const TAnalyserSettings& s) { return s.LoudnessMinutes; }, [](TAnalyserSettings& s, double v) { s.LoudnessMinutes = v; });
    auto* reset = new QPushButton("Reset");
    reset->setToolTip("Start the history and the integrated value anew");
    reset->setAccessibleName("Reset loudness");
    connect(reset, &QPushButton::clicked, this, [this] { FWorker.ResetMeasurements(); });
    row->layout()->addWidget(reset);
    static_cast<QHBoxLayout*>(row->layout())->addStretch(1);
    return row;
}

void TAnalyserView::SyncControls() {
    // FSyncing stays set while every box is moved, so their change signals do nothing; the pages
    // and buttons are switched after.
    FSyncing = true;
    FModeBox->setCurrentIndex(static_cast<int>(FSettings.Mode));
    FSourceBox->setCurrentIndex(static_cast<int>(FSettings.Source));
    for (const auto& sync : FSyncs) sync();
    FSyncing = false;
    FControls->setCurrentIndex(static_cast<int>(FSettings.Mode));
    FStack->setCurrentIndex(static_cast<int>(FSettings.Mode));
    // The spectrogram mode offers no CSV.
    FCsvButton->setEnabled(FSettings.Mode != TAnalyserMode::Spectrogram);
}

void TAnalyserView::Changed() {
    // The worker takes the settings first, so the repaint sees it already using them.
    FWorker.SetSettings(FSettings);
    CurrentPlot()->update();
    emit SettingsChanged();
}

void TAnalyserView::SetMode(TAnalyserMode mode) {
    if (mode == FSettings.Mode) return;
    FSettings.Mode = mode;
    // The loudness plot is not cleared on coming back to it, so its history stays.
    if (mode != TAnalyserMode::Loudness) CurrentPlot()->Clear();
    SyncControls();
    if (mode == TAnalyserMode::Spectrogram) {
        // On entering the spectrogram the worker is given the picture's current size, besides the
        // sizes PictureSizeChanged reports.
        const QSize size = static_cast<TSpectrogramPlot*>(CurrentPlot())->PictureSize();
        FWorker.SetSpectrogramPicture(size.height(), size.width());
    }
    Changed();
}

void TAnalyserView::SetSettings(const TAnalyserSettings& settings) {
    // Compared before the copy, as FSettings is overwritten next; only then is the new current
    // plot cleared.
    const bool modeChanged = settings.Mode != FSettings.Mode;
    FSettings = settings;
    if (modeChanged) CurrentPlot()->Clear();
    SyncControls();
    FWorker.SetSettings(FSettings);
    // Follows the new Source if taps are set. Unlike Changed, this emits no SettingsChanged.
    FollowSource();
    CurrentPlot()->update();
}

void TAnalyserView::SetTaps(std::function<TAnalysisTap*(TAnalysisSource)> taps) {
    FTaps = std::move(taps);
    // The source box is shown only while a tap function is set, and hidden again when an empty one
    // is given.
    FSourceBox->setVisible(static_cast<bool>(FTaps));
    FollowSource();
}

void TAnalyserView::SetChosenSource(TAnalysisSource source) {
    if (source == FSettings.Source) return;
    FSettings.Source = source;
    SyncControls();
    FollowSource();
    Changed();
}

void TAnalyserView::FollowSource() {
    if (FTaps) SetSource(FTaps(FSettings.Source));
}

void TAnalyserView::SetSource(TAnalysisTap* tap) {
    // The same tap again does nothing, so the measurements and plots stay.
    if (tap == FWorker.Source()) return;
    // Another signal: its loudness, averages and held peaks start from nothing.
    if (FWorker.Source()) FWorker.ResetMeasurements();
    FWorker.SetSource(tap);
    // Every plot is cleared, not only the current one, so a mode chosen later shows nothing of the
    // old source.
    for (TAnalyserPlot* plot : FPlots) plot->Clear();
}

void TAnalyserView::SetFrozen(bool frozen) {
    FFrozen = frozen;
    // Setting the button emits toggled, which calls back here with the same value; the check stops
    // that second call from going further.
    if (FFreeze->isChecked() != frozen) FFreeze->setChecked(frozen);
}

// Returns true only when new results reached the current plot. Hidden or sourceless, nothing is
// done; frozen, the worker is still poked so the analysis goes on, but its results are not shown.
bool TAnalyserView::Refresh() {
    if (!isVisible() || !FWorker.Source()) return false;
    FWorker.Poke();
    if (FFrozen || !FWorker.Take(FResults)) return false;
    CurrentPlot()->Take(FResults);
    return true;
}

int TAnalyserView::RefreshInterval() const {
    switch (FSettings.Mode) {
    case TAnalyserMode::Spectrogram: return 16;
    case TAnalyserMode::ThirdOctave:
    case TAnalyserMode::Goniometer: return 33;
    case TAnalyserMode::Spectrum: {
        // Twice the rate of new transforms (none waits longer than half a step), within 16 ... 50 ms.
        const double rate = FResults.Rate > 0 ? FResults.Rate : 48000.0;
        // Milliseconds between transforms, halved and kept within 16 ... 50. Example: size 4096,
        // overlap 0.75 at 48000 Hz gives a step of 21.3 ms and half of it 10, raised to 16; size
        // 8192 with no overlap gives 170.7 ms, half 85, cut to 50. Before any results, 48000 Hz is
        // assumed.
        const double stepMs = 1000.0 * FSettings.Spectrum.Size * (1.0 - FSettings.Spectrum.Overlap) / rate;
        return std::clamp(static_cast<int>(stepMs / 2), 16, 50);
    }
    case TAnalyserMode::Loudness: break;
    }
    return 50;  // a point every 100 ms
}

std::uint64_t TAnalyserView::FramesPresented() const {
    std::uint64_t n = 0;
    // Sums the frames of every plot, whichever mode painted them.
    for (const TAnalyserPlot* plot : FPlots) n += plot->FramesPainted();
    return n;
}

void TAnalyserView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The worker is active only while the view is shown.
    FWorker.SetActive(true);
}

void TAnalyserView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    FWorker.SetActive(false);
}

// The current plot is grabbed as it is on screen, encoded in memory, and written only if encoding
// worked.
bool TAnalyserView::ExportPng(const QString& path, QString* error) const {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!CurrentPlot()->grab().save(&buffer, "PNG")) {
        if (error) *error = "Could not make the picture";
        return false;
    }
    return SaveBytes(path, bytes, error);
}

bool TAnalyserView::ExportCsv(const QString& path, QString* error) const {
    const std::string csv = CurrentPlot()->Csv();
    // An empty CSV is an error naming the current mode in lower case, and no file is written.
    if (csv.empty()) {
        if (error) *error = QString("The %1 has no data to export as CSV").arg(QString(AnalyserModeName(Mode())).toLower());
        return false;
    }
    return SaveBytes(path, QByteArray::fromStdString(csv), error);
}

void TAnalyserView::SaveAs(bool png) {
    // The suggested name joins a fixed prefix, the mode's stem and the local time to the second.
    const QString stem = QString("wavory-%1-%2").arg(FileStem(Mode()), QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss"));
    const QString path = png ? QFileDialog::getSaveFileName(this, "Save the picture", stem + ".png", "PNG images (*.png)")
                             : QFileDialog::getSaveFileName(this, "Save the data", stem + ".csv", "CSV files (*.csv)");
    // A cancelled dialog gives an empty path, and nothing is written or reported.
    if (path.isEmpty()) return;
    QString error;
    if (!(png ? ExportPng(path, &error) : ExportCsv(path, &error))) ShowMessage(error.toStdString(), TMessageKind::Error);
}
