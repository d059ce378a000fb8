// The main window as a screen reader finds it: every control named (the strips'
// look-alike buttons saying whose they are) and described, read through Qt's
// accessibility interfaces; and the keyboard's way through it: Tab visits each page's
// controls in reading order, Ctrl+Tab turns the pages, Enter presses what has the focus.
#include "support/TestMainWindow.h"
#include "support/TestWindows.h"
#include "display/AnalyserView.h"
#include "display/GUIaudioMultimodeDisplay.h"
#include "engine/DSPaudioWaveformGenerator.h"
#include "gui/AudioLevelMeterWithDSP.h"
#include "gui/GUIaudioBasicPanel.h"
#include "gui/GUIPortAudioControlPanel.h"
#include "gui/GUIequalizerPanel.h"
#include "gui/PortaudioAPIselector.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

struct TNode {
    QAccessibleInterface* Interface;
    std::string Path;  // the names from the window down, for the failure's message
};

// Every node below the window, hidden ones too; a list's popup is the list's own business.
void Walk(QAccessibleInterface* node, const std::string& path, std::vector<TNode>& out) {
    if (!node || !node->isValid()) return;
    const std::string here = path + "/" + node->text(QAccessible::Name).toStdString() + "(" +
                             (node->object() ? node->object()->metaObject()->className() : "part") + ")";
    out.push_back({node, here});
    if (node->role() == QAccessible::ComboBox) return;
    for (int i = 0; i < node->childCount(); ++i) Walk(node->child(i), here, out);
}

bool Either(QAccessible::Role role, std::initializer_list<QAccessible::Role> roles) {
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

// What a control is called: on this desktop a list's name is its entry, and its label
// (a relation) says what it is.
QString ControlName(QAccessibleInterface* node) {
    if (node->role() != QAccessible::ComboBox) return node->text(QAccessible::Name);
    const auto labels = node->relations(QAccessible::Label);
    return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
}

// What has the keyboard focus, as a screen reader names it.
std::string FocusName() {
    QWidget* w = QApplication::focusWidget();
    if (!w) return "(none)";
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
    return node ? ControlName(node).toStdString() : "(no interface)";
}

class WindowForKeyboard : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        window = std::make_unique<TTestMainWindow>();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // A Wayland compositor without a seat never activates a window: the keys still
        // arrive as the platform sends them.
        if (!window->isActiveWindow()) QApplication::setActiveWindow(window.get());
        PumpEvents(50);
        ASSERT_TRUE(window->Engine());
    }
    void TearDown() override { window.reset(); }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                        static_cast<Qt::Key>(key), modifiers);
        PumpEvents(10);
    }
    // The Tab stops from the page's tab on, once round the window.
    std::vector<std::string> TabRound() {
        window->PageControl1->tabBar()->setFocus(Qt::TabFocusReason);
        std::vector<std::string> stops{FocusName()};
        QWidget* first = QApplication::focusWidget();
        for (int i = 0; i < 100; ++i) {
            Key(Qt::Key_Tab);
            if (QApplication::focusWidget() == first) break;
            stops.push_back(FocusName());
        }
        return stops;
    }
    std::unique_ptr<TfrmMain> window;
};

