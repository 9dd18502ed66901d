// The arms of the local models, hardware and model store: the scan, the probes, making a
// found model the active local brain and downloading a catalog model.
#include <cmath>
#include <utility>

#include "ai/gguf/settings.hpp"
#include "ai/local_catalog/catalog.hpp"

#include "db/brains/brains.hpp"
#include "envstore/dotenv/dotenv.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "ui/screens/panels/arms.hpp"
#include "ui/screens/panels/brain_ids.hpp"
#include "ui/screens/panels/local_models_mmproj.hpp"

namespace tarnvik::ui::panels::arms {
namespace pm = panels::panels_msg;
namespace {

namespace cat = ai::local_catalog;

const common::Tr kStudentDirNotStored{
    "Não foi possível gravar a pasta do student (NIMBREL_ARTIFACT_DIR):",
    "Could not store the student's folder (NIMBREL_ARTIFACT_DIR):",
    "无法保存 student 文件夹（NIMBREL_ARTIFACT_DIR）："};

// The file was just found or written: the cards name it at once, and the status line
// follows when its test has run.
void name_local_model(PanelsState& s, const std::string& path) {
    s.local_model.model_path = std::filesystem::path(path);
    s.local_model.label = ai::gguf::model_display_name(path);
    s.local_model.projector_path.reset();  // found when the facts are read again
}

// The projector follows first (it compares with the model still configured, and looks for
// a companion file), then TARNVIK_GGUF_MODEL and the gguf_model setting name the model:
// all on the blocking pool, in the order of the presses. Completes with GgufModelStored,
// whose arm tells the settings' outcomes and starts the test (after a download, the scan
// too).
PanelsTask activate_gguf_task(PanelsState& s, std::string path, bool downloaded) {
    const bool with_settings = s.pool.has_value();
    return PanelsTask::perform(
        "panels.activate_gguf", runtime::PoolKind::Blocking,
        [place = take_env_place(s), pool = s.pool, path, downloaded]() -> PanelsMessage {
            const runtime::LanePlace turn = runtime::take_turn(place);
            pm::GgufModelStored out{path, downloaded, false, std::nullopt, std::nullopt};
            const std::string projector = reconcile_mmproj(path);
            envstore::set("TARNVIK_GGUF_MODEL", path);
            if (pool) {
                out.settings_written = true;
                out.mmproj_error = write_panel_setting(*pool, "gguf_mmproj", projector);
                out.model_error = write_panel_setting(*pool, "gguf_model", path);
            }
            return out;
        },
        [path, downloaded, with_settings](const std::string& cause) -> PanelsMessage {
            return pm::GgufModelStored{path, downloaded, with_settings, cause, cause};
        });
}

// NIMBREL_ARTIFACT_DIR goes to .env (and the environment) on the blocking pool, in the
// order of the presses. Completes with StudentDirStored.
PanelsTask store_student_dir_task(PanelsState& s, std::string dir) {
    return PanelsTask::perform(
        "panels.store_student_dir", runtime::PoolKind::Blocking,
        [place = take_env_place(s), dir = std::move(dir)]() -> PanelsMessage {
            const runtime::LanePlace turn = runtime::take_turn(place);
            common::TextResult<void> result;
            if (auto st = envstore::set_env_value("NIMBREL_ARTIFACT_DIR", dir); !st)
                result = Err(st.error().display_chain());
            return pm::StudentDirStored{std::move(result)};
        },
        [](const std::string& cause) -> PanelsMessage {
            return pm::StudentDirStored{common::TextResult<void>(Err(cause))};
        });
}

std::string without_trailing_slash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The custom brain already pointing at this server and model, if any.
std::optional<int64_t> custom_brain_for(const std::vector<common::CustomBrain>& brains,
                                        const std::string& base_url, const std::string& model) {
    const std::string want = without_trailing_slash(base_url);
    for (const auto& b : brains) {
        if (b.model == model && without_trailing_slash(b.base_url) == want) return b.id;
    }
    return std::nullopt;
}

}  // namespace

PanelsUpdate arm(PanelsState& s, pm::ScanLocalModels) {
    if (s.local_scan_running) return PanelsTask::none();
    s.local_scan_running = true;
    return local_model_scan_task(s.endpoints);
}

PanelsUpdate arm(PanelsState& s, pm::LocalModelsFound m) {
    s.local_models = std::move(m.models);
    s.local_scan_running = false;
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::UseLocalModel m) {
    if (m.index >= s.local_models.size()) return PanelsTask::none();
    const LocalModel row = s.local_models[m.index];
    if (std::holds_alternative<common::local_model_source::GgufFile>(row.kind.v)) {
        name_local_model(s, row.path);
        return activate_gguf_task(s, row.path, false);
    }
    if (std::holds_alternative<common::local_model_source::NimbrelArtifact>(row.kind.v))
        return store_student_dir_task(s, row.path);
    // A served model is a custom brain on that server; choosing it again reuses that brain.
    // Finding or adding it reads the brains' secrets: all in the job, whose list then
    // arrives with the brain to test.
    const auto& served = std::get<common::local_model_source::ServedModel>(row.kind.v);
    return load_custom_brains(
        s, true,
        [name = row.name, base = served.base_url,
         service = s.vault_service](db::DbConn& conn) -> std::optional<std::string> {
            std::optional<int64_t> id;
            if (auto listed = db::brains::list_custom_brains(conn, service)) {
                id = custom_brain_for(*listed, base, name);
            }
            if (!id) {
                auto added =
                    db::brains::upsert_custom_brain(conn, std::nullopt, name, base, name,
                                                    std::nullopt, db::brains::kAuthApiKey, service);
                if (!added) {
                    const std::string error = added.error().display_chain();
                    log::error(kPanelsLogTarget, "Falha ao cadastrar modelo local: " + error,
                               {log::display("error", error)});
                    return std::nullopt;
                }
                id = added.value();
            }
            return custom_brain_key(*id);
        });
}

PanelsUpdate arm(PanelsState&, pm::ProbeHardware) {
    return hardware_probe_task();
}

PanelsUpdate arm(PanelsState& s, pm::HardwareProbed m) {
    s.hardware = std::move(m.profile);
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::StorageProbed m) {
    s.models_free_bytes = m.free_bytes;
    s.storage_probed = true;
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::StoreSetGoal m) {
    s.store_goal = m.goal;
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::StoreSelectQuantization m) {
    const auto* row = cat::local_model_by_id(std::string_view(m.quantization));
    if (!row) return PanelsTask::none();
    s.store_quant_choice[std::string(row->hf_repo)] = std::string(row->id);
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::DownloadLocalModel m) {
    const std::string id(m.catalog_id);
    const auto* row = cat::local_model_by_id(id);
    {
        std::lock_guard lock(s.downloads->mutex);
        auto it = s.downloads->entries.find(id);
        if (it != s.downloads->entries.end() && !it->second.finished && !it->second.error_text)
            return PanelsTask::none();
        if (!row) return PanelsTask::none();
        // A fresh entry per press: the running one guards the next press.
        s.downloads->entries[id] = DownloadProgress{};
    }
    DownloadRequest request;
    request.progress_key = id;
    request.repo = std::string(row->hf_repo);
    request.file = std::string(row->file);
    request.companions = cat::mmproj_for_repo(row->hf_repo);
    request.registry = s.downloads;
    request.size_bytes = ai::download::catalog_size_bytes(static_cast<double>(row->size_gb));
    return PanelsTask::perform(
        "panels.download:" + id, runtime::PoolKind::Io,
        [request, hub = s.endpoints.hub]() -> PanelsMessage {
            return pm::DownloadFinished{request.progress_key,
                                        ai::download::download_model_job(request, hub)};
        },
        // A job that threw still ends its entry, so the card and the progress tick let go.
        [id](const std::string& cause) -> PanelsMessage {
            return pm::DownloadFinished{id, Err(cause)};
        });
}

PanelsUpdate arm(PanelsState& s, pm::LocalModelFactsRead m) {
    if (m.read == s.local_model_read) s.local_model = std::move(m.facts);
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::DownloadFinished m) {
    if (!m.result.has_value()) {
        {
            std::lock_guard lock(s.downloads->mutex);
            auto& e = s.downloads->entries[m.id];
            e.error_text = m.result.error();
            e.finished = true;
            e.phase = DownloadPhase::Failed;
        }
        log::error(kPanelsLogTarget, "download de " + m.id + " falhou: " + m.result.error(),
                   {log::display("error", m.result.error())});
        return PanelsTask::none();
    }
    {
        std::lock_guard lock(s.downloads->mutex);
        auto& e = s.downloads->entries[m.id];
        e.path_text = m.result.value();
        e.finished = true;
    }
    name_local_model(s, m.result.value());
    log::info(kPanelsLogTarget, "modelo GGUF baixado e ativado");
    return activate_gguf_task(s, m.result.value(), true);
}

PanelsUpdate arm(PanelsState& s, pm::GgufModelStored m) {
    read_path_values(s);
    // A downloaded file joins the scanned rows.
    PanelsUpdate out = m.downloaded ? arm(s, pm::ScanLocalModels{}) : PanelsUpdate();
    out.and_then(start_brain_test(s, "gguf"));
    // The projector of the new model, found off this thread.
    out.and_then(read_local_model_task(s));
    // A failed write leaves the model chosen for this run; the shell shows it.
    if (m.settings_written) {
        out.request(shell::SettingWriteOutcome{"gguf_mmproj", std::move(m.mmproj_error)});
        out.request(shell::SettingWriteOutcome{"gguf_model", std::move(m.model_error)});
    }
    // The found or downloaded model is in the environment now.
    return brain_settings_changed_after(std::move(out), true);
}

PanelsUpdate arm(PanelsState& s, pm::StudentDirStored m) {
    if (!m.result) {
        const std::string& error = m.result.error();
        log::error(kPanelsLogTarget, "Falha ao gravar artifact dir: " + error,
                   {log::display("error", error)});
        s.student_dir_error = common::UiText(kStudentDirNotStored) + " " + error;
        return brain_settings_changed_after({}, true);
    }
    s.student_dir_error.reset();
    read_path_values(s);
    return brain_settings_changed_after(start_brain_test(s, "nimbrel"), true);
}

}  // namespace tarnvik::ui::panels::arms
