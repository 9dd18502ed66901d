/*
 * Holds the fixed tables of a council run (names, prompts, the shared protocol and each seat's
 * provider order) and derives from them a seat's system text and default brain. Rows are matched
 * by seat index alone, so the role table and the preference table must keep the same order. The
 * tables do not change once they are built.
 */
#include "ai/council/seats.hpp"

#include "ai/endpoint/endpoint.hpp"

namespace tarnvik::ai::council {

const std::array<SeatDefinition, kSeatCount>& council_seats() {
    static const std::array<SeatDefinition, kSeatCount> kSeats{{
        {"Arquiteto",
         "Você é o ARQUITETO do conselho. Estruture a melhor solução: componentes, interfaces, "
         "dados e sequência. Seja concreto e tecnicamente rigoroso; nada de generalidades."},
        {"Cético",
         "Você é o CÉTICO do conselho. Sua função é quebrar alucinação: ataque afirmações sem "
         "evidência, aponte furos, riscos e suposições escondidas dos outros conselheiros. Só "
         "aceite o que sobreviver ao seu escrutínio."},
        {"Visionário",
         "Você é o VISIONÁRIO do conselho. Quebre a falta de criatividade: proponha pelo menos "
         "uma alternativa não-óbvia e melhore as ideias dos outros com ângulos que ninguém "
         "considerou."},
        {"Pragmático",
         "Você é o PRAGMÁTICO do conselho. Traduza tudo em execução: esforço real, ordem dos "
         "passos, dependências, o que cortar do escopo e como validar cada etapa."},
    }};
    return kSeats;
}

// The header's extern declaration gives this namespace-scope const external linkage; without that
// include, other units could not link to it.
const std::string_view kCouncilProtocol =
    "PROTOCOLO DO CONSELHO TARNVIK:\n"
    "- Responda em português, denso e direto (máx ~350 palavras).\n"
    "- Cite evidência quando afirmar fatos; marque especulação como especulação.\n"
    "- Nas rodadas de confronto você DEVE citar nominalmente com o que concorda e discorda dos "
    "outros conselheiros, e por quê.\n"
    "- Termine SEMPRE com uma linha exatamente neste formato: CONCORDANCIA: <0-100>\n"
    "(quanto o estado atual do debate representa a melhor resposta possível).";

std::string seat_system_text(size_t seat) {
    // at() throws std::out_of_range for a seat of 4 or more, where operator[] would read past the
    // table.
    std::string out(council_seats().at(seat).role_prompt);
    out += "\n\n";
    out += kCouncilProtocol;
    return out;
}

const std::array<std::array<std::string_view, 5>, kSeatCount>& seat_brain_preferences() {
    static const std::array<std::array<std::string_view, 5>, kSeatCount> kPreferences{{
        {"opencode", "openai", "anthropic", "moonshot", "zai"},
        {"anthropic", "openai", "zai", "opencode", "moonshot"},
        {"gemini", "moonshot", "opencode", "openai", "zai"},
        {"moonshot", "zai", "openai", "opencode", "anthropic"},
    }};
    return kPreferences;
}

std::array<std::string, kSeatCount> default_council_seat_brains(
    std::span<const BrainEntry> catalogue) {
    std::array<std::string, kSeatCount> out;
    if (catalogue.empty()) return out;
    for (size_t seat = 0; seat < kSeatCount; ++seat) {
        const BrainEntry* pick = nullptr;
        // The tag loop is the outer one, so the seat's preference decides before catalogue order.
        // With the entries openai and zai, seat 0 skips opencode and takes openai, while seat 3
        // skips moonshot and takes zai. Seats choose independently and can share a brain.
        for (auto tag : seat_brain_preferences()[seat]) {
            for (const auto& entry : catalogue) {
                if (entry.provider == tag) {
                    pick = &entry;
                    break;
                }
            }
            if (pick) break;
        }
        // When no preferred provider is found, a catalogue of three entries is dealt out as 0, 1,
        // 2, 0. The empty check above keeps the modulo from dividing by zero.
        out[seat] = pick ? pick->id : catalogue[seat % catalogue.size()].id;
    }
    return out;
}

bool seat_brain_is_local(const BrainEntry& brain) {
    if (std::holds_alternative<transport::Route>(brain.transport)) return true;
    if (const auto* oa = std::get_if<transport::OpenAiCompatible>(&brain.transport))
        return endpoint::endpoint_is_loopback(oa->base_url);
    return false;
}

std::string seat_model_text(const BrainEntry& brain) {
    return brain.label + " · " + brain.model;
}

}  // namespace tarnvik::ai::council
