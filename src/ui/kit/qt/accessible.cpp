#include "ui/kit/qt/accessible.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QComboBox>
#include <mutex>

#include "ui/kit/qt/widgets.hpp"

namespace tarnvik::ui::kit::qt {
namespace {

// A pick list: its name is the view's name (or placeholder), its value the current choice.
class PickListAccessible : public QAccessibleWidget {
  public:
    explicit PickListAccessible(PickListWidget* w) : QAccessibleWidget(w, QAccessible::ComboBox) {
        addControllingSignal(QLatin1String("activated(int)"));
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name: {
                QString name = widget()->accessibleName();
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
        s.expanded = combo()->view() && combo()->view()->isVisible();
        return s;
    }

    // Opening the list, as Qt's own combo box offers it.
    QStringList actionNames() const override {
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
};

// A slider reports and takes the value the view shows, not the step index.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit SliderAccessible(SliderWidget* w) : QAccessibleWidget(w, QAccessible::Slider) {
        addControllingSignal(QLatin1String("valueChanged(int)"));
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(double(slider()->shown_value()));
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return double(slider()->shown_value()); }
    void setCurrentValue(const QVariant& v) override { slider()->set_shown_value(v.toFloat()); }
    QVariant maximumValue() const override { return double(slider()->shown_max()); }
    QVariant minimumValue() const override { return double(slider()->shown_min()); }
    QVariant minimumStepSize() const override { return double(slider()->shown_step()); }

  private:
    SliderWidget* slider() const { return static_cast<SliderWidget*>(widget()); }
};

QAccessibleInterface* kit_accessible(const QString&, QObject* object) {
    if (auto* pick = dynamic_cast<PickListWidget*>(object)) return new PickListAccessible(pick);
    if (auto* slider = dynamic_cast<SliderWidget*>(object)) return new SliderAccessible(slider);
    return nullptr;
}

}  // namespace

void install_accessible_interfaces() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(kit_accessible); });
}

}  // namespace tarnvik::ui::kit::qt
