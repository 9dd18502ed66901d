#include "ui/kit/qt/host.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "ui/kit/custom.hpp"
#include "ui/kit/qt/accessible.hpp"
#include "ui/kit/qt/custom_send.hpp"
#include "ui/kit/qt/host_impl.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/kit/qt/paint.hpp"
#include "ui/kit/qt/widgets.hpp"

namespace tarnvik::ui::kit::qt {

namespace {

// Posts work to the GUI thread from any thread; outlives the host, which unhooks itself.
struct Mailbox {
    std::mutex mu;
    QObject* target = nullptr;
    std::deque<AnyMessage> messages;
    bool scheduled = false;
    std::function<void()> on_gui;  // set by the host: drains `messages`

    void post(AnyMessage m) {
        std::lock_guard lock(mu);
        if (!target || m.empty()) return;
        messages.push_back(std::move(m));
        schedule_locked();
    }
    void call(std::function<void()> f) {
        std::lock_guard lock(mu);
        if (!target) return;
        QMetaObject::invokeMethod(target, std::move(f), Qt::QueuedConnection);
    }
    void schedule_locked() {
        if (scheduled) return;
        scheduled = true;
        QMetaObject::invokeMethod(
            target, [this] { drain(); }, Qt::QueuedConnection);
    }
    std::deque<AnyMessage> take() {
        std::lock_guard lock(mu);
        scheduled = false;
        return std::exchange(messages, {});
    }
    void drain() {
        if (on_gui) on_gui();
    }
};

class RootWidget : public QWidget {
  public:
    explicit RootWidget(HostImpl* host) : host_(host) {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
    }

  protected:
    void paintEvent(QPaintEvent*) override { paint_child_shadows(this); }

  private:
    HostImpl* host_;
};

Key key_of(int k) {
    switch (k) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return Key::Enter;
        case Qt::Key_Escape:
            return Key::Escape;
        case Qt::Key_Tab:
            return Key::Tab;
        case Qt::Key_Backspace:
            return Key::Backspace;
        case Qt::Key_Delete:
            return Key::Delete;
        case Qt::Key_Left:
            return Key::ArrowLeft;
        case Qt::Key_Right:
            return Key::ArrowRight;
        case Qt::Key_Up:
            return Key::ArrowUp;
        case Qt::Key_Down:
            return Key::ArrowDown;
        case Qt::Key_Home:
            return Key::Home;
        case Qt::Key_End:
            return Key::End;
        case Qt::Key_PageUp:
            return Key::PageUp;
        case Qt::Key_PageDown:
            return Key::PageDown;
        default:
            return Key::Other;
    }
}

}  // namespace

KeyPressed key_event_of(const QKeyEvent& e) {
    KeyPressed k;
    k.key = key_of(e.key());
    auto m = e.modifiers();
    k.modifiers = Modifiers{(m & Qt::ShiftModifier) != 0, (m & Qt::ControlModifier) != 0,
                            (m & Qt::AltModifier) != 0, (m & Qt::MetaModifier) != 0};
    if (k.key == Key::Other) {
        QString t = e.text();
        bool printable = !t.isEmpty() && t.at(0).isPrint();
        if (!printable && e.key() >= Qt::Key_Space && e.key() <= Qt::Key_AsciiTilde) {
            // With Ctrl held the text is a control code; the key code still names the key.
            QChar c(e.key());
            t = k.modifiers.shift ? QString(c) : QString(c).toLower();
            printable = true;
        }
        if (printable) {
            k.key = Key::Character;
            k.text = t.toStdString();
        }
    }
    return k;
}

class HostImpl : public QObject {
  public:
    explicit HostImpl(ThemeRef theme)
        : theme_(std::move(theme)), mailbox_(std::make_shared<Mailbox>()) {
        install_accessible_interfaces();
        root_ = new RootWidget(this);
        apply_root_palette();
        mailbox_->target = this;
        mailbox_->on_gui = [this] { deliver(); };
        qApp->installEventFilter(this);
        // A font loaded (or removed) after texts were measured changes what they need: every
        // widget hears it as a font change and measures again.
        QObject::connect(qApp, &QGuiApplication::fontDatabaseChanged, this,
                         [this] { fonts_changed(); });
    }

    void fonts_changed() {
        for (QWidget* w : root_->findChildren<QWidget*>()) {
            QEvent e(QEvent::FontChange);
            QCoreApplication::sendEvent(w, &e);
        }
        root_->updateGeometry();
        root_->update();
    }

    ~HostImpl() override {
        {
            std::lock_guard lock(mailbox_->mu);
            mailbox_->target = nullptr;
            mailbox_->on_gui = nullptr;
        }
        qApp->removeEventFilter(this);
        for (auto& [id, sub] : subs_) stop(sub);
        subs_.clear();
        mounted_.reset();
        delete root_;
    }

