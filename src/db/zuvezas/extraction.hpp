#pragma once
// Selective memories after a chat turn: the operator's own sentences that state a
// preference, a decision, a task or a fact become memories of tier "operator" with the
// turn's two messages as lineage; a sentence that reads as a correction retires older live
// memories of the same kind (of tier operator or below) that share enough words with it.
// Sentences that hold a credential value are never stored.
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/zuvezas/kinds.hpp"

namespace tarnvik::db::zuvezas {

struct MemoryCandidate {
    std::string text;  // white space normalised, at most 700 characters
    double confidence = 0.0;
    MemoryKind kind = MemoryKind::Fact;

    bool operator==(const MemoryCandidate&) const = default;
};

// The classified sentences of an operator message, in order (pure).
std::vector<MemoryCandidate> classify_memory_sentences(std::string_view text);

// True when the sentence holds a credential value: a key-shaped word (one the log's masker
// hides on its own: provider key prefixes, "token=…", "password=…"), or a value given to a
// label such as "senha", "password", "token", "api key", "chave da api" or "secret": after
// ":" or "=", or a value-shaped word (with a digit or symbol) right after the label or after
// "é" / "is". A sentence that only names a credential ("usar token JWT") holds none.
bool sentence_holds_secret(std::string_view sentence);

// True when the lower-cased text reads as a correction.
bool is_correction(std::string_view lowered);

// The memory ids written or matched, in candidate order. Each candidate is written in one
// transaction (chunk, metadata, lineage, supersessions). A missing message or a wrong role
// is the "Query returned no rows" error.
DbResult<std::vector<std::string>> extract_selective_memories(DbConn& conn,
                                                              std::string_view session_id,
                                                              std::string_view user_message_id,
                                                              std::string_view answer_message_id);

}  // namespace tarnvik::db::zuvezas
