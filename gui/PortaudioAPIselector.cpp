/*
 * Runs the audio settings panel, which switches the engine's sound path between PortAudio's host
 * interfaces and PipeWire or JACK. A click on the edit button stops or closes the stream and
 * enables the lists. A second click opens the choice. For PipeWire or JACK the open runs
 * asynchronously and ends in DirectOpened, reached through the stream observer. FHosts, FInputs
 * and FOutputs hold what the lists show, and ShowLists copies them into the combo boxes. Notify
 * posts (1,0) or (0,0) when the lists are enabled or disabled, (2,0) on entering editing and (2,1)
 * on leaving it.
 */
#include "gui/PortaudioAPIselector.h"
#include "device/BackendFactory.h"

#include "engine/MainSoundEngineObject.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include <functional>

#include <utility>

namespace {

// What the platform offers closest to the inactive window border.
QColor InactiveBorderColor() { return QApplication::palette().color(QPalette::Inactive, QPalette::Window); }

}  // namespace

// The devices of a server the engine does not play through now, watched while the
// panel offers them: its registry is read in the background and every change posts.
class TPortaudioAPIselector::TEndpointWatch : public TMessageWindow {
public:
    // Gives the watch its own backend of `kind`, directs that backend's events to this window's
    // handle as UM_AUDIOBACKEND messages, and starts watching its endpoints.
    TEndpointWatch(TBackendKind kind, std::function<void()> changed)
        : Kind(kind), Backend(CreateAudioBackend(kind)), FChanged(std::move(changed)) {
        Backend->SetEventHandle(Handle());
        Backend->WatchEndpoints();
    }
    // Detaches the backend from this window's handle before the window goes away.
    ~TEndpointWatch() override { Backend->SetEventHandle(0); }
    // Takes the backend's queued events before calling back, so the callback reads endpoints that
    // already include the change.
    void HandleMessage(std::uint32_t msg, std::intptr_t, std::intptr_t) override {
        if (msg != UM_AUDIOBACKEND) return;
        Backend->TakeEvents();
        FChanged();
    }
    // Compared with FChosen to decide whether this watch's endpoints belong in the device lists.
    const TBackendKind Kind;
    std::unique_ptr<TAudioBackend> Backend;

private:
    std::function<void()> FChanged;
};

TPortaudioAPIselector::TPortaudioAPIselector(TBasicPortAudioIO* APortAudioIO, bool AStayVisible, int ATop, int ALeft,
                                             QWidget* parent)
    : QFrame(parent), PortAudioIO(APortAudioIO), FStayVisible(AStayVisible) {
    // Only a TMessageWindow parent gets the notifications; any other parent leaves NotifyHandle at
    // 0.
    if (auto* receiver = dynamic_cast<TMessageWindow*>(parent)) NotifyHandle = receiver->Handle();
    // Without AStayVisible the panel shows only while editing; LeaveEditing hides it again.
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

    // Each list sits right under its label: label at 38 with height 16 ends at 54, where the list
    // starts; the list's 24 pixels end at 78, two above the next label at 80.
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
    // Four pairs, four names and four descriptions: the arrays are indexed together.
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

    // Disabled until editing starts; this already posts Notify(0,0), since NotifyHandle was set
    // above.
    SetListsEnabled(false);
    // Without a stream object the lists stay empty until UseEngine.
    if (PortAudioIO) {
        PortAudioIO->FillDefaultDeviceLists(FHosts, FInputs, FOutputs);
        ShowLists();
    }
}

// The observer is removed only if the engine still holds, non-null, the very stream it was added
// to.
TPortaudioAPIselector::~TPortaudioAPIselector() {
    if (FEngine && FEngine->BackendStream() == FObservedStream && FEngine->BackendStream())
        FEngine->BackendStream()->RemoveObserver(FStreamObserver);
}

// Starts the choice from what the engine plays now: its kind and, if a backend stream exists, that
// stream's devices.
void TPortaudioAPIselector::UseEngine(TBasicAudioEngine* engine) {
    FEngine = engine;
    if (!FEngine) return;
    PortAudioIO = FEngine->StreamObject();
    FChosen = FEngine->BackendKind();
    if (const TBackendStream* stream = FEngine->BackendStream()) FDirectConfig = stream->Config();
    ObserveStream();
    FillHostList();
    // For PipeWire or JACK the device lists come from the endpoints; for PortAudio, FillHostList
    // has already filled them.
    if (FChosen != TBackendKind::PortAudio) FillDirectLists();
    ShowLists();
}

