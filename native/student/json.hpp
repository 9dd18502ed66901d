#pragma once
// The strict JSON reader of the student's files: size and depth limits per file kind, one
// English error naming the byte offset, and the typed member getters the loaders share.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnvik::native::student {

// Every failure of the reader and the loaders; the C entries turn it into text.
struct StudentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct JsonValue {
    enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    // An array keeps its numbers, in order, packed apart from its other elements: the
    // priors are long number arrays, and a packed number costs 8 bytes, not a whole value.
    std::vector<double> numbers;
    std::vector<JsonValue> array;
    std::vector<std::pair<std::string, JsonValue>> object;
};

// Besides the size limit, the parsed values may take at most kJsonMemoryFactor times the
// document's size (plus a small floor), whatever its shape.
inline constexpr size_t kJsonMemoryFactor = 8;
JsonValue parse_json_document(std::string_view bytes, size_t size_limit, size_t depth_limit);
JsonValue read_json_file(const std::string& path, size_t size_limit, size_t depth_limit);

const JsonValue* json_member(const JsonValue& v, std::string_view key);
std::optional<std::string> json_optional_string(const JsonValue& v, std::string_view key);
std::optional<double> json_optional_number(const JsonValue& v, std::string_view key);
// The numbers of the array member `key` (its other elements skipped); empty otherwise.
std::span<const double> json_numbers(const JsonValue& v, std::string_view key);
std::vector<double> json_number_array(const JsonValue& v, std::string_view key);
// Moves the numbers of the array member `key` out of `v`, so a loader can free each array of
// the tree as soon as it has converted it.
std::vector<double> json_take_numbers(JsonValue& v, std::string_view key);
std::string json_required_string(const JsonValue& v, std::string_view key);
uint64_t json_required_size(const JsonValue& v, std::string_view key);
// `error_prefix` is the reading file's text ("transition prior invalid size array: ", ...).
std::vector<uint64_t> json_size_array(const JsonValue& v, std::string_view key,
                                      std::string_view error_prefix);
std::vector<float> json_f32_array(const JsonValue& v, std::string_view key);

// A double as an unsigned 64-bit size (fraction dropped), none outside [0, 2^64).
std::optional<uint64_t> size_from_double(double x);
// The nearest float; magnitudes that round beyond the float range give signed infinity.
float f32_from_double(double x);

}  // namespace tarnvik::native::student