    const Theme& theme() const { return *theme_; }
    ThemeRef theme_ref() const { return theme_; }

    void set_theme(ThemeRef t) {
        if (t == theme_) return;
        theme_ = std::move(t);
        apply_root_palette();
        if (mounted_) reapply(*mounted_);
        root_->update();
    }

    void render(NodePtr node) {
        ++stats_.renders;
        rendering_ = true;
        QPointer<QWidget> focus = QApplication::focusWidget();
        if (focus && !root_->isAncestorOf(focus)) focus = nullptr;
        // If the focused control goes in this render, its place and the scroll areas around it
        // say where the focus moves on.
        QWidget* const focused = focus;
        const std::vector<QPointer<QWidget>> areas = scroll_areas_around(focus);
        const std::string pass_to = pass_focus_to_of(focus);
        const bool opened_form = focus_return_.field;
        // Moving a widget to another parent takes its focus, and a line edit drops its
        // selection with it; both come back after the render when its text is unchanged.
        QString focus_text;
        int sel_start = -1, sel_len = 0, cursor = -1;
        std::optional<QTextCursor> text_cursor;
        if (auto* le = qobject_cast<QLineEdit*>(focus.data())) {
            focus_text = le->text();
            sel_start = le->selectionStart();
            sel_len = static_cast<int>(le->selectedText().size());
            cursor = le->cursorPosition();
        } else if (auto* pe = qobject_cast<QPlainTextEdit*>(focus.data())) {
            focus_text = pe->toPlainText();
            text_cursor = pe->textCursor();
        }
        ++generation_;
        index_ids();
        if (mounted_ && keeps(*mounted_, *node)) {
            keep(*mounted_, node);
        } else {
            NodePtr shown = expand(node);
            if (!mounted_) {
                mounted_ = build(shown, nullptr);
                root_->layout()->addWidget(mounted_->widget);
                mounted_->widget->show();
            } else if (compatible(*mounted_->node, *shown)) {
                reconcile(*mounted_, shown);
            } else {
                auto fresh = build(shown, nullptr);
                graveyard_.push_back(std::move(mounted_));
                mounted_ = std::move(fresh);
                root_->layout()->addWidget(mounted_->widget);
                mounted_->widget->show();
            }
            mounted_->lazy = node->kind == Kind::Lazy ? node : nullptr;
        }
        rendering_ = false;
        const bool reshaped = reshaped_ || !graveyard_.empty();
        reshaped_ = false;
        bury();
        ids_.clear();
        std::vector<QWidget*> stops_before;
        if (reshaped) {
            stops_before = std::move(tab_stops_);
            follow_tree_in_tab_order();
        }
        const std::vector<QWidget*>& before = reshaped ? stops_before : tab_stops_;
        const bool form_went = opened_form && !focus_return_.field;
        const QPointer<QWidget> opener = std::exchange(focus_return_.opener, nullptr);
        if (focus_return_.field) focus_return_.opener = opener;
        // A view that asked for the focus to move in this render has it moved there, in place
        // of the steps below: one move, so assistive technology announces only where it lands.
        QWidget* const handed = passed_to(std::exchange(handover_, {}));
        if (handed) {
            give_focus(handed, nullptr);
        } else if (focused && !usable(focus)) {
            // The focused control went or disabled itself: the focus moves on within the same
            // screen instead of falling out of it (Tab would start over at the window's first
            // control). What a control that took the focus on appearing opened, closing, gives
            // the focus back to the control that opened it.
            // A control that names where its focus goes sends it there.
            QWidget* next = form_went && !focus && usable(opener) ? opener.data() : nullptr;
            if (!next) next = passed_to(pass_to);
            if (!next) next = nearest_stop(focused, areas, before);
            if (next) give_focus(next, nullptr);
        } else if (focus && QApplication::focusWidget() != focus) {
            // A kept widget that had focus and lost it by moving gets it back.
            focus->setFocus(Qt::OtherFocusReason);
            if (auto* le = qobject_cast<QLineEdit*>(focus.data()); le && le->text() == focus_text) {
                if (sel_start >= 0 && sel_len > 0) {
                    // setSelection leaves the cursor at the end it is given.
                    if (cursor == sel_start)
                        le->setSelection(sel_start + sel_len, -sel_len);
                    else
                        le->setSelection(sel_start, sel_len);
                } else {
                    le->setCursorPosition(cursor);
                }
            } else if (auto* pe = qobject_cast<QPlainTextEdit*>(focus.data());
                       pe && text_cursor && pe->toPlainText() == focus_text) {
                pe->setTextCursor(*text_cursor);
            }
        }
        // A control that asked for the focus when it appeared takes it, and the part that
        // appeared with it is scrolled into view; the focus returns to the control that had it
        // when that part goes.
        QPointer<QWidget> block = std::exchange(focus_block_, nullptr);
        QPointer<QWidget> wanted = std::exchange(focus_wanted_, nullptr);
        if (wanted && !handed) {
            QWidget* target = focus_target(wanted);
            QWidget* had = QApplication::focusWidget();
            focus_return_ = {target, had && root_->isAncestorOf(had) ? had : nullptr};
            give_focus(target, block);
        }
    }

