#pragma once
// A locked keyring for tests: a vault call hook that holds the first keyring call made off
// the test's thread until released, as a locked keyring holds its caller while the unlock
// prompt is open (or a slow one while it answers).
#include <atomic>
#include <latch>
#include <thread>

#include "process_security/credential_store.hpp"

namespace tarnvik::testing {

class KeyringLock {
  public:
    KeyringLock() : gui_(std::this_thread::get_id()) {
        process_security::set_vault_call_hook([this] {
            if (std::this_thread::get_id() == gui_ || !first_.exchange(false)) return;
            reached_.count_down();
            unlocked_.wait();
        });
    }
    KeyringLock(const KeyringLock&) = delete;
    KeyringLock& operator=(const KeyringLock&) = delete;
    ~KeyringLock() {
        unlock();
        process_security::set_vault_call_hook({});
    }
    void wait_reached() { reached_.wait(); }
    bool reached() const { return reached_.try_wait(); }
    void unlock() {
        if (!released_.exchange(true)) unlocked_.count_down();
    }

  private:
    std::thread::id gui_;
    std::atomic<bool> first_{true};
    std::atomic<bool> released_{false};
    std::latch reached_{1};
    std::latch unlocked_{1};
};

}  // namespace tarnvik::testing
