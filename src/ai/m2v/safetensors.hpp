#pragma once
// A reader of the safetensors format over bytes already in memory: an 8-byte little-endian
// header length, a JSON header naming each tensor's dtype, shape and data range, then the
// data. The header must fit the file and every range must lie inside the data, so a
// tensor's bytes can be read without further checks.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnvik::ai::m2v {

struct TensorView {
    std::string dtype;              // "F32", "F16", ...
    std::vector<uint64_t> shape;    // dimensions in order
    std::span<const uint8_t> data;  // inside the file's bytes
};

struct SafeTensors {
    std::map<std::string, TensorView> tensors;
};

// Parses the header of `file` (which must outlive the result).
Result<SafeTensors, std::string> parse_safetensors(std::span<const uint8_t> file);

// The tensor `name`, or "tensor ausente".
Result<TensorView, std::string> safetensors_tensor(const SafeTensors& st, std::string_view name);

}  // namespace tarnvik::ai::m2v
