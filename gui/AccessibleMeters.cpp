/*
 * Gives the meters and readouts their own Qt accessibility interfaces through a factory that is
 * installed once. LED columns and marked progress bars report a read-only range and value. The
 * level meter becomes a group whose first children are its current readings. These readings are
 * worked out again from the meter's mode on each query, and each is an interface with no object,
 * registered by the meter's interface and deleted along with the meter. Labels marked as readouts
 * are named by caption and value, and the native window of an OpenGL view takes the name of its
 * nearest named ancestor.
 */
#include "gui/AccessibleMeters.h"

#include "gui/AccessibleValue.h"
#include "gui/AudioLevelMeterWithDSP.h"
#include "gui/GUImyLEDMeter.h"

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The properties MarkReadout sets; the factory makes a QLabel a readout only when the caption
// property exists.
constexpr const char* kReadoutCaption = "wavoryReadoutCaption";
constexpr const char* kReadoutDescription = "wavoryReadoutDescription";

// A label showing a value: named by its caption followed by the value (a screen
// reader reads a label's name; the label tells it of every new text), valued by its text.
class TAccessibleReadout : public QAccessibleWidget {
public:
    explicit TAccessibleReadout(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
    // The label's own accessible name wins over the caption property.
    QString Caption() const {
        const QString own = widget()->accessibleName();
        return own.isEmpty() ? widget()->property(kReadoutCaption).toString() : own;
    }
    QString Shown() const { return static_cast<const QLabel*>(widget())->text().simplified(); }
    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                // The caption "Time" with the text "1:23" gives "Time: 1:23"; with no text, only
                // the caption is read.
                return Shown().isEmpty() ? Caption() : Caption() + QStringLiteral(": ") + Shown();
            case QAccessible::Value:
                return Shown();
            case QAccessible::Description: {
                const QString own = QAccessibleWidget::text(t);
                return own.isEmpty() ? widget()->property(kReadoutDescription).toString() : own;
            }
            default:
                return QAccessibleWidget::text(t);
        }
    }
};

// A widget whose value is a number with a range, read-only to assistive technologies.
class TAccessibleNumber : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    TAccessibleNumber(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
    // The value interface is this same object, reached through its second base.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
    // Read-only: values set by assistive technologies are ignored.
    void setCurrentValue(const QVariant&) override {}
};

// One LED column: the level written to it, within the range its LEDs show.
class TAccessibleLEDMeter : public TAccessibleNumber {
public:
    explicit TAccessibleLEDMeter(TmyLEDMeter* meter) : TAccessibleNumber(meter, QAccessible::ProgressBar) {}
    TmyLEDMeter* Meter() const { return static_cast<TmyLEDMeter*>(widget()); }
    // Position 0 stands for -96.3 dB (long scale) or -66.3 dB (short), one LED unit a dB.
    double Bottom() const { return Meter()->Scale_Resolution() == 0 ? -96.3 : -66.3; }
    QString text(QAccessible::Text t) const override {
        // The level is divided by ten: a Level() of -123 reads as -12.3.
        if (t == QAccessible::Value) return AccessibleLevelText(Meter()->Level() / 10.0);
        return TAccessibleNumber::text(t);
    }
    QVariant currentValue() const override {
        // Clamped, so the value stays within minimum..maximum even when the level is below the
        // bottom LED.
        return std::clamp(Meter()->Level() / 10.0, Bottom(), maximumValue().toDouble());
    }
    QVariant minimumValue() const override { return Bottom(); }
    // The top is the bottom plus the span of the meter's LED range, one unit a dB.
    QVariant maximumValue() const override { return Bottom() + Meter()->MaxValue() - Meter()->MinValue(); }
    QVariant minimumStepSize() const override { return 0.1; }
};

// The level meter's readings, as its bars and readouts show them in the current mode.
struct TReading {
    const char* Name;
    const char* Description;
    const char* Unit;
    double Value, Min, Max;
};

constexpr int kMaxReadings = 5;

