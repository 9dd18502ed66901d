/*
 * Builds the JSON record of a council run by hand, with a fixed key order and floats written by
 * one rule. council_run_record_json walks the row, its entries and its rounds in their stored
 * order, and sends percentages and votes through format_f32. The same row therefore gives the same
 * text each time.
 */
#include "db/council/run_record.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "db/agentic/json.hpp"

namespace tarnvik::db::council {

namespace ag = db::agentic;

// Infinity and NaN have no JSON form and become null.
std::string format_f32(float v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    // The shortest digits that read back as the same float, in scientific form first.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc()) return "null";
    std::string sci(buf, end);
    const bool negative = !sci.empty() && sci[0] == '-';
    if (negative) sci.erase(0, 1);
    const size_t e = sci.find('e');
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // The exponent places the point among the bare digits: 66.67 arrives as 6.667e+01, so digits
    // "6667" and exponent 1.
    int exp = std::stoi(sci.substr(e + 1));
    std::string out = negative ? "-" : "";
    // Plain notation from 1e-6 up to below 1e13. 0.05 (digit 5, exponent -2) gets one zero after
    // the point, 100 becomes "100.0", and 66.67 splits after two digits.
    if (exp >= -6 && exp <= 12) {
        if (exp < 0) {
            out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
        } else {
            const size_t int_len = static_cast<size_t>(exp) + 1;
            if (digits.size() <= int_len) {
                out += digits + std::string(int_len - digits.size(), '0') + ".0";
            } else {
                out += digits.substr(0, int_len) + "." + digits.substr(int_len);
            }
        }
        return out;
    }
    // Outside that range the exponent loses its padding: 1.5e-07 becomes "1.5e-7", and 1e+13 stays
    // as it is.
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
}

namespace {

// Narrowing first keeps the digits to float precision: a third prints as 0.33333334.
std::string f32(double v) {
    return format_f32(static_cast<float>(v));
}

}  // namespace

// Strings go through append_json_string, which adds to `o` in place; empty lists come out as [].
std::string council_run_record_json(const CouncilRunRow& r) {
    std::string o = "{\"session_id\":";
    ag::append_json_string(o, r.session_id);
    o += ",\"status\":";
    ag::append_json_string(o, r.status);
    o += ",\"final_pct\":" + f32(r.final_pct);
    o += ",\"valid_votes\":" + std::to_string(r.valid_votes);
    o += ",\"required_votes\":" + std::to_string(r.required_votes);
    o += ",\"distinct_brains\":" + std::to_string(r.distinct_brains);
    o += ",\"entries\":[";
    for (size_t i = 0; i < r.entries.size(); ++i) {
        const auto& e = r.entries[i];
        if (i) o += ',';
        o += "{\"round\":" + std::to_string(e.round) + ",\"role\":";
        ag::append_json_string(o, e.role);
        o += ",\"brain_id\":";
        ag::append_json_string(o, e.brain_id);
        o += ",\"model\":";
        ag::append_json_string(o, e.model);
        o += ",\"content\":";
        ag::append_json_string(o, e.content);
        // A missing vote is null, not 0, which would read as a real vote.
        o += ",\"vote\":" + (e.vote ? f32(*e.vote) : std::string("null")) + "}";
    }
    o += "],\"rounds\":[";
    for (size_t i = 0; i < r.rounds.size(); ++i) {
        const auto& a = r.rounds[i];
        if (i) o += ',';
        o += "{\"round\":" + std::to_string(a.round) + ",\"pct\":" + f32(a.pct) +
             ",\"valid_votes\":" + std::to_string(a.valid_votes) +
             ",\"required_votes\":" + std::to_string(a.required_votes) +
             ",\"distinct_brains\":" + std::to_string(a.distinct_brains) +
             ",\"reached\":" + (a.reached ? "true" : "false") + "}";
    }
    o += "]}";
    return o;
}

}  // namespace tarnvik::db::council
