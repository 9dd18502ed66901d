// Input widgets: text input, text editor, pick list, toggler, slider, progress bar. Each
// reports only user actions (typing, assistive-technology edits, choices) as messages;
// values the host sets itself are guarded so they never come back as input.
#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/kit/qt/paint.hpp"
#include "ui/kit/qt/widgets.hpp"

namespace tarnvik::ui::kit::qt {

namespace {

// Rounds each side to the nearest whole pixel, halves away from zero, so a padding of 7.5 becomes
// 8. Layout margins, text margins and the pick list's own drawing go through here, so the same
// padding gives the same pixels in each.
QMargins margins(const Padding& p) {
    return QMargins(static_cast<int>(std::lround(p.left)), static_cast<int>(std::lround(p.top)),
                    static_cast<int>(std::lround(p.right)),
                    static_cast<int>(std::lround(p.bottom)));
}

// Makes the field's own background see-through so that the box drawn by the paint handlers shows
// behind the text, and takes the text colours from the appearance.
void input_palette(QWidget* w, const TextInputAppearance& a) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    pal.setColor(QPalette::Text, to_qcolor(a.value));
    // Has to follow the plain Text line above: setting a role without a group writes it for the
    // disabled group too, and would overwrite this colour if it came later.
    pal.setColor(QPalette::Disabled, QPalette::Text, to_qcolor(a.disabled_text));
    pal.setColor(QPalette::PlaceholderText, to_qcolor(a.placeholder));
    pal.setColor(QPalette::Highlight, to_qcolor(a.selection));
    pal.setColor(QPalette::HighlightedText, to_qcolor(a.value));
    // Setting a palette sends change events and repaints the widget, and this runs on each apply,
    // so an equal palette is left alone.
    if (pal != w->palette()) w->setPalette(pal);
}

// An unset style falls back to the stock look. The theme is asked for on each call, so nothing
// derived from it is kept here that could go stale.
TextInputAppearance input_look(const KitView& v, const TextInputStyle& s, InputStatus st) {
    return s ? s.fn(v.theme(), st, s.value) : stock::text_input(v.theme(), st, 0);
}

// The order of the tests is the order of priority: a disabled field looks disabled even under the
// pointer, and a focused one keeps its focused look while hovered. The one-line input passes
// itself twice; the editor passes its inner edit, which is what really holds the focus.
InputStatus input_status(const QWidget& frame, const QWidget& edit) {
    if (!frame.isEnabled()) return InputStatus::Disabled;
    if (edit.hasFocus()) return InputStatus::Focused;
    if (frame.underMouse()) return InputStatus::Hovered;
    return InputStatus::Active;
}

// What the one-line input and the editor apply alike once their text is set: placeholder,
// accessible name, font, padding, enabled state, style and palette. Returns whether the
// frame needs a repaint.
template <class Props, class Edit>
bool apply_input_frame(KitView& view, QWidget& frame, Edit& edit, TextInputStyle& style,
                       const Props* o, const Props& p, const Node& now) {
    bool changed = false;
    // A null `o` means the first apply, when there is nothing to compare with and each property
    // has to be set once.
    if (!o || o->placeholder != p.placeholder) {
        edit.setPlaceholderText(QString::fromStdString(p.placeholder));
        changed = true;
    }
    // Only the field carries the name: a named frame around it would be a second object
    // for assistive technology, read out with the same words.
    QString name = QString::fromStdString(now.accessible_name());
    if (edit.accessibleName() != name) edit.setAccessibleName(name);
    if (!o || o->font != p.font || o->size != p.size)
        edit.setFont(to_qfont(p.font, p.size, QApplication::font()));
    // The one-line input has no layout and sets text margins in its own apply, so this line takes
    // effect for the editor.
    if (frame.layout() && (!o || !(o->padding == p.padding)))
        frame.layout()->setContentsMargins(margins(p.padding));
    // There is no separate enabled property: a field whose view gives no on_input handler cannot
    // report edits and is shown disabled.
    bool enabled = static_cast<bool>(p.on_input);
    if (enabled != frame.isEnabled()) frame.setEnabled(enabled);
    if (!o || !(o->style == p.style)) {
        style = p.style;
        changed = true;
    }
    // Runs on each apply, not just on a style change, so that new theme colours reach the text.
    // The Active look is enough for the palette, because background and border are worked out from
    // the live status at paint time.
    input_palette(&edit, input_look(view, style, InputStatus::Active));
    return changed;
}

}  // namespace

