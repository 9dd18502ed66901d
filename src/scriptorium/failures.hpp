#pragma once
// The failures of a research job that are not a provider's: no academic source found, a
// budget refusal, a refusal of the agentic ledger. The screen gives each one its own
// operator text; every other failure text is read as a provider's.
#include <cstdint>
#include <string_view>

namespace tarnvik::scriptorium {

inline constexpr std::string_view kNoSourcesText = "Nenhuma fonte acadêmica válida foi encontrada";
inline constexpr std::string_view kPositiveBudgetText =
    "Defina um orçamento positivo para a pesquisa";
inline constexpr std::string_view kBudgetExhaustedText = "Orçamento do Scriptorium esgotado";
// Every budget text of the pipeline and of the research adapter begins with this word
// ("Orçamento excedido na etapa …", "Orçamento insuficiente para …").
inline constexpr std::string_view kBudgetWord = "Orçamento ";

enum class ResearchFailure : uint8_t { Other, NoSources, Budget, Ledger };

// Which kind of failure a job's failure text is. The ledger's are recognised by the
// openings of the ledger's error texts (its errors and contract errors); a budget over the
// contract's limit ("budget excedido: …") counts as a budget refusal.
ResearchFailure classify_research_failure(std::string_view text);

}  // namespace tarnvik::scriptorium