// Fills `out` and returns how many readings the current mode has: 5 for loudness and 4 otherwise.
// Callers call it on each query, so a change of mode shows at once.
int Readings(const TAudioLevelMeterEx& m, std::array<TReading, kMaxReadings>& out) {
    if (m.Mode() == TAudioLevelMeterEx::kLoudness) {
        const TLoudnessLevels& v = m.LastLoudness;
        // The bars' range: the target level -23 LUFS with -18..+9 LU or -36..+18 LU around it.
        const double lo = m.LoudnessScale() == kScaleEBU18 ? -59.0 : -41.0;
        const double hi = m.LoudnessScale() == kScaleEBU18 ? -5.0 : -14.0;
        out[0] = {"Momentary loudness", "Loudness of the last 400 ms (inner left bar)", "LUFS", v.Momentary, lo, hi};
        out[1] = {"Short-term loudness", "Loudness of the last 3 s (inner right bar)", "LUFS", v.ShortTerm, lo, hi};
        out[2] = {"Integrated loudness", "Loudness since the start or the last reset (outer bars)", "LUFS",
                  v.Integrated, lo, hi};
        out[3] = {"Loudness range", "Loudness range since the start or the last reset", "LU", v.Range, 0.0, 30.0};
        out[4] = {"True peak", "Highest true peak since the start or the last reset", "dBTP", v.TruePeakMax, -63.3,
                  9.0};
        return 5;
    }
    const TAudioLevelReport& r = m.LastReport;
    // The report holds tenths of a dB, as the divisions below show.
    const double lo = m.Scale_Resolution() == 0 ? -96.3 : -63.3;
    const bool qppm = m.Mode() == TAudioLevelMeterEx::kQPPM;
    out[0] = {"Left level", qppm ? "Quasi-peak level of the left channel" : "Peak level of the left channel", "dB",
              r.LevelL / 10.0, lo, 9.0};
    out[1] = {"Right level", qppm ? "Quasi-peak level of the right channel" : "Peak level of the right channel", "dB",
              r.LevelR / 10.0, lo, 9.0};
    out[2] = {"Left peak hold", "Highest recent level of the left channel", "dB", r.HoldL / 10.0, lo, 9.0};
    out[3] = {"Right peak hold", "Highest recent level of the right channel", "dB", r.HoldR / 10.0, lo, 9.0};
    return 4;
}

// One reading of the level meter: a bar of its own for a screen reader, though the
// meter draws them all in one picture.
class TAccessibleMeterReading : public QAccessibleInterface, public QAccessibleValueInterface {
public:
    // The index is fixed; the reading exists only while the index is below the mode's count.
    TAccessibleMeterReading(TAudioLevelMeterEx* meter, int index) : FMeter(meter), FIndex(index) {}

    // Index 4, the true peak, is invalid outside loudness mode.
    bool isValid() const override { return FMeter && FIndex < Count(); }
    // There is no QObject, so the meter tells of this reading by its registered id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return FMeter ? FMeter->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return FMeter ? QAccessible::queryAccessibleInterface(FMeter.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        TReading r;
        if (!Get(r)) return {};
        switch (t) {
            case QAccessible::Name:
                return QString::fromLatin1(r.Name);
            case QAccessible::Description:
                return QString::fromLatin1(r.Description);
            case QAccessible::Value:
                return AccessibleLevelText(r.Value, QString::fromLatin1(r.Unit));
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!FMeter) return {};
        // The whole meter's rectangle, since all readings share one picture.
        return QRect(FMeter->mapToGlobal(QPoint(0, 0)), FMeter->size());
    }
    QAccessible::Role role() const override { return QAccessible::ProgressBar; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        s.invisible = !FMeter || !FMeter->isVisible();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
    }

    // None yet (minus infinity) reads as the bottom of the scale.
    QVariant currentValue() const override {
        TReading r;
        // A reading of minus infinity or NaN, such as a momentary loudness before any sound, reads
        // as the scale's bottom, for example -41 LUFS.
        return Get(r) ? std::clamp(std::isfinite(r.Value) ? r.Value : r.Min, r.Min, r.Max) : 0.0;
    }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override {
        TReading r;
        return Get(r) ? r.Max : 0.0;
    }
    QVariant minimumValue() const override {
        TReading r;
        return Get(r) ? r.Min : 0.0;
    }
    QVariant minimumStepSize() const override { return 0.1; }

