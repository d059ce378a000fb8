// The audio settings panel: stops the stream so that host interface and devices
// can be chosen, and starts it again with the new choice.
#pragma once

#include "device/BasicPortAudioIOobject.h"
#include "platform/WindowMessages.h"
#include "threads/WaveRecorder.h"

#include <QColor>
#include <QFrame>

#include <cstdint>
#include <functional>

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
    void EnterEditing();
    void SetPanelColor(const QColor& color);
    void Notify(std::intptr_t first, std::intptr_t second);
    // Shows the stream object's lists in the list controls (no handler runs).
    void ShowLists();

    bool FStayVisible;
    bool FEditing = false;
    TDeviceList FHosts, FInputs, FOutputs;
};

// Writes the version and device report of the stream object to the log.
void WriteDeviceReport(const TBasicPortAudioIO* io);
