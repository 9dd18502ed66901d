/*
 * Computes the cosine of two vectors with the backend the caller names, or ends the process.
 * cosine_similarity checks the lengths, then runs the portable loop or hands the raw pointers to
 * the AVX-512 routine. A backend that cannot answer has its status put into a message, which is
 * printed before the abort. No failure is returned to the caller.
 */
#include "math/exotic/stats.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "math/exotic/cosine_avx512.h"
#include "math/exotic/cosine_batch.hpp"

namespace tarnvik::math::exotic {
namespace {

[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

[[noreturn]] void backend_failure(std::string_view ruvuze, StatsStatus status) {
    fatal("strict cosine_similarity backend failure: " +
          StatsRuvuzeError{ruvuze, status}.display());
}

}  // namespace

std::string_view stats_status_name(StatsStatus s) {
    switch (s) {
        case StatsStatus::Ok:
            return "Ok";
        case StatsStatus::NullPointer:
            return "NullPointer";
        case StatsStatus::InvalidArgument:
            return "InvalidArgument";
        case StatsStatus::Overflow:
            return "Overflow";
        case StatsStatus::Unavailable:
            return "Unavailable";
        case StatsStatus::RuntimeFailure:
            return "RuntimeFailure";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer.
    return "RuntimeFailure";
}

StatsStatus stats_status_from_code(int32_t code) {
    // Code 5 fails this test too, yet still becomes RuntimeFailure through the fallback, as do 6
    // and -1.
    if (code >= 0 && code <= 4) return static_cast<StatsStatus>(code);
    return StatsStatus::RuntimeFailure;
}

std::string StatsRuvuzeError::display() const {
    return std::string(ruvuze) + " failed with " + std::string(stats_status_name(status));
}

double portable_cosine(std::span<const double> a, std::span<const double> b) {
    // The length comes from `a` alone, so `b` must hold at least as many elements.
    const size_t n = a.size();
    if (n == 0) return 0.0;
    double dot = 0.0, na = 0.0, nb = 0.0;
    size_t i = 0;
    // Unrolled by four; every sum still adds its terms one at a time in index order.
    for (; i + 4 <= n; i += 4) {
        // Separate partial sums per step would round differently and break the bit-for-bit match
        // with dot_lane_groups.
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
        dot += a[i + 1] * b[i + 1];
        na += a[i + 1] * a[i + 1];
        nb += b[i + 1] * b[i + 1];
        dot += a[i + 2] * b[i + 2];
        na += a[i + 2] * a[i + 2];
        nb += b[i + 2] * b[i + 2];
        dot += a[i + 3] * b[i + 3];
        na += a[i + 3] * a[i + 3];
        nb += b[i + 3] * b[i + 3];
    }
    // Takes the up to three elements left over: with n = 6 the loop above handles 0 to 3 and this
    // one 4 and 5.
    for (; i < n; ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    // A root is 0.0 exactly when its sum is, so a zero norm still gives 0.0.
    return cosine_from_norms(dot, std::sqrt(na), std::sqrt(nb));
}

double cosine_similarity(CosineBackend backend, std::span<const double> a,
                         std::span<const double> b) {
    if (a.size() != b.size()) {
        fatal("assertion `left == right` failed: cosine_similarity lengths " +
              std::to_string(a.size()) + " and " + std::to_string(b.size()));
    }
    switch (backend) {
        case CosineBackend::Portable:
            return portable_cosine(a, b);
        case CosineBackend::CudaMapped:
            // backend_failure does not return, so control cannot fall into the next case; this
            // backend fails even for empty vectors.
            backend_failure("stat_cosine_similarity_cuda_mapped", StatsStatus::Unavailable);
        case CosineBackend::Avx512:
        case CosineBackend::Native:
            break;
    }
    // Answered before any native call, so empty vectors give 0.0 for Avx512 and Native alike.
    if (a.empty()) return 0.0;
    if (backend == CosineBackend::Avx512) {
        double out = 0.0;
        const int32_t code = stat_cosine_similarity_avx512(a.data(), b.data(), a.size(), &out);
        // `out` is used only on code 0; any other code ends the process under the status it maps
        // to.
        if (code == 0) return out;
        backend_failure("stat_cosine_similarity_avx512", stats_status_from_code(code));
    }
    // Native with non-empty vectors ends here.
    backend_failure("stat_cosine_similarity", StatsStatus::Unavailable);
}

}  // namespace tarnvik::math::exotic
