// The audio engine's status column: stream clock, CPU load, the recording
// thread's heartbeat light, the host interface in use, and the button that shows
// the audio settings. It shows the stream supervisor's state and sends it the
// selector's commands; when to rest, wake or give up a device is the supervisor's.
#pragma once

#include "device/BasicPortAudioIOobject.h"
#include "engine/StreamSupervisor.h"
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
class TBasicAudioEngine;

class TPortAudioControlPanel : public QFrame, public TMessageWindow {
    Q_OBJECT
public:
    static inline const QColor kPanelColor{130, 130, 136};
    static inline const QColor kLightOnColor{255, 255, 0};
    static inline const QColor kValueBoxColor{160, 160, 160};
    // The interface box while its sound server is away.
    static inline const QColor kServerDownColor{224, 160, 96};
    static inline const QColor kLightInitialColor{240, 240, 240};

    // Shows the engine's stream (its stream must be open).
    explicit TPortAudioControlPanel(TBasicAudioEngine& engine, QWidget* parent = nullptr);
    ~TPortAudioControlPanel() override;

    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

    // Handlers, public so that tests drive them as the user would.
    // One step of the supervisor, whose ticks refresh the boxes.
    void RefreshTimerTimer();
    void ConfigureButtonClick();
    // After the stream was started with new settings: host name, strips.
    void StreamRestarted();
    // The supervisor found the stream gone: the strips' record buttons follow the
    // completed recordings, the settings panel waits for "Activate new Settings".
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
    // The supervisor's timer: it runs while the stream is active and awake.
    QTimer* RefreshTimer = nullptr;
    QPushButton* ConfigureButton = nullptr;
    QFrame* PAThreadLight = nullptr;
    QFrame* RecThreadLight = nullptr;
    QLabel* HostBox = nullptr;
    // Created on the first press of Configure; lives as long as the panel.
    QPointer<TPortaudioAPIselector> Selector;

private:
    void StreamChanged(TStreamEvent event);
    void ShowClockAndLoad();
    // The interface in use in HostBox, marked while its server is away.
    void ShowHost();
    TBasicAudioEngine& FEngine;
    int FObserverId = 0;
    void MakeTextBox(QLabel*& field, QWidget* parent, const QString& text, bool valueBox, int top, int left,
                     bool heading = false);
    static void SetColor(QWidget* widget, const QColor& color);
};
