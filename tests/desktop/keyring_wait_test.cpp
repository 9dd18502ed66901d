// Start-up's move of the provider keys waits a bounded time for a keyring that does not
// answer (a locked one, here a call hook that blocks until released), then goes on.
#include <chrono>
#include <latch>
#include <memory>

#include <gtest/gtest.h>

#include "desktop/startup_links.hpp"
#include "envstore/envstore.hpp"
#include "process_security/credential_store.hpp"

namespace ps = tarnvik::process_security;
namespace env = tarnvik::envstore;

TEST(KeyringWait, ALockedKeyringLeavesTheKeyWhereItIsAndStartUpGoesOn) {
    env::set("OPENAI_API_KEY", "sk-waiting-key-123");
    auto unlocked = std::make_shared<std::latch>(1);
    ps::set_vault_call_hook([unlocked] { unlocked->wait(); });

    auto move = tarnvik::desktop::move_builtin_credentials(std::chrono::milliseconds(50),
                                                           "org.tarnvik.Desktop.test-wait");
    EXPECT_FALSE(move.outcome);
    EXPECT_FALSE(move.unreachable);
    // The key was neither moved nor dropped: it is still there to be used or moved later.
    EXPECT_EQ(env::get("OPENAI_API_KEY"), std::optional<std::string>("sk-waiting-key-123"));

    ps::set_vault_call_hook({});
    unlocked->count_down();
    env::unset("OPENAI_API_KEY");
}
