// The glue between the catalog and download services and the panels' records.
#include "ui/screens/panels/catalog_services.hpp"

namespace tarnvik::ui::panels {

namespace scan = ai::local_catalog::scan;

// Only the served kind carries data of its own, the base URL; name, path and size are copied for
// whichever kind the row has. The switch has no default, so a kind added to the scan needs a case
// here, or `out.kind` keeps its initial value.
common::LocalModel to_panel_local_model(const scan::LocalModel& row) {
    common::LocalModel out;
    switch (row.kind) {
        case scan::LocalModelKind::NimbrelArtifact:
            out.kind = common::local_model_source::NimbrelArtifact{};
            break;
        case scan::LocalModelKind::ServedModel:
            out.kind = common::local_model_source::ServedModel{row.base_url};
            break;
        case scan::LocalModelKind::GgufFile:
            out.kind = common::local_model_source::GgufFile{};
            break;
    }
    out.name = row.name;
    out.path = row.path;
    out.size_mb = row.size_mb;
    return out;
}

// Keeps the scan's order and row count; nothing is filtered or merged here.
std::vector<common::LocalModel> scan_local_model_files(const scan::ArtifactReader& read_artifact) {
    std::vector<common::LocalModel> out;
    for (const auto& row : scan::scan_local_models(read_artifact))
        out.push_back(to_panel_local_model(row));
    return out;
}

}  // namespace tarnvik::ui::panels
