#pragma once
// The application version, compiled in: logged at start-up, stored as last_app_version,
// and carried by the crash report, telemetry records and the HTTP user agent.
#include <string_view>

namespace tarnvik {
inline constexpr std::string_view kAppVersion = "1.0.8";
}  // namespace tarnvik
