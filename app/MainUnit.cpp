#include "app/MainUnit.h"

#include "engine/DSPaudioWaveformGenerator.h"
#include "platform/Log.h"
#include "platform/SupportRoutines.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

QString MainCaption() { return QString("Wavory   V 1.23  %1").arg(QString::fromStdString(BuildDateString())); }

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(MainCaption());
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    FInterfaceLabel = new QLabel(central);
    FStatusLabel = new QLabel(central);
    FGeneratorBox = new QCheckBox(tr("Generator"), central);
    FGeneratorBox->setEnabled(false);
    LogfileMemo = new QPlainTextEdit(central);
    LogfileMemo->setReadOnly(true);
    layout->addWidget(FInterfaceLabel);
    layout->addWidget(FStatusLabel);
    layout->addWidget(FGeneratorBox);
    layout->addWidget(LogfileMemo);
    setCentralWidget(central);
    resize(540, 420);

    SetLogSink([this](const std::string& line) { LogfileMemo->appendPlainText(QString::fromStdString(line)); });

    FStatusTimer = new QTimer(this);
    FStatusTimer->setInterval(100);
    connect(FStatusTimer, &QTimer::timeout, this, &TfrmMain::RefreshStatus);

    connect(FGeneratorBox, &QCheckBox::toggled, this, [this](bool on) {
        if (TDSPAudioMixer* mixer = AudioMixer.load())
            for (auto& o : mixer->AudioObjects.Items)
                if (o->ObjectType == otWaveformGenerator) o->SetMuted(!on);
    });
}

TfrmMain::~TfrmMain() {
    SetLogSink({});
    FEngine.reset();
    AudioEngine = nullptr;
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FEngine) return;
    FEngine = std::make_unique<TBasicAudioEngine>();
    AudioEngine = FEngine.get();
    FEngine->AfterConstruction();
    const TPortaudioIO* io = FEngine->StreamObject();
    FInterfaceLabel->setText(QString::fromStdString(ShortHostAPIName(io->GetHostAPIName(io->PA_HostAPI))));
    LogLine(io->GetVersionText());
    LogLine(io->GetHostAPIcountStr());
    LogLine(io->GetHostAPIlist());
    FGeneratorBox->setEnabled(true);
    FStatusTimer->start();
    RefreshStatus();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    FStatusTimer->stop();
    FEngine.reset();
    AudioEngine = nullptr;
    event->accept();
}

void TfrmMain::RefreshStatus() {
    if (!FEngine) return;
    const TPortaudioIO* io = FEngine->StreamObject();
    if (io->PA_IsRunning())
        FStatusLabel->setText(QString::fromStdString(io->PA_TimeStr() + "   " + io->PA_CpuLoadStr() + "   " +
                                                     std::to_string(io->PA_SampleRate.load()) + " Hz"));
    else
        FStatusLabel->setText("- - -   - %");
}
