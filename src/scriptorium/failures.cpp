/*
 * Sorts a failure text into a kind by its opening bytes alone. The match is exact and
 * case-sensitive, so rewording an error where it is produced moves it to Other unless the opening
 * here changes too.
 */
#include "scriptorium/failures.hpp"

#include <array>

namespace tarnvik::scriptorium {
namespace {

// The openings of the display texts of the ledger's errors and contract errors.
constexpr std::array<std::string_view, 14> kLedgerOpenings = {
    "SQLite agentic: ",
    "contrato agentic: ",
    "serialização agentic: ",
    "tarefa agentic não encontrada: ",
    "transição agentic inválida: ",
    "uso de budget regrediu em relação ao ledger",
    "policy bloqueou a ação: ",
    "a ação não exige aprovação",
    "approval request ",
    "cadeia de eventos inválida na sequência ",
    "contrato inválido: ",
    "hash do contrato não corresponde ao conteúdo",
    "evidência obrigatória ausente: ",
    "falha ao serializar contrato: ",
};
constexpr std::string_view kLedgerBudgetOpening = "budget excedido: ";

}  // namespace

ResearchFailure classify_research_failure(std::string_view text) {
    if (text.starts_with(kNoSourcesText)) return ResearchFailure::NoSources;
    // kBudgetWord also covers kBudgetExhaustedText; kPositiveBudgetText begins with "Defina" and
    // needs its own test.
    if (text.starts_with(kBudgetWord) || text.starts_with(kPositiveBudgetText) ||
        text.starts_with(kLedgerBudgetOpening)) {
        return ResearchFailure::Budget;
    }
    // The array's declared size must equal its number of openings: a spare element would be an
    // empty view, which every text starts with, and Other would never be returned.
    for (auto opening : kLedgerOpenings) {
        if (text.starts_with(opening)) return ResearchFailure::Ledger;
    }
    return ResearchFailure::Other;
}

}  // namespace tarnvik::scriptorium
