#pragma once
// The small records and enums that travel inside the shell's messages: what the screens'
// lists hold (sessions, ledger rows, local models, map nodes), the home panel's figures,
// attachments and the one-byte mode and tab enums.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/stream/chat_types.hpp"
#include "ui/state/messages/neighbour_records.hpp"

namespace tarnvik::ui::state {

// The monotonic instant of ticks, edits and screen changes.
using Instant = std::chrono::steady_clock::time_point;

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
struct BuiltIn {
    StaticText provider_id;
    StaticText label;
    template <class V>
    void fields(V& v) const {
        v(provider_id);
        v(label);
    }
    static constexpr std::string_view kName = "BuiltIn";
};
// No row id: a new custom brain being created; a row id: that row.
struct Custom {
    std::optional<int64_t> row_id;
    template <class V>
    void fields(V& v) const {
        v(row_id);
    }
    static constexpr std::string_view kName = "Custom";
};
}  // namespace brain_kind

struct BrainKind {
    using Variant = std::variant<brain_kind::BuiltIn, brain_kind::Custom>;
    Variant v;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&>>>
    BrainKind(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit by design
};

namespace chat_attachment {
struct Image {
    ai::CompletionImage image;
    template <class V>
    void fields(V& v) const {
        v(image);
    }
    static constexpr std::string_view kName = "Image";
};
struct File {
    std::string name;
    std::string text;  // the file's extracted text
    template <class V>
    void fields(V& v) const {
        v("name", name);
        v("text", text);
    }
    static constexpr std::string_view kName = "File";
};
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
struct NimbrelArtifact {
    static constexpr std::string_view kName = "NimbrelArtifact";
};
struct ServedModel {
    std::string base_url;
    template <class V>
    void fields(V& v) const {
        v("base_url", base_url);
    }
    static constexpr std::string_view kName = "ServedModel";
};
struct GgufFile {
    static constexpr std::string_view kName = "GgufFile";
};
}  // namespace local_model_source

struct LocalModelSource {
    using Variant = std::variant<local_model_source::NimbrelArtifact,
                                 local_model_source::ServedModel, local_model_source::GgufFile>;
    Variant v;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&>>>
    LocalModelSource(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit by design
};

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

struct ZuvezaNodeView {
    std::string id;
    std::string session_id;
    std::string content;
    std::array<float, 3> position{};
    float importance = 0.0f;
    MemoryKind kind = MemoryKind::Episode;
    double confidence = 0.0;
    template <class V>
    void fields(V& v) const {
        v("id", id);
        v("session_id", session_id);
        v("content", content);
        v("position", position);
        v("importance", importance);
        v("kind", kind);
        v("confidence", confidence);
    }
    static constexpr std::string_view kName = "ZuvezaNodeView";
};

struct ZuvezaEdgeView {
    size_t source_idx = 0;
    size_t target_idx = 0;
    double weight = 0.0;
    template <class V>
    void fields(V& v) const {
        v("source_idx", source_idx);
        v("target_idx", target_idx);
        v("weight", weight);
    }
    static constexpr std::string_view kName = "ZuvezaEdgeView";
};

// The graph that a map load yields: nodes, edges, the three memory counts (live memories
// that are not facts, live facts, retired) and the saved-token total.
struct ZuvezaGraph {
    std::vector<ZuvezaNodeView> nodes;
    std::vector<ZuvezaEdgeView> edges;
    int64_t live_memories = 0;
    int64_t live_facts = 0;
    int64_t retired_memories = 0;
    int64_t saved_tokens = 0;
    template <class V>
    void fields(V& v) const {
        v(nodes);
        v(edges);
        v(live_memories);
        v(live_facts);
        v(retired_memories);
        v(saved_tokens);
    }
    static constexpr std::string_view kName = "";  // a tuple: printed as its parts
};

// What a workspace index run reports: updated documents, chunks written, chunks retired.
struct IndexCounts {
    size_t updated = 0;
    size_t chunks = 0;
    size_t retired = 0;
    template <class V>
    void fields(V& v) const {
        v(updated);
        v(chunks);
        v(retired);
    }
    static constexpr std::string_view kName = "";
};

struct StatsTotal {
    double total_cost = 0.0;
    uint64_t total_messages = 0;
    uint64_t total_input_tokens = 0;
    uint64_t total_output_tokens = 0;
    template <class V>
    void fields(V& v) const {
        v("total_cost", total_cost);
        v("total_messages", total_messages);
        v("total_input_tokens", total_input_tokens);
        v("total_output_tokens", total_output_tokens);
    }
    static constexpr std::string_view kName = "StatsTotal";
};

struct Stats {
    StatsTotal total;
    template <class V>
    void fields(V& v) const {
        v("total", total);
    }
    static constexpr std::string_view kName = "Stats";
};

struct RecentSession {
    std::string id;
    std::optional<std::string> title;
    uint64_t started_at = 0;
    double total_cost = 0.0;
    std::optional<std::string> model;
    template <class V>
    void fields(V& v) const {
        v("id", id);
        v("title", title);
        v("started_at", started_at);
        v("total_cost", total_cost);
        v("model", model);
    }
    static constexpr std::string_view kName = "RecentSession";
};

struct LedgerEntry {
    std::string title;
    std::string sub;
    std::string badge;
    int64_t ts = 0;
    template <class V>
    void fields(V& v) const {
        v("title", title);
        v("sub", sub);
        v("badge", badge);
        v("ts", ts);
    }
    static constexpr std::string_view kName = "LedgerEntry";
};

struct SovereigntySnapshot {
    double index = 0.0;
    uint32_t live_brains = 0;
    uint32_t total_brains = 0;
    uint32_t obras_today = 0;
    double verdict_avg = 0.0;
    uint32_t mechanisms = 0;
    uint32_t sessions24h = 0;
    int64_t zuveza_alive = 0;
    int64_t saved_tokens = 0;
    bool gguf_ready = false;
    bool nimbrel_ready = false;
    bool has_any_key = false;
    bool checking = false;
    template <class V>
    void fields(V& v) const {
        v("index", index);
        v("live_brains", live_brains);
        v("total_brains", total_brains);
        v("obras_today", obras_today);
        v("verdict_avg", verdict_avg);
        v("mechanisms", mechanisms);
        v("sessions24h", sessions24h);
        v("zuveza_alive", zuveza_alive);
        v("saved_tokens", saved_tokens);
        v("gguf_ready", gguf_ready);
        v("nimbrel_ready", nimbrel_ready);
        v("has_any_key", has_any_key);
        v("checking", checking);
    }
    static constexpr std::string_view kName = "SovereigntySnapshot";
};

// The pane grid's resize event: which split was dragged and its new ratio.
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

}  // namespace tarnvik::ui::state
