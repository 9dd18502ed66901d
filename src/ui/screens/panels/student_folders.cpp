// The compact-student folders of the workspace (see student_folders.hpp).
#include "ui/screens/panels/student_folders.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text/text.hpp"

namespace tarnvik::ui::panels {

// Each filesystem call takes an error_code, so a folder that vanishes or cannot be read during the
// scan gives nullopt rather than an exception.
std::optional<std::pair<common::LocalModel, uint64_t>> student_artifact_from_entry(
    const std::filesystem::directory_entry& entry) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = entry.path();
    if (!fs::exists(folder / "student.json", ec) || ec) return std::nullopt;
    // symlink_status does not follow a link, so this checks the entry itself, not its target.
    const auto status = entry.symlink_status(ec);
    if (ec || !fs::exists(status)) return std::nullopt;
    const auto mtime = fs::last_write_time(folder, ec);
    if (ec) return std::nullopt;
    // The epoch of file_clock differs between platforms, so the time is moved to the system clock
    // before it is counted.
    const auto since_epoch = std::chrono::file_clock::to_sys(mtime).time_since_epoch();
    // A time before 1970 would wrap in the unsigned cast: -1 would become 18446744073709551615.
    if (since_epoch.count() < 0) return std::nullopt;
    const auto secs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());

    uint64_t size_mb = 0;
    // A missing or unreadable student.bin does not reject the folder; the size stays 0. The
    // division rounds down, so 5242879 bytes give 4.
    const auto bin_size = fs::file_size(folder / "student.bin", ec);
    if (!ec) size_mb = bin_size / 1048576;

    common::LocalModel m;
    m.kind = common::local_model_source::NimbrelArtifact{};
    // Invalid UTF-8 in the name becomes U+FFFD.
    m.name = text::lossy_utf8(folder.filename().string());
    m.path = folder.string();
    m.size_mb = size_mb;
    return std::make_pair(std::move(m), secs);
}

ai::local_catalog::scan::ArtifactReader student_artifact_reader() {
    return [](const std::filesystem::directory_entry& entry)
               -> std::optional<std::pair<int64_t, ai::local_catalog::scan::LocalModel>> {
        auto found = student_artifact_from_entry(entry);
        if (!found) return std::nullopt;
        ai::local_catalog::scan::LocalModel row;
        row.kind = ai::local_catalog::scan::LocalModelKind::NimbrelArtifact;
        row.name = found->first.name;
        row.path = found->first.path;
        row.size_mb = found->first.size_mb;
        // The scan wants the time first and signed, the reverse of the pair above.
        return std::pair{static_cast<int64_t>(found->second), std::move(row)};
    };
}

}  // namespace tarnvik::ui::panels
