#include "desktop/startup_links.hpp"

namespace tarnvik::desktop {

// Stand-in until the credential store lands: wire process_security::migrate_builtin_credentials
// here. Nothing is moved yet, so nothing is logged.
Result<size_t, std::string> move_builtin_credentials() {
    return size_t{0};
}

// Stand-in until the custom-brain store lands: wire db::migrate_custom_brain_keys_to_vault here.
Result<size_t, std::string> move_custom_brain_keys(db::DbConn& conn) {
    return size_t{0};
}

}  // namespace tarnvik::desktop
