#pragma once
// Helpers of the chat's tests: provider settings without the keyring, environment
// variables set for one test, a bare application state, and the messages a request task
// sends, collected.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/routes.hpp"
#include "envstore/envstore.hpp"
#include "ui/state/app_state.hpp"
#include "ui/state/messages/message_debug.hpp"
#include "ui_app/app_test_support.hpp"

namespace tarnvik::ui::chat::testing {

// The built-in bases and models as the application knows them, and no key.
inline ai::ProviderCredentials plain_credentials() {
    ai::ProviderCredentials c;
    c.moonshot_base_url = "https://api.moonshot.ai/v1";
    c.zai_base_url = "https://api.z.ai/api/paas/v4";
    c.opencode_base_url = "https://opencode.ai/zen/v1";
    c.openai_model = "gpt-5.1";
    c.moonshot_model = "kimi-k2";
    c.zai_model = "glm-5.2";
    c.opencode_model = "glm-oc";
    c.hosted_model = "nimbrel-qwen3.5-4b";
    return c;
}

inline ai::CustomBrain custom_brain(int64_t id, std::string name, std::string base,
                                    std::string model = "m") {
    ai::CustomBrain b;
    b.id = id;
    b.name = std::move(name);
    b.base_url = std::move(base);
    b.model = std::move(model);
    return b;
}

// Sets variables for one test; restores what was there before.
class EnvGuard {
  public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                envstore::set(it->first, *it->second);
            } else {
                envstore::unset(it->first);
            }
        }
    }
    void set(const std::string& name, const std::string& value) {
        saved_.emplace_back(name, envstore::get(name));
        envstore::set(name, value);
    }
    void unset(const std::string& name) {
        saved_.emplace_back(name, envstore::get(name));
        envstore::unset(name);
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// An application state as boot leaves it once its credentials are read, without the keyring,
// the database or the environment: no key found.
inline state::AppState bare_state() {
    state::AppState s;
    s.onboarding.active = false;
    s.credentials = plain_credentials();
    s.keys_read.state = common::KeysRead::State::Read;
    const auto now = state::now_instant();
    s.animation_origin = now;
    s.last_tick_at = now;
    s.screen_changed_at = now - std::chrono::milliseconds(320);
    return s;
}

using ::tarnvik::ui::testing::chat_if;
using ::tarnvik::ui::testing::chat_inner;

// What a request task sent, in order, with the time each arrived. A chat message is named
// and shown as itself, also when it came wrapped in the shell's message.
class Collector {
  public:
    void operator()(state::Message m) {
        std::lock_guard lock(mu_);
        items_.push_back({std::chrono::steady_clock::now(), std::move(m)});
        cv_.notify_all();
    }
    // A request task's event, kept as the shell's message it becomes.
    void operator()(ChatMessage m) { (*this)(state::Message{state::msg::Chat{std::move(m)}}); }
    std::vector<std::string> names() const {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& i : items_) {
            const ChatMessage* c = chat_inner(i.message);
            out.push_back(c ? std::string(std::visit([](const auto& a) { return a.kName; }, c->v))
                            : std::string(state::message_name(i.message)));
        }
        return out;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& i : items_) {
            const ChatMessage* c = chat_inner(i.message);
            out.push_back(c ? state::debug_text(*c) : state::debug_text(i.message));
        }
        return out;
    }
    template <class T>
    std::vector<T> all() const {
        std::lock_guard lock(mu_);
        std::vector<T> out;
        for (const auto& i : items_) {
            if (const T* t = chat_if<T>(i.message)) out.push_back(*t);
        }
        return out;
    }
    // When the first chat message of kind T arrived.
    template <class T>
    std::optional<std::chrono::steady_clock::time_point> first_at() const {
        std::lock_guard lock(mu_);
        for (const auto& i : items_) {
            if (chat_if<T>(i.message)) return i.at;
        }
        return std::nullopt;
    }
    bool wait_for_count(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return items_.size() >= n; });
    }

  private:
    struct Item {
        std::chrono::steady_clock::time_point at;
        state::Message message;
    };
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Item> items_;
};

}  // namespace tarnvik::ui::chat::testing