const std::vector<std::string> kEqualiserAndClose = {"3 Band EQ", "LowCut", "LowShelf (Boost)", "Close"};
const std::vector<std::string> kRightColumn = {
    "Configure", "Mute Player", "Record Player", "Player ReplayGain: off", "Load File", "Folder", "Previous file", "Next file",
    "Repeat", "Start", "Stop", "Mute Input", "Record Input", "Mute Generator", "Record Generator",
    "Volume", "Mute Output", "Record Output", "Level meter"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST_F(WindowForKeyboard, EveryControlIsNamedAndDescribedAndTheLookAlikesSayWhoseTheyAre) {
    // The settings panel and the loudness mode's buttons exist once asked for: ask, so
    // that they are walked as well (hidden controls are walked too).
    window->ControlPanel->ConfigureButtonClick();
    window->LevelMeter->SetMode(TAudioLevelMeterEx::kLoudness);
    PumpEvents(20);

    std::vector<TNode> nodes;
    Walk(QAccessible::queryAccessibleInterface(window.get()), "", nodes);
    ASSERT_GT(nodes.size(), 150u);

    const auto containers = {QAccessible::Client, QAccessible::Pane, QAccessible::Grouping, QAccessible::Border,
                             QAccessible::LayeredPane, QAccessible::Window, QAccessible::PageTabList};
    // Controls whose purpose a screen reader reads in their description.
    const auto described = {QAccessible::Button,   QAccessible::CheckBox,     QAccessible::RadioButton,
                            QAccessible::ComboBox, QAccessible::Slider,       QAccessible::EditableText,
                            QAccessible::ProgressBar, QAccessible::Graphic};
    std::map<QString, std::string> seen;
    int controls = 0;
    for (const TNode& n : nodes) {
        QAccessibleInterface* node = n.Interface;
        const QAccessible::Role role = node->role();
        const bool leaf = node->childCount() == 0;
        if (Either(role, containers) && !leaf) continue;
        ++controls;
        const QString name = ControlName(node);
        EXPECT_FALSE(name.trimmed().isEmpty()) << "unnamed control: " << n.Path << " role 0x" << std::hex << role;
        // A readout (a label showing a value) says what the value is.
        const bool readout = role == QAccessible::StaticText && !node->text(QAccessible::Value).isEmpty();
        const bool inTabBar = node->parent() && node->parent()->role() == QAccessible::PageTabList;
        if ((Either(role, described) || readout) && !inTabBar) {
            EXPECT_FALSE(node->text(QAccessible::Description).trimmed().isEmpty()) << "no description: " << n.Path;
        }
        // Two controls by one name could not be told apart (the four Mute buttons were).
        if (role != QAccessible::StaticText && role != QAccessible::PageTab && !name.isEmpty()) {
            const auto [at, fresh] = seen.emplace(name, n.Path);
            EXPECT_TRUE(fresh) << "two controls named \"" << name.toStdString() << "\": " << at->second << " and "
                               << n.Path;
        }
    }
    EXPECT_GT(controls, 100);

    // The strips' look-alikes, and a meter's value as it reads.
    for (const char* strip : {"Player", "Input", "Generator", "Output"})
        for (const char* what : {"Mute ", "Record "})
            EXPECT_EQ(seen.count(QString(what) + strip), 1u) << what << strip;
    const auto find = [&](const QString& name) -> QAccessibleInterface* {
        for (const TNode& n : nodes)
            if (n.Interface->text(QAccessible::Name) == name) return n.Interface;
        return nullptr;
    };
    QAccessibleInterface* led = find("Output peak, left");
    ASSERT_NE(led, nullptr);
    ASSERT_NE(led->valueInterface(), nullptr);
    EXPECT_DOUBLE_EQ(led->valueInterface()->currentValue().toDouble(), -96.3);
    EXPECT_EQ(led->text(QAccessible::Value), QLocale().toString(-96.3, 'f', 1) + " dB");
    // A number box says what it shows, then the number.
    const QString silence = QLocale().toString(-96.3, 'f', 1);
    QAccessibleInterface* hold = find("Generator peak hold, right: " + silence);
    ASSERT_NE(hold, nullptr);
    EXPECT_EQ(hold->text(QAccessible::Value), silence);
    // Every readout reads as one (also when a screen reader listened from the start).
    for (const char* caption : {"Stream time", "CPU load", "Audio interface", "Bits", "Sample rate", "Play time",
                                "Output RMS now, left"}) {
        const bool found = std::any_of(nodes.begin(), nodes.end(), [&](const TNode& n) {
            return n.Interface->text(QAccessible::Name).startsWith(QString(caption) + ": ");
        });
        EXPECT_TRUE(found) << "no readout named " << caption;
    }
    QAccessibleInterface* position = find("Playback position");
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->text(QAccessible::Value), "0:00 / 0:00");
    QAccessibleInterface* integrated = find("Integrated loudness");
    ASSERT_NE(integrated, nullptr);
    EXPECT_EQ(integrated->parent()->text(QAccessible::Name), "Level meter");
    EXPECT_EQ(integrated->text(QAccessible::Value), "none");
    // The meter's press steps its mode, as a click does: Loudness -> Peak.
    QAccessibleInterface* meter = integrated->parent();
    ASSERT_NE(meter->actionInterface(), nullptr);
    meter->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(window->LevelMeter->Mode(), TAudioLevelMeterEx::kPeak);
    EXPECT_EQ(meter->childCount(), 4 + 2);  // the four readings of peak mode and the two buttons
    EXPECT_EQ(meter->child(0)->text(QAccessible::Name), "Left level");
}