// --- text input -----------------------------------------------------------------------------

TextInputWidget::TextInputWidget(HostImpl& h) : KitView(h) {
    // Qt's frame is switched off because paintEvent draws the box and border itself.
    setFrame(false);
    setAutoFillBackground(false);
    // Qt's default cuts a paste at 32,767 characters without a word; a prompt may be longer.
    setMaxLength(std::numeric_limits<int>::max());
    // Makes Qt deliver HoverEnter and HoverLeave, which event() turns into repaints.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setTextMargins(10, 6, 10, 6);
    // textChanged rather than textEdited: text set through assistive technology (which calls
    // setText) must reach on_input like typed text; the host's own updates are guarded.
    QObject::connect(this, &QLineEdit::textChanged, this, [this](const QString& t) {
        // Two cases are dropped: changes made by apply() itself, and signals that arrive while no
        // node is mounted to take a handler from.
        if (applying_ || !mounted) return;
        // The handler is looked up in the mounted node at the time of the edit, so a handler
        // replaced by a later view is used without reconnecting the signal.
        const auto& f = mounted->node->as<TextInputProps>().on_input;
        if (f) send(f(t.toStdString()));
    });
    QObject::connect(this, &QLineEdit::returnPressed, this, [this] {
        if (mounted) send(mounted->node->as<TextInputProps>().on_submit);
    });
}

InputStatus TextInputWidget::status() const {
    return input_status(*this, *this);
}

// Brings the field in line with the new node and returns whether its look changed. `old` is null
// on the first call.
bool TextInputWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<TextInputProps>();
    const TextInputProps* o = old ? &old->as<TextInputProps>() : nullptr;
    bool changed = false;
    // setText emits textChanged before it returns, so raising the flag around the call is enough
    // to keep the host's value from coming back as input.
    applying_ = true;
    QString value = QString::fromStdString(p.value);
    // Typed text is normally sent out and then returned as the value, so equal text is the usual
    // case. Setting it again would throw the cursor to the end and clear the undo history on each
    // keystroke.
    if (text() != value) {
        int cursor = cursorPosition();
        setText(value);
        // setText leaves the cursor at the end, so the earlier position is restored, cut to the
        // new length: a cursor at 8 goes to 5 when the new value has 5 characters.
        setCursorPosition(std::min(cursor, static_cast<int>(value.size())));
        changed = true;
    }
    applying_ = false;
    auto echo = p.secure ? QLineEdit::Password : QLineEdit::Normal;
    if (echoMode() != echo) setEchoMode(echo);
    if (!o || !(o->padding == p.padding)) setTextMargins(margins(p.padding));
    if (apply_input_frame(*this, *this, *this, style_, o, p, now)) changed = true;
    if (changed) update();
    return changed;
}

bool TextInputWidget::event(QEvent* e) {
    // These four events change what status() returns, and with it the background and border. They
    // still go on to QLineEdit, which needs them for its cursor and selection.
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave ||
        e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
        update();
    return QLineEdit::event(e);
}

void TextInputWidget::paintEvent(QPaintEvent* e) {
    {
        // The braces end this painter before QLineEdit opens its own; a widget can have just one
        // active painter at a time. The box goes first so that the text lands on top of it.
        QPainter p(this);
        auto a = input_look(*this, style_, status());
        paint_box(p, QRectF(rect()), a.background, a.border);
    }
    QLineEdit::paintEvent(e);
}

// --- text editor ----------------------------------------------------------------------------

