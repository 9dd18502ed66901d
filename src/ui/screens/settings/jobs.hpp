#pragma once
// The Settings screen's facts of the file system: the database file and the image engine,
// found off the GUI thread (`system_facts_task`, which the shell starts on entering the
// screen).
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/task.hpp"
#include "ui/screens/settings/message.hpp"

namespace tarnvik::ui::settings {

struct SystemFacts {
    std::optional<std::string> db_path;
    std::optional<std::string> engine_path;
    std::optional<std::string> engine_candidate;
};

// The database file (the pool's path, else where start-up would put it) and the image engine.
SystemFacts load_system_facts(const std::optional<std::filesystem::path>& db_path,
                              const std::optional<std::string>& configured);
// The same on the blocking pool; completes with FactsLoaded.
runtime::Task<SettingsMessage> system_facts_task(std::optional<std::filesystem::path> db_path,
                                                 std::optional<std::string> configured);

// What the image lab would run, as the Settings line shows it: "{path} (pronta)", or where
// to put the engine.
std::string engine_status_text(const std::optional<std::string>& found,
                               const std::optional<std::string>& candidate);

}  // namespace tarnvik::ui::settings
