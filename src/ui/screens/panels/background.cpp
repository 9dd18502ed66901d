// The panels' background work: the hardware and storage probes, the local model scan
// (files, then models served on the loopback ports), and the download check (the image
// catalog's files, and the LoRAs the lab found installed).
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "ai/download/plan.hpp"
#include "ai/download/verify.hpp"
#include "ai/endpoint/http_client.hpp"
#include "ai/endpoint/http_json.hpp"
#include "ai/gguf/backend.hpp"
#include "ai/local_catalog/image_catalog.hpp"
#include "ui/screens/panels/arms.hpp"

namespace tarnvik::ui::panels {
namespace {

inline constexpr uint64_t kServerListBodyLimit = 512 * 1024;
inline constexpr size_t kServerListLooked = 12;
inline constexpr std::chrono::seconds kServerListTimeLimit{2};

// An id a served model may carry: 1 to 256 bytes, no C0, DEL or C1 control character.
bool is_listable_served_id(const std::string& id) {
    if (id.empty() || id.size() > 256) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const auto c = static_cast<unsigned char>(id[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080..U+009F are encoded as C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < id.size()) {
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
    if (!doc.is_object() || !doc.contains("data") || !doc["data"].is_array()) return out;
    const auto& data = doc["data"];
    for (size_t i = 0; i < data.size() && i < kServerListLooked; ++i) {
        const auto& item = data[i];
        if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) continue;
        std::string id = item["id"].get<std::string>();
        if (!is_listable_served_id(id)) continue;
        LocalModel m;
        m.name = id;
        m.path = base;
        m.size_mb = 0;
        m.kind = common::local_model_source::ServedModel{base};
        out.push_back(std::move(m));
    }
    return out;
}

// One image catalog item as its download plans it.
struct ImageItem {
    std::string id;
    std::string file;
    std::vector<std::string> companions;
    ai::download::FileKind kind;
};

std::vector<ImageItem> image_catalog_items() {
    namespace cat = ai::local_catalog;
    using ai::download::FileKind;
    std::vector<ImageItem> out;
    for (const auto& m : cat::image_models())
        out.push_back({std::string(m.id), std::string(m.file), {}, FileKind::Gguf});
    for (const auto& u : cat::upscalers())
        out.push_back({std::string(u.id), std::string(u.file), {}, FileKind::Gguf});
    for (const auto& c : cat::controlnets())
        out.push_back({std::string(c.id), std::string(c.file), {}, FileKind::Safetensors});
    for (const auto& r : cat::style_refs()) {
        std::vector<std::string> companions;
        if (!r.encoder_file.empty()) companions.emplace_back(r.encoder_file);
        out.push_back(
            {std::string(r.id), std::string(r.file), std::move(companions), FileKind::Safetensors});
    }
    return out;
}

// The finished entry of an item whose planned files all passed, or none.
std::optional<DownloadProgress> downloaded_entry(const std::filesystem::path& root,
                                                 const ImageItem& item) {
    auto plan = ai::download::plan_download_files(item.file, item.companions, item.kind);
    if (!plan || plan.value().empty()) return std::nullopt;
    DownloadProgress e;
    e.verified_by_remote = true;
    for (const auto& f : plan.value()) {
        const auto path = root / f.local;
        auto verified = ai::download::previously_verified_file(path, item.kind);
        if (!verified) return std::nullopt;
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec) e.received_bytes += static_cast<uint64_t>(size);
        if (!e.path_text) {
            e.path_text = path.string();
            e.digest = verified->first;
        }
        e.verified_by_remote = e.verified_by_remote && verified->second;
    }
    e.total_bytes = e.received_bytes;
    e.reused_bytes = e.received_bytes;
    e.file_count = e.file_index = plan.value().size();
    e.finished = true;
    e.phase = ai::download::DownloadPhase::Done;
    return e;
}

// The finished entry of a LoRA the lab found installed. Its file was moved under its tag into
// the LoRA folder once its download had passed, so the models folder holds nothing of it.
std::optional<DownloadProgress> installed_lora_entry(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    DownloadProgress e;
    if (!ec) e.received_bytes = e.total_bytes = e.reused_bytes = static_cast<uint64_t>(size);
    e.path_text = path;
    e.file_count = e.file_index = 1;
    e.finished = true;
    e.phase = ai::download::DownloadPhase::Done;
    return e;
}

}  // namespace

std::vector<LocalModel> scan_local_servers(const PanelEndpoints& endpoints) {
    std::vector<LocalModel> out;
    auto client = ai::endpoint::build_http_client(kServerListTimeLimit, endpoints.call.http);
    if (!client) return out;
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
    std::lock_guard lock(s.downloads->mutex);
    for (const auto& [id, e] : s.downloads->entries) {
        if (!e.finished && !e.error_text) return true;
    }
    return false;
}

namespace arms {

PanelsTask hardware_probe_task() {
    auto probe = []() -> PanelsMessage {
        return panels::panels_msg::HardwareProbed{ai::gguf::probe_hardware_profile()};
    };
    // A probe that threw is run once more; the profile still arrives.
    return PanelsTask::perform("panels.probe_hardware", runtime::PoolKind::Blocking, probe,
                               [probe](const std::string&) { return probe(); });
}

PanelsTask downloaded_image_items_task(const PanelsState& s) {
    return PanelsTask::perform("panels.find_downloaded_images", runtime::PoolKind::Blocking,
                               [registry = s.downloads, loras = s.lora_files]() -> PanelsMessage {
                                   if (registry) {
                                       const auto root = ai::download::models_root_dir();
                                       for (const auto& item : image_catalog_items()) {
                                           auto entry = downloaded_entry(root, item);
                                           if (!entry) continue;
                                           std::lock_guard lock(registry->mutex);
                                           registry->entries.try_emplace(item.id,
                                                                         std::move(*entry));
                                       }
                                       for (const auto& [id, path] : loras) {
                                           auto entry = installed_lora_entry(path);
                                           if (!entry) continue;
                                           std::lock_guard lock(registry->mutex);
                                           registry->entries.try_emplace(id, std::move(*entry));
                                       }
                                   }
                                   return panels::panels_msg::Refresh{Screen::Brains};
                               });
}

PanelsTask storage_probe_task() {
    return PanelsTask::perform(
        "panels.probe_storage", runtime::PoolKind::Blocking,
        []() -> PanelsMessage {
            return panels::panels_msg::StorageProbed{available_disk_bytes(models_root_dir())};
        },
        // A probe that threw still answers, with the free space unknown: the cards stop
        // saying it is being checked.
        [](const std::string&) -> PanelsMessage {
            return panels::panels_msg::StorageProbed{std::nullopt};
        });
}

PanelsTask local_model_scan_task(const PanelEndpoints& endpoints) {
    return PanelsTask::perform(
        "panels.scan_local_models", runtime::PoolKind::Blocking,
        [endpoints]() -> PanelsMessage {
            std::vector<LocalModel> found;
            try {
                found = scan_local_model_files(endpoints.read_artifact);
            } catch (...) {
                found.clear();  // the servers are still asked
            }
            for (auto& m : scan_local_servers(endpoints)) found.push_back(std::move(m));
            return panels::panels_msg::LocalModelsFound{std::move(found)};
        },
        // The scanning flag comes down even when the server scan threw.
        [](const std::string&) -> PanelsMessage {
            return panels::panels_msg::LocalModelsFound{{}};
        });
}

}  // namespace arms
}  // namespace tarnvik::ui::panels