TextEditorWidget::TextEditorWidget(HostImpl& h) : KitView(h), edit_(new QPlainTextEdit(this)) {
    // The layout margins are the editor's padding: the edit sits inside them, while the box drawn
    // by this widget fills the whole area behind it.
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(10, 6, 10, 6);
    l->addWidget(edit_);
    edit_->setFrameShape(QFrame::NoFrame);
    // The text area is drawn by the viewport, a widget of its own, so both it and the edit have to
    // leave their background unfilled for the box to show through.
    edit_->viewport()->setAutoFillBackground(false);
    edit_->setAutoFillBackground(false);
    // Focus events go to the inner edit and not to this frame; the filter lets the frame see them
    // and redraw its border.
    edit_->installEventFilter(this);
    setAttribute(Qt::WA_Hover);
    // Focus given to the frame is handed on to the edit, so code that focuses the kit widget ends
    // up in the text.
    setFocusProxy(edit_);
    QObject::connect(edit_, &QPlainTextEdit::textChanged, this, [this] {
        if (applying_ || !mounted) return;
        const auto& f = mounted->node->as<TextEditorProps>().on_input;
        if (f) send(f(edit_->toPlainText().toStdString()));
    });
}

InputStatus TextEditorWidget::status() const {
    return input_status(*this, *edit_);
}

bool TextEditorWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<TextEditorProps>();
    const TextEditorProps* o = old ? &old->as<TextEditorProps>() : nullptr;
    bool changed = false;
    applying_ = true;
    QString value = QString::fromStdString(p.value);
    // As in the one-line input, text that merely comes back from the view is not set again, since
    // setPlainText resets the cursor, the selection and the undo history.
    if (edit_->toPlainText() != value) {
        QTextCursor c = edit_->textCursor();
        int pos = c.position(), anchor = c.anchor();
        edit_->setPlainText(value);
        QTextCursor nc = edit_->textCursor();
        int len = static_cast<int>(value.size());
        // The anchor goes first, because a plain setPosition moves both ends, and the second call
        // then drags the position away from it. A selection from 2 to 9 becomes 2 to 5 in a text
        // of 5 characters, and one made backwards stays backwards.
        nc.setPosition(std::min(anchor, len));
        nc.setPosition(std::min(pos, len), QTextCursor::KeepAnchor);
        edit_->setTextCursor(nc);
        changed = true;
    }
    applying_ = false;
    if (apply_input_frame(*this, *this, *edit_, style_, o, p, now)) changed = true;
    if (changed) update();
    return changed;
}

bool TextEditorWidget::eventFilter(QObject* o, QEvent* e) {
    if (o == edit_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) update();
    // The event is only watched: returning true would keep the edit from ever handling its own
    // focus change.
    return false;
}

bool TextEditorWidget::event(QEvent* e) {
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
    return QWidget::event(e);
}

void TextEditorWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    auto a = input_look(*this, style_, status());
    // A pill radius on a tall editor would look odd; keep it to the usual card rounding.
    a.border.radius = Radius(std::min(a.border.radius.top_left, 16.0f));
    paint_box(p, QRectF(rect()), a.background, a.border);
}

// --- pick list ------------------------------------------------------------------------------

PickListWidget::PickListWidget(HostImpl& h) : KitView(h) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Qt emits activated for a user's choice, even of the row already shown, and not for
    // setCurrentIndex, so apply() does not set it off.
    QObject::connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int i) {
        // The index is checked against options_, the copy apply() keeps in step with the rows,
        // because the message carries the option's text and not its number.
        if (applying_ || !mounted || i < 0 || static_cast<size_t>(i) >= options_.size()) return;
        const auto& f = mounted->node->as<PickListProps>().on_select;
        if (f) send(f(options_[static_cast<size_t>(i)]));
        // The shown choice follows the view: it changes when the state does.
        applying_ = true;
        // By now the combo box has moved to the chosen row, so it is put back. shown_index_ is
        // read after the send: should an apply run inside it, the index that apply stored is the
        // one restored.
        setCurrentIndex(shown_index_);
        applying_ = false;
    });
}

// Makes a choice from code look like one made by the user: the list closes and activated runs the
// same handler, which sends the message and restores the shown row.
void PickListWidget::choose(int index) {
    hidePopup();
    emit activated(index);
}