private:
    // Works the readings out again, so the mode at the moment of the query decides.
    int Count() const {
        std::array<TReading, kMaxReadings> all;
        return FMeter ? Readings(*FMeter, all) : 0;
    }
    bool Get(TReading& r) const {
        std::array<TReading, kMaxReadings> all;
        if (!FMeter || FIndex >= Readings(*FMeter, all)) return false;
        r = all[static_cast<std::size_t>(FIndex)];
        return true;
    }

    QPointer<TAudioLevelMeterEx> FMeter;
    int FIndex;
};

// The level meter: its readings first, then its buttons; a press steps its mode.
class TAccessibleLevelMeter : public QAccessibleWidget {
public:
    explicit TAccessibleLevelMeter(TAudioLevelMeterEx* meter) : QAccessibleWidget(meter, QAccessible::Grouping) {
        // All five are registered whatever the mode; child() exposes only as many as the mode has.
        for (int i = 0; i < kMaxReadings; ++i) {
            auto* reading = new TAccessibleMeterReading(meter, i);
            FIds[static_cast<std::size_t>(i)] = QAccessible::registerAccessibleInterface(reading);
            FReadings[static_cast<std::size_t>(i)] = reading;
        }
        // A listening screen reader hears of changed readings a few times a second.
        std::array<double, kMaxReadings> none;
        // NaN equals nothing, so the first call that is due announces every reading.
        none.fill(std::nan(""));
        meter->OnReadings = [meter, ids = FIds, last = std::int64_t{0}, told = none]() mutable {
            if (!AccessibleValueDue(last)) return;
            std::array<TReading, kMaxReadings> all;
            const int n = Readings(*meter, all);
            for (int i = 0; i < n; ++i) {
                const auto k = static_cast<std::size_t>(i);
                QAccessibleInterface* reading = QAccessible::accessibleInterface(ids[k]);
                // Read through the reading's own interface, so events carry the same clamped value
                // a screen reader would query.
                const double value = reading ? reading->valueInterface()->currentValue().toDouble() : 0.0;
                // Only changed values are announced, and a reading whose interface is gone is
                // skipped.
                if (!reading || value == told[k]) continue;
                told[k] = value;
                QAccessibleValueChangeEvent event(reading, value);
                QAccessible::updateAccessibility(&event);
            }
        };
        // The readings have no object of their own: they go with the meter.
        const auto ids = FIds;
        // The readings have no object that Qt could tie them to, so they are deleted here with the
        // meter; the check skips ids already deleted.
        QObject::connect(meter, &QObject::destroyed, [ids] {
            for (QAccessible::Id id : ids)
                if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
        });
    }
    TAudioLevelMeterEx* Meter() const { return static_cast<TAudioLevelMeterEx*>(widget()); }
    int ReadingCount() const {
        std::array<TReading, kMaxReadings> all;
        return Readings(*Meter(), all);
    }
    // Readings come first, then the widget's own children, shifted by the reading count.
    int childCount() const override { return ReadingCount() + QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override {
        const int n = ReadingCount();
        if (index < 0) return nullptr;
        if (index < n) return QAccessible::accessibleInterface(FIds[static_cast<std::size_t>(index)]);
        // With 4 readings, index 5 is the widget's child 1.
        return QAccessibleWidget::child(index - n);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int n = ReadingCount();
        for (int i = 0; i < n; ++i)
            if (child == FReadings[static_cast<std::size_t>(i)]) return i;
        // The widget's own children are found by Qt and shifted past the readings.
        const int k = QAccessibleWidget::indexOfChild(child);
        return k < 0 ? -1 : k + n;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return QStringLiteral("Level meter");
        if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty()) {
            static const char* const kModes[] = {"Peak meter", "Quasi-peak meter (QPPM)", "Loudness meter (EBU R 128)"};
            // Mode numbers above 2 take the third text.
            return QString::fromLatin1(kModes[std::min<int>(Meter()->Mode(), 2)]) +
                   QStringLiteral("; press to step through peak, quasi-peak and loudness");
        }
        return QAccessibleWidget::text(t);
    }
    // Press comes first, then the widget's own actions.
    QStringList actionNames() const override { return QStringList{pressAction()} << QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action == pressAction())
            Meter()->ToggleMode();
        else
            QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction()) return {QStringLiteral("Return")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    std::array<QAccessible::Id, kMaxReadings> FIds{};
    std::array<QAccessibleInterface*, kMaxReadings> FReadings{};
};

