#include "gui/PortaudioAPIselector.h"

#include "platform/Log.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>

#include <utility>

namespace {

// What the platform offers closest to the inactive window border.
QColor InactiveBorderColor() { return QApplication::palette().color(QPalette::Inactive, QPalette::Window); }

}  // namespace

TPortaudioAPIselector::TPortaudioAPIselector(TBasicPortAudioIO* APortAudioIO, bool AStayVisible, int ATop, int ALeft,
                                             QWidget* parent)
    : QFrame(parent), PortAudioIO(APortAudioIO), FStayVisible(AStayVisible) {
    if (auto* receiver = dynamic_cast<TMessageWindow*>(parent)) NotifyHandle = receiver->Handle();
    setVisible(FStayVisible);
    setGeometry(ALeft, ATop, 250, 212);
    setAutoFillBackground(true);
    SetPanelColor(kSilver);

    EditButton = new QPushButton("Edit Audio Settings", this);
    EditButton->setGeometry(8, 8, width() - 16, 26);
    connect(EditButton, &QPushButton::clicked, this, [this] { EditButtonClick(); });

    auto makeLabel = [this](const char* text, int top) {
        auto* label = new QLabel(text, this);
        QFont font = label->font();
        font.setPointSize(9);
        label->setFont(font);
        label->setGeometry(8, top, width() - 16, 16);
        return label;
    };
    HostLabel = makeLabel("Audio Interface (API)", 38);
    InputLabel = makeLabel("Input", 80);
    OutputLabel = makeLabel("Output", 122);
    TakeFormatLabel = makeLabel("Recordings", 164);

    auto makeList = [this](int top) {
        auto* list = new QComboBox(this);
        list->setEditable(false);
        list->setGeometry(8, top, width() - 16, 24);
        return list;
    };
    HostList = makeList(54);
    InputList = makeList(96);
    OutputList = makeList(138);
    TakeFormatList = makeList(180);
    // The order of TTakeFormat.
    TakeFormatList->addItems({"16-bit WAV (dithered)", "24-bit WAV", "32-bit float WAV"});
    TakeFormatList->setCurrentIndex(0);
    TakeFormatList->setToolTip("The format of the recordings started from now on");
    setAccessibleName("Audio settings");
    const std::pair<QLabel*, QComboBox*> labelled[] = {{HostLabel, HostList}, {InputLabel, InputList}, {OutputLabel, OutputList},
                                                       {TakeFormatLabel, TakeFormatList}};
    const char* names[] = {"Audio interface (API)", "Input device", "Output device", "Format of recordings"};
    const char* descriptions[] = {"The system's audio interface that the stream goes through",
                                  "The device that feeds the input strip", "The device that plays the output",
                                  "The format of the recordings started from now on"};
    for (int i = 0; i < 4; ++i) {
        labelled[i].first->setBuddy(labelled[i].second);
        labelled[i].second->setAccessibleName(names[i]);
        labelled[i].second->setAccessibleDescription(descriptions[i]);
    }
    EditButton->setAccessibleDescription("Stops the stream so that interface and devices can be chosen, then starts it with them");
    // activated is raised by the user's choice only, never when the program fills a list.
    connect(HostList, &QComboBox::activated, this, [this](int i) { HostListSelect(i); });
    connect(InputList, &QComboBox::activated, this, [this](int i) { InputListSelect(i); });
    connect(OutputList, &QComboBox::activated, this, [this](int i) { OutputListSelect(i); });
    connect(TakeFormatList, &QComboBox::activated, this, [this](int i) { TakeFormatListSelect(i); });

    SetListsEnabled(false);
    if (PortAudioIO) {
        PortAudioIO->FillDefaultDeviceLists(FHosts, FInputs, FOutputs);
        ShowLists();
    }
}

QColor TPortaudioAPIselector::PanelColor() const { return palette().color(QPalette::Window); }

void TPortaudioAPIselector::SetPanelColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
}

void TPortaudioAPIselector::Notify(std::intptr_t first, std::intptr_t second) {
    PostWindowMessage(NotifyHandle, UM_APISELECTOR, first, second);
}

void TPortaudioAPIselector::SetListsEnabled(bool flag) {
    for (QComboBox* list : {HostList, InputList, OutputList}) list->setEnabled(flag);
    for (QLabel* label : {HostLabel, InputLabel, OutputLabel}) {
        QFont font = label->font();
        font.setBold(flag);
        label->setFont(font);
    }
    Notify(flag ? 1 : 0, 0);
}

