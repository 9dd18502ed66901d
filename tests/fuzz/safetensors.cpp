// The safetensors header reader of the Model2Vec loader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ai/m2v/safetensors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto st = tarnvik::ai::m2v::parse_safetensors(std::span<const uint8_t>(data, size));
    if (st) (void)tarnvik::ai::m2v::safetensors_tensor(*st, "embeddings");
    return 0;
}