// A progress bar whose value reads in words.
class TAccessibleValueWidget : public TAccessibleNumber {
public:
    explicit TAccessibleValueWidget(QProgressBar* bar) : TAccessibleNumber(bar, QAccessible::ProgressBar) {}
    const QProgressBar* Bar() const { return static_cast<const QProgressBar*>(widget()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            if (const auto* v = dynamic_cast<const TAccessibleValueText*>(widget())) return v->AccessibleValueText();
        return TAccessibleNumber::text(t);
    }
    QVariant currentValue() const override { return Bar()->value(); }
    QVariant maximumValue() const override { return Bar()->maximum(); }
    QVariant minimumValue() const override { return Bar()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }
};

// The native window of an OpenGL view: a picture that reads as the view holding it.
class TAccessibleEmbeddedPicture : public QAccessibleWidget {
public:
    explicit TAccessibleEmbeddedPicture(QWidget* container) : QAccessibleWidget(container, QAccessible::Graphic) {}
    QString text(QAccessible::Text t) const override {
        const QString own = QAccessibleWidget::text(t);
        // The widget's own text, or any role other than name and description, is returned as it
        // is.
        if (!own.isEmpty() || (t != QAccessible::Name && t != QAccessible::Description)) return own;
        // The first ancestor with a name supplies the name, and for a description that ancestor's
        // description, even when it is empty.
        for (QWidget* w = widget()->parentWidget(); w; w = w->parentWidget())
            if (!w->accessibleName().isEmpty())
                return t == QAccessible::Name ? w->accessibleName() : w->accessibleDescription();
        return own;
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    // Returning null for a non-widget, or for any unmatched class, leaves the interface to Qt's
    // other factories.
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("TmyLEDMeter")) return new TAccessibleLEDMeter(static_cast<TmyLEDMeter*>(widget));
    if (className == QLatin1String("TAudioLevelMeterEx"))
        return new TAccessibleLevelMeter(static_cast<TAudioLevelMeterEx*>(widget));
    if (className == QLatin1String("QLabel") && object->property(kReadoutCaption).isValid())
        return new TAccessibleReadout(static_cast<QLabel*>(widget));
    if (className == QLatin1String("QWindowContainer")) return new TAccessibleEmbeddedPicture(widget);
    // A progress bar is handled only when it also implements TAccessibleValueText.
    if (className == QLatin1String("QProgressBar") && dynamic_cast<TAccessibleValueText*>(widget))
        return new TAccessibleValueWidget(static_cast<QProgressBar*>(widget));
    return nullptr;
}

}  // namespace

void InstallAccessibleInterfaces() {
    // A function-local static runs the installation once, however often this is called.
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

void MarkReadout(QLabel* label, const QString& caption, const QString& description) {
    label->setProperty(kReadoutCaption, caption);
    // An empty description keeps any description set earlier.
    if (!description.isEmpty()) label->setProperty(kReadoutDescription, description);
    // While a screen reader listens, the label's first text made it a plain label already:
    // that interface goes, the next one asked for reads as a readout.
    QAccessibleInterface* current = QAccessible::queryAccessibleInterface(label);
    // Deleting the old interface makes Qt ask the factory again, which now makes a readout.
    if (current && !dynamic_cast<TAccessibleReadout*>(current)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
        // NameChanged lets a listening screen reader pick up the new name.
        QAccessibleEvent changed(label, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

QLabel* LabelForScreenReaders(QWidget* list, const QString& text) {
    // A hidden sibling of the list whose buddy is the list, so it names the list for screen
    // readers.
    auto* label = new QLabel(text, list->parentWidget());
    label->setBuddy(list);
    // Where the list is: nothing else moves in the reading order.
    label->setGeometry(list->geometry());
    label->hide();
    return label;
}

QString AccessibleLevelText(double value, const QString& unit) {
    // Minus infinity reads as "none"; plus infinity and NaN read as "over".
    if (!std::isfinite(value)) return value < 0 ? QStringLiteral("none") : QStringLiteral("over");
    // One decimal in the user's locale, for example -12.345 with the unit "dB" gives "-12.3 dB" in
    // English.
    return QLocale().toString(value, 'f', 1) + QLatin1Char(' ') + unit;
}
