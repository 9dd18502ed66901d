#include "db/zuvezas/episodic.hpp"

#include <algorithm>
#include <array>

#include "base/text/text.hpp"
#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "db/zuvezas/rows.hpp"

namespace tarnvik::db::zuvezas {
namespace {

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

// The trim set of the session query: every White_Space character.
constexpr const char* kLatestOtherSession =
    "SELECT session.id, session.title\n"
    "FROM sessions AS session\n"
    "JOIN messages AS answer ON answer.session_id = session.id\n"
    "WHERE session.session_type IN ('chat', 'conclave')\n"
    "  AND (?1 IS NULL OR session.id != ?1)\n"
    "  AND answer.role IN ('advisor', 'nimbrel')\n"
    "  AND TRIM(answer.content, char(9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192, 8193, 8194, "
    "8195, 8196, 8197, 8198, 8199, 8200, 8201, 8202, 8232, 8233, 8239, 8287, 12288)) != ''\n"
    "GROUP BY session.id\n"
    "ORDER BY MAX(answer.rowid) DESC\n"
    "LIMIT 1";

constexpr size_t kMinBudget = 80;
constexpr size_t kTitleChars = 160;
constexpr size_t kTurnChars = 420;
constexpr size_t kMinTurnRoom = 12;

bool answer_role(std::string_view role) {
    return role == "advisor" || role == "nimbrel";
}

}  // namespace

bool mentions_previous_chat(std::string_view prompt) {
    const std::string lowered = text::unicode_lower(prompt);
    for (auto phrase : kPreviousChatPhrases) {
        if (lowered.find(phrase) != std::string::npos) return true;
    }
    return false;
}

std::string truncate_chars(std::string_view in, size_t n) {
    std::string collapsed;
    bool pending_space = false;
    for (size_t i = 0; i < in.size();) {
        const size_t start = i;
        const int32_t c = text::next_scalar(in, i);
        if (text::is_white_space_scalar(c)) {
            pending_space = !collapsed.empty();
            continue;
        }
        if (pending_space) collapsed += ' ';
        pending_space = false;
        collapsed.append(in.substr(start, i - start));
    }
    if (text::count_scalars(collapsed) <= n) return collapsed;
    std::string out(text::first_scalars(collapsed, n >= 3 ? n - 3 : 0));
    out += "...";
    return out;
}

DbResult<std::optional<RecalledMemory>> recall_previous_conversation(
    DbConn& conn, const std::optional<std::string>& current_session, size_t char_budget) {
    using Out = std::optional<RecalledMemory>;
    if (char_budget < kMinBudget) return Out();
    std::string session_id, title;
    {
        auto st = raw_connection(conn).prepare(kLatestOtherSession);
        if (!st) return Err(DbError(st.error()));
        TARNVIK_TRY(st->bind_all(current_session));
        auto row = st->step();
        if (!row) return Err(DbError(row.error()));
        if (!*row) return Out();
        auto id = rows::text(*st, 0);
        if (!id) return Err(std::move(id).error());
        auto t = rows::text(*st, 1);
        if (!t) return Err(std::move(t).error());
        session_id = std::move(*id);
        title = std::move(*t);
    }
    auto messages = list_session_messages(conn, session_id);
    if (!messages) return Err(std::move(messages).error());
    const auto& all = *messages;
    std::optional<size_t> last;
    for (size_t i = all.size(); i-- > 0;) {
        if (answer_role(all[i].role) && !text::is_blank(all[i].content)) {
            last = i;
            break;
        }
    }
    if (!last) return Out();
    std::vector<size_t> picked;
    for (size_t i = *last + 1; i-- > 0 && picked.size() < 4;) {
        const auto& m = all[i];
        if ((m.role == "user" || answer_role(m.role)) && !text::is_blank(m.content)) {
            picked.push_back(i);
        }
    }
    for (size_t i = 0; i <= *last; ++i) {
        if (all[i].role == "user") {
            picked.push_back(i);
            break;
        }
    }
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());

    std::string text_out = "Previous completed conversation recorded locally. Title: \"" +
                           truncate_chars(title, kTitleChars) + "\".";
    RecalledMemory r;
    for (size_t i : picked) {
        const auto& m = all[i];
        const std::string header =
            std::string("\n") + (m.role == "user" ? "OPERATOR" : "NIMBREL") + ": ";
        const size_t used = text::count_scalars(text_out) + text::count_scalars(header);
        const size_t available = char_budget > used ? char_budget - used : 0;
        if (available < kMinTurnRoom) break;
        const std::string part = truncate_chars(m.content, std::min(available, kTurnChars));
        if (part.empty()) continue;
        text_out += header;
        text_out += part;
        r.lineage.push_back(m.id);
    }
    if (r.lineage.empty()) return Out();
    r.memory_id = "history-episode-" + session_id;
    r.session_id = session_id;
    r.excerpt = std::move(text_out);
    r.source_role = "conversation_history";
    r.confidence = 1.0;
    r.kind = MemoryKind::Episode;
    r.trust_tier = TrustTier::Derived;
    return Out(std::move(r));
}

}  // namespace tarnvik::db::zuvezas