// Adds at most one observer per stream; calling again for the same stream does nothing. Endpoint
// changes refresh the lists only while the engine plays the chosen kind, and open results count
// only while FOpening is set.
void TPortaudioAPIselector::ObserveStream() {
    TBackendStream* stream = FEngine ? FEngine->BackendStream() : nullptr;
    if (stream == FObservedStream) return;
    FObservedStream = stream;
    if (!stream) return;
    FStreamObserver = stream->AddObserver([this](TBackendStreamEvent event) {
        if (event == TBackendStreamEvent::Endpoints && FChosen == FEngine->BackendKind()) {
            FillDirectLists();
            ShowLists();
        } else if (FOpening && (event == TBackendStreamEvent::Opened || event == TBackendStreamEvent::OpenFailed)) {
            DirectOpened(event == TBackendStreamEvent::Opened);
        }
    });
}

// PortAudio's interfaces come first, then PipeWire and JACK, with FDirectBase marking where they
// start. With 3 interfaces and JACK chosen, indexes 0 to 2 are PortAudio, 3 is PipeWire, 4 is
// JACK, and ItemIndex is 4. Without a stream object, FDirectBase is 0: PipeWire 0, JACK 1,
// PortAudio 2.
void TPortaudioAPIselector::FillHostList() {
    FHosts.Clear();
    if (PortAudioIO) {
        PortAudioIO->FillDefaultDeviceLists(FHosts, FInputs, FOutputs);
        // Keeps any PortAudio interface from showing as selected while a direct kind is chosen.
        if (FChosen != TBackendKind::PortAudio) FHosts.ItemIndex = -1;
    }
    FDirectBase = static_cast<int>(FHosts.Items.size());
    for (TBackendKind k : {TBackendKind::PipeWire, TBackendKind::Jack}) {
        if (k == FChosen) FHosts.ItemIndex = static_cast<int>(FHosts.Items.size());
        FHosts.Items.emplace_back(BackendName(k));
    }
    if (!PortAudioIO) {
        if (FChosen == TBackendKind::PortAudio) FHosts.ItemIndex = static_cast<int>(FHosts.Items.size());
        FHosts.Items.emplace_back(BackendName(TBackendKind::PortAudio));
    }
}

// Uses the playing stream's backend when the engine plays the chosen kind, otherwise the watch's
// backend when it watches that kind, and otherwise no endpoints.
std::vector<TAudioEndpoint> TPortaudioAPIselector::DirectEndpoints() const {
    if (FEngine && FEngine->BackendStream() && FEngine->BackendKind() == FChosen)
        return FEngine->BackendStream()->Backend().Endpoints();
    if (FWatch && FWatch->Kind == FChosen) return FWatch->Backend->Endpoints();
    return {};
}

// Row 0 of both lists is "default" and stays selected unless an endpoint id equals the configured
// one. An endpoint with both input and output channels appears in both lists.
void TPortaudioAPIselector::FillDirectLists() {
    FInputs.Clear();
    FOutputs.Clear();
    FInputs.Items.emplace_back("default");
    FOutputs.Items.emplace_back("default");
    FInputs.ItemIndex = FOutputs.ItemIndex = 0;
    auto add = [](TDeviceList& list, const std::string& id, const std::string& chosen) {
        if (id == chosen) list.ItemIndex = static_cast<int>(list.Items.size());
        list.Items.push_back(id);
    };
    for (const TAudioEndpoint& e : DirectEndpoints()) {
        if (e.InputChannels > 0) add(FInputs, e.Id, FDirectConfig.Input);
        if (e.OutputChannels > 0) add(FOutputs, e.Id, FDirectConfig.Output);
    }
    // What the desktop plays, whichever output that is: for the analysers.
    if (FChosen == TBackendKind::PipeWire) add(FInputs, kDefaultMonitor, FDirectConfig.Input);
}

// The kind the engine already plays needs no watch, because its stream reports endpoints through
// the observer. A watch of the same kind is kept; any other watch is replaced and destroyed.
void TPortaudioAPIselector::WatchDirect(TBackendKind kind) {
    if (FEngine && FEngine->BackendStream() && FEngine->BackendKind() == kind) {
        FWatch.reset();
        return;
    }
    if (FWatch && FWatch->Kind == kind) return;
    FWatch = std::make_unique<TEndpointWatch>(kind, [this] {
        if (FWatch && FChosen == FWatch->Kind) {
            FillDirectLists();
            ShowLists();
        }
    });
    // The first reading of the registry reports nothing by itself: look until it is in.
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [this, kind, poll](int left) {
        // Stops once the watch was replaced or reset, so a poll never fills lists from a later
        // watch.
        if (!FWatch || FWatch->Kind != kind) return;
        if (FWatch->Backend->EndpointsKnown() || left == 0) {
            if (FChosen == kind) {
                FillDirectLists();
                ShowLists();
            }
            return;
        }
        // With `this` as context, the timer does not fire after the panel is destroyed.
        QTimer::singleShot(50, this, [poll, left] { (*poll)(left - 1); });
    };
    (*poll)(40);
}

