// The chat screen inside the window for the screenshot tool: an idle conversation, a long
// answer in pieces, an answer streaming from the local model, a failed turn with its notice,
// and the inspector open.
#include <deque>

#include "registry.hpp"
#include "ui/app/view.hpp"
#include "ui/common/language.hpp"
#include "ui/state/app_state.hpp"
#include "views/window_state.hpp"

namespace tarnvik::tools::screenshot {
namespace {

using namespace ui::state;
using namespace ui::common;

// The window's tree reads the transcript it shows for as long as it is drawn: the state
// stays alive for the whole run.
ui::kit::NodePtr shown(AppState s) {
    // A deque keeps references to its elements valid when another is pushed at the end, so a tree
    // built for one picture still reads its own state after later pictures are added. A vector
    // would move its elements as it grew. Nothing is taken out, so each call keeps one more state
    // in memory.
    static std::deque<AppState> held;
    held.push_back(std::move(s));
    // The view is built from the stored element, because s has been moved from by now.
    return ui::app::app_view(held.back()).node();
}

// The base of the chat pictures: a question, a finished answer, and a next question still in the
// composer. The other state builders start from a copy and add or remove parts, so a change here
// shows in those pictures too.
AppState chat_state(const Context& c) {
    AppState s = window_state(c);
    s.credentials.custom_brains.push_back(
        {1, "Loopback", "http://127.0.0.1:8080/v1", "qwen3-8b", "", "", "api_key"});
    // The second label carries the name and model of the custom brain added above. The third is
    // repeated word for word as picked_brain_label in streaming_state, so a change to it has to be
    // made in both places.
    s.chat.brain_labels = {"AUTO", "Loopback — qwen3-8b", "GGUF Local — tiny-llama"};
    // A language that is neither Zh nor En falls through to the Portuguese text, here and in the
    // conditionals below.
    const bool zh = c.lang == Lang::Zh, en = c.lang == Lang::En;
    // The assignment replaces whatever transcript window_state left. The user's turn has to stay
    // at index 0, because last_prompt is read from there further down.
    s.chat.transcript = {
        {zh   ? "用三点总结 SQLite 的 WAL 模式。"
         : en ? "Summarise SQLite's WAL mode in three points."
              : "Resuma o modo WAL do SQLite em três pontos.",
         "qwen3-8b", ui::chat::ChatRole::User},
        {zh   ? "1. 写入先进入 -wal 文件，读取者继续看到旧页面。\n2. 检查点把页面写回主文件。\n3. "
                "一个写入者，多个读取者，互不阻塞。"
         : en ? "1. Writes go to the -wal file first; readers keep seeing the old pages.\n2. A "
                "checkpoint copies the pages back into the main file.\n3. One writer and many "
                "readers at once, without blocking each other."
              : "1. As escritas vão primeiro para o arquivo -wal; os leitores continuam vendo as "
                "páginas antigas.\n2. Um checkpoint copia as páginas de volta para o arquivo "
                "principal.\n3. Um escritor e vários leitores ao mesmo tempo, sem bloqueio mútuo.",
         "qwen3-8b", ui::chat::ChatRole::Assistant},
    };
    // Doubles as the text of the next turn: the long, streaming and failed states push it as a
    // user message and then clear the composer.
    s.chat.composer_text = zh   ? "那检查点多久运行一次？"
                           : en ? "And how often does a checkpoint run?"
                                : "E com que frequência roda o checkpoint?";
    s.chat.recalled_memory_count = 3;
    s.chat.zuveza_receipt = ui::chat::SavingsReceipt{1, 1240, 2000};
    s.chat.session_id = "sess-demo";
    // Has to come after the transcript is filled, since indexing an empty one would be undefined.
    // The states that append turns leave this as it is, so there it still holds the first
    // question, not the latest.
    s.chat.last_prompt = s.chat.transcript[0].content;
    return s;
}

// Adds a second exchange answered by the local model, giving four turns with the last one
// unfinished. Both the streaming and the inspector pictures are built on it.
AppState streaming_state(const Context& c) {
    auto s = chat_state(c);
    const bool zh = c.lang == Lang::Zh, en = c.lang == Lang::En;
    // The composer text is used as the message before it is cleared below; the other order would
    // push an empty question.
    s.chat.transcript.push_back({s.chat.composer_text, "tiny-llama", ui::chat::ChatRole::User});
    // The sentence stops without its end or full stop in all three languages, to go with the
    // generating flag set below.
    s.chat.transcript.push_back({zh   ? "默认情况下，当 -wal 文件达到 1000 页时"
                                 : en ? "By default, when the -wal file reaches 1000 pages"
                                      : "Por padrão, quando o arquivo -wal chega a 1000 páginas",
                                 "tiny-llama", ui::chat::ChatRole::Assistant});
    s.chat.composer_text.clear();
    s.chat.generating = true;
    s.chat.picked_brain_label = "GGUF Local — tiny-llama";
    s.chat.last_context_plan = ai::GgufContextPlan{4096, 1900, 1400, 512, 820, 0, 0, 0};
    ai::GgufGenerationMetrics m;
    m.ttft_ms = 182;
    m.tokens_per_second = 41.7;
    m.prefix_cache_tokens = 256;
    // The inspector picture writes through last_metrics with ->, so this has to be assigned before
    // that state is used.
    s.chat.last_metrics = m;
    // A finished load, with phase Ready and progress 1.0; the inspector picture overwrites it with
    // one at 0.46.
    s.chat.last_load_progress =
        ai::GgufLoadProgress{ai::LoadPhase::Ready, 1.0f, "pesos reutilizados do cache"};
    s.chat.pending_attachment = chat_attachment::File{"notas-wal.md", "…"};
    return s;
}

// The failure is spread over three places: the marker in the last assistant turn, the pending
// message id and the notice. The generating flag is not set here, unlike in streaming_state.
AppState failed_state(const Context& c) {
    auto s = chat_state(c);
    s.chat.transcript.push_back({s.chat.composer_text, "qwen3-8b", ui::chat::ChatRole::User});
    // The content is a short beginning of an answer, a blank line and the bracketed error marker.
    // The first piece is wrapped in std::string because two C string pointers cannot be joined
    // with +.
    s.chat.transcript.push_back(
        {std::string(c.lang == Lang::Zh   ? "检查点"
                     : c.lang == Lang::En ? "Checkpoints"
                                          : "Checkpoints") +
             "\n\n" +
             (c.lang == Lang::Zh   ? "[生成因错误中断 — 请重试]"
              : c.lang == Lang::En ? "[Generation interrupted by an error — try again]"
                                   : "[Geração interrompida por erro — tente novamente]"),
         "qwen3-8b", ui::chat::ChatRole::Assistant});
    s.chat.composer_text.clear();
    s.chat.pending_message_id = "msg-demo";
    s.chat.notice =
        c.lang == Lang::Zh
            ? "O provedor recusou a credencial. Revise a chave na aba Brains e use TESTAR."
        : c.lang == Lang::En
            ? "O provedor recusou a credencial. Revise a chave na aba Brains e use TESTAR."
            : "O provedor recusou a credencial. Revise a chave na aba Brains e use TESTAR.";
    s.settings.cascade_enabled = true;
    s.chat.tier0_routed = true;
    return s;
}

// An answer long enough to be shown in pieces, ending a little after a cut, so that where two
// pieces meet is on screen above the end.
AppState long_state(const Context& c) {
    // Keeps the short first exchange, so the long answer is the fourth turn and the end of the
    // transcript.
    auto s = chat_state(c);
    const bool zh = c.lang == Lang::Zh, en = c.lang == Lang::En;
    // One sentence, repeated under rising numbers. Its length in bytes differs by language, so the
    // number of lines needed to reach the limit below differs too.
    const std::string line = zh ? "检查点把 -wal 文件中的页面写回主数据库文件。"
                             : en ? "A checkpoint copies the pages of the -wal file back into the "
                                    "main database file."
                                  : "Um checkpoint copia as páginas do arquivo -wal de volta para "
                                    "o arquivo principal.";
    std::string answer;
    for (int i = 1; answer.size() < 16900; ++i) answer += std::to_string(i) + ". " + line + "\n";
    // Drops the newline after the last line. The loop has run at least once, so the string is not
    // empty.
    answer.pop_back();
    s.chat.transcript.push_back({s.chat.composer_text, "qwen3-8b", ui::chat::ChatRole::User});
    s.chat.transcript.push_back({std::move(answer), "qwen3-8b", ui::chat::ChatRole::Assistant});
    s.chat.composer_text.clear();
    return s;
}

// A namespace-scope object, so its constructor runs during static initialisation, with the
// picture's name, its description and a function that builds the tree for a given context.
const Registrar kIdle{"chat-idle",
                      "the chat screen with a finished answer, the savings and memory chips",
                      [](const Context& c) { return shown(chat_state(c)); }};

const Registrar kLong{"chat-long", "a long answer shown in pieces that join into one bubble",
                      [](const Context& c) { return shown(long_state(c)); }};

const Registrar kEmpty{"chat-empty", "the chat screen of a new session: the welcome panel",
                       [](const Context& c) {
                           // Starts from the full conversation and strips what belongs to it. The
                           // brain labels, session id and last prompt stay as chat_state set them.
                           auto s = chat_state(c);
                           s.chat.transcript.clear();
                           s.chat.composer_text.clear();
                           s.chat.recalled_memory_count = 0;
                           s.chat.zuveza_receipt.reset();
                           return shown(std::move(s));
                       }};

const Registrar kStreaming{
    "chat-streaming", "an answer streaming from the local model, with the stop button and meters",
    [](const Context& c) { return shown(streaming_state(c)); }};

const Registrar kFailed{
    "chat-failed", "a failed turn: the error marker, the notice with retry and keys, escalation",
    [](const Context& c) { return shown(failed_state(c)); }};

const Registrar kInspector{
    "chat-inspector", "the streaming answer with the inspector open, in code mode",
    [](const Context& c) {
        // Still a generating state: the changes below alter the load, the metrics and the text of
        // the last answer, not the turn order.
        auto s = streaming_state(c);
        s.chat.chat_inspector_open = true;
        s.council_mode = CouncilMode::Code;
        s.chat.last_load_progress =
            ai::GgufLoadProgress{ai::LoadPhase::Loading, 0.46f, "mapeando tensors do modelo"};
        // Relies on streaming_state having filled last_metrics; on an empty value this access
        // would be undefined.
        s.chat.last_metrics->hit_output_limit = true;
        s.chat.last_metrics->output_limit_tokens = 512;
        // back() is the unfinished assistant turn because streaming_state pushes it last.
        s.chat.transcript.back().content = "<think>";  // the typing dots
        return shown(std::move(s));
    }};

}  // namespace
}  // namespace tarnvik::tools::screenshot
