// What the widget tests share: one QApplication per process, and the main
// window's part of placing strips (a column inside a window, strips made by the factory).
#pragma once

#include "engine/DSPaudiomixerclass.h"
#include "gui/ChannelStrips.h"

#include <QApplication>
#include <QWidget>

inline void EnsureApp() {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("gui_tests"), nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

class TTestStripHost : public TStripHost {
public:
    TTestStripHost() : Column(new QWidget(&Main)) {}
    TAudioObjectStrip* CreateStrip(TCustomAudioObject& object, int listIndex) override {
        return CreateChannelStrip(object, listIndex, Column, &Main);
    }
    QWidget Main;
    QWidget* Column;
};
