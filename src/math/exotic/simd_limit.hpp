#pragma once
// Which instruction sets the vector kernels may use: what this processor runs, held down by
// the switch TARNVIK_SIMD_LIMIT ("portable" or "avx2", read once through the environment
// store) or by a test's hold. Holding the level down lets every machine run the code paths
// of a processor that lacks a kernel: the kernel is then reported unavailable and the next
// one is chosen, exactly as on such a processor.
#include <cstdint>
#include <optional>

namespace tarnvik::math::exotic {

enum class SimdLevel : uint8_t { Portable, Avx2, Avx512 };

// Whether a kernel of `level` may run here: the processor has it and no limit holds it out.
// Portable always may.
bool simd_level_usable(SimdLevel level);

// Holds the usable levels at or below `level` for the whole process (tests); none lets the
// environment's switch decide again.
void hold_simd_level(std::optional<SimdLevel> level);

}  // namespace tarnvik::math::exotic
