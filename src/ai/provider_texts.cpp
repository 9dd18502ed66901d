/*
 * Holds the small text conversions used around a model call. A raw provider failure is lower-cased
 * and run through a fixed, ordered table of trigger words, and the first rule that matches
 * supplies the sentence shown to the operator. Answers lose their reasoning blocks, while chat
 * history and research text are read one item per call through a cursor and a budget that the
 * caller owns. The rest ranks projector files, parses a number, finds the tokenizer folder and
 * formats a JSON error. Apart from the rule table, built once, no state is kept between calls.
 */
#include "ai/provider_texts.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>

#include "ai/endpoint/text.hpp"
#include "base/text/text.hpp"
#include "envstore/envstore.hpp"
#include "envstore/user_dirs.hpp"

namespace tarnvik::ai {
namespace {

using endpoint::first_scalars;
using endpoint::is_blank;
using endpoint::trim_white_space;

// One row of the table: any one of the words is enough to select the text. Words must be written
// in lower case, because they are searched for in lower-cased input.
struct Rule {
    std::vector<std::string_view> words;
    std::string_view text;
};

// The order of the rows is the priority, not the position of a word in the message. "timeout after
// 401" gives the credential sentence, since that row stands above the timeout row. The texts are
// string literals, so a view of one outlives the raw message it was matched against.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> kRules = {
        {{"nimbrel_capacity"},
         "A Nimbrel esta atendendo outra pessoa agora. Tente novamente em alguns instantes."},
        {{"401", "403", "unauthorized", "forbidden", "api key", "authentication"},
         "O provedor recusou a credencial. Revise a chave na aba Brains e use TESTAR."},
        {{"429", "rate limit", "too many requests", "quota"},
         "O provedor limitou as solicitações ou a cota terminou. Aguarde um pouco ou revise o "
         "plano da conta."},
        {{"context length", "context window", "too many tokens", "token limit"},
         "A conversa excedeu o contexto desse modelo. Remova anexos grandes ou inicie uma nova "
         "sessão."},
        {{"out of memory", "cuda out", "memória insuficiente", "not enough memory"},
         "O modelo local ficou sem RAM ou VRAM. Reduza o contexto ou escolha um modelo menor."},
        {{"timeout", "timed out", "tempo limite"},
         "O provedor demorou além do limite. Tente novamente; o prompt permaneceu salvo."},
        {{"connection", "conexão", "connect error", "dns", "error sending request"},
         "Não foi possível conectar ao provedor. Verifique a internet, o endpoint e o status do "
         "serviço."},
        {{"404", "model not found", "modelo não encontrado"},
         "O modelo ou endpoint não está disponível. Sincronize os modelos e teste o brain "
         "selecionado."},
        {{"500", "502", "503", "504", "internal server", "service unavailable"},
         "O provedor está temporariamente indisponível. Tente novamente em alguns instantes."},
        {{"resposta vazia", "empty response", "empty stream", "stream vazio",
          "sem produzir conteúdo"},
         "O modelo encerrou sem produzir uma resposta. Tente novamente ou selecione outro brain."},
        {{"no provider", "nenhum brain", "todos os assentos falharam"},
         "Nenhum brain respondeu. Configure e teste ao menos um provedor na aba Brains."},
        {{"artifact not found", "load error", "tokenizer error", "encode error"},
         "O modelo local não pôde ser carregado. Verifique o arquivo, o runtime e a memória "
         "disponível."},
        {{"parse error", "deserialize", "invalid json", "expected value"},
         "O provedor respondeu em um formato inesperado. Teste o brain e tente novamente."},
    };
    return kRules;
}

// Kept out of the table so that provider_error_rule_text can report that nothing matched;
// humanize_provider_error puts it in.
constexpr std::string_view kNoRule =
    "A geração não foi concluída. Tente novamente; se persistir, teste o brain na aba Brains.";

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
// Upper case is left out because the text tested here has already been lower-cased.
bool is_ascii_alnum(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z');
}

