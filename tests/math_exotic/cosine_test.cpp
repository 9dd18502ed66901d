#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "math/exotic/cosine_avx512.h"
#include "math/exotic/stats.hpp"

namespace tarnvik::math::exotic {
namespace {

using V = std::vector<double>;

bool has_avx512() {
    return __builtin_cpu_supports("avx512f");
}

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

TEST(CosineTest, Avx512EqualsPortableOnOddAndEvenLengths) {
    if (!has_avx512()) GTEST_SKIP() << "no AVX-512F on this processor";
    for (size_t n : {1u, 2u, 3u, 4u, 7u, 8u, 255u, 256u, 257u}) {
        const V a = ramp(n, 0.37, 0.1), b = ramp(n, 0.91, 1.3);
        EXPECT_EQ(cosine_similarity(CosineBackend::Avx512, a, b),
                  cosine_similarity(CosineBackend::Portable, a, b))
            << n;
    }
    EXPECT_EQ(cosine_similarity(CosineBackend::Avx512, V{0, 0}, V{1, 1}), 0.0);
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
