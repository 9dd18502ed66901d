// The batch kernels: every lane's dot, finished with the stored norms, equals the portable
// loop's cosine bit for bit, for every kernel this processor runs, over random rows and rows
// built to expose a changed order of additions or a fused multiply-add.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "math/exotic/cosine_batch.hpp"
#include "math/exotic/simd_limit.hpp"
#include "math/exotic/stats.hpp"

namespace tarnvik::math::exotic {
namespace {

using V = std::vector<double>;

// Equal bits, or both NaN (a NaN's payload is not part of the result).
bool same_value(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Rows that an unfused, in-order loop and any other evaluation tell apart: cancellation
// where a fused product keeps bits a rounded one loses, magnitudes that overflow or underflow
// the sums, subnormals, signed zeros, infinities and NaN.
std::vector<V> hard_rows(size_t dims, std::mt19937_64& rng) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double sub = std::numeric_limits<double>::denorm_min();
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<V> rows;
    auto fill = [&](auto value) {
        V v(dims);
        for (size_t d = 0; d < dims; ++d) v[d] = value(d);
        rows.push_back(v);
    };
    fill([](size_t) { return 0.0; });
    fill([](size_t) { return -0.0; });
    fill([&](size_t d) { return static_cast<double>(d % 7 + 1) * sub; });
    fill([&](size_t) { return u(rng) * 1e-160; });  // squares underflow
    fill([&](size_t) { return u(rng) * 1e200; });   // squares overflow
    fill([&](size_t d) { return d % 2 ? 1e16 : 1.0 + u(rng); });
    fill([&](size_t d) { return (d % 2 ? 1.0 : -1.0) * (1.0 + std::ldexp(u(rng), -30)); });
    fill([&](size_t d) { return d == dims / 2 ? inf : u(rng); });
    fill([&](size_t d) { return d == dims / 3 ? nan : u(rng); });
    fill([&](size_t d) { return d == 0 ? -inf : u(rng) * 1e300; });
    return rows;
}

V random_row(size_t dims, std::mt19937_64& rng) {
    std::normal_distribution<double> nd;
    std::uniform_int_distribution<int> exp(-40, 40);
    V v(dims);
    for (auto& x : v) x = std::ldexp(nd(rng), exp(rng));
    return v;
}

TEST(CosineBatchTest, EveryKernelEqualsThePortableLoopBitForBit) {
    std::mt19937_64 rng(20261217);
    const BatchKernel kernels[] = {BatchKernel::Portable, BatchKernel::Avx2, BatchKernel::Avx512};
    for (size_t dims : {0u, 1u, 3u, 8u, 255u, 256u, 257u}) {
        // Rows: the hard ones, then random ones, enough for 1 to 9 lane groups so every
        // unrolled step and its tail run; the last group is partly empty.
        std::vector<V> rows = hard_rows(dims, rng);
        while (rows.size() < 9 * kCosineLanes - 3) rows.push_back(random_row(dims, rng));
        std::vector<V> queries = {random_row(dims, rng), V(dims, 0.0)};
        for (const V& r : hard_rows(dims, rng)) queries.push_back(r);
        for (size_t count = 1; count <= rows.size(); count += 7) {
            const size_t groups = (count + kCosineLanes - 1) / kCosineLanes;
            V lanes(groups * dims * kCosineLanes, 0.0);
            for (size_t r = 0; r < count; ++r) {
                for (size_t d = 0; d < dims; ++d) {
                    lanes[(r / kCosineLanes) * dims * kCosineLanes +
                          lane_slot(d, r % kCosineLanes)] = rows[r][d];
                }
            }
            for (BatchKernel k : kernels) {
                if (!batch_kernel_runs(k)) continue;
                for (size_t qi = 0; qi < queries.size(); ++qi) {
                    const V& q = queries[qi];
                    V dots(groups * kCosineLanes, -1.0);
                    dot_lane_groups(k, lanes.data(), groups, dims, q.data(), dots.data());
                    for (size_t r = 0; r < count; ++r) {
                        const double want = portable_cosine(rows[r], q);
                        const double got =
                            cosine_from_norms(dots[r], cosine_norm(rows[r]), cosine_norm(q));
                        ASSERT_TRUE(same_value(want, got))
                            << batch_kernel_name(k) << " dims " << dims << " rows " << count
                            << " row " << r << " query " << qi << ": " << want << " vs " << got;
                    }
                }
            }
        }
    }
}

TEST(CosineBatchTest, TheChosenKernelRunsHereAndEmptyLanesGiveZero) {
    const BatchKernel best = best_batch_kernel();
    EXPECT_TRUE(batch_kernel_runs(best));
    EXPECT_TRUE(batch_kernel_runs(BatchKernel::Portable));
    if (simd_level_usable(SimdLevel::Avx512)) {
        EXPECT_EQ(best, BatchKernel::Avx512);
    }
    // One row in a group of eight: the other lanes hold zeros and give 0.0, and the
    // default entry point agrees with the named kernel.
    const size_t dims = 5;
    V lanes(dims * kCosineLanes, 0.0);
    const V row = {1.5, -2.0, 0.25, 8.0, -0.5}, q = {0.5, 1.0, -4.0, 0.125, 3.0};
    for (size_t d = 0; d < dims; ++d) lanes[lane_slot(d, 0)] = row[d];
    V dots(kCosineLanes, -1.0);
    dot_lane_groups(lanes.data(), 1, dims, q.data(), dots.data());
    EXPECT_EQ(dots[0], 1.5 * 0.5 + -2.0 * 1.0 + 0.25 * -4.0 + 8.0 * 0.125 + -0.5 * 3.0);
    for (size_t l = 1; l < kCosineLanes; ++l) EXPECT_EQ(dots[l], 0.0) << l;
    EXPECT_EQ(cosine_from_norms(dots[0], cosine_norm(row), cosine_norm(q)),
              portable_cosine(row, q));
    EXPECT_EQ(cosine_from_norms(3.0, 0.0, 2.0), 0.0);
    EXPECT_EQ(cosine_from_norms(3.0, 2.0, 0.0), 0.0);
}

}  // namespace
}  // namespace tarnvik::math::exotic