// A status code ("401", "500") is a whole number of the text: not part of a longer number
// ("4013 tokens", "1.500"), nor glued to a word ("qwen-500m"). Other words match anywhere.
bool contains_rule_word(std::string_view lower, std::string_view word) {
    // A word made of digits alone gets the whole-number test; "api key" or "timeout" does not.
    const bool numeric = std::all_of(word.begin(), word.end(), is_ascii_digit);
    // A rejected hit does not end the search: in "4013 tokens, status 401" the first "401" touches
    // a "3", and the second one matches.
    for (size_t at = lower.find(word); at != std::string_view::npos;
         at = lower.find(word, at + 1)) {
        if (!numeric) return true;
        const size_t end = at + word.size();
        // A point or comma joins numbers only with a digit on its far side. In "1.500" the "500"
        // is glued to the "1", while in "error.500" it stands alone.
        const bool glued_before = at > 0 && (is_ascii_alnum(lower[at - 1]) ||
                                             ((lower[at - 1] == '.' || lower[at - 1] == ',') &&
                                              at > 1 && is_ascii_digit(lower[at - 2])));
        // The same test on the right: "500.2" is rejected, but "500." at the end of a sentence
        // still matches.
        const bool glued_after =
            end < lower.size() && (is_ascii_alnum(lower[end]) ||
                                   ((lower[end] == '.' || lower[end] == ',') &&
                                    end + 1 < lower.size() && is_ascii_digit(lower[end + 1])));
        if (!glued_before && !glued_after) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string_view> provider_error_rule_text(std::string_view raw) {
    const std::string lower = endpoint::unicode_lower(raw);
    for (const auto& rule : rules()) {
        for (auto w : rule.words) {
            if (contains_rule_word(lower, w)) return rule.text;
        }
    }
    return std::nullopt;
}

std::string humanize_provider_error(std::string_view raw) {
    return std::string(provider_error_rule_text(raw).value_or(kNoRule));
}

// Copies the pieces between blocks and joins them with nothing in between, so "a<think>b</think>c"
// gives "ac". Blocks do not nest: the first closing tag ends the block, and a closing tag with no
// opener before it stays in the text.
std::string strip_think_blocks(std::string_view text) {
    static constexpr std::string_view kOpen = "<think>", kClose = "</think>";
    std::string kept;
    while (!text.empty()) {
        auto open = text.find(kOpen);
        if (open == std::string_view::npos) {
            kept.append(text);
            break;
        }
        kept.append(text.substr(0, open));
        auto close = text.find(kClose, open + kOpen.size());
        if (close == std::string_view::npos) break;
        text.remove_prefix(close + kClose.size());
    }
    return std::string(trim_white_space(kept));
}

// Empty entries are stepped over within one call and cost nothing extra, so `remaining` bounds the
// calls rather than the entries visited.
std::optional<std::string> next_transcript_line(const std::vector<TranscriptEntryView>& entries,
                                                size_t& cursor, size_t& remaining) {
    if (remaining == 0) return std::nullopt;
    --remaining;
    // A cursor past the end is pulled back to the end, which keeps the index below in range.
    cursor = std::min(cursor, entries.size());
    while (cursor > 0) {
        const auto& e = entries[--cursor];
        if (e.content.empty()) continue;
        return std::string(e.from_assistant ? "NIMBREL" : "USER") + ": " +
               std::string(first_scalars(e.content, 400));
    }
    return std::nullopt;
}

// Indented bullets are skipped, because the marker must be the first two bytes of the line.
std::optional<Claim> strip_list_bullet(std::string_view text, size_t& pos, size_t& remaining) {
    if (remaining == 0) return std::nullopt;
    --remaining;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // Moved past the line before it is examined, so the next call resumes after it whether or
        // not it became a claim.
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Repeated markers are peeled off, dashes first and then stars: "- * x" gives "x", but "*
        // - x" gives "- x". The size test keeps a one-byte line from counting as a bullet.
        if (line.size() < 2 || !(line.substr(0, 2) == "- " || line.substr(0, 2) == "* ")) continue;
        while (line.substr(0, 2) == "- ") line.remove_prefix(2);
        while (line.substr(0, 2) == "* ") line.remove_prefix(2);
        return Claim{std::string(line), "unverified", 0.25, {}, {}};
    }
    return std::nullopt;
}

// Pairs compare by rank and then by name, so an ascending sort puts f16 files first and orders
// equal ranks alphabetically. "mmproj-F16.gguf" gives (0, "mmproj-f16.gguf").
std::pair<int, std::string> projector_sort_key(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    // A name that is not valid UTF-8 becomes empty and therefore gets rank 2.
    if (!endpoint::is_valid_utf8(name)) name.clear();
    for (auto& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    int rank = 2;
    // Tested first because "bf16" contains "f16"; the other order would give such files rank 0.
    if (name.find("bf16") != std::string::npos) {
        rank = 1;
    } else if (name.find("f16") != std::string::npos) {
        rank = 0;
    }
    return {rank, std::move(name)};
}

std::optional<uint64_t> parse_env_usize(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return text::parse_unsigned_decimal(*text);
}

// The path is only put together here; whether the folder exists is not checked.
std::string resolve_student_tokenizer_dir() {
    if (auto v = envstore::get("NIMBREL_TOKENIZER_DIR"); v && endpoint::is_valid_utf8(*v))
        return *v;
    // In the models folder of the data folder, never under the working directory: where the
    // app is started from must not change what it loads.
    auto data = envstore::user_data_dir();
    if (!data) return {};
    return (*data / "tarnvik-ruvuze" / "models" / "Qwen2.5-0.5B-Instruct").string();
}

std::string json_error_text(std::string_view message,
                            std::optional<std::pair<size_t, size_t>> line_column) {
    std::string out(message);
    if (line_column) {
        out += " at line " + std::to_string(line_column->first) + " column " +
               std::to_string(line_column->second);
    }
    return out;
}

}  // namespace tarnvik::ai
