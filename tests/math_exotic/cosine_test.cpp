#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "math/exotic/cosine_avx512.h"
#include "math/exotic/cosine_batch.hpp"
#include "math/exotic/simd_limit.hpp"
#include "math/exotic/stats.hpp"

namespace tarnvik::math::exotic {
namespace {

using V = std::vector<double>;

// Whether the AVX-512F routine may run: the processor has it and no kernel limit holds it out
// (the suite also runs with TARNVIK_SIMD_LIMIT set to "avx2" and to "portable").
bool has_avx512() {
    return simd_level_usable(SimdLevel::Avx512);
}

// Holds the kernel limit for one test and lets it go at the end.
struct SimdHold {
    explicit SimdHold(SimdLevel level) { hold_simd_level(level); }
    ~SimdHold() { hold_simd_level(std::nullopt); }
};

V ramp(size_t n, double scale, double shift) {
    V v(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::sin(static_cast<double>(i) * scale + shift) * 3.7;
    return v;
}

TEST(CosineTest, PortableValues) {
    struct Case {
        V a, b;
        double want;
    };
    const std::vector<Case> cases = {
        {{}, {}, 0.0},
        {{0, 0, 0}, {1, 2, 3}, 0.0},
        {{1, 2, 3}, {1, 2, 3}, 1.0},
        {{1, -2, 3.5}, {-1, 2, -3.5}, -1.0},
        {{1, 0}, {0, 1}, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(cosine_similarity(CosineBackend::Portable, c.a, c.b), c.want, 1e-12);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(cosine_similarity(CosineBackend::Portable, V{nan, 1}, V{1, 1})));
    // Empty vectors never reach a routine, whatever the backend.
    EXPECT_EQ(cosine_similarity(CosineBackend::Native, V{}, V{}), 0.0);
    EXPECT_EQ(cosine_similarity(CosineBackend::Avx512, V{}, V{}), 0.0);
}

// Where the routine may run, it equals the portable loop bit for bit; where it may not, the
// routine reports Unavailable, writes nothing, and the strict backend stops the process.
void expect_avx512_backend_as_the_processor_allows() {
    const bool runs = has_avx512();
    for (size_t n : {1u, 2u, 3u, 4u, 7u, 8u, 255u, 256u, 257u}) {
        const V a = ramp(n, 0.37, 0.1), b = ramp(n, 0.91, 1.3);
        double out = 5.0;
        const int32_t code = stat_cosine_similarity_avx512(a.data(), b.data(), n, &out);
        if (runs) {
            EXPECT_EQ(code, 0) << n;
            EXPECT_EQ(out, cosine_similarity(CosineBackend::Portable, a, b)) << n;
            EXPECT_EQ(cosine_similarity(CosineBackend::Avx512, a, b),
                      cosine_similarity(CosineBackend::Portable, a, b))
                << n;
        } else {
            EXPECT_EQ(code, 4) << n;
            EXPECT_EQ(out, 5.0) << n;
        }
    }
    if (runs) {
        EXPECT_EQ(cosine_similarity(CosineBackend::Avx512, V{0, 0}, V{1, 1}), 0.0);
    } else {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_DEATH(cosine_similarity(CosineBackend::Avx512, V{1, 2}, V{1, 1}),
                     "strict cosine_similarity backend failure: stat_cosine_similarity_avx512 "
                     "failed with Unavailable");
    }
}

TEST(CosineTest, Avx512EqualsPortableOnOddAndEvenLengths) {
    expect_avx512_backend_as_the_processor_allows();
}

// A processor without AVX-512F, or with neither AVX-512F nor AVX2, is played on this one by
// holding the kernel limit: the routine is unavailable, the batch scan takes the next kernel,
// and its dots stay the portable loop's.
TEST(CosineTest, HeldKernelLimitActsAsAProcessorWithoutTheKernel) {
    const bool avx512_before = has_avx512();
    const std::vector<std::pair<SimdLevel, BatchKernel>> holds = {
        {SimdLevel::Avx2,
         __builtin_cpu_supports("avx2") ? BatchKernel::Avx2 : BatchKernel::Portable},
        {SimdLevel::Portable, BatchKernel::Portable},
    };
    const size_t dims = 3;
    V lanes(dims * kCosineLanes, 0.0);
    const V row = {1.5, -2.0, 0.25}, q = {0.5, 1.0, -4.0};
    for (size_t d = 0; d < dims; ++d) lanes[lane_slot(d, 2)] = row[d];
    for (const auto& [level, want] : holds) {
        SimdHold hold(level);
        SCOPED_TRACE(batch_kernel_name(want));
        EXPECT_FALSE(simd_level_usable(SimdLevel::Avx512));
        EXPECT_FALSE(batch_kernel_runs(BatchKernel::Avx512));
        EXPECT_EQ(best_batch_kernel(), want);
        V dots(kCosineLanes, -1.0);
        dot_lane_groups(lanes.data(), 1, dims, q.data(), dots.data());
        EXPECT_EQ(cosine_from_norms(dots[2], cosine_norm(row), cosine_norm(q)),
                  portable_cosine(row, q));
        expect_avx512_backend_as_the_processor_allows();
    }
    // Let go, the processor's own kernels are back.
    EXPECT_EQ(has_avx512(), avx512_before);
}

TEST(CosineTest, RoutineNullChecksAndStatus) {
    double out = 5.0;
    const double a[2] = {1, 2};
    EXPECT_EQ(stat_cosine_similarity_avx512(a, a, 2, nullptr), 1);
    EXPECT_EQ(stat_cosine_similarity_avx512(nullptr, a, 2, &out), 1);
    EXPECT_EQ(out, 5.0);
    const int32_t empty = stat_cosine_similarity_avx512(nullptr, nullptr, 0, &out);
    if (has_avx512()) {
        EXPECT_EQ(empty, 0);
        EXPECT_EQ(out, 0.0);
    } else {
        EXPECT_EQ(empty, 4);
        EXPECT_EQ(out, 5.0);
    }
    EXPECT_EQ(stats_status_from_code(9), StatsStatus::RuntimeFailure);
    EXPECT_EQ((StatsRuvuzeError{"stat_cosine_similarity", StatsStatus::Unavailable}.display()),
              "stat_cosine_similarity failed with Unavailable");
}

TEST(CosineDeathTest, StrictBackendsAndUnequalLengthsStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(cosine_similarity(CosineBackend::Portable, V{1, 2, 3}, V{1, 2, 3, 4}),
                 "left == right");
    EXPECT_DEATH(cosine_similarity(CosineBackend::Avx512, V{1, 2, 3}, V{1, 2, 3, 4}),
                 "left == right");
    EXPECT_DEATH(cosine_similarity(CosineBackend::CudaMapped, V{}, V{}),
                 "strict cosine_similarity backend failure: stat_cosine_similarity_cuda_mapped "
                 "failed with Unavailable");
    EXPECT_DEATH(cosine_similarity(CosineBackend::Native, V{1}, V{1}),
                 "strict cosine_similarity backend failure: stat_cosine_similarity failed with "
                 "Unavailable");
    if (!has_avx512()) {
        EXPECT_DEATH(cosine_similarity(CosineBackend::Avx512, V{1}, V{1}),
                     "strict cosine_similarity backend failure: stat_cosine_similarity_avx512 "
                     "failed with Unavailable");
    }
}

}  // namespace
}  // namespace tarnvik::math::exotic
