// Stand-in of the memory services (see memory_services.hpp).
#include <array>

#include "ui/chat/chat_text.hpp"
#include "ui/chat/memory_services.hpp"

namespace tarnvik::ui::chat {
namespace {

// Entries must be lower case, since they are sought in a lowered prompt. The match is byte for
// byte, so accented and plain spellings are separate entries. Keep the size equal to the number of
// phrases: a missing one would leave an empty view, which is found in every string and would make
// every prompt match.
constexpr std::array<std::string_view, 29> kPreviousChatPhrases = {
    "último chat",
    "ultimo chat",
    "chat anterior",
    "última conversa",
    "ultima conversa",
    "conversa anterior",
    "última sessão",
    "ultima sessão",
    "ultima sessao",
    "sessão anterior",
    "sessao anterior",
    "o que falamos antes",
    "do que falamos antes",
    "onde paramos",
    "last chat",
    "previous chat",
    "last conversation",
    "previous conversation",
    "last session",
    "previous session",
    "what did we talk about",
    "what were we talking about",
    "where did we leave off",
    "上次聊天",
    "上次对话",
    "之前的聊天",
    "之前的对话",
    "我们上次聊",
    "聊到哪",
};

}  // namespace

// A plain substring search without word boundaries: "Onde paramos ontem?" is lowered and matches
// "onde paramos".
bool mentions_previous_chat(std::string_view prompt) {
    const std::string lowered = lower(prompt);
    for (auto phrase : kPreviousChatPhrases) {
        if (lowered.find(phrase) != std::string::npos) return true;
    }
    return false;
}

// Success with an empty list, so a caller sees no matches and not a failure.
Result<std::vector<RecalledMemory>, std::string> recall_memories(
    db::DbConn&, std::string_view, const std::optional<std::vector<double>>&, size_t, size_t) {
    return std::vector<RecalledMemory>{};
}

// An error and not an empty optional, which would mean that no earlier conversation exists.
Result<std::optional<RecalledMemory>, std::string> recall_previous_conversation(
    db::DbConn&, const std::optional<std::string>&, size_t) {
    return Err(std::string("o histórico de conversas ainda não pode ser consultado"));
}

Result<void, std::string> extract_selective_memories(db::DbConn&, std::string_view,
                                                     std::string_view, std::string_view) {
    return {};
}

}  // namespace tarnvik::ui::chat
