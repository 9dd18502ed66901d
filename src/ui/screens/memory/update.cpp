// The memory screen's update: every message of the screen applied to its state; the search,
// the memory writes, the map load, the indexing and the compaction run as jobs whose results
// come back as messages, so no arm touches the database (the boot's `count_memories` does).
#include <cmath>
#include <utility>

#include "base/text/text.hpp"
#include "db/zuvezas/upgrade.hpp"
#include "runtime/gui_guard.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/dispatch.hpp"
#include "ui/screens/memory/galaxy.hpp"
#include "ui/screens/memory/jobs.hpp"
#include "ui/screens/memory/zuveza_panel.hpp"
#include "ui/services/setting_write.hpp"

namespace tarnvik::ui::memory {
namespace {

namespace zm = memory::zuveza_msg;
namespace zv = db::zuvezas;
using common::Tr;

// Memories changed: the shell brings their embeddings up to date after `task`.
MemoryUpdate with_upgrade(ZuvezaTask task) {
    // The task moves in first and the request is added beside it, so the shell gets the request
    // even when the task is none.
    MemoryUpdate out(std::move(task));
    out.request(shell::UpgradeEmbeddings{});
    return out;
}

// A write runs as a job whose completion asks for the upgrade; one refused at once (no job)
// asks for it now.
MemoryUpdate upgrade_if_refused(ZuvezaTask task) {
    // A none task means the save or delete was refused before a job started, so no completion
    // message will come to ask for the upgrade later.
    if (task.is_none()) return with_upgrade(std::move(task));
    return MemoryUpdate(std::move(task));
}

// The texts run Portuguese, English, Chinese. This one stands alone as the whole error, so it ends
// with a full stop.
constexpr Tr kNoDatabase{"Banco de dados indisponível.", "Database unavailable.", "数据库不可用。"};
// Used only as the cause after a label in `failure`, as in "Failed to create memory: Database
// unavailable", hence no full stop.
constexpr Tr kNoDatabaseShort{"Banco indisponível", "Database unavailable", "Database unavailable"};
constexpr Tr kEmptyMemory{"A memória precisa ter conteúdo.", "The memory needs content.",
                          "记忆需要内容。"};
constexpr Tr kIndexing{"Indexando o projeto...", "Indexing the project...", "正在索引项目..."};
constexpr Tr kCompacting{"Compactando memória...", "Compacting memory...", "正在压缩记忆..."};
constexpr Tr kLoadingMap{"Carregando o mapa da memória...", "Loading the memory map...",
                         "正在加载记忆图谱..."};
constexpr Tr kIndexFailed{"Falha ao indexar o projeto", "Failed to index the project",
                          "项目索引失败"};
constexpr Tr kIndexed{"Projeto indexado", "Project indexed", "项目已索引"};
constexpr Tr kCompactionFailed{"A compactação falhou", "Compaction failed", "压缩失败"};
constexpr Tr kCompacted{"Memória compactada", "Memory compacted", "记忆已压缩"};
constexpr Tr kFactsCreated{"fatos criados", "facts created", "创建的事实"};
constexpr Tr kRecordsRetired{"registros aposentados (auditáveis)", "records retired (auditable)",
                             "已退役记录（可审计）"};
constexpr Tr kMapFailed{"Falha ao carregar o mapa da memória", "Failed to load the memory map",
                        "加载记忆图谱失败"};
constexpr Tr kCreated{"Memória criada e disponível para o recall.",
                      "Memory created and available for recall.", "记忆已创建并可召回。"};
constexpr Tr kFixed{"Memória corrigida; embedding e grafo recalculados.",
                    "Memory fixed; embedding and graph recomputed.",
                    "记忆已修复；嵌入和图已重新计算。"};
constexpr Tr kRemoved{"Memória removida do recall; registro mantido para auditoria.",
                      "Memory removed from recall; record kept for audit.",
                      "记忆已从召回中移除；记录保留用于审计。"};
constexpr Tr kCreateFailed{"Falha ao criar memória", "Failed to create memory",
                           "Failed to create memory"};
constexpr Tr kFixFailed{"Falha ao corrigir memória", "Failed to fix memory",
                        "Failed to fix memory"};
constexpr Tr kRemoveFailed{"Falha ao remover memória", "Failed to remove memory",
                           "Failed to remove memory"};
// The cause shown when a correction or removal ran without an error but its memory was no longer
// active.
constexpr Tr kNotActive{"memória não está mais ativa", "memory is no longer active",
                        "memory is no longer active"};

common::UiText t(const Tr& x) {
    return common::UiText(x);
}
// Joins label and cause with a colon: `kFixFailed` with `kNotActive` reads "Failed to fix memory:
// memory is no longer active". A job's plain error string goes through as the cause unchanged.
common::UiText failure(const Tr& label, const common::UiText& cause) {
    return t(label) + ": " + cause;
}

// Three characters at least (Unicode scalar values) after trimming.
bool has_content(std::string_view text) {
    // Counting scalars rather than bytes treats scripts alike: "记忆库" passes with 3 although it
    // takes nine bytes, while "  ab " trims to 2 and is refused.
    return text::count_scalars(text::trim_white_space(text)) >= 3;
}

// Brings an angle into the range from 0 up to, but not including, `kTwoPi`, the range the rotation
// sliders can show. An angle of -1 becomes `kTwoPi` - 1.
float wrap_angle(float a) {
    float r = std::fmod(a, kTwoPi);
    // `fmod` keeps the sign of its first argument, so a negative angle needs one turn added.
    if (r < 0) r += kTwoPi;
    // A tiny negative remainder plus `kTwoPi` can round to exactly `kTwoPi` in float; this turns
    // it into 0 and keeps the upper end excluded.
    if (r >= kTwoPi) r -= kTwoPi;
    return r;
}

// A search re-run and the map load carrying `notice`, after a write that succeeded.
ZuvezaTask after_write(ZuvezaPanelState& s, const Tr& notice) {
    // The search comes first because the map load must be the last to set the notice.
    // `start_graph_load` gets a copy of the notice, shows the loading text in its place, and the
    // `GraphLoaded` arm puts the copy back once the map is in.
    ZuvezaTask out = start_memory_search(s);
    s.notice = t(notice);
    out.and_then(start_graph_load(s, s.notice));
    return out;
}

// Checks in order: an open form with no write running, enough content, a pool. A refusal leaves
// the form open with its text, and so does a failed job, since only `memory_created` closes the
// form after a success.
ZuvezaTask save_new_memory(ZuvezaPanelState& s) {
    // `write_running` is shared by create, correct and remove, so a second press or a different
    // write is ignored until the running one reports back.
    if (!s.new_memory || s.write_running) return ZuvezaTask::none();
    if (!has_content(*s.new_memory)) {
        s.error = t(kEmptyMemory);
        return ZuvezaTask::none();
    }
    if (!s.pool) {
        s.error = failure(kCreateFailed, t(kNoDatabaseShort));
        return ZuvezaTask::none();
    }
    // Set only after the checks have passed. A refusal starts no job, so no completion would come
    // to clear the flag.
    s.write_running = true;
    MemoryWrite w;
    w.kind = MemoryWrite::Kind::Create;
    // The text goes to the job as typed; trimming served only the length check. The confidence
    // keeps the 0.5 default of `MemoryWrite`.
    w.content = *s.new_memory;
    w.memory_kind = s.new_memory_kind;
    return memory_write_task(*s.pool, std::move(w));
}

ZuvezaTask memory_created(ZuvezaPanelState& s, const std::optional<std::string>& error) {
    // Cleared before the outcome is looked at, so a failed write also lets the next one start.
    s.write_running = false;
    if (error) {
        s.error = failure(kCreateFailed, *error);
        return ZuvezaTask::none();
    }
    // Only a success closes the form. After an error the user's text is still there to save again.
    s.new_memory.reset();
    s.error.reset();
    return after_write(s, kCreated);
}

// The same steps as `save_new_memory` for the open correction, which also carries the id and the
// confidence copied from the row when the editor opened. The user changes only the content and the
// kind.
ZuvezaTask save_correction(ZuvezaPanelState& s) {
    if (!s.editing || s.write_running) return ZuvezaTask::none();
    if (!has_content(s.editing->content)) {
        s.error = t(kEmptyMemory);
        return ZuvezaTask::none();
    }
    if (!s.pool) {
        s.error = failure(kFixFailed, t(kNoDatabaseShort));
        return ZuvezaTask::none();
    }
    s.write_running = true;
    MemoryWrite w;
    w.kind = MemoryWrite::Kind::Correct;
    w.id = s.editing->id;
    w.content = s.editing->content;
    w.confidence = s.editing->confidence;
    w.memory_kind = s.editing->kind;
    return memory_write_task(*s.pool, std::move(w));
}

// There are three outcomes: an error, a write that found the memory no longer active, and a
// success. The first two keep the editor open with its text; only the success closes it and
// reloads the rows and the map.
ZuvezaTask memory_fixed(ZuvezaPanelState& s, const std::optional<std::string>& error, bool active) {
    s.write_running = false;
    if (error) {
        s.error = failure(kFixFailed, *error);
        return ZuvezaTask::none();
    }
    if (!active) {
        s.error = failure(kFixFailed, t(kNotActive));
        return ZuvezaTask::none();
    }
    s.editing.reset();
    s.error.reset();
    return after_write(s, kFixed);
}

// The id comes from the pressed button's message, not from `pending_delete`, which only decides
// where the question is drawn. The question stays up until `memory_removed` reports a success.
ZuvezaTask confirm_delete(ZuvezaPanelState& s, const std::string& id) {
    if (s.write_running) return ZuvezaTask::none();
    if (!s.pool) {
        s.error = failure(kRemoveFailed, t(kNoDatabaseShort));
        return ZuvezaTask::none();
    }
    // The remaining fields of the write keep their defaults, as a removal is described by its kind
    // and id alone.
    s.write_running = true;
    MemoryWrite w;
    w.kind = MemoryWrite::Kind::Remove;
    w.id = id;
    return memory_write_task(*s.pool, std::move(w));
}

// Mirrors `memory_fixed`: a failure or an inactive memory leaves the question open under its row,
// and a success closes it before the rows are searched again.
ZuvezaTask memory_removed(ZuvezaPanelState& s, const std::optional<std::string>& error,
                          bool active) {
    s.write_running = false;
    if (error) {
        s.error = failure(kRemoveFailed, *error);
        return ZuvezaTask::none();
    }
    if (!active) {
        s.error = failure(kRemoveFailed, t(kNotActive));
        return ZuvezaTask::none();
    }
    s.pending_delete.reset();
    s.error.reset();
    return after_write(s, kRemoved);
}

// The indexing and compaction buttons: one job at a time.
template <class MakeTask>
ZuvezaTask start_job(ZuvezaPanelState& s, const Tr& progress, MakeTask make) {
    // `busy` covers indexing and compaction together, so neither starts while the other runs. It
    // is separate from `write_running`: a memory write can still start meanwhile.
    if (s.busy) return ZuvezaTask::none();
    if (!s.pool) {
        s.error = t(kNoDatabase);
        return ZuvezaTask::none();
    }
    // Set after the pool check, because the flag is cleared only by `WorkspaceIndexed` or
    // `Consolidated`, and those need a job to have started.
    s.busy = true;
    s.error.reset();
    s.notice = t(progress);
    return make(*s.pool);
}

}  // namespace

// Starts a load under a new number and shows the loading text until `GraphLoaded` answers.
// `carried` is the notice to show once the map is in; without one the notice is then cleared.
// Without a pool there is no load and any notice goes, leaving the error.
ZuvezaTask start_graph_load(ZuvezaPanelState& s, std::optional<common::UiText> carried) {
    if (!s.pool) {
        s.error = t(kNoDatabase);
        s.notice.reset();
        return ZuvezaTask::none();
    }
    s.notice = t(kLoadingMap);
    // The new number outdates a load still running: if load 4 is under way and this one becomes 5,
    // the result of 4 is dropped when it arrives.
    ++s.graph_request;
    std::optional<std::string> note;
    // The job takes the notice as a plain string, so it is read here before `carried` moves into
    // the state.
    if (carried) note = carried->str();
    s.carried_notice = std::move(carried);
    return graph_load_task(s.graph_request, s.graph_enabled, std::move(note), *s.pool);
}

namespace {

// One arm per message of the screen.
ZuvezaTask arm(ZuvezaPanelState& s, zm::TabSelected x) {
    // These two tabs reload the map when selected; another tab name changes nothing here.
    if (x.tab == "3d" || x.tab == "brain") return start_graph_load(s, std::nullopt);
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::SearchQueryChanged x) {
    // Read before the new text replaces the old, because only the step from filled to blank starts
    // a search. "ab" to "" lists the recent memories at once, "" to "  " does nothing, and "a" to
    // "ab" waits for `RunSearch`.
    const bool was_blank = text::trim_white_space(s.search_query).empty();
    s.search_query = std::move(x.text);
    if (text::trim_white_space(s.search_query).empty() && !was_blank) return start_memory_search(s);
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::RunSearch) {
    return start_memory_search(s);
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::ReviewRecent) {
    // A blank query makes the search job return the recent memories, so it must be cleared before
    // the job starts.
    s.search_query.clear();
    return start_memory_search(s);
}

// The session opens in the chat; the shell reopens it.
MemoryUpdate arm(ZuvezaPanelState&, zm::OpenHistory x) {
    return MemoryUpdate::none().request(shell::ReopenSession{std::move(x.session_id)});
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::SearchDone x) {
    // A newer search has taken over the number, so this answer must not replace its rows or its
    // error.
    if (x.search_number != s.search_request) return ZuvezaTask::none();
    if (x.error) {
        // The rows of the previous search stay on screen below the error.
        s.error = std::move(x.error);
        return ZuvezaTask::none();
    }
    s.rows = std::move(x.rows);
    // Tells an empty answer to a real query from an empty list of recent memories. The view shows
    // "Nothing found." only for the first and leaves the section out for the second.
    s.search_found_nothing = s.rows.empty() && !text::trim_white_space(s.search_query).empty();
    s.error.reset();
    return ZuvezaTask::none();
}

// A write's completion, whatever its outcome, brings the embeddings up to date.
MemoryUpdate arm(ZuvezaPanelState& s, zm::MemoryCreated x) {
    return with_upgrade(memory_created(s, x.error));
}

MemoryUpdate arm(ZuvezaPanelState& s, zm::MemoryFixed x) {
    return with_upgrade(memory_fixed(s, x.error, x.active));
}

MemoryUpdate arm(ZuvezaPanelState& s, zm::MemoryRemoved x) {
    return with_upgrade(memory_removed(s, x.error, x.active));
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::LoadGraph) {
    return start_graph_load(s, std::nullopt);
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::IndexWorkspace) {
    // The lambda lets the default job argument of `indexing_task` apply, which a plain function
    // pointer could not do.
    return start_job(s, kIndexing, [](db::DbPool p) { return indexing_task(std::move(p)); });
}

// On success the outcome is passed on as the carried notice, so it reads for example "Project
// indexed: 3 atualizados · 40 chunks · 2 retirados" after the map has loaded. On failure no load
// and no embedding upgrade is asked for.
MemoryUpdate arm(ZuvezaPanelState& s, zm::WorkspaceIndexed x) {
    // Cleared for both outcomes, otherwise neither job button would work again.
    s.busy = false;
    if (!x.result) {
        s.error = failure(kIndexFailed, x.result.error());
        s.notice.reset();
        return MemoryUpdate::none();
    }
    s.error.reset();
    // The rows were read before the indexing changed the memories, so they go. With the flag
    // cleared too, the view hides the whole results section until the next search.
    s.rows.clear();
    s.search_found_nothing = false;
    const auto& c = *x.result;
    common::UiText notice = t(kIndexed) + ": " + std::to_string(c.updated) + " atualizados · " +
                            std::to_string(c.chunks) + " chunks · " + std::to_string(c.retired) +
                            " retirados";
    s.notice = notice;
    return with_upgrade(start_graph_load(s, std::move(notice)));
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::Consolidate) {
    return start_job(s, kCompacting, [](db::DbPool p) { return compaction_task(std::move(p)); });
}

// Handles the compaction as `WorkspaceIndexed` handles the indexing, with a notice such as "Memory
// compacted: 4 facts created · 30 records retired (auditable)" carried through the reload.
MemoryUpdate arm(ZuvezaPanelState& s, zm::Consolidated x) {
    s.busy = false;
    if (!x.result) {
        s.error = failure(kCompactionFailed, x.result.error());
        s.notice.reset();
        return MemoryUpdate::none();
    }
    s.error.reset();
    const auto& c = *x.result;
    common::UiText notice = t(kCompacted) + ": " + std::to_string(c.facts_created) + " " +
                            t(kFactsCreated) + " · " + std::to_string(c.chunks_retired) + " " +
                            t(kRecordsRetired);
    s.notice = notice;
    return with_upgrade(start_graph_load(s, std::move(notice)));
}

// The setting's two stored texts. The `GraphSwitchStored` arm compares against the same function,
// so the text written and the text read back can't drift apart.
std::string_view switch_text(bool on) {
    return on ? "true" : "false";
}

// The map on (its load) or off (what it showed goes).
ZuvezaTask show_graph_switch(ZuvezaPanelState& s, bool on) {
    s.graph_enabled = on;
    if (on) return start_graph_load(s, std::nullopt);
    // No load starts here, but the number still moves on, so a load already running can't fill the
    // map again after the switch went off.
    ++s.graph_request;
    s.nodes.clear();
    s.edges.clear();
    s.selected.reset();
    s.core_open = false;
    return ZuvezaTask::none();
}

// The switch is stored as the setting zuveza_graph_enabled, by a job after the saves pressed
// before it.
ZuvezaTask arm(ZuvezaPanelState& s, zm::ToggleGraph x) {
    // Taken before `show_graph_switch` changes the state, because the write record needs the value
    // shown before this press.
    const bool shown = s.graph_enabled;
    ZuvezaTask out = show_graph_switch(s, x.on);
    // Without a pool the switch still moves on screen, but nothing is stored and no ticket is
    // opened.
    if (!s.pool) return out;
    const uint64_t ticket =
        common::control_write_started(s.graph_writes, std::string(switch_text(shown)));
    // The place in the shared lane is taken here, as the press is handled, not when the job gets
    // to run. That keeps the saves in the order of the presses.
    out.and_then(services::setting_write_job<ZuvezaPanelMessage>(
        "memory.store_graph_switch", *s.pool, runtime::take_shared_place(*s.graph_lane),
        std::string(kGraphSwitchKey), std::string(switch_text(x.on)),
        [ticket, on = x.on](std::optional<services::SettingWriteFailure> failed) {
            // Starts as a success, with code 0 and no error; a failure overwrites both. The ticket
            // and the value travel back so the completion can be matched to its press.
            zm::GraphSwitchStored stored{ticket, on, 0, std::nullopt};
            if (failed) {
                stored.error = std::move(failed->text);
                stored.db_code = failed->db_code;
            }
            return ZuvezaPanelMessage{std::move(stored)};
        }));
    return out;
}

// The switch's save reported: a switch whose last save failed shows the stored value again,
// and the shell's band names the switch and the cause.
MemoryUpdate arm(ZuvezaPanelState& s, zm::GraphSwitchStored x) {
    MemoryUpdate out;
    // A result with a value is the setting the switch should show. No value means the screen stays
    // as it is.
    if (auto stored = common::control_write_ended(s.graph_writes, x.ticket, !x.error,
                                                  std::string(switch_text(x.on)))) {
        const bool on = *stored == switch_text(true);
        // The update is replaced here, so this must come before the request below, which would
        // otherwise be lost. Showing the map again also starts its load.
        if (on != s.graph_enabled) out = MemoryUpdate(show_graph_switch(s, on));
    }
    // Sent after a success too, with an empty error. The error is moved out only now, after the
    // check above has read it.
    out.request(shell::SettingWriteOutcome{std::string(kGraphSwitchKey), std::move(x.error),
                                           kGraphSwitchTitle, x.db_code});
    return out;
}

// Resuming moves the origin forward by the length of the pause, so the map goes on from where it
// stood. With origin 0, a pause at 10 freezes the spin time at 10; resuming at 25 makes the origin
// 15, and 25 - 15 is 10 again.
ZuvezaTask arm(ZuvezaPanelState& s, zm::ToggleGraphSpin x) {
    if (s.spin_paused) {
        s.spin_origin += x.offset - s.spin_paused_at;
        s.spin_paused = false;
    } else {
        s.spin_paused = true;
        s.spin_paused_at = x.offset;
    }
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::RotateXChanged x) {
    s.rotate_x = x.value;
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::RotateYChanged x) {
    s.rotate_y = x.value;
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::GraphDragged x) {
    // A vertical drag turns around x and a horizontal one around y: a drag of 100 turns by 0.8.
    // Wrapping lets the drag go round without end while the value stays where the sliders can show
    // it.
    s.rotate_x = wrap_angle(s.rotate_x + x.dy * 0.008f);
    s.rotate_y = wrap_angle(s.rotate_y + x.dx * 0.008f);
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::GraphZoomed x) {
    // The same limits as the zoom slider. At 2.9 a step of 0.5 stops at 3.0.
    s.zoom = std::clamp(s.zoom + x.delta, 0.2f, 3.0f);
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::ZoomChanged x) {
    s.zoom = x.value;
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::NodeClicked x) {
    // The index points into the current nodes; one past the end, as after the map was emptied, is
    // ignored.
    if (x.index < s.nodes.size()) {
        s.selected = x.index;
        // A node's panel and the core's panel exclude each other, so opening one closes the other.
        s.core_open = false;
    }
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::CoreClicked) {
    s.core_open = true;
    s.selected.reset();
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::ClearSelection) {
    s.selected.reset();
    s.core_open = false;
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::GraphLoaded x) {
    // Drops the result of a load that a newer one, or switching the map off, has outdated.
    if (x.load_number != s.graph_request) return ZuvezaTask::none();
    if (!x.result) {
        // The nodes and edges already shown stay, since nothing has replaced them yet.
        s.error = failure(kMapFailed, x.result.error());
        s.notice.reset();
        return ZuvezaTask::none();
    }
    auto& g = *x.result;
    s.nodes = std::move(g.nodes);
    s.edges = std::move(g.edges);
    s.live_memories = g.live_memories;
    s.facts = g.live_facts;
    s.retired_chunks = g.retired_memories;
    s.tokens_saved = g.saved_tokens;
    // The selection is an index into the old nodes and could name a different memory in the new
    // list.
    s.selected.reset();
    s.core_open = false;
    s.error.reset();
    // Replaces the loading text with the notice kept by `start_graph_load`, or clears it when
    // there was none.
    s.notice = std::move(s.carried_notice);
    // A moved-from optional still counts as holding a value, so it has to be emptied explicitly.
    s.carried_notice.reset();
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::NewMemory) {
    // An empty string, not an empty optional: having a value is what makes the view draw the form.
    // The editor and the delete question close, so only one of them is open.
    s.new_memory = std::string();
    s.new_memory_kind = common::MemoryKind::Fact;
    s.editing.reset();
    s.pending_delete.reset();
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::NewMemoryContentChanged x) {
    // Text that arrives after the form has closed is dropped and does not open it again.
    if (s.new_memory) *s.new_memory = std::move(x.text);
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::NewMemoryKindChanged x) {
    if (s.new_memory) s.new_memory_kind = x.kind;
    return ZuvezaTask::none();
}

MemoryUpdate arm(ZuvezaPanelState& s, zm::SaveNewMemory) {
    return upgrade_if_refused(save_new_memory(s));
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::CancelNewMemory) {
    s.new_memory.reset();
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::EditMemory x) {
    // Closed first, so an id that is not among the rows leaves no editor open.
    s.editing.reset();
    for (const auto& r : s.rows) {
        if (r.memory.id == x.memory_id) {
            // The correction is a copy of the row. Typing changes only the copy, and cancelling
            // needs no undo.
            s.editing = MemoryCorrection{r.memory.id, r.memory.content, r.memory.confidence,
                                         r.memory.memory_kind};
            break;
        }
    }
    s.new_memory.reset();
    s.pending_delete.reset();
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::EditMemoryContentChanged x) {
    if (s.editing) s.editing->content = std::move(x.text);
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::EditMemoryKindChanged x) {
    if (s.editing) s.editing->kind = x.kind;
    return ZuvezaTask::none();
}

MemoryUpdate arm(ZuvezaPanelState& s, zm::SaveMemory) {
    return upgrade_if_refused(save_correction(s));
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::CancelEditMemory) {
    s.editing.reset();
    return ZuvezaTask::none();
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::RequestDeleteMemory x) {
    // Only opens the question under the row; nothing is removed until `ConfirmDeleteMemory` comes.
    s.pending_delete = std::move(x.memory_id);
    s.editing.reset();
    return ZuvezaTask::none();
}

MemoryUpdate arm(ZuvezaPanelState& s, zm::ConfirmDeleteMemory x) {
    return upgrade_if_refused(confirm_delete(s, x.memory_id));
}

ZuvezaTask arm(ZuvezaPanelState& s, zm::CancelDeleteMemory) {
    s.pending_delete.reset();
    return ZuvezaTask::none();
}

// An arm that only changes the state returns its task; it becomes an update without requests.
constexpr auto kArms = [](ZuvezaPanelState& s, auto&& m) -> decltype(MemoryUpdate(arm(
                                                             s, std::forward<decltype(m)>(m)))) {
    return MemoryUpdate(arm(s, std::forward<decltype(m)>(m)));
};

}  // namespace

MemoryUpdate memory_update(ZuvezaPanelState& s, ZuvezaPanelMessage m, const MemoryContext&) {
    // Lives until the end of the function, so the section covers the whole dispatch of the
    // message.
    const runtime::GuiSection section("memory screen update");
    return kit::dispatch(s, std::move(m), kArms);
}

// Builds the starting state without running a job. `counts` holds live memories, facts and retired
// chunks in that order, so the counters show numbers before the first map load replaces them.
ZuvezaPanelState new_zuveza_panel(std::optional<db::DbPool> pool, std::array<int64_t, 3> counts,
                                  int64_t tokens_saved, bool graph_enabled) {
    ZuvezaPanelState s;
    s.pool = std::move(pool);
    s.live_memories = counts[0];
    s.facts = counts[1];
    s.retired_chunks = counts[2];
    s.tokens_saved = tokens_saved;
    s.graph_enabled = graph_enabled;
    return s;
}

// Closes the forms, the delete question and the map's panels. The rows, the query, the map and the
// running flags stay, so jobs under way still find their state when they complete.
void reset_zuveza_panel_state(ZuvezaPanelState& s) {
    s.new_memory.reset();
    s.editing.reset();
    s.pending_delete.reset();
    s.selected.reset();
    s.core_open = false;
}

// Only the error changes; a notice on screen stays beside it.
void show_error(ZuvezaPanelState& s, common::UiText error) {
    s.error = std::move(error);
}

db::DbResult<std::array<int64_t, 3>> count_memories(db::DbConn& conn) {
    return zv::count_memories(conn);
}

}  // namespace tarnvik::ui::memory
