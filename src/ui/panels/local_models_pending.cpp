// Stand-in arms of the local models, hardware and model store, until the model catalog's
// own arms replace this file: the scan, the probes and the local brain adoption work; a
// catalog download reports that it is not available yet (its job is a stand-in too).
#include <utility>

#include "db/brains/brains.hpp"
#include "db/settings.hpp"
#include "envstore/dotenv/dotenv.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "ui/panels/arms.hpp"
#include "ui/panels/brain_ids.hpp"

namespace tarnvik::ui::panels::arms {
namespace pm = state::panels_msg;
namespace {

// TARNVIK_GGUF_MODEL and the gguf_model setting name the model (a failed write is dropped).
void activate_gguf(PanelsState& s, const std::string& path) {
    // The environment is set before the pool is looked at, so the chosen model takes effect for
    // this process even without a database.
    envstore::set("TARNVIK_GGUF_MODEL", path);
    if (!s.pool) return;
    if (auto conn = db::pool_checkout(*s.pool)) {
        (void)db::set_app_setting(*conn, "gguf_model", path);
    }
}

}  // namespace

PanelsTask arm(PanelsState& s, pm::ScanLocalModels) {
    // One scan at a time: the flag is raised before the task is returned and lowered when
    // LocalModelsFound arrives, so repeated presses in between start nothing.
    if (s.local_scan_running) return PanelsTask::none();
    s.local_scan_running = true;
    return local_model_scan_task(s.endpoints);
}

PanelsTask arm(PanelsState& s, pm::LocalModelsFound m) {
    // The new list replaces the old one whole. UseLocalModel picks rows by position in this list,
    // so its order matters.
    s.local_models = std::move(m.models);
    s.local_scan_running = false;
    return PanelsTask::none();
}

PanelsTask arm(PanelsState& s, pm::UseLocalModel m) {
    if (m.index >= s.local_models.size()) return PanelsTask::none();
    // A copy, so the row stays valid whatever the calls below do to s.local_models.
    const LocalModel row = s.local_models[m.index];
    if (std::holds_alternative<state::local_model_source::GgufFile>(row.kind.v)) {
        activate_gguf(s, row.path);
        return start_brain_test(s, "gguf");
    }
    if (std::holds_alternative<state::local_model_source::NimbrelArtifact>(row.kind.v)) {
        auto st = envstore::set_env_value("NIMBREL_ARTIFACT_DIR", row.path);
        // The brain test runs only once the folder has been written; on failure it would probe a
        // setting that was not saved.
        if (!st) {
            const std::string error = st.error().display_chain();
            log::error(kPanelsLogTarget, "Falha ao gravar artifact dir: " + error,
                       {log::display("error", error)});
            return PanelsTask::none();
        }
        return start_brain_test(s, "nimbrel");
    }
    // The two other kinds have returned above. std::get throws if the row holds anything but a
    // ServedModel, so a new kind of source needs its own branch before this line.
    const auto& served = std::get<state::local_model_source::ServedModel>(row.kind.v);
    if (!s.pool) return PanelsTask::none();
    {
        // The inner block ends this checkout before load_custom_brains takes its own connection
        // from the same pool.
        auto conn = db::pool_checkout(*s.pool);
        if (!conn) return PanelsTask::none();
        // The served id is used both as the brain's display name and as its model name, with the
        // server's base address as the URL.
        auto id = db::brains::upsert_custom_brain(conn->sqlite(), std::nullopt, row.name,
                                                  served.base_url, row.name, std::nullopt,
                                                  db::brains::kAuthApiKey, s.vault_service);
        if (!id) {
            const std::string error = id.error().display_chain();
            log::error(kPanelsLogTarget, "Falha ao cadastrar modelo local: " + error,
                       {log::display("error", error)});
            return PanelsTask::none();
        }
    }
    load_custom_brains(s);
    // load_custom_brains empties the list when reading it fails, and back() needs at least one
    // element.
    if (s.custom_brains.empty()) return PanelsTask::none();
    return start_brain_test(s, custom_brain_key(s.custom_brains.back().id));
}

PanelsTask arm(PanelsState&, pm::ProbeHardware) {
    return hardware_probe_task();
}

PanelsTask arm(PanelsState& s, pm::HardwareProbed m) {
    s.hardware = std::move(m.profile);
    return PanelsTask::none();
}

PanelsTask arm(PanelsState& s, pm::StorageProbed m) {
    s.models_free_bytes = m.free_bytes;
    // Kept apart from the byte count because the probe may end without a figure: this flag tells
    // "not probed yet" from "probed, size unknown".
    s.storage_probed = true;
    return PanelsTask::none();
}

PanelsTask arm(PanelsState& s, pm::StoreSetGoal m) {
    s.store_goal = m.goal;
    return PanelsTask::none();
}

PanelsTask arm(PanelsState&, pm::StoreSelectQuantization) {
    return PanelsTask::none();  // the catalog rows are not here yet
}

PanelsTask arm(PanelsState& s, pm::DownloadLocalModel m) {
    const std::string id(m.catalog_id);
    {
        std::lock_guard lock(s.downloads->mutex);
        auto it = s.downloads->entries.find(id);
        // An entry that is neither finished nor failed is still running, so a second press is
        // dropped. One with an error or a finished flag may start again. The test and the reset
        // below share one lock, so no other holder can change the entry between them.
        if (it != s.downloads->entries.end() && !it->second.finished && !it->second.error)
            return PanelsTask::none();
        // A blank entry wipes the error, path and phase of an earlier attempt, so a retry does not
        // show the old failure.
        s.downloads->entries[id] = DownloadProgress{};
    }
    DownloadRequest request;
    request.progress_key = id;
    request.registry = s.downloads;
    // The lambda owns a copy of the request, whose shared_ptr keeps the registry alive while the
    // download runs.
    return PanelsTask::perform(
        "panels.download:" + id, runtime::PoolKind::Io, [request]() -> PanelsMessage {
            return pm::DownloadFinished{request.progress_key, download_model_job(request)};
        });
}

PanelsTask arm(PanelsState& s, pm::DownloadFinished m) {
    if (!m.result.has_value()) {
        {
            std::lock_guard lock(s.downloads->mutex);
            // The id is the progress_key the task was started with, so this is the entry
            // DownloadLocalModel reset.
            auto& e = s.downloads->entries[m.id];
            e.error = m.result.error();
            e.finished = true;
            e.phase = 4;
        }
        log::error(kPanelsLogTarget, "download de " + m.id + " falhou: " + m.result.error(),
                   {log::display("error", m.result.error())});
        return PanelsTask::none();
    }
    {
        // The lock is released before activate_gguf, which may wait on the database.
        std::lock_guard lock(s.downloads->mutex);
        auto& e = s.downloads->entries[m.id];
        e.path = m.result.value();
        e.finished = true;
    }
    // The model is activated before the brain test is queued, so the test of "gguf" concerns the
    // file just fetched.
    activate_gguf(s, m.result.value());
    log::info(kPanelsLogTarget, "modelo GGUF baixado e ativado");
    // The rescan lets the new file show up in the list. It is an empty task when a scan is already
    // running.
    PanelsTask out = arm(s, pm::ScanLocalModels{});
    out.and_then(start_brain_test(s, "gguf"));
    return out;
}

}  // namespace tarnvik::ui::panels::arms
