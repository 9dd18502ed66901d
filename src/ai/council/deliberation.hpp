#pragma once
// The council run: an operator's brief before four seats for up to three rounds, then the
// chair's report, as a lazy stream of CouncilEvent. The run advances only inside next():
// it pauses after each event until that event is taken, so nothing runs between pulls. A
// round's four calls run at once on the I/O pool and their outcomes are handled in seat
// order once all four have ended. Every run ends with exactly one Report or Failed.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/catalog.hpp"
#include "ai/council/budget.hpp"
#include "ai/council/events.hpp"
#include "ai/council/transport.hpp"
#include "runtime/cancel.hpp"

namespace tarnvik::ai::council {

struct CouncilRequest {
    // Tags every event of the run (the launch passes its ledger task id).
    std::string run_id;
    // The seat brains in seat order (the launch gives four).
    std::vector<BrainEntry> routes;
    std::string brief;    // trimmed
    std::string context;  // recalled memories and research evidence as delimited blocks
    std::optional<std::string> addendum;  // the operator's reservations after a rejection
    CouncilBudget budget;
    runtime::CancelHandle cancel;  // the operator's cancel
};

class CouncilStream {
  public:
    struct Run;
    explicit CouncilStream(std::unique_ptr<Run> run);
    CouncilStream(CouncilStream&&) noexcept;
    CouncilStream& operator=(CouncilStream&&) noexcept;
    // Abandons the run: calls still in flight are cancelled.
    ~CouncilStream();

    // Runs until the next event and returns it; none once the run has ended.
    std::optional<CouncilEvent> next();
    bool finished() const;
    // (lower bound, upper bound): (0, none) while running, (0, 0) once finished.
    std::pair<size_t, std::optional<size_t>> size_hint() const;

  private:
    std::unique_ptr<Run> run_;
};

CouncilStream council_deliberate(CouncilRequest request, CouncilSeams seams = {});

// ---- texts of the run -----------------------------------------------------------------

inline constexpr std::string_view kNoBrainsText =
    "Nenhum brain disponível — configure chaves na aba Brains.";
inline constexpr std::string_view kBudgetTooSmallText =
    "Budget do Council insuficiente para quatro assentos e uma síntese.";
inline constexpr std::string_view kTimeSpentText = "Budget de tempo do Council esgotado.";
inline constexpr std::string_view kCancelledText = "Deliberação cancelada pelo operador.";
inline constexpr std::string_view kAllSeatsFailedText =
    "Todos os assentos falharam — verifique os brains (aba Brains → TESTAR).";
inline constexpr std::string_view kRoundOnePhase = "Rodada 1 · posições iniciais";
inline constexpr std::string_view kCallBudgetPhase =
    "Budget de chamadas atingido; preservando uma chamada para síntese.";
inline constexpr std::string_view kSynthesisPhase = "Síntese · relatório do conselho";

// "Rodada {r} · confronto e convergência".
std::string confrontation_phase(int round);

// The brief every round and the chair see: the operator's brief, the context and the
// addendum under their headings, cut to the context budget.
std::string assemble_brief(const CouncilRequest& request);

// One answer of the latest round as the next round and the chair see it.
struct SeatAnswer {
    std::string model;  // the brain's model name
    std::string role;
    std::string content;
};

// "### {role} ({model}):\n{content}" per answer, joined by a blank line, cut to `limit`.
std::string positions_text(const std::vector<SeatAnswer>& answers, uint64_t limit);

// The chair's system text, with the header line for `reached`.
std::string chair_system_text(bool reached);
// The chair's user text: brief, status, final agreement and the final positions.
std::string chair_user_text(std::string_view brief, const AgreementSummary& summary,
                            std::string_view positions);
// The report's status header, before the chair's answer.
std::string report_header(const AgreementSummary& summary, const BrainEntry& chair);

}  // namespace tarnvik::ai::council
