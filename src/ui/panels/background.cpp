// The panels' background work: the hardware and storage probes, the local model scan
// (files, then models served on the loopback ports), and the download check.
#include <exception>
#include <utility>

#include "ai/endpoint/http_client.hpp"
#include "ai/endpoint/http_json.hpp"
#include "ai/gguf/backend.hpp"
#include "ui/panels/arms.hpp"

namespace tarnvik::ui::panels {
namespace {

// Asks the model servers on the local ports what they serve, and wraps the slow probes as tasks
// for the blocking pool. scan_local_servers builds one HTTP client and walks the ports in order;
// served_models turns each answer into LocalModel rows, and a server that fails adds no rows.
// local_model_scan_task puts the file rows first and the served rows after them, then hands the
// list over in a single LocalModelsFound message. The tasks touch no PanelsState: their results
// travel back only as messages.
inline constexpr uint64_t kServerListBodyLimit = 512 * 1024;
// Counts entries looked at, not rows accepted: if 3 of the first 12 are refused, the server gives
// at most 9 rows.
inline constexpr size_t kServerListLooked = 12;
inline constexpr std::chrono::seconds kServerListTimeLimit{2};

// An id a served model may carry: 1 to 256 bytes, no C0, DEL or C1 control character.
bool is_listable_served_id(const std::string& id) {
    if (id.empty() || id.size() > 256) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        // Where char is signed, a byte such as 0xC2 would be negative and fail the 0x20 test,
        // refusing plain UTF-8 text.
        const auto c = static_cast<unsigned char>(id[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080..U+009F are encoded as C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < id.size()) {
            // For example C2 85 is refused, while C2 A0 passes because A0 lies above the control
            // range.
            const auto d = static_cast<unsigned char>(id[i + 1]);
            if (d >= 0x80 && d <= 0x9F) return false;
        }
    }
    return true;
}

// The models one local server lists; nothing when it does not answer as expected.
std::vector<LocalModel> served_models(const ai::endpoint::HttpClient& client,
                                      const std::string& base) {
    std::vector<LocalModel> out;
    auto url = ai::endpoint::parse_url(base + "/models");
    if (!url) return out;
    auto response = client.send(ai::endpoint::HttpRequest::get(std::move(url).value()));
    if (!response) return out;
    const int status = response.value().status();
    if (status < 200 || status > 299) return out;
    auto json = ai::endpoint::read_json_bounded(std::move(response).value(), kServerListBodyLimit);
    if (!json) return out;
    const auto& doc = json.value();
    // The shape is checked from the outside in, before any element is read, so an answer of
    // another form yields an empty list.
    if (!doc.is_object() || !doc.contains("data") || !doc["data"].is_array()) return out;
    const auto& data = doc["data"];
    for (size_t i = 0; i < data.size() && i < kServerListLooked; ++i) {
        const auto& item = data[i];
        if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) continue;
        std::string id = item["id"].get<std::string>();
        if (!is_listable_served_id(id)) continue;
        LocalModel m;
        m.name = id;
        // A served model has no file, so the path holds the server's base address; the same base
        // in ServedModel is what UseLocalModel later registers.
        m.path = base;
        m.size_mb = 0;
        m.kind = state::local_model_source::ServedModel{base};
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace

std::vector<LocalModel> scan_local_servers(const PanelEndpoints& endpoints) {
    std::vector<LocalModel> out;
    auto client = ai::endpoint::build_http_client(kServerListTimeLimit, endpoints.call.http);
    if (!client) return out;
    // Port 8080 gives a base ending in :8080/v1, and the request goes to :8080/v1/models.
    for (uint16_t port : endpoints.local_ports) {
        const std::string base =
            "http://" + endpoints.local_host + ":" + std::to_string(port) + "/v1";
        auto found = served_models(client.value(), base);
        for (auto& m : found) out.push_back(std::move(m));
    }
    return out;
}

bool any_download_active(const PanelsState& s) {
    if (!s.downloads) return false;
    // The registry is shared with the download tasks, so the lock is held for the whole walk over
    // the map.
    std::lock_guard lock(s.downloads->mutex);
    for (const auto& [id, e] : s.downloads->entries) {
        if (!e.finished && !e.error_text) return true;
    }
    return false;
}

namespace arms {

PanelsTask hardware_probe_task() {
    return PanelsTask::perform(
        "panels.probe_hardware", runtime::PoolKind::Blocking, []() -> PanelsMessage {
            return state::panels_msg::HardwareProbed{ai::gguf::probe_hardware_profile()};
        });
}

PanelsTask storage_probe_task() {
    return PanelsTask::perform(
        "panels.probe_storage", runtime::PoolKind::Blocking, []() -> PanelsMessage {
            // models_root_dir runs inside the task because it may have to create the folder, which
            // is disk work too.
            return state::panels_msg::StorageProbed{available_disk_bytes(models_root_dir())};
        });
}

PanelsTask local_model_scan_task(const PanelEndpoints& endpoints) {
    return PanelsTask::perform("panels.scan_local_models", runtime::PoolKind::Blocking,
                               [endpoints]() -> PanelsMessage {
                                   std::vector<LocalModel> found;
                                   try {
                                       found = scan_local_model_files(endpoints.read_artifact);
                                   } catch (const std::exception&) {
                                       found.clear();  // the servers are still asked
                                   }
                                   for (auto& m : scan_local_servers(endpoints))
                                       found.push_back(std::move(m));
                                   return state::panels_msg::LocalModelsFound{std::move(found)};
                               });
}

}  // namespace arms
}  // namespace tarnvik::ui::panels
