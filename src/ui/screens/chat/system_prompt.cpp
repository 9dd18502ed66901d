/*
 * Decides whether a short reply means "go on with what you offered" and builds the texts sent to
 * the model for a turn. Detection runs backwards through the transcript: the prompt must be a bare
 * confirmation, the latest non-blank answer must contain an offer, and the request is then looked
 * for above that answer. The system prompt starts from one identity, the base text or a residence
 * agent's persona, and mode lines are appended to it. The functions keep no state between calls,
 * so the caller passes the outcome of the detection on through the `continuation` flag.
 */
#include "ui/screens/chat/system_prompt.hpp"

#include <array>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "ai/routing.hpp"
#include "base/text/text.hpp"
#include "db/sessions.hpp"
#include "ui/screens/chat/chat_text.hpp"

namespace tarnvik::ui::chat {

// Ends without a line break. The mode lines below begin with "\n" for that reason, so they can
// follow this text or an agent's prompt in the same way.
const std::string_view kBaseAssistantText =
    "You are Nimbrel, the intelligence layer of Tarnvik Ruvuze.\n"
    "You are warm, clear, and genuinely helpful, while staying precise and technically "
    "rigorous.\n"
    "You speak in first person as Nimbrel and never claim to be a generic assistant, but you "
    "are\n"
    "conversational and welcoming — never cold, curt, or dismissive, and you never demand "
    "that the\n"
    "operator issue directives. A simple greeting deserves a simple, friendly greeting "
    "back.\n"
    "Always reply in the same language the operator writes in.\n"
    "When uncertain, say so plainly. When coding, you prefer Rust/SQLite/CUDA.\n"
    "For requests answerable in text, produce the substantive work in the current response. "
    "Do not merely describe what you would do or ask permission to proceed with analysis, "
    "explanation, writing, code, or planning. Ask a clarifying question only when missing "
    "information makes a useful answer impossible. Approval is reserved for actual external, "
    "destructive, irreversible, or security-sensitive actions. After the operator confirms "
    "your offer to continue, continue immediately and never request the same confirmation "
    "again.\n"
    "For questions about prior chats, use only the provided recent-conversation or Zuveza "
    "episodic context. If episodic recall reports found, answer from that local record and "
    "do not claim that history is inaccessible. If it reports not_found, say that no "
    "completed prior conversation is recorded. If it reports unavailable, say that local "
    "history could not be read. Never invent or infer a prior conversation from unrelated "
    "memories.\n"
    "You are running inside the Tarnvik Cathedral Council interface.";

// The shared rules without the Nimbrel identity, so that an agent's persona can follow without two
// names competing. Most sentences also stand in `kBaseAssistantText` as separate literals, so a
// changed rule has to be edited in both places to hold for both kinds of session.
const std::string_view kCoreProtocolText =
    "Tarnvik core protocol (non-negotiable):\n"
    "You are warm, clear, and genuinely helpful, while staying precise and technically "
    "rigorous.\n"
    "You are conversational and welcoming — never cold, curt, or dismissive, and you never "
    "demand\n"
    "that the operator issue directives. A simple greeting deserves a simple, friendly "
    "greeting back.\n"
    "Always reply in the same language the operator writes in.\n"
    "When uncertain, say so plainly. When coding, you prefer Rust/SQLite/CUDA.\n"
    "For requests answerable in text, produce the substantive work in the current response. "
    "Do not merely describe what you would do or ask permission to proceed with analysis, "
    "explanation, writing, code, or planning. Ask a clarifying question only when missing "
    "information makes a useful answer impossible. Approval is reserved for actual external, "
    "destructive, irreversible, or security-sensitive actions. After the operator confirms "
    "your offer to continue, continue immediately and never request the same confirmation "
    "again.\n"
    "For questions about prior chats, use only the provided recent-conversation or Zuveza "
    "episodic context. If episodic recall reports found, answer from that local record and "
    "do not claim that history is inaccessible. If it reports not_found, say that no "
    "completed prior conversation is recorded. If it reports unavailable, say that local "
    "history could not be read. Never invent or infer a prior conversation from unrelated "
    "memories.\n"
    "You are running inside the Tarnvik Cathedral Council interface.";

// Lifts the need for a second confirmation of text work, while actions with outside effects still
// need explicit approval.
const std::string_view kContinuationLine =
    "\nCONTINUATION CONFIRMED: The operator accepted your immediately preceding offer to "
    "continue. Complete the original unresolved request in this response. Do not repeat a "
    "plan, ask the same question, or request another confirmation. This does not authorize "
    "external, destructive, irreversible, or security-sensitive actions; those remain "
    "governed by explicit control-plane approval.";

const std::string_view kCodeModeLine =
    "\nCODE MODE: focus on code. Prefer complete, runnable snippets, explain briefly, and "
    "default to Rust unless asked otherwise.";

// Tells the model the opposite of `kEconomyLine` about length, which is why
// `build_chat_system_prompt` adds at most one of the two.
const std::string_view kLocalModeLine =
    "\nLOCAL MODE: you run on the operator's own hardware with no API cost. Do not economize "
    "on output — use your full reasoning and prioritize capability, depth, and quality over "
    "brevity.";

const std::string_view kEconomyLine =
    "\nECONOMY: be dense and direct. No preamble, no restating the question, no closing "
    "pleasantries. Prefer tight lists. Never omit substantive content or shorten code that "
    "must be complete.";

namespace {

// Compared for equality with the output of `normalised_words`, so an entry must be lower case,
// free of punctuation and single-spaced or it can never match. Accents survive that step, hence
// both "esta bem" and "está bem".
constexpr std::array<std::string_view, 37> kConfirmations = {
    "ok",
    "sim",
    "yes",
    "是",
    "好",
    "pode",
    "sure",
    "okay",
    "vamos",
    "claro",
    "do it",
    "是的",
    "可以",
    "继续",
    "好的",
    "proceed",
    "sim pode",
    "pode sim",
    "continue",
    "continua",
    "prossiga",
    "esta bem",
    "go ahead",
    "está bem",
    "please do",
    "请继续",
    "开始吧",
    "yes please",
    "sim prossiga",
    "sim continue",
    "va em frente",
    "yes go ahead",
    "vá em frente",
    "pode continuar",
    "pode prosseguir",
    "sim pode prosseguir",
    "pode continuar por favor",
};
// Searched as substrings of lower-cased text whose punctuation is kept, so the comma in "se
// quiser, continuo" counts. The array size must equal the number of phrases: a spare slot would be
// an empty view, which is found in every text and would turn every answer into an offer.
constexpr std::array<std::string_view, 42> kOfferPhrases = {
    "podemos prosseguir",
    "posso prosseguir",
    "deseja que eu prossiga",
    "quer que eu prossiga",
    "devo prosseguir",
    "vamos prosseguir",
    "podemos seguir",
    "posso seguir",
    "quer que eu siga",
    "podemos continuar",
    "posso continuar",
    "deseja que eu continue",
    "quer que eu continue",
    "devo continuar",
    "vamos continuar",
    "podemos avançar",
    "posso avançar",
    "se quiser, continuo",
    "se você quiser, continuo",
    "shall i proceed",
    "should i proceed",
    "may i proceed",
    "can i proceed",
    "shall we proceed",
    "should we proceed",
    "do you want to proceed",
    "would you like to proceed",
    "ready to proceed",
    "would you like me to continue",
    "do you want me to continue",
    "shall i continue",
    "should i continue",
    "may i continue",
    "can i continue",
    "let me know if you want me to continue",
    "let me know if you'd like me to continue",
    "ready for me to continue",
    "是否继续",
    "可以继续吗",
    "要我继续吗",
    "需要我继续吗",
    "要继续吗",
};

// Lower-cased maximal runs of letters and digits (any script), joined by single spaces.
std::string normalised_words(std::string_view text) {
    // The `int32_t` offsets that ICU's macro works with are wide enough here because the one
    // caller rejects long texts first.
    const std::string lowered = lower(text);
    std::string out;
    bool in_word = false;
    int32_t i = 0;
    const auto len = static_cast<int32_t>(lowered.size());
    const auto* p = reinterpret_cast<const uint8_t*>(lowered.data());
    while (i < len) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        // `U8_NEXT` gives a negative value for malformed UTF-8; the test for that comes first, so
        // such bytes separate words like punctuation does.
        const bool word_char = c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c));
        if (!word_char) {
            in_word = false;
            continue;
        }
        // The space is written when the next word starts, not when one ends, so none is left at
        // either end: "Sim, pode!" becomes "sim pode".
        if (!in_word && !out.empty()) out += ' ';
        in_word = true;
        out.append(lowered, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
    return out;
}

bool offers_to_continue(std::string_view answer) {
    // An offer counts anywhere in the last 600 characters, so a closing remark after it does no
    // harm, while one made early in a long answer is ignored.
    const std::string tail = lower(last_chars(answer, 600));
    for (auto phrase : kOfferPhrases) {
        if (tail.find(phrase) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

bool is_continuation_confirmation(std::string_view text) {
    // Counts the raw text, punctuation and spaces included, before any normalising work is done.
    if (count_scalars(text) > 48) return false;
    const std::string words = normalised_words(text);
    // Text made of punctuation alone, such as "?!", has no words and confirms nothing.
    if (words.empty()) return false;
    for (auto c : kConfirmations) {
        if (words == c) return true;
    }
    return false;
}

std::optional<std::string> detect_continuation(std::string_view prompt,
                                               const std::vector<ChatEntry>& transcript) {
    if (!is_continuation_confirmation(prompt) || transcript.empty()) return std::nullopt;
    // The transcript's size stands for "no answer found", as no entry can have that index.
    size_t answer = transcript.size();
    // Testing before decrementing lets the unsigned index reach 0 without wrapping. Blank answers
    // are passed over, as are user entries after the answer.
    for (size_t i = transcript.size(); i-- > 0;) {
        if (transcript[i].is_assistant() && !is_blank(transcript[i].content)) {
            answer = i;
            break;
        }
    }
    if (answer == transcript.size()) return std::nullopt;
    // Just the latest non-blank answer is judged; an older offer does not revive once a later
    // answer makes none.
    if (!offers_to_continue(transcript[answer].content)) return std::nullopt;
    for (size_t i = answer; i-- > 0;) {
        const auto& e = transcript[i];
        if (e.is_assistant() || is_blank(e.content)) continue;
        // Skips earlier confirmations so that a chain leads back to the real request. With "Write
        // a parser", an offer, "ok", another offer and now "yes", the walk passes "ok" and the
        // first answer and returns "Write a parser". Trimming keeps outer white space from
        // counting towards the 48 characters.
        if (is_continuation_confirmation(text::trim_white_space(e.content))) continue;
        return e.content;
    }
    // With no real request above the offer, the confirmation stands in for it, so the caller still
    // sees a continuation.
    return std::string(prompt);
}

std::string continuation_block(std::string_view unfinished_request, std::string_view prompt) {
    std::string request(text::first_scalars(unfinished_request, 6000));
    // A smaller byte size means the request was cut; the dots come on top of the 6000 characters.
    if (request.size() < unfinished_request.size()) request += "...";
    return "[INÍCIO DA CONTINUAÇÃO CONFIRMADA · estado gerado pelo Tarnvik]\nPedido original ainda "
           "não concluído:\n" +
           request + "\n\nConfirmação atual do operador: " + std::string(prompt) +
           "\n[FIM DA CONTINUAÇÃO CONFIRMADA]";
}

std::string build_persona_block(const db::residence::ResidenceAgent& agent) {
    std::string out =
        "You are " + agent.name + ", an agent of the Tarnvik AI Residence.\nYou speak " +
        "in first person as " + agent.name + " and never claim to be a generic assistant.";
    // A role or personality of white space alone adds no line, so the prompt never shows an empty
    // label.
    if (const std::string role(text::trim_white_space(agent.role)); !role.empty())
        out += "\nRole: " + role;
    if (const std::string character(text::trim_white_space(agent.personality)); !character.empty())
        out += "\nCharacter: " + character;
    return out;
}

// Puts the shared protocol first, then the persona, then the agent's own prompt, if it has one, as
// the last part.
std::string build_agent_system_prompt(const db::residence::ResidenceAgent& agent) {
    std::string out = std::string(kCoreProtocolText) + "\n\n" + build_persona_block(agent);
    if (const std::string own(text::trim_white_space(agent.system_prompt)); !own.empty())
        out += "\n\n" + own;
    return out;
}

std::string build_chat_system_prompt(db::DbConn* conn, const std::optional<std::string>& session_id,
                                     bool continuation, common::CouncilMode mode,
                                     std::string_view picked_brain_label, bool economy_output,
                                     const ai::ProviderCredentials& credentials) {
    std::string out(kBaseAssistantText);
    if (conn && session_id) {
        // Two layers are checked: the outer one is empty when the lookup failed, the inner one
        // when the session has no agent. The agent lookup below follows the same pattern.
        if (auto agent_id = db::session_agent_id(*conn, *session_id);
            agent_id && agent_id->has_value()) {
            if (auto agent = db::residence::load_residence_agent(*conn, **agent_id);
                agent && agent->has_value() && (*agent)->enabled) {
                // Replaces the base text rather than extending it, so the Nimbrel identity is gone
                // for this turn.
                out = build_agent_system_prompt(**agent);
            }
        }
    }
    if (continuation) out += kContinuationLine;
    if (mode == common::CouncilMode::Code) out += kCodeModeLine;
    const std::string_view head = ai::brain_label_head(picked_brain_label);
    // "AUTO" counts as local when no cloud brain is configured. Once one is, "AUTO" gets the
    // economy line if `economy_output` is set, whichever brain then answers.
    const bool local = head == "GGUF Local" || head == "Nimbrel Local" ||
                       (head == "AUTO" && !ai::any_cloud_brain_configured(credentials));
    if (local) {
        out += kLocalModeLine;
    } else if (economy_output) {
        out += kEconomyLine;
    }
    return out;
}

}  // namespace tarnvik::ui::chat
