/*
 * Parses version texts and records which version last ran on the database. The stored value is
 * read before it is overwritten, then compared with the running version to classify the start.
 */
#include "desktop/app_version.hpp"

#include <fmt/format.h>

#include "base/text/text.hpp"
#include "base/version.hpp"
#include "db/settings.hpp"

namespace tarnvik::desktop {
namespace {

std::optional<uint32_t> parse_part(std::string_view s) {
    auto v = text::parse_decimal_digits(s, UINT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

}  // namespace

std::string AppVersion::to_string() const {
    return fmt::format("{}.{}.{}", major, minor, patch);
}

std::optional<AppVersion> parse_semver(std::string_view text) {
    std::string_view s = text::trim_white_space(text);
    while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    // Cut before splitting at dots, since a suffix may hold dots itself: "v1.2.3-rc.1" becomes
    // "1.2.3".
    s = s.substr(0, s.find_first_of("-+"));
    std::string_view parts[3];
    size_t n = 0;
    while (true) {
        size_t dot = s.find('.');
        // Tested before the write, which keeps n inside the three-element array.
        if (n == 3) return std::nullopt;  // a fourth part
        parts[n++] = s.substr(0, dot);
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    if (n < 2) return std::nullopt;
    auto major = parse_part(parts[0]);
    auto minor = parse_part(parts[1]);
    // A missing patch counts as zero, so "1.2" equals "1.2.0".
    auto patch = n == 3 ? parse_part(parts[2]) : std::optional<uint32_t>(0);
    if (!major || !minor || !patch) return std::nullopt;
    return AppVersion{*major, *minor, *patch};
}

db::DbResult<VersionChange> record_app_version(db::DbConn& conn) {
    AppVersion current = parse_semver(kAppVersion).value_or(AppVersion{});
    std::optional<AppVersion> previous;
    // A stored text that does not parse leaves previous empty, so the outcome is FirstRecord.
    if (auto stored = db::get_app_setting(conn, kLastAppVersionKey))
        previous = parse_semver(*stored);
    TARNVIK_TRY(db::set_app_setting(conn, kLastAppVersionKey, current.to_string()));
    if (!previous) return VersionChange{VersionChange::Kind::FirstRecord, {}};
    if (*previous == current) return VersionChange{VersionChange::Kind::Unchanged, {}};
    // Compares major, minor, then patch as numbers, in member declaration order: 1.9.0 is below
    // 1.10.0.
    if (*previous < current) return VersionChange{VersionChange::Kind::Upgraded, *previous};
    return VersionChange{VersionChange::Kind::Downgraded, *previous};
}

}  // namespace tarnvik::desktop
