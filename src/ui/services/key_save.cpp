/*
 * Splits a key save into two closures, run and drop, that share one held copy of the secret;
 * whichever is called wipes it.
 */
#include "ui/services/key_save.hpp"

#include "process_security/credential_store.hpp"

namespace tarnvik::ui::services {

KeySave key_save(runtime::SerialLane& lane, std::string service, std::string_view name,
                 std::string& secret) {
    // Shared because std::function copies its closures: every copy must reach the same characters,
    // or a wipe would leave others behind.
    auto held = std::make_shared<std::string>(std::move(secret));
    wipe_secret(secret);
    KeySave save;
    // The place is taken while the closure is built, at the press, not when the pool starts the
    // job; this fixes the order of the saves.
    save.run = [held, place = runtime::take_shared_place(lane), name = std::string(name),
                service = std::move(service)]() -> common::TextResult<void> {
        const runtime::LanePlace turn = runtime::take_turn(place);
        auto st = process_security::store_builtin_credential(name, *held, service);
        // Wiped before the result is looked at, so a failed store leaves no held secret either.
        wipe_secret(*held);
        if (!st) return Err(st.error().display_chain());
        return {};
    };
    save.drop = [held] { wipe_secret(*held); };
    return save;
}

}  // namespace tarnvik::ui::services
