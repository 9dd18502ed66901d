#pragma once
// The small records and enums that travel inside the shell's messages: what the screens'
// lists hold (sessions, ledger rows, local models), the home panel's figures, attachments and
// the one-byte mode and tab enums. The records of the memory, the council, the research and
// the local runtime have headers of their own beside this one (memory_records.hpp,
// council_records.hpp, research_records.hpp, vram_records.hpp).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/stream/chat_types.hpp"
#include "ui/common/language.hpp"
#include "ui/common/record_macros.hpp"

namespace tarnvik::ui::common {

// The monotonic instant of ticks, edits and screen changes.
using Instant = std::chrono::steady_clock::time_point;

// The wall-clock instant the views read ages and greetings against.
using WallInstant = std::chrono::system_clock::time_point;

// A constant text of the program (a provider id, a catalog id); never owned by a message.
using StaticText = std::string_view;

enum class BrainsTab : uint8_t { Mine, Store };
enum class ModelGoal : uint8_t {
    Chat,
    Code,
    Reasoning,
    Multilingual,
    Light,
    Exotic,
    Uncensored,
    Vision,
    Image,
};
enum class CouncilMode : uint8_t { Geral, Code, Council, Scriptorium };
enum class ThemeMode : uint8_t { Light, Dark };
enum class CommandTarget : uint8_t { Chat, Council, Scriptorium, Quorvandi, Brains, Zuveza };

std::string_view brains_tab_variant_name(BrainsTab t);
std::string_view model_goal_variant_name(ModelGoal g);
std::string_view council_mode_variant_name(CouncilMode m);
std::string_view theme_mode_variant_name(ThemeMode m);
std::string_view command_target_variant_name(CommandTarget t);

namespace brain_kind {
TARNVIK_VARIANT(BuiltIn, (StaticText, provider_id), (StaticText, label))
// No row id: a new custom brain being created; a row id: that row.
TARNVIK_VARIANT(Custom, (std::optional<int64_t>, row_id))
}  // namespace brain_kind

struct BrainKind {
    using Variant = std::variant<brain_kind::BuiltIn, brain_kind::Custom>;
    Variant v;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&>>>
    BrainKind(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit by design
};

namespace chat_attachment {
TARNVIK_VARIANT(Image, (ai::CompletionImage, image))
// The file's name and its extracted text.
TARNVIK_RECORD(File, (std::string, name), (std::string, text))
}  // namespace chat_attachment

struct ChatAttachment {
    using Variant = std::variant<chat_attachment::File, chat_attachment::Image>;
    Variant v;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&>>>
    ChatAttachment(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit by design
    // The file name of either kind.
    const std::string& name() const;
};

namespace local_model_source {
TARNVIK_VARIANT(NimbrelArtifact)
TARNVIK_RECORD(ServedModel, (std::string, base_url))
TARNVIK_VARIANT(GgufFile)
}  // namespace local_model_source

struct LocalModelSource {
    using Variant = std::variant<local_model_source::NimbrelArtifact,
                                 local_model_source::ServedModel, local_model_source::GgufFile>;
    Variant v;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&>>>
    LocalModelSource(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit by design
};

// Written out by hand: its kind starts as a GGUF file, not the first kind.
struct LocalModel {
    LocalModelSource kind = local_model_source::GgufFile{};
    std::string name;
    std::string path;
    uint64_t size_mb = 0;
    template <class V>
    void fields(V& v) const {
        v("kind", kind);
        v("name", name);
        v("path", path);
        v("size_mb", size_mb);
    }
    static constexpr std::string_view kName = "LocalModel";
};

TARNVIK_RECORD(StatsTotal, (double, total_cost), (uint64_t, total_messages),
               (uint64_t, total_input_tokens), (uint64_t, total_output_tokens))

TARNVIK_RECORD(Stats, (StatsTotal, total))

TARNVIK_RECORD(RecentSession, (std::string, id), (std::optional<std::string>, title),
               (uint64_t, started_at), (double, total_cost), (std::optional<std::string>, model))

// The title keeps its kind word in the three languages: the row follows a language switch.
TARNVIK_RECORD(LedgerEntry, (UiText, title), (std::string, sub), (std::string, badge),
               (int64_t, ts))

TARNVIK_RECORD(SovereigntySnapshot, (double, index), (uint32_t, live_brains),
               (uint32_t, total_brains), (uint32_t, obras_today), (double, verdict_avg),
               (uint32_t, mechanisms), (uint32_t, sessions24h), (int64_t, zuveza_alive),
               (int64_t, saved_tokens), (bool, gguf_ready), (bool, nimbrel_ready),
               (bool, has_any_key), (bool, checking))

// The pane grid's resize event: which split was dragged and its new ratio (printed under
// the toolkit's name for it, so written out by hand).
struct PaneResizeEvent {
    uint32_t split = 0;
    float ratio = 0.0f;
    template <class V>
    void fields(V& v) const {
        v("split", split);
        v("ratio", ratio);
    }
    static constexpr std::string_view kName = "ResizeEvent";
};

}  // namespace tarnvik::ui::common
