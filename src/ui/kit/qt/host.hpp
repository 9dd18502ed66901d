#pragma once
// The Qt host of the view kit: keeps a widget tree equal to the last view tree. Each
// render reconciles the new tree with the mounted one by position and kind (or by id for
// elements that have one, wherever they move): same kind, only changed properties are
// applied; another kind, that subtree is rebuilt. Focus, cursor, selection and scroll
// position live in the kept widgets and so survive. No Qt type appears here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/element.hpp"
#include "ui/kit/subscription.hpp"
#include "ui/kit/theme.hpp"

namespace tarnvik::ui::kit::qt {

class HostImpl;

class Host {
  public:
    // Needs a QApplication. The host's root widget is shown by `show` or embedded by the
    // caller (host_qt.hpp).
    explicit Host(ThemeRef theme);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void set_theme(ThemeRef theme);
    ThemeRef theme() const;

    void render(const ElementBase& root);
    void render(NodePtr root);

    // Messages from widgets and subscriptions arrive here on the GUI thread, after the
    // widget's own event handling has returned (never inside a render), in batches: every
    // message that waits when the GUI thread gets to them goes to `handler` in arrival
    // order, then `batch_done` runs once. A program applies each message in `handler` and
    // renders in `batch_done`, so a burst of stream events costs one render.
    void set_message_handler(std::function<void(AnyMessage)> handler);
    void set_batch_done(std::function<void()> batch_done);
    // A function that any thread may call to deliver a message the same way.
    std::function<void(AnyMessage)> poster() const;
    // Delivers what is queued now (the event loop does it otherwise).
    void flush();

    // Starts the declared subscriptions that are new, keeps those with a known identity
    // (taking their new mappers) and stops the rest.
    void set_subscriptions(std::vector<SubscriptionItem> items);
    std::vector<std::string> running_subscriptions() const;

    // Shows the root as a window of this size (logical pixels) with a title.
    void show(int width, int height);
    void set_title(const std::string& title);
    void resize(int width, int height);

    struct Stats {
        uint64_t renders = 0;
        uint64_t batches = 0;  // drained batches of messages
        uint64_t created = 0;  // widgets made
        uint64_t changed = 0;  // widgets whose properties changed
        uint64_t removed = 0;  // widgets deleted
    };
    Stats stats() const;
    void reset_stats();

    HostImpl& impl() { return *impl_; }

  private:
    std::unique_ptr<HostImpl> impl_;
};

}  // namespace tarnvik::ui::kit::qt
