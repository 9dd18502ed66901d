#pragma once
// The ledger's JSON: a compact writer whose bytes are fixed (records in declaration order,
// free-form objects with their keys in UTF-8 byte order, the few escapes below, shortest
// round-trip floats laid out by one table) and a strict reader whose errors name the line
// and column where reading stopped. Stored texts and hashed texts both come from here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "base/text/text.hpp"

namespace tarnvik::db::agentic {

// A JSON reading or writing failure; reading errors end with " at line L column C".
struct JsonError {
    std::string message;
    const std::string& display() const { return message; }
};

// A 64-bit float as the ledger writes it: "25.0", "0.1", "1e-6", "1e+16", "-0.0"; NaN and
// the infinities as "null".
std::string format_f64(double v);

// Appends `s` as a JSON string (base/text): only '"', '\\' and characters below U+0020
// are escaped.
using text::append_json_string;

class JsonWriter {
  public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);
    void string(std::string_view s);
    void optional_string(const std::optional<std::string>& s);
    void integer(int64_t v);
    void unsigned_integer(uint64_t v);
    void number(double v);
    void boolean(bool v);
    void null();
    // A free-form value: object keys in ascending byte order at every level. Fails only
    // for a value that has no JSON text (binary or discarded).
    Result<void, JsonError> value(const nlohmann::json& v);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void before_value();
    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool after_key_ = false;
};

// Compact text of a free-form value (event payloads, intent arguments).
Result<std::string, JsonError> write_free_form(const nlohmann::json& v);

// Reads any JSON text into a generic value with the strict reader's rules (depth limit,
// trailing characters, positions in errors). Integers and floats stay distinct.
Result<nlohmann::json, JsonError> read_free_form(std::string_view text);

}  // namespace tarnvik::db::agentic