// The receiver gets (0,0) from SetListsEnabled and then (2,1).
void TPortaudioAPIselector::LeaveEditing() {
    FEditing = false;
    FOpening = false;
    EditButton->setEnabled(true);
    EditButton->setText("Edit Audio Settings");
    SetPanelColor(kSilver);
    SetListsEnabled(false);
    if (!FStayVisible) hide();
    Notify(2, 1);
}

// On success the panel logs the new path and leaves editing. On failure it stays in editing, ready
// for another try, and shows the stream's last error if a stream exists.
void TPortaudioAPIselector::DirectOpened(bool ok) {
    FOpening = false;
    EditButton->setEnabled(true);
    if (ok) {
        LogLine(std::string("Audio Interface  ") + BackendName(FChosen) + "  plays to  " +
                FEngine->BackendStream()->OutputName());
        LeaveEditing();
        return;
    }
    EditButton->setText("Activate new Settings");
    ShowMessage("PortaudioAPIselector:  Error while opening " + std::string(BackendName(FChosen)) + "\r\n\r\n" +
                    (FEngine->BackendStream() ? FEngine->BackendStream()->LastError() : std::string()),
                TMessageKind::Error);
}

QColor TPortaudioAPIselector::PanelColor() const { return palette().color(QPalette::Window); }

void TPortaudioAPIselector::SetPanelColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
}

// Posted, not sent: the receiver handles it after the current handler returns.
void TPortaudioAPIselector::Notify(std::intptr_t first, std::intptr_t second) {
    PostWindowMessage(NotifyHandle, UM_APISELECTOR, first, second);
}

// The recordings list is left out, so its format can be changed at any time; bold labels mark the
// lists as editable.
void TPortaudioAPIselector::SetListsEnabled(bool flag) {
    for (QComboBox* list : {HostList, InputList, OutputList}) list->setEnabled(flag);
    for (QLabel* label : {HostLabel, InputLabel, OutputLabel}) {
        QFont font = label->font();
        font.setBold(flag);
        label->setFont(font);
    }
    Notify(flag ? 1 : 0, 0);
}

// An ItemIndex of -1 shows no selection.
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

// The receiver gets (1,0) from SetListsEnabled and then (2,0).
void TPortaudioAPIselector::EnterEditing() {
    FEditing = true;
    EditButton->setText("Activate new Settings");
    SetPanelColor(InactiveBorderColor());
    SetListsEnabled(true);
    Notify(2, 0);
}

// Called again while editing, it changes nothing.
void TPortaudioAPIselector::StreamLost() {
    if (!FEditing) EnterEditing();
}

