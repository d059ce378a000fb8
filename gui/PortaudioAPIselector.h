// The audio settings panel: stops the stream so that host interface and devices
// can be chosen, and starts it again with the new choice. Given the engine, it
// offers PipeWire and JACK beside PortAudio's interfaces, lists their devices as
// their servers report them (also those plugged in while it is open), and opens
// them off the GUI thread.
#pragma once

#include "device/AudioBackend.h"
#include "device/BasicPortAudioIOobject.h"
#include "platform/WindowMessages.h"
#include "threads/WaveRecorder.h"

#include <QColor>
#include <QFrame>

#include <cstdint>
#include <functional>
#include <memory>

class TBasicAudioEngine;

class QComboBox;
class QLabel;
class QPushButton;

class TPortaudioAPIselector : public QFrame {
    Q_OBJECT
public:
    static inline const QColor kSilver{192, 192, 192};

    // parent: the widget the panel sits on; when it is a TMessageWindow (the engine
    // control panel) it receives the UM_APISELECTOR notifications.
    TPortaudioAPIselector(TBasicPortAudioIO* APortAudioIO, bool AStayVisible, int ATop, int ALeft, QWidget* parent);

    ~TPortaudioAPIselector() override;

    // The engine whose way to the sound system the panel switches: PipeWire and JACK
    // join the interfaces.
    void UseEngine(TBasicAudioEngine* engine);
    // The interface chosen in the list (PortAudio for any of PortAudio's).
    TBackendKind ChosenKind() const { return FChosen; }
    // An open of PipeWire or JACK is under way.
    bool Opening() const { return FOpening; }

    // Handlers, public so that tests drive them as the user would.
    void EditButtonClick();
    void HostListSelect(int index);
    void InputListSelect(int index);
    void OutputListSelect(int index);
    void TakeFormatListSelect(int index);

    // The format of the takes recorded from now on: shown by ShowTakeFormat, chosen
    // by the user at any time (no stream stops for it) and handed to OnTakeFormat.
    void ShowTakeFormat(TTakeFormat format);
    std::function<void(TTakeFormat)> OnTakeFormat;

    // The stream went away by itself (and has been let go of): the panel waits in
    // editing for "Activate new Settings", as after a click on "Edit Audio Settings".
    void StreamLost();

    void SetListsEnabled(bool flag);
    bool Editing() const { return FEditing; }
    bool StayVisible() const { return FStayVisible; }
    QColor PanelColor() const;

    TWindowHandle NotifyHandle = 0;
    TBasicPortAudioIO* PortAudioIO;
    QPushButton* EditButton;
    QComboBox* HostList;
    QComboBox* InputList;
    QComboBox* OutputList;
    QLabel* HostLabel;
    QLabel* InputLabel;
    QLabel* OutputLabel;
    QLabel* TakeFormatLabel;
    QComboBox* TakeFormatList;

private:
    class TEndpointWatch;
    void EnterEditing();
    void LeaveEditing();
    // The lists for PipeWire or JACK from what its server reported so far.
    void FillDirectLists();
    // The host list of the engine's way: PortAudio's interfaces, then PipeWire and JACK
    // (or PipeWire, JACK and PortAudio while PortAudio is not yet started).
    void FillHostList();
    void WatchDirect(TBackendKind kind);
    void ObserveStream();
    void DirectOpened(bool ok);
    std::vector<TAudioEndpoint> DirectEndpoints() const;
    void SetPanelColor(const QColor& color);
    void Notify(std::intptr_t first, std::intptr_t second);
    // Shows the stream object's lists in the list controls (no handler runs).
    void ShowLists();

    bool FStayVisible;
    bool FEditing = false;
    TDeviceList FHosts, FInputs, FOutputs;
    TBasicAudioEngine* FEngine = nullptr;
    TBackendKind FChosen = TBackendKind::PortAudio;
    TBackendConfig FDirectConfig;
    // Where PipeWire's and JACK's entries start in the host list.
    int FDirectBase = 0;
    bool FOpening = false;
    std::unique_ptr<TEndpointWatch> FWatch;
    int FStreamObserver = -1;
    const void* FObservedStream = nullptr;
};

// Writes the version and device report of the stream object to the log.
void WriteDeviceReport(const TBasicPortAudioIO* io);
