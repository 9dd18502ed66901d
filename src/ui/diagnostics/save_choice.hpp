#pragma once
// What the save dialog answers: a chosen path, a cancel, or that no dialog could be shown.
#include <filesystem>
#include <functional>
#include <string_view>

namespace tarnvik::ui::diagnostics {

struct SaveChoice {
    enum class Kind { Picked, Cancelled, CouldNotShow };
    Kind kind = Kind::CouldNotShow;
    std::filesystem::path path;  // when picked
};

// Asks for a file to save into, with the dialog's title and a suggested file name, and waits
// for the answer. Called off the GUI thread.
using SaveFileChooser =
    std::function<SaveChoice(std::string_view title, std::string_view suggested_name)>;

}  // namespace tarnvik::ui::diagnostics