bool PickListWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<PickListProps>();
    const PickListProps* o = old ? &old->as<PickListProps>() : nullptr;
    bool changed = false;
    applying_ = true;
    // Rebuilding the rows can move the current index, so it comes before the selection is worked
    // out and compared below.
    if (options_ != p.options) {
        clear();
        for (const auto& opt : p.options) addItem(QString::fromStdString(opt));
        options_ = p.options;
        changed = true;
    }
    // Stays -1 when nothing is selected or the selected text is not among the options, and the
    // placeholder is drawn instead. Of equal options the first one counts: with a, b, b and b
    // selected the index is 1.
    int index = -1;
    if (p.selected) {
        auto it = std::find(options_.begin(), options_.end(), *p.selected);
        if (it != options_.end()) index = static_cast<int>(it - options_.begin());
    }
    shown_index_ = index;
    if (currentIndex() != index) {
        setCurrentIndex(index);
        changed = true;
    }
    applying_ = false;
    // Kept as a member besides being given to Qt, because both sizeHint() and paintEvent() use it.
    placeholder_ = QString::fromStdString(p.placeholder);
    setPlaceholderText(placeholder_);
    QString name = QString::fromStdString(now.accessible_name());
    if (accessibleName() != name) setAccessibleName(name);
    if (!o || o->font != p.font || o->size != p.size)
        setFont(to_qfont(p.font, p.size, QApplication::font()));
    padding_ = margins(p.padding);
    bool enabled = static_cast<bool>(p.on_select);
    if (enabled != isEnabled()) setEnabled(enabled);
    if (!o || !(o->style == p.style) || !(o->menu_style == p.menu_style)) {
        style_ = p.style;
        menu_style_ = p.menu_style;
        changed = true;
    }
    // The drop-down list is Qt's own view: a style sheet is the way to dress it.
    auto m = menu_style_ ? menu_style_.fn(theme(), menu_style_.value) : stock::menu(theme(), 0);
    auto css = [](const Color& c) {
        QColor q = to_qcolor(c);
        return QStringLiteral("rgba(%1,%2,%3,%4)")
            .arg(q.red())
            .arg(q.green())
            .arg(q.blue())
            .arg(q.alphaF());
    };
    // A style sheet colour has to be flat here, so a background of another kind, such as a
    // gradient, is replaced by the theme's background colour.
    Color bg = std::holds_alternative<Color>(m.background) ? std::get<Color>(m.background)
                                                           : theme().palette().background;
    // Each arg call fills the lowest-numbered markers still left, so the calls must keep the order
    // of the markers: background and text, then border width, then border colour and the two
    // selection colours.
    QString sheet =
        QStringLiteral(
            "QAbstractItemView { background: %1; color: %2; border: %3px solid %4; padding: 4px; "
            "selection-background-color: %5; selection-color: %6; outline: 0; }")
            .arg(css(bg), css(m.text_color))
            .arg(static_cast<int>(std::lround(m.border.width)))
            .arg(css(m.border.color), css(m.selected_background), css(m.selected_text_color));
    // Setting a style sheet makes Qt restyle the whole view, so the finished text is compared
    // first. It is rebuilt on each apply, which is how a theme change reaches the list.
    if (view()->styleSheet() != sheet) view()->setStyleSheet(sheet);
    if (changed) {
        updateGeometry();
        update();
    }
    return changed;
}

// The width allows for the widest option or the placeholder, so the control does not change size
// with the selection. With a widest text of 80 and padding of 10 on each side it is 80 + 20 + 22 =
// 122; paintEvent() takes 18 of the 22 for the chevron and 4 are spare.
QSize PickListWidget::sizeHint() const {
    QFontMetrics fm(font());
    int w = fm.horizontalAdvance(placeholder_);
    for (const auto& o : options_) w = std::max(w, fm.horizontalAdvance(QString::fromStdString(o)));
    return QSize(w + padding_.left() + padding_.right() + 22,
                 fm.height() + padding_.top() + padding_.bottom());
}