// The cases are tried in order: while an open is under way, nothing; with a backend stream and not
// editing, close it and edit; editing with PipeWire or JACK chosen, open them asynchronously;
// editing with PortAudio chosen while the engine plays another kind, switch back. Then comes the
// PortAudio toggle: stop a running stream and edit, or start a stopped one.
void TPortaudioAPIselector::EditButtonClick() {
    if (FOpening) return;
    if (FEngine && !FEditing && FEngine->BackendStream()) {
        // PipeWire or JACK: the stream closes off the GUI thread while the user chooses.
        FEngine->BackendStream()->Close();
        EnterEditing();
        return;
    }
    if (FEngine && FEditing && FChosen != TBackendKind::PortAudio) {
        // The button stays disabled until DirectOpened, which an Opened or OpenFailed event
        // triggers.
        FOpening = true;
        EditButton->setEnabled(false);
        EditButton->setText("Opening " + QString::fromLatin1(BackendName(FChosen)) + " ...");
        FEngine->SwitchBackend(FChosen, FDirectConfig);
        // The switch may replace the stream objects, so both the pointer and the observer follow
        // the new ones.
        PortAudioIO = FEngine->StreamObject();
        ObserveStream();
        return;
    }
    if (FEngine && FEditing && FEngine->BackendKind() != TBackendKind::PortAudio) {
        // PortAudio again, on the devices chosen in it.
        FEngine->SwitchBackend(TBackendKind::PortAudio);
        PortAudioIO = FEngine->StreamObject();
        FWatch.reset();
        // If PortAudio is not running after the switch, control falls through to the start below.
        if (PortAudioIO && PortAudioIO->PA_IsRunning()) {
            FillHostList();
            ShowLists();
            LeaveEditing();
            return;
        }
    }
    if (!PortAudioIO) return;
    if (PortAudioIO->PA_IsRunning()) {
        PortAudioIO->PA_stop_and_close_Stream();
        EnterEditing();
        return;
    }
    // A nonzero result is a failure code, turned into text for the message.
    const int r = PortAudioIO->PA_open_and_start_Stream();
    if (r != 0) {
        // A failure the stream object has already reported to the user is not shown twice.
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
    LeaveEditing();
}

// At or past FDirectBase (with an engine) the entry is PipeWire, JACK or PortAudio itself; below
// it, the index is a PortAudio interface. With 3 interfaces, index 1 is interface 1 and index 4 is
// JACK.
void TPortaudioAPIselector::HostListSelect(int index) {
    if (FEngine && index >= FDirectBase && index < static_cast<int>(FHosts.Items.size())) {
        const std::string name = FHosts.Items[static_cast<std::size_t>(index)];
        FHosts.ItemIndex = index;
        if (name == BackendName(TBackendKind::PortAudio)) {
            // PortAudio looks at its devices only now that it is asked for.
            FChosen = TBackendKind::PortAudio;
            FWatch.reset();
            PortAudioIO = FEngine->PortAudioObject();
            FillHostList();
            // After the rebuild PortAudio's interfaces lead the list, so its host API index is
            // also the entry's index.
            FHosts.ItemIndex = PortAudioIO->PA_HostAPI;
            ShowLists();
            return;
        }
        FChosen = name == BackendName(TBackendKind::PipeWire) ? TBackendKind::PipeWire : TBackendKind::Jack;
        // Reselecting the kind that plays keeps its current devices selected; another kind starts
        // from the defaults.
        if (FEngine->BackendStream() && FEngine->BackendKind() == FChosen)
            FDirectConfig = FEngine->BackendStream()->Config();
        else
            FDirectConfig = {};
        WatchDirect(FChosen);
        FillDirectLists();
        ShowLists();
        return;
    }
    if (FEngine) FChosen = TBackendKind::PortAudio;
    if (!PortAudioIO) return;
    // An interface is taken only if it has at least one device.
    if (PortAudioIO->GetHostAPIDeviceCount(index) >= 1) {
        PortAudioIO->FillDeviceLists(FHosts, FInputs, FOutputs, index);
        if (FEngine) {
            FWatch.reset();
            // FillDeviceLists rebuilt the host list with PortAudio's interfaces only, so the
            // direct entries are added back.
            for (TBackendKind k : {TBackendKind::PipeWire, TBackendKind::Jack}) FHosts.Items.emplace_back(BackendName(k));
        }
        ShowLists();
        WriteDeviceReport(PortAudioIO);
        return;
    }
    ShowMessage("The audio interface \"" + PortAudioIO->GetHostAPIName(index) + "\" has no devices.",
                TMessageKind::Information);
    // Puts the selection back on the current interface without running this handler again.
    FHosts.ItemIndex = PortAudioIO->PA_HostAPI;
    const QSignalBlocker block(HostList);
    HostList->setCurrentIndex(FHosts.ItemIndex);
}

void TPortaudioAPIselector::InputListSelect(int index) {
    // For PipeWire or JACK the choice is only recorded and takes effect at the next "Activate new
    // Settings". Index 0, or -1 for no selection, means the default endpoint.
    if (FEngine && FChosen != TBackendKind::PortAudio) {
        FInputs.ItemIndex = index;
        FDirectConfig.Input = index <= 0 ? std::string(kDefaultEndpoint) : FInputs.Items[static_cast<std::size_t>(index)];
        return;
    }
    // PortAudio's device is set in the stream object at once and logged.
    if (!PortAudioIO) return;
    FInputs.ItemIndex = index;
    PortAudioIO->SelectInputDeviceFromList(FInputs);
    WriteDeviceReport(PortAudioIO);
}

void TPortaudioAPIselector::OutputListSelect(int index) {
    if (FEngine && FChosen != TBackendKind::PortAudio) {
        FOutputs.ItemIndex = index;
        FDirectConfig.Output = index <= 0 ? std::string(kDefaultEndpoint) : FOutputs.Items[static_cast<std::size_t>(index)];
        return;
    }
    if (!PortAudioIO) return;
    FOutputs.ItemIndex = index;
    PortAudioIO->SelectOutputDeviceFromList(FOutputs);
    WriteDeviceReport(PortAudioIO);
}

void TPortaudioAPIselector::TakeFormatListSelect(int index) {
    // Indexes past Float32, the last format, are ignored; OnTakeFormat is optional.
    if (index < 0 || index > static_cast<int>(TTakeFormat::Float32)) return;
    if (OnTakeFormat) OnTakeFormat(static_cast<TTakeFormat>(index));
}

void TPortaudioAPIselector::ShowTakeFormat(TTakeFormat format) {
    // The blocker keeps the list's signals quiet while the program sets the format.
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
    // Device lines are written only for an interface with devices and for indexes PortAudio knows:
    // initialized, within its device count, with device info.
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
