#pragma once
// The version bookkeeping of start-up: which release last opened the database.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace tarnvik::desktop {

inline constexpr std::string_view kLastAppVersionKey = "last_app_version";

struct AppVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    auto operator<=>(const AppVersion&) const = default;
    // "{}.{}.{}"
    std::string to_string() const;
};

struct VersionChange {
    enum class Kind : uint8_t { FirstRecord, Unchanged, Upgraded, Downgraded };
    Kind kind = Kind::FirstRecord;
    AppVersion previous;  // for Upgraded and Downgraded
};

// White space (Unicode) trimmed, leading "v"s removed, anything from the first "-" or "+"
// cut; then "major.minor[.patch]" of decimal digits that fit 32 bits. None otherwise.
std::optional<AppVersion> parse_semver(std::string_view text);

// Reads the stored version, stores the running one ("1.0.8") in every case, and says how
// they compare. A failed write is returned before any outcome.
db::DbResult<VersionChange> record_app_version(db::DbConn& conn);

}  // namespace tarnvik::desktop