bool PickListWidget::event(QEvent* e) {
    // The focus ring is asked first so that it sees each event; placed after the hover tests, it
    // would be skipped for those.
    if (ring_.on_event(e) || e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
        update();
    return QComboBox::event(e);
}

void PickListWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // An open list wins over hovering, since the pointer is often still on the control while the
    // list shows.
    PickListStatus st = view()->isVisible() ? PickListStatus::Opened
                        : underMouse()      ? PickListStatus::Hovered
                                            : PickListStatus::Active;
    auto a = style_ ? style_.fn(theme(), st, style_.value) : stock::pick_list(theme(), st, 0);
    paint_box(p, QRectF(rect()), a.background, a.border);
    // Keeps the text clear of the chevron: at a width of 122 with padding 10 the text ends at 94,
    // and the chevron drawn below spans 102 to 110.
    QRect text_rect = rect().marginsRemoved(padding_).adjusted(0, 0, -18, 0);
    bool has = currentIndex() >= 0;
    p.setPen(to_qcolor(has ? a.text_color : a.placeholder_color));
    p.setFont(font());
    p.drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(has ? currentText() : placeholder_, Qt::ElideRight,
                                        text_rect.width()));
    // The handle: a small chevron.
    qreal cx = width() - padding_.right() - 6, cy = height() / 2.0;
    QPainterPath chevron;
    chevron.moveTo(cx - 4, cy - 2);
    chevron.lineTo(cx, cy + 2);
    chevron.lineTo(cx + 4, cy - 2);
    p.setRenderHint(QPainter::Antialiasing);
    p.strokePath(chevron,
                 QPen(to_qcolor(a.handle_color), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    ring_.paint(p, *this, theme(), a.border.radius);
}

// --- toggler --------------------------------------------------------------------------------

TogglerWidget::TogglerWidget(HostImpl& h) : KitView(h) {
    setCheckable(true);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    QObject::connect(this, &QAbstractButton::clicked, this, [this](bool) {
        // The value asked for is the opposite of the one shown, so a toggler shown as off sends
        // true. The view answers through apply(), which sets the state.
        if (applying_ || !mounted) return;
        const auto& f = mounted->node->as<TogglerProps>().on_toggle;
        if (f) send(f(!isChecked()));
    });
    // Assistive technology's "Toggle" flips the button without a click: put the view's state
    // back and ask the view for the flipped one, as a click does.
    QObject::connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        if (applying_ || !mounted) return;
        // setChecked emits toggled again from inside this handler, and without the flag the two
        // would call each other without end. Switching off to on arrives with `on` true: the
        // button goes back to off, that nested signal is ignored, and true is sent.
        applying_ = true;
        setChecked(!on);
        applying_ = false;
        const auto& f = mounted->node->as<TogglerProps>().on_toggle;
        if (f) send(f(on));
    });
}

bool TogglerWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<TogglerProps>();
    const TogglerProps* o = old ? &old->as<TogglerProps>() : nullptr;
    bool changed = false;
    applying_ = true;
    // setChecked emits toggled, so this has to stay between the two applying_ lines or the host's
    // own value would be sent back as a request.
    if (isChecked() != p.is_on) {
        setChecked(p.is_on);
        changed = true;
    }
    applying_ = false;
    QString name = QString::fromStdString(now.accessible_name());
    if (accessibleName() != name) {
        setAccessibleName(name);
        setText(QString::fromStdString(p.label));
        changed = true;
    }
    if (!o || o->size != p.size || o->text_size != p.text_size) {
        track_h_ = p.size;
        text_size_ = p.text_size;
        // A text size of zero or less leaves the font as it is, and Qt does not accept a pixel
        // size of zero.
        if (text_size_ > 0) {
            QFont f = font();
            f.setPixelSize(static_cast<int>(std::lround(text_size_)));
            setFont(f);
        }
        updateGeometry();
        changed = true;
    }
    bool enabled = static_cast<bool>(p.on_toggle);
    if (enabled != isEnabled()) setEnabled(enabled);
    if (!o || !(o->style == p.style)) {
        style_ = p.style;
        changed = true;
    }
    if (changed) update();
    return changed;
}

// The track is twice as wide as it is high, and a label adds its own width and a gap of 10. A 50
// pixel label with a track height of 20 gives 50 + 10 + 40 = 100; without a label it is 40.
QSize TogglerWidget::sizeHint() const {
    int th = static_cast<int>(std::lround(track_h_));
    int lw = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 10;
    return QSize(lw + 2 * th, std::max(th, fontMetrics().height()));
}

