// The main window: brings the sound engine up when first shown and down when closed.
#pragma once

#include "engine/MainSoundEngineObject.h"

#include <QMainWindow>

#include <memory>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QTimer;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    TBasicAudioEngine* Engine() const { return FEngine.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void RefreshStatus();

    std::unique_ptr<TBasicAudioEngine> FEngine;
    QLabel* FInterfaceLabel;
    QLabel* FStatusLabel;
    QCheckBox* FGeneratorBox;
    QPlainTextEdit* LogfileMemo;
    QTimer* FStatusTimer;
};

// The caption, as the program shows it.
QString MainCaption();