    // Focuses a control and scrolls the areas around it (inner ones first: an outer one then
    // scrolls to where the inner one put it) so that it shows, or `block` around it does. A
    // field that did not hold the focus takes what is typed after its text: one built with
    // its text has the caret at its start.
    void give_focus(QWidget* target, QWidget* block) {
        if (QApplication::focusWidget() != target) caret_to_end(target);
        target->setFocus(Qt::OtherFocusReason);
        for (QWidget* p = target->parentWidget(); p && p != root_; p = p->parentWidget()) {
            if (auto* area = dynamic_cast<ScrollWidget*>(p)) area->bring_into_view(block, target);
        }
    }

    static void caret_to_end(QWidget* field) {
        if (auto* le = qobject_cast<QLineEdit*>(field)) {
            le->end(false);
        } else if (auto* pe = qobject_cast<QPlainTextEdit*>(field)) {
            pe->moveCursor(QTextCursor::End);
        }
    }

    std::vector<QPointer<QWidget>> scroll_areas_around(QWidget* w) const {
        std::vector<QPointer<QWidget>> out;
        for (QWidget* p = w ? w->parentWidget() : nullptr; p && p != root_; p = p->parentWidget()) {
            if (dynamic_cast<ScrollWidget*>(p)) out.emplace_back(p);
        }
        return out;
    }

    static bool usable(const QWidget* w) { return w && w->isEnabled() && w->isVisible(); }

    // The control of the element with this id, when it is there and can take the focus.
    QWidget* passed_to(const std::string& id) {
        if (id.empty() || !mounted_) return nullptr;
        Mounted* m = find_id(*mounted_, id);
        QWidget* target = m ? focus_target(m->widget) : nullptr;
        return usable(target) && (target->focusPolicy() & Qt::TabFocus) != 0 ? target : nullptr;
    }

    // The control that takes the focus from `gone` (deleted, disabled or hidden): inside the
    // nearest scroll area around it that is still there, the next tab stop after its place in
    // `before` (the stops before this render), else the one before it, else the area's first;
    // then the same in the next area out and in the whole window. `before` may hold deleted
    // widgets: only those found among the current stops are looked at.
    QWidget* nearest_stop(QWidget* gone, const std::vector<QPointer<QWidget>>& areas,
                          const std::vector<QWidget*>& before) const {
        const std::unordered_set<QWidget*> live(tab_stops_.begin(), tab_stops_.end());
        const auto at = std::find(before.begin(), before.end(), gone);
        auto pick = [&](const QWidget* scope) -> QWidget* {
            auto inside = [&](QWidget* w) {
                return w != gone && w != scope && live.count(w) && usable(w) &&
                       scope->isAncestorOf(w);
            };
            if (at != before.end()) {
                if (auto it = std::find_if(at + 1, before.end(), inside); it != before.end())
                    return *it;
                auto back = std::find_if(std::make_reverse_iterator(at), before.rend(), inside);
                if (back != before.rend()) return *back;
            }
            auto first = std::find_if(tab_stops_.begin(), tab_stops_.end(), inside);
            return first != tab_stops_.end() ? *first : nullptr;
        };
        for (const auto& area : areas) {
            if (!area) continue;
            if (QWidget* w = pick(area)) return w;
        }
        return pick(root_);
    }

    // Tab goes through the controls in the order of the tree (top to bottom, left to right as
    // the rows and columns place them), not in the order their widgets happened to be made.
    void follow_tree_in_tab_order() {
        if (!mounted_) return;
        tab_stops_.clear();
        collect_tab_stops(*mounted_, tab_stops_);
        for (size_t i = 1; i < tab_stops_.size(); ++i)
            QWidget::setTabOrder(tab_stops_[i - 1], tab_stops_[i]);
    }
    static void collect_tab_stops(const Mounted& m, std::vector<QWidget*>& out) {
        QWidget* target = focus_target(m.widget);
        if (target && (target->focusPolicy() & Qt::TabFocus) != 0) out.push_back(target);
        for (const auto& c : m.children) {
            if (c) collect_tab_stops(*c, out);
        }
    }

