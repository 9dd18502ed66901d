#pragma once
// A keyring that holds its calls where they reach the secret service (on the keyring's
// thread), until the test releases them: the first call only, or every call. With a
// `refusal` the held call then answers as a locked keyring whose unlock prompt was
// cancelled; without one it goes on to the real service, as a call that hung and came back.
// The calls not held reach the real service.
#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "process_security/credential_store.hpp"

namespace tarnvik::testing {

class HeldKeyring {
  public:
    explicit HeldKeyring(std::optional<std::string> refusal, bool every_call = false) {
        process_security::set_vault_service_hook(
            [held = held_, refusal, every_call]() -> std::optional<std::string> {
                if (held->calls.fetch_add(1) > 0 && !every_call) return std::nullopt;
                held->reached.count_down();
                held->released.wait();
                return refusal;
            });
    }
    HeldKeyring(const HeldKeyring&) = delete;
    HeldKeyring& operator=(const HeldKeyring&) = delete;
    ~HeldKeyring() {
        release();
        process_security::set_vault_service_hook({});
        process_security::set_keyring_bound(process_security::kKeyringBound);
        process_security::set_keyring_write_bound(process_security::kKeyringWriteBound);
    }
    // Until a call is held.
    void wait_reached() { held_->reached.wait(); }
    void release() {
        if (!held_->done.exchange(true)) held_->released.count_down();
    }
    // How many calls reached the secret service (held ones included).
    int calls() const { return held_->calls.load(); }

  private:
    struct Held {
        std::atomic<int> calls{0};
        std::atomic<bool> done{false};
        std::latch reached{1};
        std::latch released{1};
    };
    std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

// Until `calls` calls wait behind the one running on the keyring's thread, or `ended` of the
// callers have ended (callers that do not queue behind it end on their own).
inline void wait_keyring_queue(size_t calls, const std::atomic<int>& ended, int callers) {
    while (process_security::keyring_calls_waiting() < calls && ended.load() < callers)
        std::this_thread::yield();
}

}  // namespace tarnvik::testing
