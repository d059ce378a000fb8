// The audio engine's status column: stream clock, CPU load, the recording
// thread's heartbeat light, the host interface in use, and the button that shows
// the audio settings.
#pragma once

#include "device/BasicPortAudioIOobject.h"
#include "gui/PortaudioAPIselector.h"
#include "platform/WindowMessages.h"

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>

#include <cstdint>

class QLabel;
class QPushButton;
class QTimer;

class TPortAudioControlPanel : public QFrame, public TMessageWindow {
    Q_OBJECT
public:
    static inline const QColor kPanelColor{130, 130, 136};
    static inline const QColor kLightOnColor{255, 255, 0};
    static inline const QColor kValueBoxColor{160, 160, 160};
    static inline const QColor kLightInitialColor{240, 240, 240};

    // Reads the global AudioIO and AudioEngine (create it after the engine).
    explicit TPortAudioControlPanel(QWidget* parent = nullptr);
    ~TPortAudioControlPanel() override;

    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

    // Handlers, public so that tests drive them as the user would.
    void RefreshTimerTimer();
    void ConfigureButtonClick();
    // After the stream was started with new settings: host name, strips, file rate.
    void StreamRestarted();
    // The refresh timer found the stream gone by itself: audio off, recordings
    // completed, the settings panel waiting for "Activate new Settings", one message.
    void DeviceWentAway();
    // UM_REC_STOPPED: the recording of object `index` ended by itself.
    void RecordingEnded(int index, std::uint32_t session);

    // Writes the version and device report of the stream object to the log.
    static void WriteDeviceReport(const TBasicPortAudioIO* io);

    static QColor ColorOf(const QWidget* widget);

    QLabel* PortaudioLabel = nullptr;
    QLabel* EngineLabel = nullptr;
    QLabel* PATimeLabel = nullptr;
    QLabel* CPULabel = nullptr;
    QLabel* CpuBox = nullptr;
    QLabel* TimeBox = nullptr;
    QLabel* PAThreadLabel = nullptr;
    QLabel* RecThreadLabel = nullptr;
    QLabel* InterfaceLabel = nullptr;
    QTimer* RefreshTimer = nullptr;
    QPushButton* ConfigureButton = nullptr;
    QFrame* PAThreadLight = nullptr;
    QFrame* RecThreadLight = nullptr;
    QLabel* HostBox = nullptr;
    // Created on the first press of Configure; lives as long as the panel.
    QPointer<TPortaudioAPIselector> Selector;
    // The stream rests once the engine has not needed it for this long: after it
    // was needed, long enough for the meters to fall; at the start, sooner.
    int RestAfterMs = 5000;
    int RestAtStartMs = 1000;

private:
    // Steady-clock milliseconds since the engine last needed the stream (-1: it does now).
    qint64 FUnneededSinceMs = -1;
    bool FNeededOnce = false;
    void MakeTextBox(QLabel*& field, QWidget* parent, const QString& text, bool valueBox, int top, int left,
                     bool heading = false);
    static void SetColor(QWidget* widget, const QColor& color);
};
