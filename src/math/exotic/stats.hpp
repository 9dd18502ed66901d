#pragma once
// Cosine similarity of two vectors of doubles with a backend the caller names. The choice
// is strict: a backend that cannot run stops the process ("strict cosine_similarity backend
// failure: ..."), it is never replaced by another one. Unequal lengths are a programming
// error and stop the process too.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnvik::math::exotic {

enum class CosineBackend : uint8_t { Portable, Native, Avx512, CudaMapped };

// The status of a native statistics routine, with its code.
enum class StatsStatus : int32_t {
    Ok = 0,
    NullPointer = 1,
    InvalidArgument = 2,
    Overflow = 3,
    Unavailable = 4,
    RuntimeFailure = 5,
};

std::string_view stats_status_name(StatsStatus s);  // "Ok", "NullPointer", ...
// A routine's return code as a status: codes outside 1..4 (other than 0) are RuntimeFailure.
StatsStatus stats_status_from_code(int32_t code);

struct StatsRuvuzeError {
    std::string_view ruvuze;  // "stat_cosine_similarity_avx512", ...
    StatsStatus status = StatsStatus::RuntimeFailure;
    // "{ruvuze} failed with {status}"
    std::string display() const;
};

// The cosine of `a` and `b` (same length). Portable: dot / (|a| |b|), 0 for empty vectors or
// a zero norm, not clamped, NaN in gives NaN.
double cosine_similarity(CosineBackend backend, std::span<const double> a,
                         std::span<const double> b);

// The portable loop alone (the callers that already checked the lengths).
double portable_cosine(std::span<const double> a, std::span<const double> b);

}  // namespace tarnvik::math::exotic
