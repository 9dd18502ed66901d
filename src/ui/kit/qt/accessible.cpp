/*
 * Gives assistive tools a way to read and operate pick lists and sliders. The installed factory
 * wraps these two widget types when Qt asks for an object's interface and returns null for others.
 * A pick list hands out its options as child interfaces, made on demand and tracked by id, and
 * pressing one ends in the widget's choose(). A slider passes values between Qt's value interface
 * and the widget's shown value.
 */
#include "ui/kit/qt/accessible.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QPointer>
#include <QWindow>
#include <mutex>
#include <vector>

#include "ui/kit/qt/widgets.hpp"

namespace tarnvik::ui::kit::qt {
namespace {

// One option of a pick list. Pressing it chooses it as a click in the open list does (the
// view gets on_select); Qt's own list cells only toggle a selection the combo box ignores.
class PickListItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    PickListItemAccessible(PickListWidget* combo, int index) : combo_(combo), index_(index) {}

    // An option can outlast its entry: when the list shrinks from 5 to 3, the interface with index
    // 4 stays registered but reports itself invalid until the list grows again.
    bool isValid() const override { return combo_ && index_ < combo_->count(); }
    // No QObject stands behind an option, so the pick list has to register it by hand and find it
    // by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return combo_ ? combo_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return combo_ ? QAccessible::queryAccessibleInterface(combo_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && isValid() ? combo_->itemText(index_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    // The list is closed: an option stands where the pick list is.
    QRect rect() const override {
        return combo_ ? QRect(combo_->mapToGlobal(QPoint(0, 0)), combo_->size()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.selected = combo_->currentIndex() == index_;
        s.disabled = !combo_->isEnabled();
        return s;
    }
    // Qt reaches the action methods through this cast. Without it an option would offer no press.
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                 : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // Validity is checked at the time of the press, because the list may have shrunk or been
        // disabled since the client got the option.
        if (action == pressAction() && isValid() && combo_->isEnabled()) combo_->choose(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    // Turns null when the widget is destroyed, so an option a client still holds does not reach a
    // dead widget.
    QPointer<PickListWidget> combo_;
    int index_;
};

// A pick list: its name is the view's name (or placeholder), its value the current choice,
// its children the options.
class PickListAccessible : public QAccessibleWidget {
  public:
    explicit PickListAccessible(PickListWidget* w) : QAccessibleWidget(w, QAccessible::ComboBox) {
        // Qt's accessibility relations report the receivers of this signal as controlled by the
        // pick list.
        addControllingSignal(QLatin1String("activated(int)"));
    }
    // The options are owned here, not by an object the cache could watch.
    ~PickListAccessible() override {
        for (QAccessible::Id id : items_) QAccessible::deleteAccessibleInterface(id);
    }
    PickListAccessible(const PickListAccessible&) = delete;
    PickListAccessible& operator=(const PickListAccessible&) = delete;

    int childCount() const override { return combo()->count(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= combo()->count()) return nullptr;
        // Options are made in order up to the one asked for, so the position in items_ is the
        // option's index. With one option present, asking for child 3 makes 1, 2 and 3. Existing
        // ids are kept, so an index leads to the same interface on each call.
        while (items_.size() <= static_cast<size_t>(index)) {
            auto* item = new PickListItemAccessible(static_cast<PickListWidget*>(combo()),
                                                    static_cast<int>(items_.size()));
            // Qt's cache holds the interface from here on; items_ keeps just the id, which the
            // destructor needs to delete it.
            items_.push_back(QAccessible::registerAccessibleInterface(item));
        }
        return QAccessible::accessibleInterface(items_[static_cast<size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (size_t i = 0; i < items_.size(); ++i) {
            if (QAccessible::accessibleInterface(items_[i]) == child &&
                static_cast<int>(i) < combo()->count())
                return static_cast<int>(i);
        }
        return -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name: {
                QString name = widget()->accessibleName();
                // With no name set, the current choice stands in for it.
                return name.isEmpty() ? combo()->currentText() : name;
            }
            case QAccessible::Value:
                return combo()->currentText();
            case QAccessible::Description: {
                QString described = widget()->accessibleDescription();
                return described.isEmpty() ? combo()->currentText() : described;
            }
            default:
                return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        // Read from the list view itself, so it holds whichever way the list was opened or closed.
        s.expanded = combo()->view() && combo()->view()->isVisible();
        return s;
    }

    // Opening the list, as Qt's own combo box offers it.
    QStringList actionNames() const override {
        // The base class adds its own actions, such as taking the focus. doAction must pass on
        // what it does not handle itself, or those would be offered without effect.
        return QStringList{pressAction(), showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction() || action == showMenuAction()) {
            combo()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

  private:
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
    // Mutable because child() is const yet creates options on demand.
    mutable std::vector<QAccessible::Id> items_;
};

// A slider reports and takes the value the view shows, not the step index.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit SliderAccessible(SliderWidget* w) : QAccessibleWidget(w, QAccessible::Slider) {
        addControllingSignal(QLatin1String("valueChanged(int)"));
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The value interface is a second base that QAccessibleWidget does not know of, so it has
        // to be answered here before the base class is asked.
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        // QString::number keeps six significant digits by default, which hides the float's
        // rounding: 0.1f widened to double is about 0.1000000015 and still reads as "0.1".
        if (t == QAccessible::Value) return QString::number(double(slider()->shown_value()));
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return double(slider()->shown_value()); }
    // A variant that does not convert to a number arrives as 0.
    void setCurrentValue(const QVariant& v) override { slider()->set_shown_value(v.toFloat()); }
    QVariant maximumValue() const override { return double(slider()->shown_max()); }
    QVariant minimumValue() const override { return double(slider()->shown_min()); }
    QVariant minimumStepSize() const override { return double(slider()->shown_step()); }

  private:
    SliderWidget* slider() const { return static_cast<SliderWidget*>(widget()); }
};

// The object's own type decides, not the class name Qt passes along, so subclasses of the two
// widgets match too. Null lets Qt go on to its other factories.
QAccessibleInterface* kit_accessible(const QString&, QObject* object) {
    if (auto* pick = dynamic_cast<PickListWidget*>(object)) return new PickListAccessible(pick);
    if (auto* slider = dynamic_cast<SliderWidget*>(object)) return new SliderAccessible(slider);
    return nullptr;
}

}  // namespace

void install_accessible_interfaces() {
    static std::once_flag once;
    // Several callers, even on different threads, can ask for the installation, and it still runs
    // a single time.
    std::call_once(once, [] { QAccessible::installFactory(kit_accessible); });
}

}  // namespace tarnvik::ui::kit::qt
