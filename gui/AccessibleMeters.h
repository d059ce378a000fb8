// What a screen reader finds in the meters and readouts: each LED column, each
// bar of the level meter and each number box says what it shows and reads its value
// when asked (nothing is computed until then).
#pragma once

#include <QString>

class QLabel;
class QWidget;

// Installs the interfaces of the meters, the readouts and the value-text widgets
// for the whole program (once; later calls do nothing).
void InstallAccessibleInterfaces();

// A label that shows a changing value: a screen reader finds it named `caption` and
// its text ("CPU load: 3,4 %"), with the text as its value and its tool tip (or
// `description`) as its description.
void MarkReadout(QLabel* label, const QString& caption, const QString& description = {});

// A widget that shows a value which reads better in words ("1:23 / 5:00") than as
// its number: a progress bar with this base gives its text as its value.
class TAccessibleValueText {
public:
    virtual ~TAccessibleValueText() = default;
    virtual QString AccessibleValueText() const = 0;
};

// A list is named by its label on this desktop (its own name is its entry): a list
// without a caption gets a label of `text` that only a screen reader finds.
QLabel* LabelForScreenReaders(QWidget* list, const QString& text);

// "-18.0 dB" for -180 tenths of a dB; the unit is given ("LUFS", "dBTP").
QString AccessibleLevelText(double value, const QString& unit = QStringLiteral("dB"));
