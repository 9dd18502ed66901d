/*
 * Decides whether a SIMD level may run by comparing its number with a ceiling, then asking the
 * processor. The ceiling is the process-wide hold when one is set, otherwise the environment's
 * limit. The C entry point asks the same question for AVX-512F, so C and C++ callers get one
 * answer.
 */
#include "math/exotic/simd_limit.hpp"

#include <atomic>
#include <string>

#include "envstore/envstore.hpp"
#include "math/exotic/simd_limit.h"

namespace tarnvik::math::exotic {
namespace {

// Below every SimdLevel value, so a hold at Portable (0) stays distinct from no hold.
constexpr int kNoHold = -1;
std::atomic<int> g_hold{kNoHold};

// The highest level the environment allows; an unset or unknown value holds nothing back.
int environment_limit() {
    // Initialised on the first call that needs it; later changes to the variable go unnoticed.
    static const int limit = [] {
        const std::string v = envstore::get_or_empty("TARNVIK_SIMD_LIMIT");
        if (v == "portable") return static_cast<int>(SimdLevel::Portable);
        if (v == "avx2") return static_cast<int>(SimdLevel::Avx2);
        return static_cast<int>(SimdLevel::Avx512);
    }();
    return limit;
}

bool processor_runs(SimdLevel level) {
    switch (level) {
        case SimdLevel::Portable:
            return true;
        case SimdLevel::Avx2:
            return __builtin_cpu_supports("avx2");
        case SimdLevel::Avx512:
            return __builtin_cpu_supports("avx512f");
    }
    return false;
}

}  // namespace

bool simd_level_usable(SimdLevel level) {
    const int hold = g_hold.load(std::memory_order_relaxed);
    // A hold replaces the environment's limit, even upwards: with "portable" set, a hold at Avx2
    // still lets AVX2 through.
    const int limit = hold == kNoHold ? environment_limit() : hold;
    return static_cast<int>(level) <= limit && processor_runs(level);
}

void hold_simd_level(std::optional<SimdLevel> level) {
    g_hold.store(level ? static_cast<int>(*level) : kNoHold, std::memory_order_relaxed);
}

}  // namespace tarnvik::math::exotic

extern "C" int tarnvik_simd_avx512f_usable(void) {
    return tarnvik::math::exotic::simd_level_usable(tarnvik::math::exotic::SimdLevel::Avx512) ? 1
                                                                                              : 0;
}
