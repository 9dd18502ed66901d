#include "desktop/startup_links.hpp"

#include "db/brains/brains.hpp"
#include "process_security/credential_store.hpp"

namespace tarnvik::desktop {

Result<size_t, std::string> move_builtin_credentials() {
    auto moved = process_security::migrate_builtin_credentials();
    if (!moved) return Err(moved.error().display_chain());
    return *moved;
}

Result<size_t, std::string> move_custom_brain_keys(db::DbConn& conn) {
    auto moved = db::brains::migrate_custom_brain_keys_to_vault(conn);
    if (!moved) return Err(moved.error().display_chain());
    return *moved;
}

}  // namespace tarnvik::desktop