    void send(Mounted* from, const AnyMessage& m) {
        if (m.empty()) return;
        std::vector<const Node*> path;
        for (Mounted* p = from; p; p = p->parent) {
            path.push_back(p->node.get());
            // The lazy nodes it was built from map too, the innermost first.
            size_t outer = path.size();
            for (const Node* l = p->lazy.get(); l && l->kind == Kind::Lazy;
                 l = l->as<LazyProps>().built.get())
                path.push_back(l);
            std::reverse(path.begin() + static_cast<std::ptrdiff_t>(outer), path.end());
        }
        mailbox_->post(map_up(m, path));
    }

    void post(AnyMessage m) { mailbox_->post(std::move(m)); }
    std::function<void(AnyMessage)> poster() const {
        std::weak_ptr<Mailbox> w = mailbox_;
        return [w](AnyMessage m) {
            if (auto mb = w.lock()) mb->post(std::move(m));
        };
    }

    void deliver() {
        auto batch = mailbox_->take();
        if (batch.empty()) return;
        ++stats_.batches;
        for (auto& m : batch) {
            if (handler_) handler_(std::move(m));
        }
        if (batch_done_) batch_done_();
    }

    void set_handler(std::function<void(AnyMessage)> h) { handler_ = std::move(h); }
    void set_batch_done(std::function<void()> f) { batch_done_ = std::move(f); }

    // --- subscriptions ----------------------------------------------------------------------

    struct Running {
        SubscriptionItem item;
        SubscriptionItem::Source source;
        std::unique_ptr<QTimer> timer;
        std::shared_ptr<std::atomic<bool>> wake_pending;
    };