bool TogglerWidget::event(QEvent* e) {
    if (ring_.on_event(e) || e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
        update();
    // Tested after the ring has seen the event. When Enter is taken as a press the event ends here
    // and does not reach QAbstractButton.
    if (press_on_enter(*this, e)) return true;
    return QAbstractButton::event(e);
}

void TogglerWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ToggleStatus st = !isEnabled()   ? ToggleStatus::Disabled
                      : underMouse() ? ToggleStatus::Hovered
                                     : ToggleStatus::Active;
    auto a = style_ ? style_.fn(theme(), st, isChecked(), style_.value)
                    : stock::toggle(theme(), st, isChecked(), 0);
    qreal th = track_h_, tw = 2 * track_h_;
    // The track sits at the right edge and is centred vertically, which leaves the space on its
    // left for the label.
    QRectF track(width() - tw, (height() - th) / 2.0, tw, th);
    if (!text().isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRectF(0, 0, track.left() - 10, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
    }
    // The border gets a width only if its colour is visible at all; the large radius asks for
    // fully round ends.
    paint_box(p, track, a.track, Border{a.track_border, a.track_border.a > 0 ? 1.0f : 0.0f, 999});
    qreal m = 2, d = th - 2 * m;
    // With a track height of 20 the knob is 16 across, and its left side lies 2 from the track's
    // left when off and 22 when on, which leaves the same gap of 2 at the right.
    qreal x = isChecked() ? track.right() - m - d : track.left() + m;
    paint_box(p, QRectF(x, track.top() + m, d, d), a.knob,
              Border{a.knob_border, a.knob_border.a > 0 ? 1.0f : 0.0f, 999});
    ring_.paint(p, *this, theme(), Radius(std::min<float>(8.0f, static_cast<float>(height()) / 2)));
}

// --- slider ---------------------------------------------------------------------------------

SliderWidget::SliderWidget(HostImpl& h) : KitView(h) {
    setOrientation(Qt::Horizontal);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Mouse, keyboard and assistive technology all end in valueChanged, so one handler covers
    // them. The integer is a step number, and to_float turns it back into the view's units.
    QObject::connect(this, &QAbstractSlider::valueChanged, this, [this](int v) {
        if (applying_ || !mounted) return;
        const auto& f = mounted->node->as<SliderProps>().on_change;
        if (f) send(f(to_float(v)));
    });
}

bool SliderWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<SliderProps>();
    applying_ = true;
    // A step of zero or less would divide by zero below, so it becomes 0.01: a range from 0 to 1
    // then has 100 steps.
    step_ = p.step > 0 ? p.step : 0.01f;
    min_ = p.min;
    // QAbstractSlider counts in integers, so it holds step numbers starting at 0. From 10 to 20 by
    // 2.5 gives 4 steps, and a value of 15 is step 2. At least one step remains even if max is not
    // above min.
    int steps = std::max(1, static_cast<int>(std::lround((p.max - p.min) / step_)));
    // A smaller range can force the current value down and emit valueChanged, so this too runs
    // while applying_ is set.
    if (maximum() != steps || minimum() != 0) setRange(0, steps);
    int v = std::clamp(static_cast<int>(std::lround((p.value - p.min) / step_)), 0, steps);
    bool changed = value() != v;
    // During a drag the handle stays with the pointer; a host value that lags behind would pull it
    // back.
    if (changed && !dragging_) setValue(v);
    applying_ = false;
    QString name = QString::fromStdString(now.accessible_name());
    if (accessibleName() != name) setAccessibleName(name);
    bool enabled = static_cast<bool>(p.on_change);
    if (enabled != isEnabled()) setEnabled(enabled);
    if (!old || !(old->as<SliderProps>().style == p.style)) {
        style_ = p.style;
        changed = true;
    }
    if (changed) update();
    return changed;
}

// Rounds to the nearest step and keeps it in range. It does not raise applying_ itself, so outside
// apply() a new value goes out through on_change just as a drag does.
void SliderWidget::set_shown_value(float v) {
    setValue(std::clamp(static_cast<int>(std::lround((v - min_) / step_)), 0, maximum()));
}

// The reverse of the handle position in paintEvent(). At a width of 222 and a handle radius of 10,
// the usable 200 pixels start at 11, so x = 61 is a quarter of the way: step 10 of 40. The usable
// width is at least 1 so that a very narrow slider does not divide by zero.
int SliderWidget::value_at(qreal x) const {
    auto a = style_ ? style_.fn(theme(), SliderStatus::Active, style_.value)
                    : stock::slider(theme(), SliderStatus::Active, 0);
    qreal hr = a.handle_radius + 1;
    qreal usable = std::max<qreal>(1, width() - 2 * hr);
    qreal t = std::clamp((x - hr) / usable, 0.0, 1.0);
    return static_cast<int>(std::lround(t * maximum()));
}