void TPortaudioAPIselector::ShowLists() {
    auto show = [](QComboBox* list, const TDeviceList& items) {
        const QSignalBlocker block(list);
        list->clear();
        for (const auto& item : items.Items) list->addItem(QString::fromStdString(item));
        list->setCurrentIndex(items.ItemIndex);
    };
    show(HostList, FHosts);
    show(InputList, FInputs);
    show(OutputList, FOutputs);
}

void TPortaudioAPIselector::EnterEditing() {
    FEditing = true;
    EditButton->setText("Activate new Settings");
    SetPanelColor(InactiveBorderColor());
    SetListsEnabled(true);
    Notify(2, 0);
}

void TPortaudioAPIselector::StreamLost() {
    if (!FEditing) EnterEditing();
}

void TPortaudioAPIselector::EditButtonClick() {
    if (!PortAudioIO) return;
    if (PortAudioIO->PA_IsRunning()) {
        PortAudioIO->PA_stop_and_close_Stream();
        EnterEditing();
        return;
    }
    const int r = PortAudioIO->PA_open_and_start_Stream();
    if (r != 0) {
        if (!PortAudioIO->OpenFailureTold()) {
            const std::string host = PortAudioIO->GetLastHostErrorText();
            ShowMessage("The chosen audio devices cannot be opened (" + TBasicPortAudioIO::StreamErrorText(r) +
                            (host.empty() ? "" : ": " + host) +
                            "). Choose others and press \"Activate new Settings\" again.",
                        TMessageKind::Error);
        }
        // A stream that failed at program start must not lock the user out of the lists.
        if (!FEditing) EnterEditing();
        return;
    }
    FEditing = false;
    EditButton->setText("Edit Audio Settings");
    SetPanelColor(kSilver);
    SetListsEnabled(false);
    if (!FStayVisible) hide();
    Notify(2, 1);
}

void TPortaudioAPIselector::HostListSelect(int index) {
    if (!PortAudioIO) return;
    if (PortAudioIO->GetHostAPIDeviceCount(index) >= 1) {
        PortAudioIO->FillDeviceLists(FHosts, FInputs, FOutputs, index);
        ShowLists();
        WriteDeviceReport(PortAudioIO);
        return;
    }
    ShowMessage("The audio interface \"" + PortAudioIO->GetHostAPIName(index) + "\" has no devices.",
                TMessageKind::Information);
    FHosts.ItemIndex = PortAudioIO->PA_HostAPI;
    const QSignalBlocker block(HostList);
    HostList->setCurrentIndex(FHosts.ItemIndex);
}

void TPortaudioAPIselector::InputListSelect(int index) {
    if (!PortAudioIO) return;
    FInputs.ItemIndex = index;
    PortAudioIO->SelectInputDeviceFromList(FInputs);
    WriteDeviceReport(PortAudioIO);
}

void TPortaudioAPIselector::OutputListSelect(int index) {
    if (!PortAudioIO) return;
    FOutputs.ItemIndex = index;
    PortAudioIO->SelectOutputDeviceFromList(FOutputs);
    WriteDeviceReport(PortAudioIO);
}

void TPortaudioAPIselector::TakeFormatListSelect(int index) {
    if (index < 0 || index > static_cast<int>(TTakeFormat::Float32)) return;
    if (OnTakeFormat) OnTakeFormat(static_cast<TTakeFormat>(index));
}

void TPortaudioAPIselector::ShowTakeFormat(TTakeFormat format) {
    const QSignalBlocker block(TakeFormatList);
    TakeFormatList->setCurrentIndex(static_cast<int>(format));
}

void WriteDeviceReport(const TBasicPortAudioIO* io) {
    if (!io) return;
    LogLine(io->GetVersionInt());
    LogLine(io->GetVersionText());
    LogLine("");
    LogLine(io->GetHostAPIcountStr());
    LogLine(std::string(34, '-'));
    LogLine(io->GetHostAPIlist());
    LogLine("");
    LogLine("Selected Portaudio API and Devices :");
    LogLine(std::string(36, '-'));
    const int h = io->PA_HostAPI;
    LogLine("  Host API   :  " + std::to_string(h) + " = " + io->GetHostAPIName(h));
    if (io->GetHostAPIDeviceCount(h) >= 1) {
        auto known = [io](int d) { return io->Initialized() && d >= 0 && d < Pa_GetDeviceCount() && Pa_GetDeviceInfo(d); };
        if (known(io->PA_InputDevice))
            LogLine("  Input Dev. :  " + std::to_string(io->PA_InputDevice) + " = " + io->GetDeviceName(io->PA_InputDevice));
        if (known(io->PA_OutputDevice))
            LogLine("  Output Dev.:  " + std::to_string(io->PA_OutputDevice) + " = " +
                    io->GetDeviceName(io->PA_OutputDevice));
    }
    LogLine("");
}
