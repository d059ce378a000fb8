// The analyser: spectrum, spectrogram, 1/3-octave bands, goniometer with correlation and
// balance, and loudness history of whatever signal a tap hands over, chosen by its own
// mode control, with Freeze and export of the picture (PNG) and the data behind it (CSV).
//
// Joining it to a window takes a source and a refresh: SetSource(&tap) with the tap the
// audio thread feeds, and Refresh() from the window's refresh of its views.
#pragma once

#include "display/AnalyserPlots.h"
#include "display/AnalyserWorker.h"

#include <QWidget>

#include <array>
#include <functional>
#include <utility>
#include <vector>

class QComboBox;
class QPushButton;
class QStackedWidget;

class TAnalyserView : public QWidget {
    Q_OBJECT
public:
    explicit TAnalyserView(QWidget* parent = nullptr);
    ~TAnalyserView() override;

    // The signal analysed from now on (null: none). The view is the tap's one reader.
    void SetSource(TAnalysisTap* tap);
    TAnalysisTap* Source() const { return FWorker.Source(); }
    // Where the taps of the sources are: the view then reads the tap of the source chosen
    // in its settings, and offers the choice.
    void SetTaps(std::function<TAnalysisTap*(TAnalysisSource)> taps);
    TAnalysisSource ChosenSource() const { return FSettings.Source; }
    void SetChosenSource(TAnalysisSource source);

    // From the window's refresh (GUI thread): has the worker analyse what came and shows what
    // it made since the last refresh. False when nothing new was shown (hidden, frozen, no news).
    bool Refresh();
    // How often (ms) the shown picture needs a refresh: the spectrogram scrolls with the screen,
    // the bands and the goniometer read smooth at ~30 a second, the spectrum and the loudness
    // history at twice the rate of their new data (a transform, a point every 100 ms).
    int RefreshInterval() const;

    TAnalyserMode Mode() const { return FSettings.Mode; }
    void SetMode(TAnalyserMode mode);
    const TAnalyserSettings& Settings() const { return FSettings; }
    // All settings at once (as remembered); the controls follow.
    void SetSettings(const TAnalyserSettings& settings);

    bool Frozen() const { return FFrozen; }
    void SetFrozen(bool frozen);

    // What is shown as a PNG, and the data behind it as CSV; false with a reason when the file
    // could not be written (an existing file is replaced only once the new one is complete).
    bool ExportPng(const QString& path, QString* error = nullptr) const;
    bool ExportCsv(const QString& path, QString* error = nullptr) const;

    TAnalyserPlot* Plot(TAnalyserMode mode) const { return FPlots[static_cast<std::size_t>(mode)]; }
    TAnalyserPlot* CurrentPlot() const { return Plot(FSettings.Mode); }
    TAnalyserWorker& Worker() { return FWorker; }
    // Pictures painted by every mode so far.
    std::uint64_t FramesPresented() const;

signals:
    // The user changed a setting (for the window to remember).
    void SettingsChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* SpectrumControls();
    QWidget* SpectrogramControls();
    QWidget* OctaveControls();
    QWidget* GoniometerControls();
    QWidget* LoudnessControls();
    // A list in `row`, named `name` for a screen reader (each list's entry is its value).
    template <class T>
    void AddChoice(QWidget* row, const QString& name, const QString& tip, const std::vector<std::pair<QString, T>>& items,
                   std::function<T(const TAnalyserSettings&)> get, std::function<void(TAnalyserSettings&, T)> set);
    QWidget* Row();
    void Changed();
    void SyncControls();
    void SaveAs(bool png);
    void FollowSource();

    TAnalyserSettings FSettings;
    TAnalyserWorker FWorker;
    TAnalyserResults FResults;
    bool FFrozen = false;
    bool FSyncing = false;
    QComboBox* FModeBox = nullptr;
    QComboBox* FSourceBox = nullptr;
    std::function<TAnalysisTap*(TAnalysisSource)> FTaps;
    QStackedWidget* FControls = nullptr;
    QStackedWidget* FStack = nullptr;
    QPushButton* FFreeze = nullptr;
    QPushButton* FCsvButton = nullptr;
    std::array<TAnalyserPlot*, kAnalyserModes> FPlots{};
    // Each control and how it reads the settings into itself.
    std::vector<std::function<void()>> FSyncs;
};
