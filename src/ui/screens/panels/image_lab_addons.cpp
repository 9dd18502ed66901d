// The image lab's inputs: downloads of image models and add-ons and where each finished
// file goes, the guide and style reference, the LoRA switches, and the mask editor.
#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "ai/imagegen/folders.hpp"
#include "ai/imagegen/output.hpp"
#include "ai/local_catalog/image_catalog.hpp"
#include "ai/local_catalog/paths/paths.hpp"
#include "base/uuid.hpp"
#include "log/log.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/panels/arms.hpp"
#include "ui/screens/panels/image_lab.hpp"

namespace tarnvik::ui::panels::arms {
namespace pm = panels::panels_msg;
namespace cat = ai::local_catalog;
namespace stdfs = std::filesystem;
namespace {

// The one catalog id that the DownloadControlNet arm accepts.
constexpr std::string_view kControlNetId = "cn-sd15-canny";

// Lets an arm refuse in one statement: the text replaces an earlier notice and no task is started.
PanelsTask notice(PanelsState& s, const common::Tr& text) {
    s.image_notice = common::UiText(text);
    return PanelsTask::none();
}

// Converting a double outside the range of uint64_t is undefined in C++, so both ends are cut off
// before the cast.
uint64_t clamp_bytes(double bytes) {
    // The negated comparison also catches NaN, which compares false with everything, so it gives 0
    // like zero and negative sizes.
    if (!(bytes > 0.0)) return 0;
    // The largest uint64_t has no exact double and rounds up to 2^64, so `>=` also stops 2^64
    // itself, which would not fit.
    if (bytes >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(bytes);
}

// Megabytes are decimal here: 150 MB becomes 150000000 bytes.
uint64_t mb_bytes(double mb) {
    return clamp_bytes(mb * 1e6);
}

// True while a download of `id` runs.
bool download_running(const PanelsState& s, const std::string& id) {
    // The registry is shared with the download jobs, so the look-up and the reading of the entry
    // happen under one lock. An entry that is finished or holds an error does not count as
    // running, which lets a failed item be started again.
    std::lock_guard lock(s.downloads->mutex);
    auto it = s.downloads->entries.find(id);
    return it != s.downloads->entries.end() && !it->second.finished && !it->second.error_text;
}

// A fresh entry for `id` and the task that fetches the item from the panels' hub; `done`
// builds the completion. Add-ons other than upscalers are safetensors files.
template <class Done>
PanelsTask start_download(PanelsState& s, const std::string& id, std::string repo, std::string file,
                          std::vector<std::string> companions, uint64_t size,
                          ai::download::FileKind kind, Done done) {
    {
        // The fresh entry is in place before the task exists, so a second request for the same id
        // is turned away by download_running from here on. It also wipes the path or error of an
        // earlier attempt.
        std::lock_guard lock(s.downloads->mutex);
        s.downloads->entries[id] = DownloadProgress{};
    }
    DownloadRequest request;
    request.progress_key = id;
    request.repo = std::move(repo);
    request.file = std::move(file);
    request.companions = std::move(companions);
    // The job works on the same registry the panels read, and `progress_key` names its entry
    // there.
    request.registry = s.downloads;
    request.size_bytes = size;
    request.kind = kind;
    return PanelsTask::perform(
        "panels.download:" + id, runtime::PoolKind::Io,
        [request, hub = s.endpoints.hub, done]() -> PanelsMessage {
            // Runs on the Io pool from its own copies of the request and the hub, not from the
            // panels' state. The result travels back as a message, and the arm for that message
            // changes the state.
            return done(request.progress_key, ai::download::download_model_job(request, hub));
        },
        // A job that threw still ends its entry, so the card and the progress tick let go.
        [id, done](const std::string& cause) -> PanelsMessage {
            // The cause takes the error side of the result, so the completion arm handles it just
            // like a download that reported a failure.
            return done(id, Result<std::string, std::string>(Err(cause)));
        });
}

// Records the end of a download; true when it brought a file.
bool finish_download(PanelsState& s, const std::string& id,
                     const Result<std::string, std::string>& result, std::string_view kind_log) {
    {
        // The lock covers only the entry and is released before the log call below.
        std::lock_guard lock(s.downloads->mutex);
        auto& e = s.downloads->entries[id];
        // Set on failure as well; the error text is what tells the two endings apart.
        e.finished = true;
        if (result.has_value()) {
            e.path_text = result.value();
        } else {
            e.error_text = result.error();
            e.phase = ai::download::DownloadPhase::Failed;
        }
    }
    if (!result.has_value()) {
        log::error(kPanelsLogTarget,
                   std::string(kind_log) + " " + id + " falhou: " + result.error(),
                   {log::display("error", result.error())});
    }
    return result.has_value();
}

// Turns an entry that finish_download already recorded as a success into a failure. The path is
// dropped so that the entry does not carry both a path and an error.
void fail_download(PanelsState& s, const std::string& id, const std::string& error) {
    std::lock_guard lock(s.downloads->mutex);
    auto& e = s.downloads->entries[id];
    e.finished = true;
    e.path_text.reset();
    e.error_text = error;
    e.phase = ai::download::DownloadPhase::Failed;
}

// Puts a downloaded LoRA at `dest`: a rename, else a copy to a temporary file beside `dest`
// renamed over it, so `dest` is either the whole file or untouched.
Result<void, std::string> install_lora_file(const stdfs::path& from, const stdfs::path& dest) {
    std::error_code ec;
    // A rename cannot cross file systems, for instance when the download and LoRA folders are on
    // different drives; the copy below serves that case and any other rename error.
    stdfs::rename(from, dest, ec);
    if (!ec) return {};
    log::warn(kPanelsLogTarget, "não foi possível mover o LoRA; copiando",
              {log::display("error", ec.message())});
    // The temporary file sits in the folder of `dest` so that the last rename stays within one
    // folder. The UUID keeps two attempts apart: `x.safetensors` is copied to
    // `.x.safetensors.<uuid>.part`.
    const stdfs::path tmp =
        dest.parent_path() / ("." + dest.filename().string() + "." + new_uuid_v4() + ".part");
    std::error_code copy_ec;
    stdfs::copy_file(from, tmp, stdfs::copy_options::overwrite_existing, copy_ec);
    // Runs only after a complete copy and reuses the same error code, so the check below covers
    // both steps.
    if (!copy_ec) stdfs::rename(tmp, dest, copy_ec);
    if (copy_ec) {
        // The clean-up has its own error code, so the message below still tells why the copy or
        // the rename failed.
        std::error_code ignored;
        stdfs::remove(tmp, ignored);
        return Err("não foi possível instalar o LoRA: " + copy_ec.message());
    }
    return {};
}

}  // namespace

PanelsUpdate arm(PanelsState& s, pm::DownloadImageModel m) {
    const std::string id(m.catalog_id);
    // Without this check start_download would reset the running item's entry and start a second
    // job under the same key.
    if (download_running(s, id)) return PanelsTask::none();
    const auto* row = cat::image_model_by_id(id);
    if (row == nullptr) return PanelsTask::none();
    // Decimal gigabytes, with a fraction of a byte rounded up: 2.5 GB gives 2500000000.
    const double bytes = std::ceil(static_cast<double>(row->size_gb) * 1e9);
    return start_download(s, id, std::string(row->hf_repo), std::string(row->file), {},
                          clamp_bytes(bytes), ai::download::FileKind::Gguf,
                          [](std::string key, auto r) -> PanelsMessage {
                              return pm::ImageModelDownloaded{std::move(key), std::move(r)};
                          });
}

PanelsUpdate arm(PanelsState& s, pm::ImageModelDownloaded m) {
    if (!finish_download(s, m.id, m.result, "download de imagem")) return PanelsTask::none();
    // A model that is already set is kept; only an empty choice takes the new file. Path and id
    // are set together because the style, guide and VRAM look-ups go by the id.
    if (!s.active_image_model_path) {
        s.active_image_model_path = m.result.value();
        s.active_image_model_id = m.id;
    }
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::DownloadUpscaler m) {
    const std::string id(m.catalog_id);
    if (download_running(s, id)) return PanelsTask::none();
    const auto* row = cat::upscaler_by_id(id);
    if (row == nullptr) return PanelsTask::none();
    return start_download(s, id, std::string(row->hf_repo), std::string(row->file), {},
                          mb_bytes(static_cast<double>(row->size_mb)), ai::download::FileKind::Gguf,
                          [](std::string key, auto r) -> PanelsMessage {
                              return pm::UpscalerDownloaded{std::move(key), std::move(r)};
                          });
}

PanelsUpdate arm(PanelsState& s, pm::UpscalerDownloaded m) {
    // Unlike an image model, a finished upscaler replaces the one in use. After a failure the
    // earlier path stays.
    if (finish_download(s, m.id, m.result, "download do ampliador"))
        s.upscaler_path = m.result.value();
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::DownloadControlNet m) {
    const std::string id(m.catalog_id);
    if (id != kControlNetId) return PanelsTask::none();
    if (download_running(s, id)) return PanelsTask::none();
    const auto* row = cat::controlnet_by_id(id);
    if (row == nullptr) return PanelsTask::none();
    // The size is fixed here in bytes instead of being read from the catalog row, so accepting
    // another id would need a size for it too.
    return start_download(s, id, std::string(row->hf_repo), std::string(row->file), {}, 723000000,
                          ai::download::FileKind::Safetensors,
                          [](std::string key, auto r) -> PanelsMessage {
                              return pm::ControlNetDownloaded{std::move(key), std::move(r)};
                          });
}

PanelsUpdate arm(PanelsState& s, pm::ControlNetDownloaded m) {
    // The new file replaces an earlier one, and a failed download leaves that one in use.
    if (finish_download(s, m.id, m.result, "download do guia"))
        s.controlnet_path = m.result.value();
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::DownloadStyleRef m) {
    const std::string id(m.catalog_id);
    if (download_running(s, id)) return PanelsTask::none();
    const auto* row = cat::ip_adapter_by_id(id);
    if (row == nullptr) return PanelsTask::none();
    // One job under one progress entry fetches both the adapter and its image encoder, the latter
    // as a companion file, so the expected size is the sum of the two.
    const double mb = static_cast<double>(row->size_mb) + static_cast<double>(row->encoder_size_mb);
    return start_download(s, id, std::string(row->hf_repo), std::string(row->file),
                          {std::string(row->encoder_file)}, mb_bytes(mb),
                          ai::download::FileKind::Safetensors,
                          [](std::string key, auto r) -> PanelsMessage {
                              return pm::StyleRefDownloaded{std::move(key), std::move(r)};
                          });
}

PanelsUpdate arm(PanelsState& s, pm::StyleRefDownloaded m) {
    if (!finish_download(s, m.id, m.result, "download da referência")) return PanelsTask::none();
    // The result brings a single path, taken as the adapter's; the encoder's path has to be found
    // separately below.
    s.style_adapter_path = m.result.value();
    if (const auto* row = cat::ip_adapter_by_id(m.id)) {
        s.style_ref_strength = row->default_strength;
        if (!row->encoder_file.empty()) {
            // Only the last part of the catalog name is used, so `a/b/enc.safetensors` is looked
            // for as `enc.safetensors` directly in the models folder.
            const stdfs::path name = stdfs::path(std::string(row->encoder_file)).filename();
            // When the encoder is not found, the earlier path stays as it was; with no path at
            // all, current_style_reference returns nothing.
            if (auto p = existing_file_in(cat::paths::models_root_dir(), name.string()))
                s.vision_encoder_path = std::move(p);
        }
    }
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::DownloadLora m) {
    const std::string id(m.catalog_id);
    if (download_running(s, id)) return PanelsTask::none();
    const auto* row = cat::lora_by_id(id);
    if (row == nullptr) return PanelsTask::none();
    return start_download(s, id, std::string(row->hf_repo), std::string(row->file), {},
                          mb_bytes(static_cast<double>(row->size_mb)),
                          ai::download::FileKind::Safetensors,
                          [](std::string key, auto r) -> PanelsMessage {
                              return pm::LoraDownloaded{std::move(key), std::move(r)};
                          });
}

PanelsUpdate arm(PanelsState& s, pm::LoraDownloaded m) {
    // On success the entry is already finished and holds the downloaded path; the steps below
    // change it to the installed path or turn it into a failure.
    if (!finish_download(s, m.id, m.result, "download do LoRA")) return PanelsTask::none();
    const auto* row = cat::lora_by_id(m.id);
    if (row == nullptr) return PanelsTask::none();
    const stdfs::path from = m.result.value();
    // The installed name comes from the catalog tag and must stay the same as the one
    // detect_installed_image_assets looks for, or the file would not be found at the next start.
    const stdfs::path dest = ai::imagegen::loras_dir() / (std::string(row->tag) + ".safetensors");
    // A file that is already at its final place needs no move, and its entry already has the right
    // path.
    if (from != dest) {
        if (auto st = install_lora_file(from, dest); !st) {
            // Only a file that is wholly in place counts as installed.
            fail_download(s, m.id, st.error());
            log::error(kPanelsLogTarget, "download do LoRA " + m.id + " falhou: " + st.error(),
                       {log::display("error", st.error())});
            return PanelsTask::none();
        }
        // The move ran without this lock, so a long copy does not hold up readers of the registry.
        // The entry now names the installed file, not the place it came from.
        std::lock_guard lock(s.downloads->mutex);
        s.downloads->entries[m.id].path_text = dest.string();
    }
    // This entry makes the LoRA count as installed; it is not switched on, as `lora_selection` is
    // left alone.
    s.lora_files[m.id] = dest.string();
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::UseAsGuide) {
    if (!s.current_image)
        return notice(
            s, {"gere uma imagem antes de usá-la como guia",
                "generate an image before using it as a guide", "请先生成图像再将其用作引导"});
    // The guide keeps the image that is current now; a later change of `current_image` does not
    // carry over.
    s.guide_image = s.current_image;
    s.image_notice.reset();
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::ClearGuide) {
    // Enough to switch the guide off, since current_control_guide needs an image; the ControlNet
    // path stays for the next one.
    s.guide_image.reset();
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::UseAsStyleRef) {
    if (!s.current_image)
        return notice(
            s, {"gere uma imagem antes de usá-la como referência",
                "generate an image before using it as a reference", "请先生成图像再将其用作参考"});
    s.style_ref_image = s.current_image;
    s.image_notice.reset();
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::ClearStyleRef) {
    // The adapter, the encoder and the strength stay set, ready for another reference image.
    s.style_ref_image.reset();
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::StyleRefStrengthChanged m) {
    // Limited here because current_style_reference passes the value on unchanged.
    s.style_ref_strength = std::clamp(m.strength, 0.0f, 1.0f);
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::ToggleLora m) {
    // Switching off erases the weight with the entry, so switching on again starts from the
    // default weight, not from the last one set.
    auto it = s.lora_selection.find(m.lora_id);
    if (it != s.lora_selection.end()) {
        s.lora_selection.erase(it);
        return PanelsTask::none();
    }
    const auto* row = cat::lora_by_id(m.lora_id);
    // An id with no catalog row still goes in, with weight 1, and the file need not be installed;
    // for_each_active_lora_row passes over such entries.
    s.lora_selection.emplace(std::string(m.lora_id), row ? row->default_weight : 1.0f);
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::LoraWeightChanged m) {
    auto it = s.lora_selection.find(m.lora_id);
    // A weight for a LoRA that is off is dropped, so a weight change cannot switch one on.
    if (it != s.lora_selection.end()) it->second = std::clamp(m.weight, 0.0f, 2.0f);
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::OpenMaskEditor) {
    if (!s.current_image)
        return notice(s, {"gere uma imagem antes de repintar",
                          "generate an image before repainting", "请先生成图像再重绘"});
    // Loaded before the editor's state is touched, so a file that fails to load only sets the
    // notice and leaves an open editor with its strokes.
    auto image = ai::imagegen::load_rgba_image(*s.current_image);
    if (!image) {
        s.image_notice = image.error();
        return PanelsTask::none();
    }
    const auto& px = image.value().pixels;
    s.mask_image = MaskImage{image.value().width, image.value().height,
                             std::vector<uint8_t>(px.begin(), px.end())};
    // Strokes belong to the image they were drawn on, so a newly opened image starts without them.
    s.mask_strokes.clear();
    s.image_notice.reset();
    return PanelsTask::none();
}

// Resetting `mask_drawing` matters when the editor closes in the middle of a stroke: otherwise the
// next image would open with drawing still on. The brush size is kept.
PanelsUpdate arm(PanelsState& s, pm::CloseMaskEditor) {
    s.mask_image.reset();
    s.mask_strokes.clear();
    s.mask_drawing = false;
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::MaskPressed) {
    if (!s.mask_image) return PanelsTask::none();
    s.mask_drawing = true;
    // The press itself brings no position, so the stroke starts at the cursor left by the last
    // MaskMoved. A press without a move still leaves a stroke of one point.
    s.mask_strokes.push_back({s.mask_cursor});
    return PanelsTask::none();
}

// The cursor follows every move, drawing or not, because a press takes its first point from it.
// Points are fractions of the drawing area: x = 128 gives 0.25, and x = 600 is cut to 1.
PanelsUpdate arm(PanelsState& s, pm::MaskMoved m) {
    // The editor's drawing area is 512 × 512 whatever the image's size.
    s.mask_cursor = {std::clamp(m.point.x / 512.0f, 0.0f, 1.0f),
                     std::clamp(m.point.y / 512.0f, 0.0f, 1.0f)};
    // The strokes can be emptied by an undo or a clear while drawing is on, and `back()` on an
    // empty vector is undefined.
    if (s.mask_drawing && !s.mask_strokes.empty()) s.mask_strokes.back().push_back(s.mask_cursor);
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::MaskReleased) {
    s.mask_drawing = false;
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::MaskUndo) {
    // One undo takes back a whole stroke, not a single point; with no strokes it does nothing.
    if (!s.mask_strokes.empty()) s.mask_strokes.pop_back();
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::MaskClear) {
    // Unlike closing the editor, this keeps the image open.
    s.mask_strokes.clear();
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::MaskBrushChanged m) {
    // The lower bound keeps the brush from vanishing: 0 becomes 0.02, and 0.5 becomes 0.2.
    s.mask_brush = std::clamp(m.size, 0.02f, 0.2f);
    return PanelsTask::none();
}

}  // namespace tarnvik::ui::panels::arms
