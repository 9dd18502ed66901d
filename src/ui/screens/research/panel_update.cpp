// The panel's update: the screen's messages, the hand-off replies and the progress items.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "ai/provider_texts.hpp"
#include "base/text/text.hpp"
#include "base/uuid.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "scriptorium/failures.hpp"
#include "scriptorium/ledger.hpp"
#include "scriptorium/settings/settings.hpp"
#include "scriptorium/worker/worker.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/dispatch.hpp"
#include "ui/screens/research/scriptorium_panel.hpp"

namespace tarnvik::ui::research {
namespace {

using common::Tr;
using common::tr;
namespace sm = research::scriptorium_msg;

constexpr Tr kWorkerMissing{
    "O Scriptorium não pôde ser inicializado. Reinicie o app após verificar o banco e a "
    "configuração do sistema.",
    "The Scriptorium could not be initialized. Restart the app after checking the database "
    "and system configuration.",
    "Scriptorium 无法初始化。请检查数据库与系统配置后重启应用。"};
constexpr Tr kNoCloudKey{
    "Nenhuma IA de nuvem está configurada. Abra Brains, configure um provedor e use TESTAR.",
    "No cloud AI is configured. Open Brains, set up a provider and use TEST.",
    "未配置云端 AI。请打开 Brains，配置提供商并点击「测试」。"};
constexpr Tr kBlankPrompt{"Escreva uma pergunta antes de iniciar a pesquisa.",
                          "Write a question before starting the research.",
                          "开始研究前请先写一个问题。"};
constexpr Tr kNothingToRepeat{"Nenhum job disponível para repetir.", "No job available to repeat.",
                              "没有可重复的任务。"};
constexpr Tr kCancelFailed{"Não foi possível cancelar a pesquisa.",
                           "Could not cancel the research.", "无法取消本次研究。"};
// Ends in a colon because `joined` adds one space and the failure text after it.
constexpr Tr kJobFailed{"Pesquisa falhou:", "Research failed:", "研究失败："};
// The ledger keeps a research question as its task's goal and refuses a longer one.
constexpr Tr kQuestionTooLong{
    "A pergunta tem {} caracteres; o limite é {}. Encurte-a antes de iniciar a pesquisa.",
    "The question has {} characters; the limit is {}. Shorten it before starting the research.",
    "问题有 {} 个字符，上限为 {}。请先缩短后再开始研究。"};

// Failures that are not the provider's, each with its own text.
constexpr Tr kNoSources{
    "Nenhuma fonte acadêmica válida foi encontrada. Reformule a pergunta com outros termos ou "
    "verifique o acesso ao arXiv.",
    "No valid academic source was found. Rephrase the question with other terms or check "
    "access to arXiv.",
    "未找到有效的学术来源。请换用其他措辞重新提问，或检查能否访问 arXiv。"};
constexpr Tr kBudget{
    "O orçamento da pesquisa não cobre esta etapa; a pesquisa parou e o que já foi gasto está "
    "registrado.",
    "The research budget does not cover this step; the research stopped and what was already "
    "spent is recorded.",
    "研究预算不足以完成此步骤；研究已停止，已花费的金额已记录。"};
constexpr Tr kLedgerRefused{"O ledger de tarefas recusou esta pesquisa; o motivo está no log.",
                            "The task ledger refused this research; the reason is in the log.",
                            "任务账本拒绝了本次研究；原因已记录在日志中。"};

constexpr Tr kResourceNotFound{
    "A fonte não encontrou o recurso solicitado. As demais fontes continuam sendo processadas.",
    "The source did not find the requested resource. The remaining sources are still being "
    "processed.",
    "该来源未找到所请求的资源。其余来源仍在处理中。"};
constexpr Tr kSourceStep{
    "A fonte ou engine não concluiu esta etapa. As demais fontes continuam sendo processadas.",
    "The source or engine did not complete this step. The remaining sources are still being "
    "processed.",
    "该来源或引擎未完成此步骤。其余来源仍在处理中。"};
constexpr Tr kResearch{
    "A pesquisa não foi concluída. Tente novamente; se persistir, teste os brains configurados.",
    "The research did not complete. Try again; if it persists, test the configured brains.",
    "研究未完成。请重试；若持续出现，请测试已配置的 brain。"};
// The provider texts are Portuguese in every interface language, so the generic one is
// recognised by its Portuguese opening.
constexpr std::string_view kGenericProviderPhrase = "A geração não foi concluída";

std::string joined(const Tr& prefix, std::string_view text) {
    return fmt::format("{} {}", tr(prefix), text);
}

// Absent before present; present texts in byte order.
bool source_less(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // With one side absent the answer is true only if that side is `a`, and two absent sources
    // count as equal, as a strict ordering needs: (none, "x") is true, ("x", none) and (none,
    // none) are false.
    if (!a || !b) return !a && b;
    return *a < *b;
}

// Keeps one row per job, layer and source, the newest item replacing the older, and lets a
// terminal item close the job's state in the panel.
void apply_progress(ScriptoriumPanelState& s, common::JobProgress item) {
    // The bundle moves to the panel's own field and leaves the item, so the row kept in the list
    // does not carry a second deep copy.
    if (item.bundle) {
        s.bundle = *item.bundle;
        item.bundle.reset();
    }
    // Translated before the item is used further, so the row and the status line below show the
    // same operator text.
    if (item.state == common::LayerState::Failed)
        item.message = scriptorium_error_text(item.message, item.source.has_value());
    // A Running item for layer 3 followed by a Complete one for layer 3 and the same source leaves
    // one row; an item of layer 3 without a source is a row of its own.
    std::erase_if(s.progress_items, [&](const common::JobProgress& p) {
        return p.job_id == item.job_id && p.layer == item.layer && p.source == item.source;
    });
    if (item.terminal) {
        // A late terminal item of an earlier job must not free the id of the job that is active
        // now.
        if (s.active_job_id == item.job_id) s.active_job_id.reset();
        s.commissioning = false;
        s.last_job_failed = item.state == common::LayerState::Failed;
        // A failure writes the notice and a completion clears it; a terminal item in another state
        // leaves the notice as it was.
        if (item.state == common::LayerState::Failed) {
            s.status_text = joined(kJobFailed, item.message);
        } else if (item.state == common::LayerState::Complete) {
            s.status_text.reset();
        }
    }
    s.progress_items.push_back(std::move(item));
    // Rows go by layer, then source, with the layer's own row first: L2, L2 "a", L2 "b", L3. After
    // the erase above, ties can come only from different jobs, and the stable sort keeps those in
    // arrival order. The chain card relies on this order when it reads from the end.
    std::stable_sort(s.progress_items.begin(), s.progress_items.end(),
                     [](const common::JobProgress& a, const common::JobProgress& b) {
                         if (a.layer != b.layer) return a.layer < b.layer;
                         return source_less(a.source, b.source);
                     });
}

common::ResearchQuestion question_of(const ScriptoriumPanelState& s) {
    common::ResearchQuestion q;
    // No refinement happens in the panel, so both forms of the question start as the same text;
    // the length check in `new_scriptorium_job` counts `refined`.
    q.raw_prompt = s.prompt;
    q.refined = s.prompt;
    q.scope = "survey";
    q.artifact_type = scriptorium::parse_artifact_type(s.artifact_type);
    q.domain_filters = {"cs.AI", "cs.LG"};
    q.budget_usd = s.budget_usd;
    q.tier = scriptorium::parse_research_tier(s.tier);
    // The origin and parent ids must be read here, before `new_scriptorium_job` clears them from
    // the state; the copy kept in `last_question` then carries them into a retry.
    q.commissioned_by = s.from_council ? "council" : "operator";
    q.parent_session_id = s.parent_session_id;
    q.parent_task_id = s.parent_task_id;
    return q;
}

}  // namespace

// Looks at the rows, not at the job id, so it stays false between a commission and the first
// Running item.
bool ScriptoriumPanelState::any_layer_running() const {
    return std::any_of(progress_items.begin(), progress_items.end(),
                       [](const auto& p) { return p.state == common::LayerState::Running; });
}

// Each field keeps its default: `kDefaultPrompt` as the question, no rows, no job and no knowledge
// of the keys yet.
ScriptoriumPanelState sample_research_briefs() {
    return ScriptoriumPanelState{};
}

bool research_cloud_key_present(
    const std::function<std::optional<std::string>(std::string_view)>& read) {
    return scriptorium::settings::load_scriptorium_config(read).has_cloud_key();
}

// Tries the narrowest explanation first: a source's 404, then the research failures, then the
// provider texts. "HTTP 404" with `from_source` true gives the resource notice; with false it goes
// to the classifier instead, since the 404 notice promises that other sources go on.
std::string scriptorium_error_text(std::string_view text, bool from_source) {
    if (from_source && text.find("404") != std::string_view::npos)
        return std::string(tr(kResourceNotFound));
    if (!from_source) {
        switch (scriptorium::classify_research_failure(text)) {
            case scriptorium::ResearchFailure::NoSources:
                return std::string(tr(kNoSources));
            case scriptorium::ResearchFailure::Budget:
                return std::string(tr(kBudget));
            case scriptorium::ResearchFailure::Ledger:
                return std::string(tr(kLedgerRefused));
            // Not a failure of the pipeline itself, so the text goes on to the provider wording
            // below.
            case scriptorium::ResearchFailure::Other:
                break;
        }
    }
    // A specific provider text is returned as it stands; only the generic one is replaced, by a
    // notice in the interface language that suits a source step or the whole research.
    std::string h = ai::humanize_provider_error(text);
    if (h.starts_with(kGenericProviderPhrase))
        return std::string(tr(from_source ? kSourceStep : kResearch));
    return h;
}

void cloud_key_checked(ScriptoriumPanelState& s, const common::KeysRead& keys, bool present) {
    // Both values are stored together because the commission judges them as a pair: a missing key
    // counts as missing only if the read behind it succeeded.
    s.cloud_keys = keys;
    s.cloud_key_present = present;
}

// `active_job_id` is left alone, so a job that was active still counts as running afterwards.
void scriptorium_panel_reset_status(ScriptoriumPanelState& s) {
    s.commissioning = false;
    s.status_text = std::string(tr(kWorkerMissing));
}

// Only fills the form; the operator still has to commission it. Tier, budget and `last_question`
// stay, so a retry would still repeat the earlier question and not this brief.
void scriptorium_panel_load_brief(ScriptoriumPanelState& s, std::string prompt,
                                  std::optional<std::string> session_id,
                                  std::optional<std::string> task_id) {
    s.prompt = std::move(prompt);
    s.artifact_type = "brief";
    s.from_council = true;
    s.parent_session_id = std::move(session_id);
    s.parent_task_id = std::move(task_id);
    // An earlier job's bundle would otherwise still be offered to the council beside the new
    // brief.
    s.bundle.reset();
}

namespace {

// Splits the refusals by exact text: the three fixed worker texts go through the general error
// path, and the rest become the ledger notice.
std::string handoff_error_text(std::string_view text) {
    namespace rw = scriptorium::worker;
    // Past its duplicate check, the worker refuses a Start only with the ledger's answer.
    if (text == rw::kDuplicateJobText || text == rw::kChannelClosedText ||
        text == rw::kWorkerGoneText) {
        return scriptorium_error_text(text, false);
    }
    return std::string(tr(kLedgerRefused));
}

}  // namespace

// The checks come before the state changes, and a refusal touches `status_text` at most. A refused
// commission therefore keeps the previous bundle, the question to retry and the council origin.
ScriptoriumTask new_scriptorium_job(ScriptoriumPanelState& s, common::ScriptoriumWorker worker,
                                    common::ResearchQuestion question) {
    // Silent on purpose of state: a second submit while a job runs must not overwrite that job's
    // notice or its id.
    if (s.running()) return ScriptoriumTask::none();
    // Refused here rather than by the ledger, whose refusal a retry could never get past.
    if (const size_t n = text::count_scalars(question.refined);
        n > scriptorium::kMaxQuestionChars) {
        // The count is in Unicode scalars, not bytes, and a question exactly at the limit passes.
        // The format string depends on the interface language, hence `fmt::runtime`.
        s.status_text =
            fmt::format(fmt::runtime(tr(kQuestionTooLong)), n, scriptorium::kMaxQuestionChars);
        return ScriptoriumTask::none();
    }
    // Until the keys are read a key found missing is not known to be missing; one found before
    // the keyring stopped answering is there, and the commission goes on.
    if (!s.cloud_key_present.value_or(false) && !s.cloud_keys.read()) {
        s.status_text = common::keys_state_text(s.cloud_keys).str();
        return ScriptoriumTask::none();
    }
    // The keys have been read by this point, so an absent or false flag now does mean that no key
    // is stored.
    if (!s.cloud_key_present.value_or(false)) {
        s.status_text = std::string(tr(kNoCloudKey));
        return ScriptoriumTask::none();
    }
    // Set before the task runs, so `running()` turns true at once and a second press is refused
    // while the hand-off is pending.
    s.commissioning = true;
    s.status_text.reset();
    s.last_job_failed = false;
    s.bundle.reset();
    // Copied, because the task below takes `question` by move. Its `commissioned_by` also keeps
    // the council origin visible after the flag is cleared on the next line.
    s.last_question = question;
    // A brief's origin and parents count for one commission; the next question typed by hand goes
    // out as the operator's.
    s.from_council = false;
    s.parent_session_id.reset();
    s.parent_task_id.reset();
    std::string job_id = "job-" + new_uuid_v4();
    // Known before the worker answers, so a cancel or a progress item that comes ahead of
    // JobLaunched already finds its job.
    s.active_job_id = job_id;
    return commission_job_task(std::move(job_id), std::move(question), std::move(worker));
}

namespace {

using Worker = std::optional<common::ScriptoriumWorker>;

// One arm per message of the screen; the research worker, when there is one, comes along.
ScriptoriumTask arm(ScriptoriumPanelState& s, sm::PromptChanged x, const Worker&) {
    // Only the text changes: a council brief edited by hand keeps its origin and parent ids.
    s.prompt = std::move(x.text);
    return ScriptoriumTask::none();
}

ScriptoriumTask arm(ScriptoriumPanelState& s, sm::CommissionJob, const Worker& worker) {
    if (!worker) {
        scriptorium_panel_reset_status(s);
        return ScriptoriumTask::none();
    }
    if (text::is_blank(s.prompt)) {
        s.status_text = std::string(tr(kBlankPrompt));
        return ScriptoriumTask::none();
    }
    // The question is built from the form as it stands now, unlike a retry, which reuses the
    // stored one.
    return new_scriptorium_job(s, *worker, question_of(s));
}

ScriptoriumTask arm(ScriptoriumPanelState& s, sm::RetryLast, const Worker& worker) {
    if (!s.last_question) {
        s.status_text = std::string(tr(kNothingToRepeat));
        return ScriptoriumTask::none();
    }
    if (!worker) {
        scriptorium_panel_reset_status(s);
        return ScriptoriumTask::none();
    }
    // Passed by value, so the copy exists before `new_scriptorium_job` assigns `last_question`
    // again. Edits made to the form since then have no effect on the retry.
    return new_scriptorium_job(s, *worker, *s.last_question);
}

ScriptoriumTask arm(ScriptoriumPanelState& s, sm::JobLaunched x, const Worker&) {
    s.commissioning = false;
    if (!x.result) {
        // The id was set ahead of the hand-off; left in place after a refusal, it would keep the
        // panel busy with a job that never started.
        s.active_job_id.reset();
        s.last_job_failed = true;
        s.status_text = handoff_error_text(x.result.error());
        return ScriptoriumTask::none();
    }
    const std::string& id = *x.result;
    // Progress and this reply arrive as separate messages, so a short job may have ended already.
    // Setting its id again would leave `running()` true with no terminal item to come that clears
    // it.
    const bool ended = std::any_of(s.progress_items.begin(), s.progress_items.end(),
                                   [&](const auto& p) { return p.job_id == id && p.terminal; });
    if (!ended) s.active_job_id = id;
    log::info(log::targets::kUiScriptoriumPanel, fmt::format("Scriptorium job launched: {}", id));
    return ScriptoriumTask::none();
}

ScriptoriumTask arm(ScriptoriumPanelState& s, sm::ProgressTick x, const Worker&) {
    apply_progress(s, std::move(x.progress));
    return ScriptoriumTask::none();
}

ScriptoriumTask arm(ScriptoriumPanelState& s, sm::CancelActive, const Worker& worker) {
    if (!s.active_job_id) return ScriptoriumTask::none();
    if (!worker) {
        scriptorium_panel_reset_status(s);
        return ScriptoriumTask::none();
    }
    // The id stays until the worker confirms, so a failed cancel leaves the job active and the
    // button ready for another try.
    return cancel_job_task(*s.active_job_id, *worker);
}

ScriptoriumTask arm(ScriptoriumPanelState& s, sm::JobCancelled x, const Worker&) {
    if (!x.result) {
        s.status_text = joined(kCancelFailed, scriptorium_error_text(x.result.error(), false));
        return ScriptoriumTask::none();
    }
    const std::string& id = *x.result;
    s.active_job_id.reset();
    s.commissioning = false;
    // A cancelled job is not a failed one, so the console does not offer a retry for it.
    s.last_job_failed = false;
    s.status_text.reset();
    // Rows caught in Running would keep the header on RUNNING, as `any_layer_running` reads them.
    // Finished and pending rows keep their state, and so do the rows of other jobs.
    for (auto& p : s.progress_items) {
        if (p.job_id == id && p.state == common::LayerState::Running)
            p.state = common::LayerState::Skipped;
    }
    log::info(log::targets::kUiScriptoriumPanel, fmt::format("Scriptorium job cancelado: {}", id));
    return ScriptoriumTask::none();
}

// The finished bundle goes to the council as its evidence; without one nothing happens.
ResearchUpdate arm(ScriptoriumPanelState& s, sm::SendBundleToCouncil, const Worker&) {
    if (!s.bundle) return ResearchUpdate::none();
    // Sends a copy, so the panel keeps its bundle and can send it again.
    return ResearchUpdate::none().request(shell::SendBundleToCouncil{*s.bundle});
}

}  // namespace

ResearchUpdate research_update(ScriptoriumPanelState& s, ScriptoriumPanelMessage m,
                               const ResearchContext& ctx) {
    const auto& worker = ctx.worker;
    // Most arms return a task and one returns a `ResearchUpdate`; wrapping the result here gives
    // the dispatcher a single return type. The `decltype` in the signature makes the lambda
    // uncallable for a message without an arm, instead of failing inside its body.
    const auto arms = [&worker](ScriptoriumPanelState& panel, auto&& x)
        -> decltype(ResearchUpdate(arm(panel, std::forward<decltype(x)>(x), worker))) {
        return ResearchUpdate(arm(panel, std::forward<decltype(x)>(x), worker));
    };
    return kit::dispatch(s, std::move(m), arms);
}

}  // namespace tarnvik::ui::research
