/*
 * Turns GUI messages into diagnostic text. Each debug_text overload hands its message to render,
 * which walks it with a fresh Writer and returns the text collected. Writer picks an overload of
 * value by type and calls itself for whatever a container, sum type or record holds, so all nested
 * parts append to the same string in order. Records pass their fields to a FieldSink, which adds
 * the brackets and separators. Redacted values, image bytes and reopened transcripts are replaced
 * by a mask or a count.
 */
#include "ui/state/messages/message_debug.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>

#include "log/log.hpp"

namespace tarnvik::ui::state {
namespace {

// Recognizes a sum type by its member v having index(), as a std::variant does. The two general
// overloads of value test this concept, so a type that also has a kName matches just one of them.
template <class T>
concept SumType = requires(const T& t) {
    t.v.index();
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
// Fixed arrays print like vectors, so both share one overload.
template <class T, size_t N>
struct IsVector<std::array<T, N>> : std::true_type {};

// Appends only; text already written is never revised. For types matched exactly, the plain
// overloads win over the templates, which is how a type gets a special form such as a mask or a
// count.
class Writer {
  public:
    std::string out;

    void value(const std::string& s) { out += log::quote_text(s); }
    void value(std::string_view s) { out += log::quote_text(s); }
    void value(bool b) { out += b ? "true" : "false"; }
    void value(const common::Redacted&) { out += "<redacted>"; }
    // Takes the string overload, so interface text is quoted as other strings are.
    void value(const common::UiText& t) { value(t.str()); }
    void value(float f) { number(f); }
    void value(double d) { number(d); }
    void value(common::Screen s) { out += common::screen_variant_name(s); }
    void value(common::UiLanguage l) { out += common::ui_language_variant_name(l); }
    void value(common::CouncilMode m) { out += common::council_mode_variant_name(m); }
    void value(common::ThemeMode m) { out += common::theme_mode_variant_name(m); }
    void value(common::BrainsTab t) { out += common::brains_tab_variant_name(t); }
    void value(common::ModelGoal g) { out += common::model_goal_variant_name(g); }
    void value(common::CommandTarget t) { out += common::command_target_variant_name(t); }
    void value(common::MemoryKind k) { out += common::memory_kind_variant_name(k); }
    void value(common::SeatPhase p) { out += common::seat_phase_variant_name(p); }
    void value(common::LayerState s) { out += common::layer_state_variant_name(s); }
    void value(common::ArtifactType t) { out += common::artifact_type_variant_name(t); }
    void value(common::ResearchTier t) { out += common::research_tier_variant_name(t); }
    void value(const common::Instant& t) {
        out += "Instant(";
        // Nanoseconds since the clock's own epoch: useful for comparing two instants, not as a
        // date.
        out += std::to_string(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
        out += ")";
    }
    void value(const common::WallInstant& t) {
        out += "WallInstant(";
        // Whole seconds; the cast cuts the fraction, so 1.9 s after the epoch prints as
        // WallInstant(1).
        out += std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
        out += ")";
    }
    // The worker shows none of its fields.
    void value(const common::ScriptoriumWorker&) { out += "ScriptoriumWorker { .. }"; }
    // Image bytes are not printed; their count is.
    void value(const ai::CompletionImage& img) {
        out += "CompletionImage { name: ";
        value(img.name);
        out += ", bytes: <";
        // A missing byte buffer counts as 0 bytes.
        out += std::to_string(img.bytes ? img.bytes->size() : 0);
        out += " bytes> }";
    }
    void value(const ai::GgufLoadProgress& p) {
        out += "GgufLoadProgress { phase: ";
        // The phase prints as its enum number, not as a name.
        out += std::to_string(static_cast<int>(p.phase));
        out += ", fraction: ";
        value(p.fraction);
        out += ", detail: ";
        value(p.detail);
        out += " }";
    }
    // The fields are listed by hand, so a field added to the plan shows up only once it is added
    // here too.
    void value(const ai::GgufContextPlan& p) {
        out += "GgufContextPlan { context_size: " + std::to_string(p.context_size) +
               ", original_prompt_tokens: " + std::to_string(p.original_prompt_tokens) +
               ", prompt_tokens: " + std::to_string(p.prompt_tokens) +
               ", reserved_output_tokens: " + std::to_string(p.reserved_output_tokens) +
               ", dropped_memory_chars: " + std::to_string(p.dropped_memory_chars) +
               ", dropped_recency_chars: " + std::to_string(p.dropped_recency_chars) +
               ", dropped_attachment_chars: " + std::to_string(p.dropped_attachment_chars) +
               ", dropped_user_chars: " + std::to_string(p.dropped_user_chars) + " }";
    }
    void value(const ai::GgufGenerationMetrics& m) {
        out += "GgufGenerationMetrics { context_size: " + std::to_string(m.context_size) +
               ", prompt_tokens: " + std::to_string(m.prompt_tokens) +
               ", generated_tokens: " + std::to_string(m.generated_tokens) +
               ", reserved_output_tokens: " + std::to_string(m.reserved_output_tokens) +
               ", output_limit_tokens: " + std::to_string(m.output_limit_tokens) +
               ", hit_output_limit: " + (m.hit_output_limit ? "true" : "false") +
               ", prefix_cache_tokens: " + std::to_string(m.prefix_cache_tokens) +
               ", queue_ms: " + std::to_string(m.queue_ms) +
               ", planning_ms: " + std::to_string(m.planning_ms) +
               ", prefill_ms: " + std::to_string(m.prefill_ms) + ", ttft_ms: ";
        // This field and tokens_per_second go through value, so the overload for their type
        // decides the form.
        value(m.ttft_ms);
        out += ", generation_ms: " + std::to_string(m.generation_ms) +
               ", total_ms: " + std::to_string(m.total_ms) + ", tokens_per_second: ";
        value(m.tokens_per_second);
        out += " }";
    }

    template <class T>
    requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)void value(T n) {
        // Small integer types print as numbers too: a uint8_t of 7 gives "7", not a character.
        out += std::to_string(n);
    }

    // An optional holding 3 prints "Some(3)" and an empty one "None".
    template <class T>
    void value(const std::optional<T>& o) {
        if (!o) {
            out += "None";
            return;
        }
        out += "Some(";
        value(*o);
        out += ")";
    }
    // Prints as an optional does, so the text does not tell a Box from an optional.
    template <class T>
    void value(const common::Box<T>& b) {
        if (!b) {
            out += "None";
            return;
        }
        out += "Some(";
        value(*b);
        out += ")";
    }
    template <class T>
    requires IsVector<T>::value void value(const T& list) {
        // An empty list gives "[]", and 1 and 2 give "[1, 2]".
        out += "[";
        bool first = true;
        for (const auto& item : list) {
            if (!first) out += ", ";
            first = false;
            value(item);
        }
        out += "]";
    }
    template <class A, class B>
    void value(const std::pair<A, B>& p) {
        out += "(";
        value(p.first);
        out += ", ";
        value(p.second);
        out += ")";
    }
    template <class T>
    void value(const Result<T, std::string>& r) {
        if (r.has_value()) {
            // A void result has no value to pass on, so this must be a compile-time branch: the
            // other one would not compile for it.
            if constexpr (std::is_void_v<T>) {
                out += "Ok(())";
            } else {
                out += "Ok(";
                value(r.value());
                out += ")";
            }
        } else {
            out += "Err(";
            value(r.error());
            out += ")";
        }
    }
    // A reopened session's entries are counted, not printed.
    void value(const ReopenedEntries& r) {
        // Keeps the text short and the conversation out of it; an error is still printed in full.
        if (r.has_value()) {
            out += "Ok(<" + std::to_string(r.value().size()) + " entries>)";
        } else {
            out += "Err(";
            value(r.error());
            out += ")";
        }
    }
    // A sum type: the active alternative.
    template <class T>
    requires SumType<T>
    void value(const T& s) {
        // The wrapper adds no name of its own. A Message holding a Chat starts with the
        // alternative's name, and the inner sum type then prints its own alternative inside.
        std::visit([this](const auto& alt) { value(alt); }, s.v);
    }
    // A variant or record: its name, then its payload.
    template <class T>
    requires(requires { T::kName; } && !SumType<T>) void value(const T& rec) {
        out += T::kName;
        // A type without a fields member prints its name alone. Otherwise fields calls the sink
        // once per field, and close must follow to end the bracket.
        if constexpr (requires(FieldSink & sink) { rec.fields(sink); }) {
            FieldSink sink{this};
            rec.fields(sink);
            sink.close();
        }
    }

  private:
    // Writes the punctuation around a record's fields. Two unnamed fields 1 and 2 give "(1, 2)";
    // named a and b give " { a: 1, b: 2 }". The first field chooses the opening and closing
    // brackets, so a record should keep to one style.
    struct FieldSink {
        Writer* w;
        int count = 0;
        bool named = false;
        template <class F>
        void operator()(const F& f) {
            w->out += count == 0 ? "(" : ", ";
            ++count;
            w->value(f);
        }
        template <class F>
        void operator()(std::string_view name, const F& f) {
            if (count == 0) {
                named = true;
                w->out += " { ";
            } else {
                w->out += ", ";
            }
            ++count;
            w->out += name;
            w->out += ": ";
            w->value(f);
        }
        void close() {
            // No field means no bracket was opened, so none is closed.
            if (count == 0) return;
            w->out += named ? " }" : ")";
        }
    };

    // The shortest text that reads back as the same value, in plain decimal notation.
    template <class F>
    void number(F d) {
        // NaN and the infinities are handled before the conversion; otherwise the step below that
        // adds ".0" would turn them into texts such as "inf.0".
        if (std::isnan(d)) {
            out += "NaN";
            return;
        }
        if (std::isinf(d)) {
            out += d > 0 ? "inf" : "-inf";
            return;
        }
        // Fixed notation can be long: the largest double has 309 digits before the point, and the
        // smallest ones need over 320 characters, so 400 leaves room for either with a sign.
        char buf[400];
        // The argument keeps its own type, so a float of 0.1 prints "0.1" and not the longer
        // digits it would have as a double.
        auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        std::string s(buf, res.ptr);
        // Whole values get a ".0", so 3 prints "3.0" and cannot be mistaken for an integer.
        if (s.find('.') == std::string::npos) s += ".0";
        out += s;
    }
};

template <class M>
std::string render(const M& m) {
    Writer w;
    w.value(m);
    // A member of a local object is not moved on return by itself, so without the explicit move
    // the text would be copied.
    return std::move(w.out);
}

}  // namespace

// The template render is local to this file, so a message type can be printed from elsewhere only
// through an overload here.
std::string debug_text(const Message& m) {
    return render(m);
}
// Given a screen's message directly, the text starts at its own alternative; inside a Message the
// wrapping alternative's name comes first.
std::string debug_text(const panels::PanelsMessage& m) {
    return render(m);
}
std::string debug_text(const council::CouncilMessage& m) {
    return render(m);
}
std::string debug_text(const memory::ZuvezaPanelMessage& m) {
    return render(m);
}
std::string debug_text(const research::ScriptoriumPanelMessage& m) {
    return render(m);
}
std::string debug_text(const sessions::DashboardMessage& m) {
    return render(m);
}
std::string debug_text(const home::CathedralCommandMessage& m) {
    return render(m);
}
std::string debug_text(const quick_start::QuickStartMessage& m) {
    return render(m);
}
// The chat view's messages are not an alternative of Message, so they are printed only through
// this overload.
std::string debug_text(const chat::ChatScreenMessage& m) {
    return render(m);
}
std::string debug_text(const chat::ChatMessage& m) {
    return render(m);
}

}  // namespace tarnvik::ui::state
