// Starting the image lab's engine runs and recording what they made.
#include <system_error>
#include <utility>

#include "ai/imagegen/engine.hpp"
#include "ai/imagegen/mask.hpp"
#include "base/fs.hpp"
#include "base/text/text.hpp"
#include "base/uuid.hpp"
#include "db/settings.hpp"
#include "db/zuvezas/store.hpp"
#include "log/log.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/node.hpp"
#include "ui/screens/panels/image_lab.hpp"

namespace tarnvik::ui::panels {
namespace {

namespace pm = panels::panels_msg;
namespace stdfs = std::filesystem;

// The works' memories hang off one session of the lab, made on the first work.
constexpr std::string_view kWorksSession = "image-lab";
constexpr std::string_view kWorksSessionTitle = "Laboratório de imagem";
constexpr std::string_view kWorksSessionType = "image_lab";

// Both workers end here: a failed run's error text passes on unchanged, and a good run hands over
// the path it made and the seconds it took. The arm for ImageGenerated takes it from there.
PanelsMessage finished(Result<ai::imagegen::ImageTaskResult, std::string> r) {
    if (!r) return pm::ImageGenerated{Err(std::move(r).error())};
    return pm::ImageGenerated{panels::ImageResult{std::move(r.value().path), r.value().seconds}};
}

}  // namespace

// An empty place leaves the sentence without its ending, so a machine with no candidate folder
// still gets the message, with no stray space after it.
common::UiText no_engine_text(std::string_view place) {
    common::UiText out(common::Tr{"engine de imagem não encontrada — coloque o sd-cli em",
                                  "image engine not found — put sd-cli in",
                                  "未找到图像引擎 — 请将 sd-cli 放到"});
    if (!place.empty()) out += " " + std::string(place);
    return out;
}

// The first candidate is the one shown to the operator. With no candidates the result is an empty
// string, which no_engine_text accepts.
std::string engine_place() {
    const auto candidates = ai::imagegen::diffusion_engine_candidates();
    return candidates.empty() ? std::string() : candidates.front().string();
}

// The pool is copied into the job, so the blocking thread never touches PanelsState. The answer
// returns as ImageEngineChecked, which carries the place even when an engine was found.
PanelsTask engine_check_task(const PanelsState& s) {
    return PanelsTask::perform(
        "panels.image_engine_check", runtime::PoolKind::Blocking,
        [pool = s.pool]() -> PanelsMessage {
            return pm::ImageEngineChecked{find_engine_in(pool).has_value(), engine_place()};
        });
}

std::string image_worker_failure_text(std::string_view cause) {
    return std::string(common::tr({"worker de imagem:", "image worker:", "图像工作进程："})) + " " +
           std::string(cause);
}

std::string pipeline_worker_failure_text(std::string_view cause) {
    return "worker da esteira: " + std::string(cause);
}

// The configured path counts only when there is a pool, a connection can be checked out and the
// setting exists. In every other case nullopt goes down and the engine's own search decides, so a
// database failure doesn't by itself refuse a run.
std::optional<stdfs::path> find_engine_in(const std::optional<db::DbPool>& pool) {
    std::optional<std::string> configured;
    if (pool) {
        if (auto conn = db::pool_checkout(*pool)) {
            // The connection lives only inside this block and is gone before the file system is
            // searched.
            configured = db::get_app_setting(*conn, "diffusion_engine_bin");
        }
    }
    if (configured) return ai::imagegen::find_diffusion_engine(std::string_view(*configured));
    return ai::imagegen::find_diffusion_engine(std::nullopt);
}

// The run has three endings: no engine gives ImageRunRefused, a finished or failed run gives
// ImageGenerated through finished, and a job that threw gives ImageGenerated through the second
// callback. Each of them clears image_job_running in its arm, so a new ending must send one of
// these messages or the lab stays busy.
PanelsTask image_job_worker_task(std::optional<db::DbPool> pool, ai::imagegen::GenerationJob job,
                                 std::optional<stdfs::path> mask) {
    return PanelsTask::perform(
        "panels.image_job", runtime::PoolKind::Blocking,
        [pool = std::move(pool), job = std::move(job), mask]() mutable -> PanelsMessage {
            // The engine is looked up again for each run, on the blocking pool, so a path
            // configured after the last check is used without reopening the lab.
            auto engine = find_engine_in(pool);
            // An empty optional means no engine, while a run that failed is a filled optional
            // holding an error. Neither returns yet, because the mask below has to be removed in
            // both cases.
            auto result =
                engine ? std::optional(ai::imagegen::run_single_job_task(*engine, std::move(job)))
                       : std::nullopt;
            if (mask) {
                std::error_code ec;
                stdfs::remove(*mask, ec);  // each run's mask is its own; nothing else reads it
            }
            if (!result) return pm::ImageRunRefused{engine_place()};
            return finished(std::move(*result));
        },
        [mask](const std::string& cause) -> PanelsMessage {
            // A job that threw may not have reached its own removal. If it had, removing a missing
            // file is no error, and the error_code form keeps this callback from throwing.
            if (mask) {
                std::error_code ec;
                stdfs::remove(*mask, ec);
            }
            return pm::ImageGenerated{Err(image_worker_failure_text(cause))};
        });
}

// This works like the single job but has no mask to clean up, so a missing engine can return at
// once. The pipeline is moved into the job, and its plan and base are handed to the engine
// separately.
PanelsTask pipeline_worker_task(std::optional<db::DbPool> pool,
                                ai::imagegen::ImagePipeline pipeline) {
    return PanelsTask::perform(
        "panels.image_pipeline", runtime::PoolKind::Blocking,
        [pool = std::move(pool), pipeline = std::move(pipeline)]() mutable -> PanelsMessage {
            auto engine = find_engine_in(pool);
            if (!engine) return pm::ImageRunRefused{engine_place()};
            return finished(ai::imagegen::run_pipeline_task(*engine, std::move(pipeline.plan),
                                                            std::move(pipeline.base)));
        },
        [](const std::string& cause) -> PanelsMessage {
            return pm::ImageGenerated{Err(pipeline_worker_failure_text(cause))};
        });
}

// This neither checks for a running job nor refuses one: the arms do that first. After an
// inpaint's mask is written the flag is already true, and setting it again changes nothing.
PanelsTask start_image_job(PanelsState& s, ai::imagegen::GenerationJob job,
                           std::optional<stdfs::path> mask) {
    s.image_job_running = true;
    s.image_engine_found = true;
    s.image_notice.reset();
    // The memory of the work names what this job was asked, whatever the field holds later.
    s.image_job_prompt = std::string(text::trim_white_space(job.prompt));
    // A job with a blank prompt of its own, as an upscale may have, is remembered under the text
    // in the field at the press.
    if (s.image_job_prompt.empty())
        s.image_job_prompt = std::string(text::trim_white_space(s.image_prompt));
    return image_job_worker_task(s.pool, std::move(job), std::move(mask));
}

// Success, a failed write and a thrown job all report MaskWritten with the same path text. The arm
// compares that text with the pending inpaint, so the path must not be altered on the way.
PanelsTask write_mask_task(stdfs::path path, uint32_t width, uint32_t height,
                           std::vector<uint8_t> mask) {
    // The pixels sit behind a shared pointer, so copying the callback copies a pointer and not the
    // whole mask.
    auto pixels = std::make_shared<const std::vector<uint8_t>>(std::move(mask));
    return PanelsTask::perform(
        "panels.write_mask", runtime::PoolKind::Blocking,
        [path, width, height, pixels]() -> PanelsMessage {
            common::TextResult<void> result;
            if (auto st = ai::imagegen::write_mask_png(path, width, height, *pixels); !st)
                result = Err(st.error());
            return pm::MaskWritten{path.string(), std::move(result)};
        },
        [path](const std::string& cause) -> PanelsMessage {
            return pm::MaskWritten{path.string(), common::TextResult<void>(Err(cause))};
        });
}

// The return value is the error: nullopt means the memory was stored, and text says why it was
// not.
std::optional<std::string> record_work_memory(db::DbPool& pool, std::string_view prompt,
                                              std::string_view path) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return conn.error().display();
    // A fresh UUID for each record lets the same prompt be run twice and leave two memories
    // instead of one id used twice.
    const std::string id = std::string(kWorksSession) + "-fact-" + new_uuid_v4();
    // For the prompt "red boat" and the path "a.png" the content reads "red boat · a.png".
    const std::string content = std::string(prompt) + " · " + std::string(path);
    // A work is the machine's output for the operator's prompt: derived, not vouched for.
    db::zuvezas::DerivedFact fact;
    fact.memory_id = id;
    fact.session_id = kWorksSession;
    fact.session_title = kWorksSessionTitle;
    fact.session_type = kWorksSessionType;
    fact.source_role = "image_lab";
    fact.confidence = 0.8;
    fact.content = content;
    auto st = db::zuvezas::record_derived_fact(*conn, fact);
    if (!st) return st.error().display();
    return std::nullopt;
}

// Two independent steps share this job: recording the memory and reading the bytes. A failed
// record is only logged, and the work is still shown.
PanelsTask work_image_read_task(std::string path, std::optional<db::DbPool> pool,
                                std::string prompt) {
    return PanelsTask::perform(
        "image_lab.read_work", runtime::PoolKind::Blocking,
        [path = std::move(path), pool = std::move(pool),
         prompt = std::move(prompt)]() mutable -> PanelsMessage {
            if (pool) {
                if (auto error = record_work_memory(*pool, prompt, path)) {
                    log::warn(kPanelsLogTarget, "obra gerada não pôde ser registrada",
                              {log::display("error", *error)});
                }
            }
            std::shared_ptr<const void> image;
            // When the bounded read fails, the image stays null and the message is sent all the
            // same, so the arm learns that this path has no bytes.
            if (auto bytes = fs::read_regular_file_bounded(path, kWorkBytesLimit)) {
                auto data = std::make_shared<kit::ImageData>();
                data->bytes.assign(bytes.value().begin(), bytes.value().end());
                image = std::move(data);
            }
            return pm::WorkImageRead{path, std::move(image)};
        });
}

}  // namespace tarnvik::ui::panels
