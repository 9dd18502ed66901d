#pragma once
// The council run's progress records: the seat phases, a round's agreement summary and the
// events of one run's stream. Plain values with no dependency beyond the standard library,
// so the shell can carry them inside its messages. `fields` and `kName` let the shell's
// diagnostic text form print them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnvik::ai::council {

// What a viewer shows of a seat. The engine sends Running, Complete and Failed; Waiting is
// the viewer's state before a seat's first event.
enum class SeatPhase : uint8_t { Waiting = 0, Running = 1, Complete = 2, Failed = 3 };

// The judgement of one confrontation round. The default value is the empty summary used
// until a confrontation round has been judged.
struct AgreementSummary {
    uint8_t round = 0;
    float pct = 0.0f;
    uint64_t valid_votes = 0;
    uint64_t required_votes = 3;
    uint64_t distinct_brains = 0;
    bool reached = false;

    bool operator==(const AgreementSummary&) const = default;
    template <class V>
    void fields(V& v) const {
        v("round", round);
        v("pct", pct);
        v("valid_votes", valid_votes);
        v("required_votes", required_votes);
        v("distinct_brains", distinct_brains);
        v("reached", reached);
    }
    static constexpr std::string_view kName = "AgreementSummary";
};

namespace council_event {
// The stage the run has entered.
struct Phase {
    std::string text;
    bool operator==(const Phase&) const = default;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "Phase";
};
// A seat's state in a round. `model` is "{brain label} · {model name}".
struct Seat {
    uint8_t round = 0;
    std::string role;
    std::string model;
    SeatPhase phase = SeatPhase::Waiting;
    std::optional<std::string> fallback_from;
    std::optional<std::string> error;
    bool operator==(const Seat&) const = default;
    template <class V>
    void fields(V& v) const {
        v("round", round);
        v("role", role);
        v("model", model);
        v("phase", phase);
        v("fallback_from", fallback_from);
        v("error", error);
    }
    static constexpr std::string_view kName = "Seat";
};
// A seat's answer (or its unavailability note) in a round, with its vote when it cast one.
struct Position {
    uint8_t round = 0;
    std::string role;
    std::string brain_id;
    std::string model;  // the model name alone
    std::string content;
    std::optional<float> vote;
    bool operator==(const Position&) const = default;
    template <class V>
    void fields(V& v) const {
        v("round", round);
        v("role", role);
        v("brain_id", brain_id);
        v("model", model);
        v("content", content);
        v("vote", vote);
    }
    static constexpr std::string_view kName = "Position";
};
struct Agreement {
    AgreementSummary summary;
    bool operator==(const Agreement&) const = default;
    template <class V>
    void fields(V& v) const {
        v("summary", summary);
    }
    static constexpr std::string_view kName = "Agreement";
};
// The chair's report with its status header. `calls_used` counts every model call of the
// run, failed chair attempts included.
struct Report {
    std::string content;
    AgreementSummary summary;
    uint64_t calls_used = 0;
    bool operator==(const Report&) const = default;
    template <class V>
    void fields(V& v) const {
        v("content", content);
        v("summary", summary);
        v("calls_used", calls_used);
    }
    static constexpr std::string_view kName = "Report";
};
// Why the run ended without a report, and the model calls it had used.
struct Failed {
    std::string text;
    uint64_t calls_used = 0;
    bool operator==(const Failed&) const = default;
    template <class V>
    void fields(V& v) const {
        v(text);
        v(calls_used);
    }
    static constexpr std::string_view kName = "Failed";
};
}  // namespace council_event

// One item of a run's stream: the event and the run it belongs to (the launch passes its
// ledger task id), so a consumer can drop what a cancelled run still sends.
struct CouncilEvent {
    using Variant =
        std::variant<council_event::Phase, council_event::Seat, council_event::Position,
                     council_event::Agreement, council_event::Report, council_event::Failed>;
    Variant v;
    std::string run_id;

    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&>>>
    CouncilEvent(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit by design
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&>>>
    CouncilEvent(std::string run, T&& x) : v(std::forward<T>(x)), run_id(std::move(run)) {}

    bool operator==(const CouncilEvent&) const = default;
    // True for the run's last event (Report or Failed).
    bool is_terminal() const {
        return std::holds_alternative<council_event::Report>(v) ||
               std::holds_alternative<council_event::Failed>(v);
    }
};

}  // namespace tarnvik::ai::council
