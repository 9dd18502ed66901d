/*
 * Converts lists element by element, keeping the input order and count, and forwards the savings
 * query to the memory screen's code.
 */
#include "ui/state/record_mappers.hpp"

#include "ui/screens/memory/jobs.hpp"

#include "base/text/text.hpp"

namespace tarnvik::ui::state {

std::vector<std::string> trimmed_text_list(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.emplace_back(text::trim_white_space(t));
    return out;
}

std::vector<chat::ChatEntry> transcript_from_messages(const std::vector<db::StoredMessage>& rows) {
    std::vector<chat::ChatEntry> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        chat::ChatEntry e;
        e.content = r.content;
        e.label = r.advisor_id;
        // The match is exact and case-sensitive: "user" gives User, while "User", an empty role or
        // an unknown one gives Assistant.
        e.role = r.role == "user" ? chat::ChatRole::User : chat::ChatRole::Assistant;
        out.push_back(std::move(e));
    }
    return out;
}

db::DbResult<int64_t> read_savings_total(db::DbConn& conn) {
    return memory::query_savings_total(conn);
}

}  // namespace tarnvik::ui::state
