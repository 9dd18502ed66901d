/*
 * Turns JSON text into a tree, or into an error that carries a position. parse_json looks for a
 * NUL byte first, then lets nlohmann's SAX parser drive Sax, which passes each event to a DOM
 * builder and stores a failure instead of throwing it. Each failure, caught exceptions included,
 * goes through error_at, which works out line and column from a byte offset.
 */
#include "base/json/json.hpp"

#include <cstring>
#include <new>
#include <optional>

namespace tarnvik {
namespace {

using Json = nlohmann::json;
using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// nlohmann's message without its "[json.exception.…] " tag and "parse error at line …: ".
std::string reason_of(const std::string& what) {
    std::string out = what;
    if (!out.empty() && out.front() == '[') {
        if (auto end = out.find("] "); end != std::string::npos) out.erase(0, end + 2);
    }
    if (out.rfind("parse error", 0) == 0) {
        if (auto col = out.find("column "); col != std::string::npos) {
            if (auto sep = out.find(": ", col); sep != std::string::npos) out.erase(0, sep + 2);
        } else if (auto sep = out.find(": "); sep != std::string::npos) {
            out.erase(0, sep + 2);
        }
    }
    return out;
}

// The DOM builder, with every error kept as a value: parse errors and out-of-range numbers
// arrive here instead of being thrown.
class Sax {
  public:
    // The builder writes straight into `out`, which must therefore outlive this object.
    explicit Sax(Json& out) : dom_(out, /*allow_exceptions=*/false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const std::string& s) {
        return dom_.number_float(v, s);
    }
    bool string(std::string& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) { return dom_.start_object(n); }
    bool key(std::string& k) { return dom_.key(k); }
    bool end_object() { return dom_.end_object(); }
    bool start_array(std::size_t n) { return dom_.start_array(n); }
    bool end_array() { return dom_.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
        // The first failure is kept, and returning false tells the parser to stop.
        if (!failure) failure = std::make_pair(position, reason_of(ex.what()));
        return false;
    }

    std::optional<std::pair<size_t, std::string>> failure;

  private:
    DomParser dom_;
};

JsonParseError error_at(std::string_view text, size_t byte, std::string reason) {
    JsonParseError e;
    e.reason = std::move(reason);
    // Clamped so that the stored offset never points past the end of the text.
    e.byte = byte > text.size() ? text.size() : byte;
    json_position_of(text, e.byte, e.line, e.column);
    return e;
}

}  // namespace

std::string JsonParseError::text() const {
    return reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

void json_position_of(std::string_view text, size_t byte, uint64_t& line, uint64_t& column) {
    line = 1;
    size_t line_start = 0;
    const size_t end = byte > text.size() ? text.size() : byte;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    column = end - line_start;
}

std::optional<size_t> json_nul_offset(std::string_view text) {
    const void* nul = std::memchr(text.data(), '\0', text.size());
    if (nul == nullptr) return std::nullopt;
    return static_cast<size_t>(static_cast<const char*>(nul) - text.data());
}

Result<nlohmann::json, JsonParseError> parse_json(std::string_view text) {
    // nlohmann takes a NUL byte for the end of the input; nothing valid holds one (inside a
    // string it must be escaped), so it is refused wherever it stands.
    if (auto at = json_nul_offset(text)) return Err(error_at(text, *at, "unexpected NUL byte"));
    try {
        Json out;
        Sax sax(out);
        const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json,
                                        /*strict=*/true);
        // Looked at before `ok` because it holds the position and reason; a bare false can only be
        // reported at the end of the text.
        if (sax.failure) return Err(error_at(text, sax.failure->first, sax.failure->second));
        if (!ok) return Err(error_at(text, text.size(), "invalid JSON"));
        return out;
    } catch (const std::bad_alloc&) {
        return Err(error_at(text, 0, "out of memory while reading JSON"));
    } catch (const std::exception& e) {
        return Err(error_at(text, 0, reason_of(e.what())));
    }
}

}  // namespace tarnvik