TEST_F(WindowForKeyboard, TabVisitsEachPagesControlsInReadingOrderAndCtrlTabTurnsThePages) {
    // A set of radio buttons is one stop (the chosen one; the arrows choose another).
    const std::vector<std::string> playerRound =
        Join({{"Player", "Vectorscope", "File list", "Playback position"}, kEqualiserAndClose, kRightColumn});
    EXPECT_EQ(TabRound(), playerRound);

    Key(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(window->PageControl1->currentWidget(), window->LogfilePage);
    EXPECT_EQ(TabRound(), Join({{"Logfile", "Log", "Save Logfile", "Playback position"}, kEqualiserAndClose,
                                kRightColumn}));

    Key(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(window->PageControl1->currentWidget(), window->GeneratorPage);
    EXPECT_EQ(TabRound(), Join({{"Generator", "Frequency", "Generator frequency", "Generator Level :"},
                                kEqualiserAndClose, kRightColumn}));

    Key(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(window->PageControl1->currentWidget(), window->AboutPage);
    EXPECT_EQ(TabRound(), Join({{"About", "Donate", "Playback position"}, kEqualiserAndClose, kRightColumn}));

    // Round to the first page, and back; the page tab keeps its arrows for seeking.
    Key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window->PageControl1->currentWidget(), window->PlayerPage);
    Key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window->PageControl1->currentWidget(), window->AboutPage);
    Key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(TabRound(), playerRound);  // the progress bar came back to its place

    // The analyser below the window: its controls follow the level meter, its top row first,
    // then the settings of the mode shown.
    QTest::mouseClick(window->RadioGroup1->button(TfrmMain::kAnalyserItem), Qt::LeftButton);
    PumpEvents(20);
    ASSERT_TRUE(window->Analyser->isVisible());
    EXPECT_EQ(TabRound(), Join({{"Player", "Analyser", "File list", "Playback position"}, kEqualiserAndClose, kRightColumn,
                                {"Analyser view", "Analysed signal", "Freeze analyser", "Save analyser picture",
                                 "Save analyser data", "Spectrum transform size", "Spectrum window", "Spectrum overlap",
                                 "Spectrum averaging", "Spectrum channel", "Spectrum frequency axis",
                                 "Spectrum level range", "Reset spectrum"}}));
}

TEST_F(WindowForKeyboard, EnterPressesTheFocusedControlAndWhatItOpensFollowsInTheOrder) {
    auto* eq = dynamic_cast<TEqualizerPanel*>(window->Engine()->Mixer()->Filter()->GUIobject);
    ASSERT_NE(eq, nullptr);
    const auto tabTo = [&](const std::string& name) {
        window->PageControl1->tabBar()->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 60 && FocusName() != name; ++i) Key(Qt::Key_Tab);
        return FocusName() == name;
    };

    // On the view choice the arrows choose a view, as they do there everywhere (elsewhere they seek).
    ASSERT_TRUE(tabTo("Vectorscope"));
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    EXPECT_EQ(FocusName(), "FFTAnalyser");
    EXPECT_EQ(window->RadioGroup1->checkedId(), 2);
    EXPECT_EQ(window->VUmeter->AudioDisplayType, 2);
    Key(Qt::Key_Left);
    EXPECT_EQ(window->RadioGroup1->checkedId(), 1);

    // The equaliser's switch opens its sliders, which follow it in the order.
    ASSERT_TRUE(tabTo("3 Band EQ"));
    Key(Qt::Key_Return);
    PumpEvents(200);  // the press shows before it acts
    EXPECT_TRUE(eq->EQCheck->isChecked());
    const std::vector<std::string> expected = {"LowCut", "LowShelf (Boost)", "High band gain", "Mid band gain",
                                               "Low band gain", "Close"};
    std::vector<std::string> stops;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        Key(Qt::Key_Tab);
        stops.push_back(FocusName());
    }
    EXPECT_EQ(stops, expected);

    // Configure opens the audio settings: Tab goes on into them.
    ASSERT_TRUE(tabTo("Configure"));
    Key(Qt::Key_Enter, Qt::KeypadModifier);
    PumpEvents(200);
    ASSERT_TRUE(window->ControlPanel->Selector);
    EXPECT_TRUE(window->ControlPanel->Selector->isVisible());
    Key(Qt::Key_Tab);
    EXPECT_EQ(FocusName(), "Edit Audio Settings");

    // The level meter steps its mode with Enter, and its loudness buttons join the order.
    ASSERT_TRUE(tabTo("Level meter"));
    EXPECT_EQ(window->LevelMeter->Mode(), TAudioLevelMeterEx::kPeak);
    Key(Qt::Key_Return);
    Key(Qt::Key_Return);
    EXPECT_EQ(window->LevelMeter->Mode(), TAudioLevelMeterEx::kLoudness);
    Key(Qt::Key_Tab);
    EXPECT_EQ(FocusName(), "Reset");
    Key(Qt::Key_Tab);
    EXPECT_EQ(FocusName(), "Loudness scale");

    // Space stays the play key wherever the focus is; Enter presses the button.
    auto* generator = dynamic_cast<TBasicAudioLevelGUI*>(window->Engine()->Mixer()->Generator()->GUIobject);
    ASSERT_NE(generator, nullptr);
    ASSERT_TRUE(tabTo("Mute Generator"));
    ASSERT_TRUE(generator->MuteButton->isChecked());
    Key(Qt::Key_Space);
    PumpEvents(200);
    EXPECT_TRUE(generator->MuteButton->isChecked());
    Key(Qt::Key_Return);
    PumpEvents(200);
    EXPECT_FALSE(generator->MuteButton->isChecked());
    EXPECT_FALSE(window->Engine()->Mixer()->Generator()->Muted());
}