    void set_subscriptions(std::vector<SubscriptionItem> items) {
        std::unordered_set<std::string> declared;
        for (auto& item : items) {
            if (!declared.insert(item.identity).second) continue;
            auto it = subs_.find(item.identity);
            if (it != subs_.end()) {
                // Same identity: keep it running with the newest closures.
                it->second.item.mappers = std::move(item.mappers);
                if (item.on_tick) it->second.item.on_tick = std::move(item.on_tick);
                if (item.on_event) it->second.item.on_event = std::move(item.on_event);
                continue;
            }
            start(std::move(item));
        }
        for (auto it = subs_.begin(); it != subs_.end();) {
            if (!declared.count(it->first)) {
                stop(it->second);
                it = subs_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::vector<std::string> running() const {
        std::vector<std::string> out;
        for (const auto& [id, _] : subs_) out.push_back(id);
        return out;
    }

    void start(SubscriptionItem item) {
        std::string id = item.identity;
        Running r;
        r.item = std::move(item);
        r.wake_pending = std::make_shared<std::atomic<bool>>(false);
        switch (r.item.type) {
            case SubscriptionItem::Type::Interval: {
                r.timer = std::make_unique<QTimer>();
                r.timer->setTimerType(r.item.interval.count() <= 50 ? Qt::PreciseTimer
                                                                    : Qt::CoarseTimer);
                r.timer->setInterval(static_cast<int>(r.item.interval.count()));
                QObject::connect(r.timer.get(), &QTimer::timeout, this, [this, id] {
                    auto it = subs_.find(id);
                    if (it == subs_.end() || !it->second.item.on_tick) return;
                    post(it->second.item.map(
                        it->second.item.on_tick(std::chrono::steady_clock::now())));
                });
                r.timer->start();
                break;
            }
            case SubscriptionItem::Type::Channel:
            case SubscriptionItem::Type::Receiver: {
                r.source = r.item.start();
                std::weak_ptr<Mailbox> mb = mailbox_;
                auto pending = r.wake_pending;
                r.source.set_waker([mb, pending, this, id] {
                    if (pending->exchange(true)) return;
                    if (auto m = mb.lock()) m->call([this, id] { drain_sub(id); });
                });
                break;
            }
            case SubscriptionItem::Type::Events:
                break;
        }
        subs_.emplace(id, std::move(r));
        if (subs_.at(id).source.drain) drain_sub(id);  // items sent before the waker was set
    }

    void stop(Running& r) {
        if (r.timer) r.timer->stop();
        if (r.source.set_waker) r.source.set_waker(nullptr);
    }

    void drain_sub(const std::string& id) {
        auto it = subs_.find(id);
        if (it == subs_.end()) return;
        it->second.wake_pending->store(false);
        for (auto& m : it->second.source.drain()) post(it->second.item.map(std::move(m)));
    }

    bool eventFilter(QObject* obj, QEvent* e) override {
        bool has_listener = false;
        for (const auto& [_, r] : subs_)
            has_listener = has_listener || r.item.type == SubscriptionItem::Type::Events;
        if (!has_listener) return false;
        std::optional<Event> ev;
        if (e->type() == QEvent::KeyPress && obj->isWidgetType()) {
            auto* w = static_cast<QWidget*>(obj);
            QWidget* focus = QApplication::focusWidget();
            if ((focus && w == focus) || (!focus && w->isWindow())) {
                if (w->window() == root_->window()) ev = key_event_of(*static_cast<QKeyEvent*>(e));
            }
        } else if (obj == root_->window() && obj->isWidgetType()) {
            if (e->type() == QEvent::Resize) {
                auto* re = static_cast<QResizeEvent*>(e);
                ev = WindowResized{static_cast<float>(re->size().width()),
                                   static_cast<float>(re->size().height())};
            } else if (e->type() == QEvent::WindowActivate) {
                ev = WindowFocusChanged{true};
            } else if (e->type() == QEvent::WindowDeactivate) {
                ev = WindowFocusChanged{false};
            }
        }
        if (ev) {
            for (const auto& [_, r] : subs_) {
                if (r.item.type == SubscriptionItem::Type::Events)
                    post(r.item.map(r.item.on_event(*ev)));
            }
        }
        return false;
    }

    // --- the mounted tree -------------------------------------------------------------------

    static bool compatible(const Node& a, const Node& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::Custom) {
            const auto& wa = a.as<CustomProps>().widget;
            const auto& wb = b.as<CustomProps>().widget;
            return wa && wb && wa->tag() == wb->tag();
        }
        return true;
    }

    // `node` is never a lazy node here: callers expand it first.
    std::unique_ptr<Mounted> build(const NodePtr& node, Mounted* parent) {
        reshaped_ = true;
        if (!node->id.empty()) {
            if (auto m = steal(*node)) {
                m->parent = parent;
                reconcile(*m, node);
                return m;
            }
        }
        auto m = std::make_unique<Mounted>();
        m->parent = parent;
        m->node = node;
        m->claimed = generation_;
        m->view = make_view(*this, *node);
        m->widget = m->view->qwidget();
        m->view->mounted = m.get();
        ++stats_.created;
        if (node->focus_on_mount) focus_wanted_ = m->widget;
        m->children.reserve(node->children.size());
        for (const auto& c : node->children) {
            NodePtr shown = expand(c);
            auto child = build(shown, m.get());
            child->lazy = c->kind == Kind::Lazy ? c : nullptr;
            m->children.push_back(std::move(child));
        }
        finish(*m, nullptr);
        return m;
    }

    // Whether the mounted record stays as it is for `next`: a lazy node with the key of the
    // one it was built from, and nothing keyed moved out from below it in this render.
    bool keeps(const Mounted& m, const Node& next) const {
        return next.kind == Kind::Lazy && m.lazy && m.robbed != generation_ &&
               m.claimed != generation_ && same_key(*m.lazy, next);
    }

    // Keeps a mounted subtree untouched; its keyed widgets are claimed so that no other
    // place in the new tree takes them.
    void keep(Mounted& m, const NodePtr& lazy) {
        // Equal keys build the same: the new node takes over what the old one built, so the
        // mappers of lazy nodes inside it still apply to messages from below.
        const auto& fresh = lazy->as<LazyProps>();
        if (!fresh.built) fresh.built = m.lazy->as<LazyProps>().built;
        m.lazy = lazy;
        claim(m);
    }
    void claim(Mounted& m) {
        m.claimed = generation_;
        if (!m.has_ids) return;
        for (auto& c : m.children) {
            if (c) claim(*c);
        }
    }

    void reconcile(Mounted& m, const NodePtr& next) {
        m.claimed = generation_;
        if (m.node == next && m.robbed != generation_) {
            // The very same node: nothing below can have changed.
            claim(m);
            return;
        }
        NodePtr old = std::move(m.node);
        m.node = next;
        if (rendering_ && next->focus_to.turn != 0 && next->focus_to.turn != old->focus_to.turn)
            handover_ = next->focus_to.target;
        if (next->kind == Kind::VirtualList) {
            // Its rows are not children of the node: its widget mounts those in view.
            finish(m, old.get());
            return;
        }
        auto& olds = m.children;
        Kids fresh;
        fresh.reserve(next->children.size());
        for (size_t i = 0; i < next->children.size(); ++i) {
            const NodePtr& given = next->children[i];
            Mounted* before = i < olds.size() ? olds[i].get() : nullptr;
            if (before && keeps(*before, *given)) {
                std::unique_ptr<Mounted> kept = std::move(olds[i]);
                kept->parent = &m;
                keep(*kept, given);
                fresh.push_back(std::move(kept));
                continue;
            }
            NodePtr expanded = given->kind == Kind::Lazy ? expand(given) : nullptr;
            const NodePtr& c = expanded ? expanded : given;
            std::unique_ptr<Mounted> reuse;
            if (!c->id.empty()) {
                for (auto& o : olds) {
                    if (o && o->node->id == c->id && compatible(*o->node, *c)) {
                        reuse = std::move(o);
                        break;
                    }
                }
            } else if (before && before->node->id.empty() && compatible(*before->node, *c)) {
                reuse = std::move(olds[i]);
            }
            if (reuse) {
                reuse->parent = &m;
                reconcile(*reuse, c);
            } else {
                QWidget* wanted = focus_wanted_;
                reuse = build(c, &m);
                // The part that appeared with a control asking for the focus.
                if (focus_wanted_ != wanted) focus_block_ = reuse->widget;
            }
            reuse->lazy = given->kind == Kind::Lazy ? given : nullptr;
            fresh.push_back(std::move(reuse));
        }
        for (auto& o : olds) {
            if (o) graveyard_.push_back(std::move(o));
        }
        m.children = std::move(fresh);
        finish(m, old.get());
    }

    // The rows first..last of a virtual list in place of those it holds (rows old_first
    // onward): a row still in view whose key is equal stays as it is, one of another key is
    // reconciled, a new one takes the widgets of a row that left the view where they are of
    // its kind. Outside a render the rows that went are deleted at once.
    void mount_rows(Mounted& m, size_t first, size_t last, size_t old_first) {
        const auto& p = m.node->as<VirtualListProps>();
        last = std::min(last, p.count);
        first = std::min(first, last);
        const bool outside = !rendering_;
        if (outside) ++generation_;  // a placement of its own: what it keeps it claims anew
        Kids olds = std::move(m.children);
        auto in_view = [&](size_t k) {
            const size_t i = old_first + k;
            return i >= first && i < last;
        };
        if (outside) keep_focus_in(m, olds, in_view);
        auto spare_for = [&](const Node& shown) -> std::unique_ptr<Mounted> {
            for (size_t k = 0; k < olds.size(); ++k) {
                if (olds[k] && !in_view(k) && olds[k]->node->id.empty() &&
                    compatible(*olds[k]->node, shown))
                    return std::move(olds[k]);
            }
            return nullptr;
        };
        Kids fresh;
        fresh.reserve(last - first);
        for (size_t i = first; i < last; ++i) {
            NodePtr given = p.row ? p.row(i) : nullptr;
            if (!given) given = make_node(Kind::Space);
            std::unique_ptr<Mounted> row;
            if (i >= old_first && i - old_first < olds.size()) row = std::move(olds[i - old_first]);
            if (row && keeps(*row, *given)) {
                row->parent = &m;
                keep(*row, given);
                fresh.push_back(std::move(row));
                continue;
            }
            NodePtr shown = expand(given);
            if (row && !compatible(*row->node, *shown)) graveyard_.push_back(std::move(row));
            if (!row) row = spare_for(*shown);
            if (row) {
                row->parent = &m;
                reconcile(*row, shown);
            } else {
                row = build(shown, &m);
            }
            row->lazy = given->kind == Kind::Lazy ? given : nullptr;
            fresh.push_back(std::move(row));
        }
        for (auto& o : olds) {
            if (o) graveyard_.push_back(std::move(o));
        }
        m.children = std::move(fresh);
        if (outside) {
            m.view->set_children(m.children);
            bury_later();
            if (std::exchange(reshaped_, false)) follow_tree_in_tab_order();
        }
    }

    // A scrolled list hides the rows that leave the view or gives their widgets to those that
    // come in: a focus inside one of them goes to the list itself, where the keys go on
    // scrolling, instead of to the window's next control.
    template <class InView>
    static void keep_focus_in(Mounted& list, const Kids& olds, const InView& in_view) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || !list.widget->isAncestorOf(focus)) return;
        for (size_t k = 0; k < olds.size(); ++k) {
            QWidget* row = olds[k] ? olds[k]->widget : nullptr;
            if (row && !in_view(k) && (row == focus || row->isAncestorOf(focus))) {
                list.widget->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }

    // As bury, for rows that leave a list while it scrolls: the event that scrolled it may
    // still be on its way up from one of their widgets, so they are hidden, cut off from
    // their records and deleted by the event loop.
    void bury_later() {
        for (auto& g : graveyard_) {
            if (!g) continue;
            count_removed(*g);
            detach(*g);
            g->widget->hide();
            g->widget->deleteLater();
        }
        graveyard_.clear();
    }
    static void detach(Mounted& m) {
        m.view->mounted = nullptr;
        for (auto& c : m.children) {
            if (c) detach(*c);
        }
    }

    // Applies the node to its widget after its children are done; a node that looks as the
    // old one did leaves the widget alone.
    void finish(Mounted& m, const Node* old) {
        const Node& n = *m.node;
        bool wraps = n.kind == Kind::Column || n.kind == Kind::Row || n.kind == Kind::Container ||
                     n.kind == Kind::Stack || n.kind == Kind::Tooltip || n.kind == Kind::MouseArea;
        bool child_w = false, child_h = false;
        bool ids = !n.id.empty();
        for (const auto& c : m.children) {
            if (wraps) {
                child_w = child_w || c->fill_w;
                child_h = child_h || c->fill_h;
            }
            ids = ids || c->has_ids;
        }
        m.has_ids = ids;
        bool fill_w = n.width.is_fill() || (n.width.kind == Length::Kind::Shrink && child_w);
        bool fill_h = n.height.is_fill() || (n.height.kind == Length::Kind::Shrink && child_h);
        bool same = old && fill_w == m.fill_w && fill_h == m.fill_h && same_look(*old, n) &&
                    !(n.kind == Kind::Button && m.parent && m.parent->node->kind == Kind::Tooltip);
        m.fill_w = fill_w;
        m.fill_h = fill_h;
        bool changed = false;
        if (!same) {
            changed = m.view->apply(old, n);
            changed = apply_common(m.widget, old, n, m.fill_w, m.fill_h) || changed;
        }
        // The layout reads the children's widgets, lengths and fill flags: the placer skips
        // an unchanged list itself.
        if (!m.children.empty() || (old && !old->children.empty()))
            m.view->set_children(m.children);
        if (changed) ++stats_.changed;
    }

    void reapply(Mounted& m) {
        for (auto& c : m.children) reapply(*c);
        finish(m, nullptr);
        m.widget->update();
    }

    // Keyed widgets of the last tree, so one can move anywhere in the new tree.
    void index_ids() {
        ids_.clear();
        if (mounted_) index(*mounted_);
    }
    void index(Mounted& m) {
        if (!m.has_ids) return;
        if (!m.node->id.empty()) ids_.emplace(m.node->id, &m);
        for (auto& c : m.children) {
            if (c) index(*c);
        }
    }

    std::unique_ptr<Mounted> steal(const Node& node) {
        auto it = ids_.find(node.id);
        if (it == ids_.end()) return nullptr;
        Mounted* m = it->second;
        ids_.erase(it);
        if (m->claimed == generation_ || !compatible(*m->node, node)) return nullptr;
        // Whatever holds it can no longer be kept whole in this render.
        for (Mounted* a = m->parent; a; a = a->parent) a->robbed = generation_;
        std::unique_ptr<Mounted> out;
        auto take_from = [&](Kids& list) {
            for (auto& c : list) {
                if (c.get() == m) {
                    out = std::move(c);
                    return true;
                }
            }
            return false;
        };
        if (m->parent) {
            take_from(m->parent->children);
        } else if (mounted_.get() == m) {
            out = std::move(mounted_);
        }
        if (!out) take_from(graveyard_);
        return out;
    }

    void bury() {
        for (auto& g : graveyard_) {
            if (!g) continue;
            count_removed(*g);
            // Its shadow (a glow) lies on the parent, outside the area Qt repaints for it.
            Shadow shade;
            Radius corners;
            if (g->widget->isVisible() && g->view->shadow(shade, corners) && shade.visible())
                update_shadow_area(g->widget);
            delete g->widget;
        }
        graveyard_.clear();
    }
    void count_removed(const Mounted& m) {
        ++stats_.removed;
        for (const auto& c : m.children) {
            if (c) count_removed(*c);
        }
    }

    void apply_root_palette() {
        QPalette pal = root_->palette();
        pal.setColor(QPalette::WindowText, to_qcolor(theme_->palette().text));
        pal.setColor(QPalette::Text, to_qcolor(theme_->palette().text));
        pal.setColor(QPalette::ToolTipText, to_qcolor(theme_->palette().text));
        root_->setPalette(pal);
    }

    Mounted* find_id(Mounted& m, std::string_view id) {
        if (m.node->id == id) return &m;
        for (auto& c : m.children) {
            if (auto* f = find_id(*c, id)) return f;
        }
        return nullptr;
    }

    QWidget* root_ = nullptr;
    ThemeRef theme_;
    std::shared_ptr<Mailbox> mailbox_;
    std::function<void(AnyMessage)> handler_;
    std::function<void()> batch_done_;
    std::unique_ptr<Mounted> mounted_;
    Kids graveyard_;
    uint64_t generation_ = 0;  // renders so far: marks what a render placed
    std::unordered_map<std::string, Mounted*> ids_;
    bool reshaped_ = false;           // this render made or moved a widget
    bool rendering_ = false;          // inside render()
    QPointer<QWidget> focus_wanted_;  // a new widget that asked for the focus
    QPointer<QWidget> focus_block_;   // the new subtree holding it
    std::string handover_;            // the id a view's focus request names in this render
    // The control that took the focus on appearing and the one that had the focus then.
    struct FocusReturn {
        QPointer<QWidget> field;
        QPointer<QWidget> opener;
    } focus_return_;
    std::vector<QWidget*> tab_stops_;  // in tree order, as of the last render that reshaped
    std::map<std::string, Running> subs_;
    Host::Stats stats_;
};

void mount_rows(HostImpl& host, Mounted& list, size_t first, size_t last, size_t old_first) {
    host.mount_rows(list, first, last, old_first);
}

KitView* view_around(QWidget* inside) {
    for (QWidget* w = inside; w; w = w->parentWidget()) {
        if (auto* view = dynamic_cast<KitView*>(w)) return view;
    }
    return nullptr;
}

std::string pass_focus_to_of(QWidget* focus) {
    KitView* view = view_around(focus);
    if (!view || !view->mounted || focus_target(view->mounted->widget) != focus) return {};
    return view->mounted->node->pass_focus_to;
}

void send_from(QWidget* inside, const AnyMessage& message) {
    if (KitView* view = view_around(inside)) view->send(message);
}

QWidget* mounted_widget(HostImpl& host, std::string_view id) {
    if (!host.mounted_ || id.empty()) return nullptr;
    Mounted* m = host.find_id(*host.mounted_, id);
    return m ? m->widget : nullptr;
}

bool is_page_key(const QKeyEvent& e) {
    const int k = e.key();
    if (k != Qt::Key_PageUp && k != Qt::Key_PageDown && k != Qt::Key_Home && k != Qt::Key_End)
        return false;
    return (e.modifiers() & ~(Qt::ControlModifier | Qt::KeypadModifier)) == Qt::NoModifier;
}

void KitView::send(const AnyMessage& m) {
    if (mounted) host.send(mounted, m);  // none: a row that left its list, about to go
}
const Theme& KitView::theme() const {
    return host.theme();
}

// --- Host -----------------------------------------------------------------------------------

Host::Host(ThemeRef theme) : impl_(std::make_unique<HostImpl>(std::move(theme))) {}
Host::~Host() = default;

void Host::set_theme(ThemeRef theme) {
    impl_->set_theme(std::move(theme));
}
ThemeRef Host::theme() const {
    return impl_->theme_ref();
}
void Host::render(const ElementBase& root) {
    impl_->render(root.node());
}
void Host::render(NodePtr root) {
    impl_->render(std::move(root));
}
void Host::set_message_handler(std::function<void(AnyMessage)> h) {
    impl_->set_handler(std::move(h));
}
void Host::set_batch_done(std::function<void()> f) {
    impl_->set_batch_done(std::move(f));
}
std::function<void(AnyMessage)> Host::poster() const {
    return impl_->poster();
}
void Host::flush() {
    QCoreApplication::sendPostedEvents(impl_.get());
    impl_->deliver();
}
void Host::set_subscriptions(std::vector<SubscriptionItem> items) {
    impl_->set_subscriptions(std::move(items));
}
std::vector<std::string> Host::running_subscriptions() const {
    return impl_->running();
}

void Host::show(int width, int height) {
    impl_->root_->resize(width, height);
    impl_->root_->show();
}
void Host::set_title(const std::string& title) {
    QString t = QString::fromStdString(title);
    if (impl_->root_->windowTitle() != t) impl_->root_->setWindowTitle(t);
}
void Host::resize(int width, int height) {
    impl_->root_->resize(width, height);
}

Host::Stats Host::stats() const {
    return impl_->stats_;
}
void Host::reset_stats() {
    impl_->stats_ = {};
}

QWidget* root_widget(Host& host) {
    return host.impl().root_;
}

QWidget* widget_for_id(Host& host, std::string_view id) {
    return mounted_widget(host.impl(), id);
}

QWidget* focus_target(QWidget* mounted) {
    if (auto* t = dynamic_cast<TextInputWidget*>(mounted)) return t->line_edit();
    if (auto* e = dynamic_cast<TextEditorWidget*>(mounted)) return e->editor();
    if (auto* c = dynamic_cast<CustomHolder*>(mounted)) return c->inner();
    return mounted;
}

QImage grab(Host& host, int width, int height, qreal scale) {
    QWidget* root = root_widget(host);
    root->resize(width, height);
    if (!root->isVisible()) {
        root->setAttribute(Qt::WA_DontShowOnScreen, false);
        root->show();
    }
    // Two rounds: layouts settle, then widgets that laid out their children repaint.
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    QImage img(QSize(static_cast<int>(width * scale), static_cast<int>(height * scale)),
               QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::transparent);
    root->render(&img);
    return img;
}

}  // namespace tarnvik::ui::kit::qt