void SliderWidget::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return e->ignore();
    // Raised before setValue, whose signal sends a message: an apply that ran in answer would
    // otherwise be free to move the handle.
    dragging_ = true;
    setSliderDown(true);
    setValue(value_at(e->position().x()));
    // Needed even if the value stays the same, because the Dragged look starts with the press.
    update();
}

void SliderWidget::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_) setValue(value_at(e->position().x()));
}

void SliderWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !dragging_) return e->ignore();
    // Cleared before on_release goes out, so that an apply that follows may place the handle
    // again.
    dragging_ = false;
    setSliderDown(false);
    update();
    if (mounted) send(mounted->node->as<SliderProps>().on_release);
}

bool SliderWidget::event(QEvent* e) {
    if (ring_.on_event(e) || e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
        update();
    return QAbstractSlider::event(e);
}

void SliderWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    SliderStatus st = dragging_      ? SliderStatus::Dragged
                      : underMouse() ? SliderStatus::Hovered
                                     : SliderStatus::Active;
    auto a = style_ ? style_.fn(theme(), st, style_.value) : stock::slider(theme(), st, 0);
    qreal hr = a.handle_radius, cy = height() / 2.0;
    qreal x0 = hr + 1, x1 = width() - hr - 1;
    qreal t = maximum() > 0 ? static_cast<qreal>(value()) / maximum() : 0;
    // The handle's centre runs from x0 to x1, one pixel short of touching either side, and parts
    // the rail into its filled and empty pieces. Width 222, radius 10 and a quarter of the way
    // give 61, the same spot value_at() maps back.
    qreal hx = x0 + (x1 - x0) * t;
    qreal rw = a.rail_width;
    paint_box(p, QRectF(x0, cy - rw / 2, hx - x0, rw), a.rail_filled, Border{{}, 0, a.rail_radius});
    paint_box(p, QRectF(hx, cy - rw / 2, x1 - hx, rw), a.rail_rest, Border{{}, 0, a.rail_radius});
    paint_box(p, QRectF(hx - hr, cy - hr, 2 * hr, 2 * hr), a.handle,
              Border{a.handle_border, a.handle_border_width, 999});
    ring_.paint(p, *this, theme(), Radius(std::min<float>(8.0f, static_cast<float>(height()) / 2)));
}

// --- progress bar ---------------------------------------------------------------------------

ProgressWidget::ProgressWidget(HostImpl& h) : KitView(h) {
    setTextVisible(false);
    // Gives Qt, and through it assistive technology, a whole number in steps of a hundredth of a
    // percent. The drawing uses fraction_ instead and does not depend on this rounding.
    setRange(0, 10000);
}

bool ProgressWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<ProgressProps>();
    float span = p.max - p.min;
    // An empty or reversed range counts as no progress instead of dividing by zero. From 0 to 8 a
    // value of 2 gives 0.25, which is 2500 for Qt.
    float f = span > 0 ? std::clamp((p.value - p.min) / span, 0.0f, 1.0f) : 0.0f;
    bool changed = f != fraction_ || !old || !(old->as<ProgressProps>().style == p.style);
    fraction_ = f;
    style_ = p.style;
    int v = static_cast<int>(std::lround(f * 10000));
    if (value() != v) setValue(v);
    QString name = QString::fromStdString(now.accessible_name());
    if (accessibleName() != name) setAccessibleName(name);
    if (changed) update();
    return changed;
}

void ProgressWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    auto a = style_ ? style_.fn(theme(), style_.value) : stock::progress(theme(), 0);
    QRectF r(rect());
    paint_box(p, r, a.track, Border{{}, 0, a.radius});
    if (fraction_ > 0) {
        QRectF bar(r.left(), r.top(), r.width() * fraction_, r.height());
        // A gradient spans the whole track, so the bar shows the colours up to its progress.
        p.setRenderHint(QPainter::Antialiasing);
        if (has_background(a.bar))
            p.fillPath(rounded_path(bar, a.radius), background_brush(a.bar, r));
    }
}

}  // namespace tarnvik::ui::kit::qt
