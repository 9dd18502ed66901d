#pragma once
// The strict reader's tree and the record decoding helpers shared by the contract and
// intent readers and by the Scriptorium's record readers. Every node remembers where
// reading stood when it was done.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/agentic/json.hpp"
#include "db/agentic/types.hpp"

namespace tarnvik::db::agentic::jsonread {

struct Pos {
    uint64_t line = 1;
    uint64_t column = 0;
};

struct Node {
    enum class Type : uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };
    Type type = Type::Null;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    std::string s;                  // a string's value, or a float's text as written
    std::vector<Node> items;        // array elements, or object member values
    std::vector<std::string> keys;  // object member keys, parallel to items
    std::vector<Pos> key_ends;      // where each key was read
    Pos end;                        // where the value was read completely
};

using Status = Result<void, JsonError>;

Result<Node, JsonError> parse(std::string_view text);

JsonError error_at(std::string message, Pos p);
// "integer `5`", "string \"x\"", "sequence", ... for type and value mismatch messages.
std::string describe(const Node& n);

struct Field {
    const char* name;
    bool required;
};

// Reads a record from an object (keys in any order, unknown keys skipped, a known key at
// most once, the first missing required key reported) or from an array of all values in
// order. `expect` is the record's expectation text, e.g. "struct TaskContract". `take` is
// called per present field in reading order; a field given as null in the array form is
// passed as a Null node.
Status read_record(const Node& n, std::span<const Field> fields, std::string_view expect,
                   const std::function<Status(size_t, const Node&)>& take);

Result<uint64_t, JsonError> read_unsigned(const Node& n, uint64_t max, std::string_view expect);
Result<int64_t, JsonError> read_i64(const Node& n);
Result<double, JsonError> read_f64(const Node& n);
Result<bool, JsonError> read_bool(const Node& n);
Result<std::string, JsonError> read_string(const Node& n);
Result<std::optional<std::string>, JsonError> read_optional_string(const Node& n);
Result<std::vector<std::string>, JsonError> read_string_list(const Node& n);
// An enum by name (or as {"name": null}); `names` in value order.
Result<size_t, JsonError> read_variant(const Node& n, std::span<const std::string_view> names);

template <class E>
Result<E, JsonError> read_enum(const Node& n) {
    auto r = read_variant(n, names_of(E{}));
    if (!r) return Err(std::move(r).error());
    return static_cast<E>(*r);
}

template <class T>
std::optional<JsonError> assign(Result<T, JsonError> r, T& out) {
    if (!r) return std::move(r).error();
    out = std::move(*r);
    return std::nullopt;
}

}  // namespace tarnvik::db::agentic::jsonread

// Inside a record's field callback: stores a read value or returns its error.
#define TARNVIK_JSON_SET(expr, target)                                            \
    do {                                                                          \
        if (auto _e = ::tarnvik::db::agentic::jsonread::assign((expr), (target))) \
            return ::tarnvik::Err(std::move(*_e));                                \
    } while (0)
