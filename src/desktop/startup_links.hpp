#pragma once
// The two moves of provider keys into the credential store that start-up runs (steps 10 and
// 13). Each answers how many keys moved, or an error text.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "db/pool.hpp"
#include "desktop/gui_start.hpp"
#include "process_security/credential_store.hpp"

namespace tarnvik::desktop {

// How long start-up waits for the secret service (a locked keyring waits for its unlock
// prompt) before the window opens without it: the keyring's bound, as every caller waits.
inline constexpr std::chrono::seconds kKeyringWait = process_security::kKeyringBound;

// What the bounded move of the provider keys found.
struct BuiltinMove {
    // The secret service could not be reached: its failure text. The keys cannot be used.
    std::optional<std::string> unreachable;
    // The move's outcome; none when the secret service did not answer within the wait (the
    // keys not yet moved stay in the environment and the .env file).
    std::optional<Result<size_t, std::string>> outcome;
};

// Provider keys from the environment and the .env file into the credential store, on a
// thread of its own; waits at most `wait` for it. A move still waiting after that goes on
// with the key it is at, then stops.
BuiltinMove move_builtin_credentials(std::chrono::milliseconds wait = kKeyringWait,
                                     std::string_view service = process_security::kApplicationId);

// How long a process that ends lets a key move still running reach its next key: a move at
// the keyring (a locked one's prompt) has written nothing of the key it is at, a move
// rewriting the .env file is done in far less.
inline constexpr std::chrono::milliseconds kKeyMoveGrace{250};

// Tells each key move still running (also one start-up stopped waiting for) to stop before
// its next key, and waits at most `grace` for them to end. For a process about to end: a key
// leaves the .env file only after the keyring holds it, and the file is replaced whole, so
// what a move cut later leaves is at worst a private copy of the file that the next start
// removes.
void stop_keyring_moves(std::chrono::milliseconds grace = kKeyMoveGrace);

// What the window says of the two moves, none when both answered: the keyring cannot be
// reached; the provider keys' move timed out (they stay in .env, and the custom brains'
// move was not tried); only the custom brains' move timed out (their keys stay in the
// database).
std::optional<StartupNotice> keyring_notice(const BuiltinMove& builtin, bool custom_timed_out);

// Custom-brain keys from the database into the credential store, on `conn`, which the move
// keeps until it ends; waits at most `wait` for it. None when the secret service did not
// answer by then (the move goes on in the background; rows it has not reached keep their key
// for the next start).
std::optional<Result<size_t, std::string>> move_custom_brain_keys(
    db::DbConn conn, std::chrono::milliseconds wait = kKeyringWait,
    std::string_view service = process_security::kApplicationId);

}  // namespace tarnvik::desktop
