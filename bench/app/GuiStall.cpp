// How long the window stops answering while files open, seek and step through a
// play list: the main window on a real stream, and a 2 ms watchdog timer that
// measures its own lateness. Prints the longest stall of each phase in ms, and how
// long a seek takes until the stream plays the new place.
// Run on a JACK server (bench/app/instant-playback.sh does) under an X server.
//
//   gui_stall FILE48K.wav FILE44K.wav FILE.mp3 [more files for the play list...]
#include "app/MainUnit.h"
#include "gui/GUIaudioPlayerPanel.h"
#include "platform/MessageBox.h"
#include "platform/WindowMessages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <portaudio.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The longest time the event loop took between two ticks of a 2 ms timer.
class TWatchdog {
public:
    TWatchdog() {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (FSince.isValid()) FLongest = std::max(FLongest, FSince.nsecsElapsed() / 1e6 - 2.0);
            FSince.restart();
        });
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.start(2);
    }
    double Take() {
        const double longest = FLongest;
        FLongest = 0;
        return longest;
    }

private:
    QTimer FTimer;
    QElapsedTimer FSince;
    double FLongest = 0;
};

void Run(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Plays on the JACK host's own device when there is one.
void UseJack(TBasicPortAudioIO& io) {
    for (int h = 0; h < io.PA_HostAPIcount(); ++h) {
        if (io.GetHostAPIName(h) != "JACK Audio Connection Kit") continue;
        io.PA_stop_and_close_Stream();
        TDeviceList hosts, inputs, outputs;
        io.FillDeviceLists(hosts, inputs, outputs, h);
        io.PA_open_and_start_Stream();
        return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: gui_stall FILE48K.wav FILE44K.wav FILE.mp3 [more...]\n");
        return 2;
    }
    QApplication app(argc, argv);
    InstallMessagePump();
    SetMessageHandler([](TMessageKind, const std::string& text) { std::fprintf(stderr, "message: %s\n", text.c_str()); });
    std::vector<std::string> files(argv + 1, argv + argc);

    TBasicAudioEngine engine(TBasicAudioEngine::TStreamStart::Later);
    TfrmMain window(engine);
    window.show();
    Run(500);
    UseJack(*window.Engine()->StreamObject());
    window.Engine()->StreamRateChanged();
    Run(300);
    TWatchdog watchdog;
    Run(300);
    watchdog.Take();

    struct Phase {
        const char* what;
        double longest;
    };
    std::vector<Phase> phases;
    auto measure = [&](const char* what, auto&& action) {
        watchdog.Take();
        action();
        phases.push_back({what, watchdog.Take()});
    };

    for (const auto& f : {files[0], files[1], files[2]}) {
        measure("drop a file and play it", [&] {
            window.FormDropFiles({QString::fromStdString(f)});
            Run(1500);
        });
        measure("hand a file over from a second copy", [&] {
            window.UniqueInstance1OtherInstance({QString::fromStdString(f)});
            Run(1500);
        });
    }
    std::vector<double> seeks;
    measure("seek ten times along the progress bar", [&] {
        for (int x = 20; x < 500; x += 48) {
            QElapsedTimer t;
            t.start();
            window.ProgressBarSongPositionMouseUp(Qt::LeftButton, Qt::NoModifier, x);
            while (window.Engine()->PlacePending() && t.elapsed() < 2000)
                QApplication::processEvents(QEventLoop::AllEvents, 1);
            seeks.push_back(t.nsecsElapsed() / 1e6);
            Run(200);
        }
    });
    measure("step through a play list with Next", [&] {
        window.Engine()->SetPlayList(files, 0);
        window.Engine()->SetPA_PlayListMode(true);
        auto* panel = dynamic_cast<TAudioPlayerPanel*>(window.Engine()->Mixer()->FilePlayer()->GUIobject);
        panel->ButtonStartAndPauseClick();
        Run(500);
        for (std::size_t i = 1; i < files.size(); ++i) {
            panel->NextButton->click();
            Run(400);
        }
    });

    double worst = 0;
    for (const Phase& p : phases) {
        std::printf("%-40s %6.1f ms\n", p.what, p.longest);
        worst = std::max(worst, p.longest);
    }
    std::printf("%-40s %6.1f ms\n", "longest stall overall", worst);
    std::sort(seeks.begin(), seeks.end());
    const PaStreamInfo* info = Pa_GetStreamInfo(window.Engine()->StreamObject()->Stream());
    std::printf("seek to the new place in the stream: median %.1f ms, longest %.1f ms"
                " (the device plays it %.1f ms later)\n",
                seeks[seeks.size() / 2], seeks.back(), info ? 1000 * info->outputLatency : 0.0);
    window.close();
    return 0;
}
