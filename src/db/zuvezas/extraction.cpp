#include "db/zuvezas/extraction.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/text/text.hpp"
#include "base/time.hpp"
#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "db/zuvezas/rows.hpp"
#include "db/zuvezas/store.hpp"
#include "db/zuvezas/words.hpp"
#include "db/zuvezas/write_scope.hpp"
#include "process_security/redact/redact.hpp"

namespace tarnvik::db::zuvezas {
namespace {

constexpr size_t kMinChars = 12;
constexpr size_t kMaxChars = 700;

struct KindList {
    MemoryKind kind;
    double confidence;
    std::vector<std::string_view> phrases;
};

const std::array<KindList, 4>& kind_lists() {
    static const std::array<KindList, 4> lists = {{
        {MemoryKind::Preference,
         0.95,
         {"prefiro", "minha preferência", "minha preferencia", "gosto de", "não gosto", "nao gosto",
          "sempre responda", "nunca responda", "i prefer", "i like", "i dislike", "always respond",
          "never respond"}},
        {MemoryKind::Decision,
         0.92,
         {"decidimos", "decidi", "fica decidido", "ficou decidido", "escolhemos", "vamos usar",
          "adotaremos", "we decided", "we chose", "we will use"}},
        {MemoryKind::Task,
         0.85,
         {"precisamos", "deve ser", "tem que", "faça", "faca", "implemente", "adicione", "corrija",
          "próximo passo", "proximo passo", "tarefa", "todo:", "to-do", "need to", "must ",
          "implement ", "add ", "fix "}},
        {MemoryKind::Fact,
         0.8,
         {"meu ", "minha ", "eu sou", "eu uso", "moro ", "trabalho ", "nosso projeto", "o projeto ",
          "tarnvik ", "nimbrel ", "my ", "i am ", "i use ", "we use ", "our project"}},
    }};
    return lists;
}

constexpr std::array<std::string_view, 11> kCorrectionPhrases = {
    "correção",  "correcao",   "corrigindo", "na verdade",    "substitua",    "troque ",
    "no longer", "correction", "instead",    "agora prefiro", "agora usamos",
};

constexpr std::array<std::string_view, 4> kAnswerMarkers = {
    "[geração interrompida pelo operador]",
    "[geracao interrompida pelo operador]",
    "[falha na geração",
    "[falha na geracao",
};

// Names whose value is a credential: "senha: …", "token=…", "a senha é hunter2".
constexpr std::array<std::string_view, 8> kSecretLabels = {
    "senha", "password", "token", "api key", "chave da api", "secret", "bearer", "authorization",
};
// Words that hand a label its value ("a senha do banco é hunter2", "the token is …").
constexpr std::array<std::string_view, 5> kValueVerbs = {"é", "era", "será", "is", "was"};
// How many words after a label may stand before its value.
constexpr size_t kValueWindow = 4;

constexpr const char* kNextChunk =
    "SELECT COALESCE(MAX(chunk_index) + 1, 0) FROM zuveza_memories WHERE session_id = ?1";
constexpr const char* kSameMemory =
    "SELECT m.id FROM zuveza_memories AS m JOIN zuveza_memory_metadata AS meta ON meta.memory_id "
    "= m.id WHERE m.session_id = ?1 AND m.valid_to = 0 AND meta.memory_kind = ?2 AND m.content = "
    "?3 ORDER BY m.created_at LIMIT 1";
// Only memories the operator's own word may overrule: operator tier or below. A chat
// correction never retires an operator-approved or policy memory.
constexpr const char* kSameKindLive =
    "SELECT m.id, m.node_id, m.content FROM zuveza_memories AS m JOIN zuveza_memory_metadata AS "
    "meta ON meta.memory_id = m.id WHERE m.valid_to = 0 AND m.id != ?1 AND meta.memory_kind = ?2 "
    "AND meta.trust_tier NOT IN ('operator_approved', 'system_policy')";
constexpr const char* kRetireMemory =
    "UPDATE zuveza_memories SET valid_to = ?1, updated_at = ?1 WHERE id = ?2";
constexpr const char* kRetireNode =
    "UPDATE zuveza_nodes SET valid_to = ?1, updated_at = ?1 WHERE id = ?2";
constexpr const char* kRecordSupersession =
    "INSERT OR IGNORE INTO zuveza_memory_supersessions (successor_id, predecessor_id, created_at) "
    "VALUES (?1, ?2, ?3)";

std::vector<std::string_view> white_space_words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < s.size();) {
        const size_t from = i;
        const int32_t c = text::next_scalar(s, i);
        if (text::is_white_space_scalar(c)) {
            if (start != std::string_view::npos) out.push_back(s.substr(start, from - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = from;
        }
    }
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

// The word without the quotes, brackets and sentence marks around it.
std::string_view word_core(std::string_view w) {
    constexpr std::string_view kWrap = "\"'()[]{}<>`,;:.!?";
    while (!w.empty() && kWrap.find(w.front()) != std::string_view::npos) w.remove_prefix(1);
    while (!w.empty() && kWrap.find(w.back()) != std::string_view::npos) w.remove_suffix(1);
    return w;
}

// A word shaped like a password or key rather than prose: four characters or more with a
// digit or a symbol among them ("hunter2", "p@ss", "1234"). Plain words never are.
bool looks_like_value(std::string_view word) {
    const std::string_view core = word_core(word);
    if (text::count_scalars(core) < 4) return false;
    constexpr std::string_view kSymbols = "!@#$%^&*_+=/\\|~";
    return std::any_of(core.begin(), core.end(), [&](char c) {
        return (c >= '0' && c <= '9') || kSymbols.find(c) != std::string_view::npos;
    });
}

bool ends_clause(std::string_view w) {
    return !w.empty() && std::string_view(",;.!?").find(w.back()) != std::string_view::npos;
}

// A label glued to more text (`rest`, not empty): a value when it is ":" or "=" and
// something stands after it, in the same word or the next.
bool value_follows(const std::vector<std::string_view>& words, size_t last, std::string_view rest) {
    if (rest.front() == ':' || rest.front() == '=') {
        if (!word_core(rest.substr(1)).empty()) return true;
        return last + 1 < words.size() && !word_core(words[last + 1]).empty();
    }
    return false;
}
// A bare label: a value-shaped word right after it, or after "é" / "is" a few words on.
bool value_after_bare_label(const std::vector<std::string_view>& words, size_t last) {
    const size_t end = std::min(words.size(), last + 1 + kValueWindow);
    for (size_t j = last + 1; j < end; ++j) {
        const std::string_view w = words[j];
        if (j == last + 1 && looks_like_value(w)) return true;
        const std::string_view core = word_core(w);
        if (std::find(kValueVerbs.begin(), kValueVerbs.end(), core) != kValueVerbs.end())
            return j + 1 < words.size() && looks_like_value(words[j + 1]);
        if (ends_clause(w)) return false;
    }
    return false;
}

// The database layer's error for a row that is not there.
DbError no_rows() {
    return DbError::sqlite(sqlite::kError, "Query returned no rows");
}

struct SameKind {
    std::string id, node_id, content;
};

DbStatus supersede_overlapping(sqlite::Connection& conn, const std::string& memory_id,
                               const MemoryCandidate& c) {
    const std::set<std::string> a = memory_word_set(c.text);
    if (a.size() < 2) return {};
    std::vector<SameKind> listed;
    {
        auto st = conn.prepare(kSameKindLive);
        if (!st) return Err(DbError(st.error()));
        TARNVIK_TRY(st->bind_all(memory_id, memory_kind_name(c.kind)));
        auto read = sqlite::read_rows(*st, [](const sqlite::Statement& r) -> DbResult<SameKind> {
            auto id = rows::text(r, 0);
            if (!id) return Err(std::move(id).error());
            auto node = rows::text(r, 1);
            if (!node) return Err(std::move(node).error());
            auto content = rows::text(r, 2);
            if (!content) return Err(std::move(content).error());
            return SameKind{std::move(*id), std::move(*node), std::move(*content)};
        });
        if (!read) return Err(std::move(read).error());
        listed = std::move(*read);
    }
    const int64_t now = unix_now();
    for (const auto& k : listed) {
        const std::set<std::string> b = memory_word_set(k.content);
        size_t common = 0;
        for (const auto& w : a) common += b.count(w);
        const size_t smaller = std::max<size_t>(1, std::min(a.size(), b.size()));
        if (common == 0 || static_cast<double>(common) / static_cast<double>(smaller) < 0.5) {
            continue;
        }
        TARNVIK_TRY(conn.execute(kRetireMemory, now, k.id));
        TARNVIK_TRY(conn.execute(kRetireNode, now, k.node_id));
        TARNVIK_TRY(conn.execute(kRecordSupersession, memory_id, k.id, now));
    }
    return {};
}

}  // namespace

bool sentence_holds_secret(std::string_view sentence) {
    // Key-shaped words: provider key prefixes, "token=…", "password=…", "Authorization:…".
    for (std::string_view w : white_space_words(sentence)) {
        bool after_scheme = false;
        if (process_security::redact_secrets(w, after_scheme) != w) return true;
    }
    // A label with its value. Merely naming a credential ("usar token JWT", "a senha seja
    // longa") is an ordinary sentence.
    const std::string lowered = text::unicode_lower(sentence);
    const std::vector<std::string_view> words = white_space_words(lowered);
    for (std::string_view label : kSecretLabels) {
        const std::vector<std::string_view> parts = white_space_words(label);
        for (size_t i = 0; i + parts.size() <= words.size(); ++i) {
            bool same = true;
            for (size_t k = 0; k + 1 < parts.size() && same; ++k)
                same = word_core(words[i + k]) == parts[k] && !ends_clause(words[i + k]);
            if (!same) continue;
            const size_t last = i + parts.size() - 1;
            std::string_view w = words[last];
            while (!w.empty() &&
                   std::string_view("\"'([`").find(w.front()) != std::string_view::npos)
                w.remove_prefix(1);
            if (!w.starts_with(parts.back())) continue;
            const std::string_view rest = w.substr(parts.back().size());
            if (rest.empty()) {
                if (value_after_bare_label(words, last)) return true;
            } else if (value_follows(words, last, rest)) {
                return true;
            }
        }
    }
    return false;
}

bool is_correction(std::string_view lowered) {
    for (auto p : kCorrectionPhrases) {
        if (lowered.find(p) != std::string_view::npos) return true;
    }
    const bool negated = lowered.find("não ") != std::string_view::npos ||
                         lowered.find("nao ") != std::string_view::npos;
    return negated && lowered.find(" mais") != std::string_view::npos;
}

std::vector<MemoryCandidate> classify_memory_sentences(std::string_view text) {
    std::vector<MemoryCandidate> out;
    std::set<std::string> seen;
    size_t start = 0;
    auto visit = [&](std::string_view piece) {
        std::string normalised;
        for (const auto& part : [&] {
                 std::vector<std::string> parts;
                 std::string cur;
                 for (size_t i = 0; i < piece.size();) {
                     const size_t from = i;
                     const int32_t c = text::next_scalar(piece, i);
                     if (text::is_white_space_scalar(c)) {
                         if (!cur.empty()) parts.push_back(std::move(cur));
                         cur.clear();
                     } else {
                         cur.append(piece.substr(from, i - from));
                     }
                 }
                 if (!cur.empty()) parts.push_back(std::move(cur));
                 return parts;
             }()) {
            if (!normalised.empty()) normalised += ' ';
            normalised += part;
        }
        if (text::count_scalars(normalised) < kMinChars) return;
        const std::string lowered = text::unicode_lower(normalised);
        const bool question = !normalised.empty() && normalised.back() == '?';
        const KindList* match = nullptr;
        for (const auto& list : kind_lists()) {
            if (list.kind == MemoryKind::Fact && question) continue;
            for (auto p : list.phrases) {
                if (lowered.find(p) != std::string::npos) {
                    match = &list;
                    break;
                }
            }
            if (match) break;
        }
        if (!match) return;
        // A credential never becomes a memory.
        if (sentence_holds_secret(normalised)) return;
        std::string kept(text::first_scalars(normalised, kMaxChars));
        const std::string key =
            std::string(memory_kind_name(match->kind)) + ":" + text::unicode_lower(kept);
        if (!seen.insert(key).second) return;
        out.push_back({std::move(kept), match->confidence, match->kind});
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '.' || c == '!' || c == '?') {
            visit(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < text.size()) visit(text.substr(start));
    return out;
}

DbResult<std::vector<std::string>> extract_selective_memories(DbConn& conn,
                                                              std::string_view session_id,
                                                              std::string_view user_message_id,
                                                              std::string_view answer_message_id) {
    auto user = get_session_message(conn, session_id, user_message_id);
    if (!user) return Err(std::move(user).error());
    if (!*user || (*user)->role != "user") return Err(no_rows());
    auto answer = get_session_message(conn, session_id, answer_message_id);
    if (!answer) return Err(std::move(answer).error());
    if (!*answer || ((*answer)->role != "advisor" && (*answer)->role != "nimbrel")) {
        return Err(no_rows());
    }
    std::vector<std::string> out;
    const std::string answer_lowered =
        text::unicode_lower(text::trim_white_space((*answer)->content));
    for (auto marker : kAnswerMarkers) {
        if (answer_lowered.find(marker) != std::string::npos) return out;
    }
    const std::vector<MemoryCandidate> candidates = classify_memory_sentences((*user)->content);
    if (candidates.empty()) return out;

    sqlite::Connection& db = raw_connection(conn);
    int64_t next_chunk = 0;
    {
        auto st = db.prepare(kNextChunk);
        if (!st) return Err(DbError(st.error()));
        TARNVIK_TRY(st->bind_all(session_id));
        auto row = st->step();
        if (!row) return Err(DbError(row.error()));
        if (*row) {
            auto v = rows::integer(*st, 0);
            if (!v) return Err(std::move(v).error());
            next_chunk = *v;
        }
    }
    const std::vector<std::string> lineage = {std::string(user_message_id),
                                              std::string(answer_message_id)};
    for (size_t n = 0; n < candidates.size(); ++n) {
        const MemoryCandidate& c = candidates[n];
        auto scope = WriteScope::begin(db);
        if (!scope) return Err(std::move(scope).error());
        std::optional<std::string> existing;
        {
            auto st = db.prepare(kSameMemory);
            if (!st) return Err(DbError(st.error()));
            TARNVIK_TRY(st->bind_all(session_id, memory_kind_name(c.kind), c.text));
            auto row = st->step();
            if (!row) return Err(DbError(row.error()));
            if (*row) {
                auto id = rows::text(*st, 0);
                if (!id) return Err(std::move(id).error());
                existing = std::move(*id);
            }
        }
        std::string memory_id;
        bool inserted = false;
        if (existing) {
            memory_id = std::move(*existing);
        } else {
            memory_id = std::string(session_id) + "-memory-" + std::string(user_message_id) + "-" +
                        std::to_string(n);
            TARNVIK_TRY(insert_memory_chunk(db, memory_id, session_id, next_chunk, c.text));
            inserted = true;
        }
        TARNVIK_TRY(upsert_memory_metadata(db, memory_id, c.kind, "user", c.confidence,
                                           TrustTier::Operator, std::nullopt, std::nullopt,
                                           std::nullopt, 0));
        TARNVIK_TRY(add_memory_sources(db, memory_id, lineage));
        if (is_correction(text::unicode_lower(c.text))) {
            TARNVIK_TRY(supersede_overlapping(db, memory_id, c));
        }
        TARNVIK_TRY(scope->commit());
        if (inserted) ++next_chunk;
        out.push_back(std::move(memory_id));
    }
    return out;
}

}  // namespace tarnvik::db::zuvezas
