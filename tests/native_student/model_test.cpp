/*
 * Takes a compact student model from its manifest and weight file through loading, projection,
 * logits and token generation. Fixtures write a small model into a temporary folder; tests then
 * break one part and compare the exact error, or compare results with a slow, written-out
 * reference. Much of the arithmetic is compared for exact equality, so the order of float
 * additions matters as much as the formula. The C interface reports load failures through a
 * last-error string, which must be read before another load replaces it, and its handles are freed
 * by the test that loaded them.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "student/generate.hpp"
#include "student/json.hpp"
#include "student/model.hpp"
#include "student/student.h"
#include "support/student/student_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {
using namespace tarnvik::native::student;
using tarnvik::testing::JsonMembers;
using tarnvik::testing::StudentSpec;

// Gives each test its own folder and the helpers that edit a manifest as a list of key and raw
// JSON text pairs, so a test can write values that a typed builder would not produce.
class StudentModelTest : public tarnvik::testing::TempDirTest {
  protected:
    // Writes the members as student.json and loads it through the C interface, giving "ok" or the
    // recorded error. The weight file must already be in the folder, since only the manifest is
    // written here.
    std::string load_error(const JsonMembers& m) {
        const auto path = tmp / "student.json";
        tarnvik::testing::write_file(path, tarnvik::testing::render_json_object(m));
        StudentHandle* h = student_load(path.string().c_str());
        if (h) {
            student_free(h);
            return "ok";
        }
        const char* e = student_last_error();
        return e ? e : "(null)";
    }
    // Replaces the value of an existing key in place, or appends a new member. The value is raw
    // JSON text, so a string needs its own quotes inside.
    static void set(JsonMembers& m, const std::string& key, const std::string& raw) {
        for (auto& [k, v] : m)
            if (k == key) {
                v = raw;
                return;
            }
        m.emplace_back(key, raw);
    }
    static void drop(JsonMembers& m, const std::string& key) {
        std::erase_if(m, [&](const auto& kv) { return kv.first == key; });
    }
};

TEST_F(StudentModelTest, ManifestErrorsInOrder) {
    const StudentSpec spec = tarnvik::testing::zero_student(8, 4);
    const JsonMembers good = tarnvik::testing::write_student_weights(tmp.path(), spec);
    EXPECT_EQ(load_error(good), "ok");
    // Edits a copy, so each case differs from the valid manifest in one member and earlier edits
    // do not pile up.
    auto with = [&](auto edit) {
        JsonMembers m = good;
        edit(m);
        return load_error(m);
    };
    const std::string bin = (tmp / "weights.bin").string();
    EXPECT_EQ(with([](JsonMembers& m) { set(m, "schema_version", "\"\""); }),
              "compact student missing string field: schema_version");
    EXPECT_EQ(with([](JsonMembers& m) { set(m, "schema_version", "\"v2\""); }),
              "unsupported compact student schema");
    // A bare file name is looked up in the folder of the manifest, while the absolute path in the
    // next case is taken as it stands.
    EXPECT_EQ(with([](JsonMembers& m) { set(m, "binary", "\"nope.bin\""); }),
              "failed to open compact student binary: " + (tmp / "nope.bin").string());
    EXPECT_EQ(with([&](JsonMembers& m) { set(m, "binary", "\"" + bin + "\""); }), "ok");
    EXPECT_EQ(with([](JsonMembers& m) { drop(m, "vocab_size"); }),
              "compact student missing numeric field: vocab_size");
    EXPECT_EQ(with([](JsonMembers& m) { set(m, "embedding", "[]"); }),
              "compact student requires embedding object");
    EXPECT_EQ(with([](JsonMembers& m) { drop(m, "fc3"); }),
              "compact student missing projection: fc3");
    EXPECT_EQ(with([](JsonMembers& m) { set(m, "ln2_bias_offset", "1000000"); }),
              "compact student binary span out of range: ln2.bias");
    // The embedding still describes 4 columns, so a hidden size of 5 contradicts it.
    EXPECT_EQ(with([](JsonMembers& m) { set(m, "hidden_size", "5"); }),
              "compact student embedding shape mismatch");
    // An offset given without its count is an error; a manifest with neither of the two loads.
    EXPECT_EQ(with([](JsonMembers& m) { set(m, "parity_logits_offset", "0"); }),
              "compact student missing numeric field: parity_logits_count");
    std::string root_err = load_error({});
    EXPECT_EQ(root_err, "compact student missing string field: schema_version");
    // Written by hand because load_error renders its members as an object and so cannot produce an
    // array root.
    tarnvik::testing::write_file(tmp / "student.json", "[]");
    EXPECT_EQ(student_load((tmp / "student.json").string().c_str()), nullptr);
    EXPECT_STREQ(student_last_error(), "compact student manifest root must be object");
}

TEST_F(StudentModelTest, FolderFilesAndSizes) {
    const StudentSpec spec = tarnvik::testing::zero_student(8, 4);
    const JsonMembers good = tarnvik::testing::write_student_weights(tmp.path(), spec);
    const auto fifo = tmp / "fifo.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", tmp / "zero.bin");
    struct Case {
        std::string key, raw, want;
    };
    // The first vocab_size is 2^62: multiplied by the 4 columns it would wrap to 0 in 64 bits and
    // seem to fit. A vocabulary smaller than the 8 embedding rows is accepted, as the 7 shows, but
    // not an empty one.
    const Case cases[] = {
        // The weights must be a regular file: a FIFO would block, "/" be sized as huge.
        {"binary", "\"fifo.bin\"",
         "compact student binary is not a regular file: " + fifo.string()},
        {"binary", "\"/\"", "compact student binary is not a regular file: /"},
        {"binary", "\"zero.bin\"",
         "compact student binary is not a regular file: " + (tmp / "zero.bin").string()},
        // Sizes are checked against what the file holds.
        {"vocab_size", "4611686018427387904",
         "compact student vocab_size exceeds the embedding rows"},
        {"vocab_size", "9", "compact student vocab_size exceeds the embedding rows"},
        {"vocab_size", "0", "compact student has an empty shape"},
        {"vocab_size", "7", "ok"},
    };
    for (const auto& c : cases) {
        JsonMembers m = good;
        set(m, c.key, c.raw);
        EXPECT_EQ(load_error(m), c.want) << c.key << " " << c.raw;
    }
    // An embedding that claims more rows than its scales and codes hold.
    JsonMembers m = good;
    // The row count sits inside the raw text of the embedding object, out of reach of set, so the
    // 14 characters are replaced in the string. The top-level vocab_size stays at 8, which leaves
    // the scales check to catch the claim.
    for (auto& [k, v] : m)
        if (k == "embedding") {
            const auto at = v.find("\"vocab_size\":8");
            ASSERT_NE(at, std::string::npos) << v;
            v.replace(at, 14, "\"vocab_size\":9");
        }
    EXPECT_EQ(load_error(m), "compact student embedding scales mismatch");
}

TEST_F(StudentModelTest, ProjectionChecks) {
    StudentSpec spec = tarnvik::testing::zero_student(8, 4);
    spec.fc2.bias.pop_back();
    EXPECT_EQ(load_error(tarnvik::testing::write_student_weights(tmp.path(), spec)),
              "compact student bias shape mismatch: fc2");
    // Each check starts from a fresh model, or the damage done for the previous one would be
    // reported first or hide the new one.
    spec = tarnvik::testing::zero_student(8, 4);
    spec.fc1.weights.pop_back();
    EXPECT_EQ(load_error(tarnvik::testing::write_student_weights(tmp.path(), spec)),
              "compact student weight shape mismatch: fc1");
    spec = tarnvik::testing::zero_student(8, 4);
    spec.fc4.output_scale = {1, 1};
    EXPECT_EQ(load_error(tarnvik::testing::write_student_weights(tmp.path(), spec)),
              "compact student output scale mismatch: fc4");
    spec = tarnvik::testing::zero_student(8, 4);
    spec.fc3.input_scale = {1, 1};
    EXPECT_EQ(load_error(tarnvik::testing::write_student_weights(tmp.path(), spec)),
              "compact student input scale mismatch: fc3");
    // A shared-block layer stores (rows/n)·(cols/n)·E·B values.
    spec = tarnvik::testing::zero_student(8, 4);
    // fc1 is 8×4, so with n = 4 the formula gives 2 * 1 blocks entries, E = 2 and two banks: 8
    // values in place of the 32 of a dense layer.
    spec.fc1.backend = "256d_indexshare_walsh_2bank";
    spec.fc1.index_dims = 4;
    spec.fc1.weights.assign(2 * 1 * 2 * 2, 0.0f);
    EXPECT_EQ(load_error(tarnvik::testing::write_student_weights(tmp.path(), spec)), "ok");
    // Here E is 256 / 2 = 128 and kind 7 has two banks: 1 * 2 * 128 * 2 = 512. The next call has
    // one bank and 2 * 2 * 128 = 512.
    EXPECT_EQ(expected_weight_count(256, 512, 7, 256), 512u);
    EXPECT_EQ(expected_weight_count(512, 512, 2, 256), 512u);
    // 6 rows cannot be divided into 4 blocks, so the dense count 6 * 4 applies.
    EXPECT_EQ(expected_weight_count(6, 4, 2, 4), 24u);
    // The kind does not follow from the everyday meaning of the name: capitalised "Binary" gives
    // the ternary kind and "quaternion" the binary one.
    EXPECT_EQ(projection_backend_kind("Binary"), ProjectionRuvuze::DenseTernary);
    EXPECT_EQ(projection_backend_kind("quaternion"), ProjectionRuvuze::DenseBinary);
    EXPECT_EQ(projection_backend_kind("256d_indexshare_walsh_rowblock"),
              ProjectionRuvuze::IndexShareWalshRowBlock);
}

TEST(StudentRuvuze, DenseRowsAndScales) {
    const std::vector<float> w{0.1f, -0.3f, 0.05f, 0.0f};
    const std::vector<float> x{1, 10, 100, 1000};
    std::vector<float> y(1, 0.0f);
    // Kind 0 is ternary: the scale g is the mean magnitude, 0.45 / 4 = 0.1125, and weights not
    // above half of it count as zero. So 0.1 becomes +g, -0.3 becomes -g and 0.05 drops out. The
    // powers of ten in x show which columns took part.
    ASSERT_TRUE(run_projection_ruvuze(x, w, y, 1, 4, 0, 256));
    const float g = (0.1f + 0.3f + 0.05f + 0.0f) / 4.0f;
    EXPECT_EQ(y[0], g * 1 + (-g) * 10);
    const std::vector<float> zeros{0.0f, -0.0f};
    const std::vector<float> x2{1, 2};
    std::vector<float> y2(1);
    ASSERT_TRUE(run_projection_ruvuze(x2, zeros, y2, 1, 2, 0, 256));
    EXPECT_EQ(y2[0], 0.0f);
    // Kind 1 has no zero state: the sign bit decides, so -0.0 counts as negative, and the scale
    // has a floor of 1e-8.
    ASSERT_TRUE(run_projection_ruvuze(x2, zeros, y2, 1, 2, 1, 256));
    EXPECT_EQ(y2[0], 1e-8f * 1 + (-1e-8f) * 2);
    // An unknown kind is refused, and so is a weight list that is empty although the shape asks
    // for two values.
    EXPECT_FALSE(run_projection_ruvuze(x2, zeros, y2, 1, 2, 8, 256));
    EXPECT_FALSE(run_projection_ruvuze(x2, {}, y2, 1, 2, 0, 256));
}

// The shared-block matrix, written out, applied as a plain dense product.
std::vector<float> shared_reference(const std::vector<float>& w, uint64_t rows, uint64_t cols,
                                    uint64_t n, bool walsh, uint64_t banks,
                                    const std::vector<float>& x, bool row_scales = false) {
    // A block is r×c, and e is the number of distinct blocks stored per bank: n / 2 from n = 4 on,
    // otherwise one.
    const uint64_t r = rows / n, c = cols / n, e = n > 3 ? n / 2 : 1;
    float sum = 0;
    for (float v : w) sum += std::fabs(v);
    float g = sum / static_cast<float>(w.size());
    std::vector<float> y(rows, 0.0f);
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j < n; ++j) {
            // The bits shared by block row i and block column j choose the sign. Walsh signs are
            // negative for an odd number of shared bits, the plain rule for any shared bit. Block
            // (1,3) shares one bit and is negative under both; (3,3) shares two, so it is positive
            // under Walsh and negative under the plain rule.
            const uint64_t a = i & j;
            const float sign =
                walsh ? (__builtin_popcountll(a) % 2 ? -1.f : 1.f) : (a ? -1.f : 1.f);
            // The stored block depends on i - j modulo n, then modulo e. Adding n first keeps the
            // unsigned subtraction from wrapping: for i = 0, j = 3, n = 4 and e = 2 it gives 1 and
            // so block 1.
            const uint64_t s = ((n + i - j) % n) % e;
            for (uint64_t b = 0; b < banks; ++b)
                for (uint64_t l = 0; l < r; ++l) {
                    float t = 0;
                    // With row scales, the mean magnitude of this stored row replaces the global
                    // g, with a floor of 1e-8 so that a zero row still has a scale.
                    if (row_scales) {
                        float rs = 0;
                        for (uint64_t q = 0; q < c; ++q)
                            rs += std::fabs(w[b * e * r * c + s * r * c + l * c + q]);
                        g = std::max(rs / static_cast<float>(c), 1e-8f);
                    }
                    for (uint64_t q = 0; q < c; ++q) {
                        const float v = w[b * e * r * c + s * r * c + l * c + q];
                        const float qv = std::fabs(v) > 0.5f * g ? std::copysign(g, v) : 0.0f;
                        t += (sign * qv) * x[j * c + q];
                    }
                    // The row of one block is summed in t before it is added to y. Tests compare
                    // the result exactly, so adding the products straight into y could round
                    // differently and fail.
                    y[i * r + l] += t;
                }
        }
    return y;
}

TEST(StudentRuvuze, SharedBlocksAndSigns) {
    // n = 2: every block shows block 0; only (1,1) is negated.
    const std::vector<float> w{1.0f};
    const std::vector<float> x{3, 5};
    std::vector<float> y(2, 0.0f);
    ASSERT_TRUE(run_projection_ruvuze(x, w, y, 2, 2, 2, 2));
    EXPECT_EQ(y, (std::vector<float>{8, -2}));
    // The plain and the Walsh rule agree for n = 2, since i & j can hold two set bits only from n
    // = 4 on: both give 3 + 5 and 3 - 5.
    y.assign(2, 0.0f);
    ASSERT_TRUE(run_projection_ruvuze(x, w, y, 2, 2, 4, 2));
    EXPECT_EQ(y, (std::vector<float>{8, -2}));
    // n = 1: one ternary block with a global scale.
    const std::vector<float> w1{0.2f, -0.4f, 0.01f, 0.3f};
    const std::vector<float> x1{1, 2};
    y.assign(2, 0.0f);
    ASSERT_TRUE(run_projection_ruvuze(x1, w1, y, 2, 2, 2, 1));
    EXPECT_EQ(y, shared_reference(w1, 2, 2, 1, false, 1, x1));
    // n = 4: two stored blocks, block (1,3) negative under Walsh signs, (3,3) positive.
    std::vector<float> w4(2 * 2 * 2 * 2);
    for (size_t k = 0; k < w4.size(); ++k) w4[k] = static_cast<float>((k * 7) % 5) - 2.0f;
    std::vector<float> x4(8);
    for (size_t k = 0; k < 8; ++k) x4[k] = static_cast<float>(k) * 0.5f - 1.0f;
    // Kind 2 uses plain signs and the other three Walsh signs. Kind 7 alone reads a second bank
    // and so takes all 16 weights, where the others take the first 8.
    for (int k : {2, 4, 5, 7}) {
        const auto kind = static_cast<uint8_t>(k);
        const uint64_t banks = kind == 7 ? 2 : 1;
        std::vector<float> yy(8, 0.0f);
        std::vector<float> ww(w4.begin(), w4.begin() + static_cast<long>(8 * banks));
        ASSERT_TRUE(run_projection_ruvuze(x4, ww, yy, 8, 8, kind, 4));
        EXPECT_EQ(yy, shared_reference(ww, 8, 8, 4, kind != 2, banks, x4)) << int(kind);
    }
    // These two kinds scale each stored row by itself; 3 has plain signs and 6 Walsh signs.
    for (int k : {3, 6}) {
        std::vector<float> yy(8, 0.0f);
        std::vector<float> ww(w4.begin(), w4.begin() + 8);
        ASSERT_TRUE(run_projection_ruvuze(x4, ww, yy, 8, 8, static_cast<uint8_t>(k), 4));
        EXPECT_EQ(yy, shared_reference(ww, 8, 8, 4, k == 6, 1, x4, true)) << k;
    }
    std::vector<float> yy(8, 0.0f);
    // The block count must divide the shape: 3 does not divide 8, and 0 is refused before it can
    // be a divisor.
    EXPECT_FALSE(run_projection_ruvuze(x4, w4, yy, 8, 8, 2, 3));
    EXPECT_FALSE(run_projection_ruvuze(x4, w4, yy, 8, 8, 2, 0));
    // Row-block: each stored row its own scale.
    std::vector<float> wr{1.0f, 0.1f, 4.0f, 4.0f};  // n = 1, 2×2: rows scale 0.55 and 4
    std::vector<float> yr(2, 0.0f);
    ASSERT_TRUE(run_projection_ruvuze(x1, wr, yr, 2, 2, 3, 1));
    // Half the row scale is 0.275, so 1.0 stays and 0.1 drops out. One global scale would be 9.1 /
    // 4 = 2.275, whose half is above 1.0, and the first row would become zero.
    EXPECT_EQ(yr[0], 0.55f * 1 + 0.0f * 2);
    EXPECT_EQ(yr[1], 4.0f * 1 + 4.0f * 2);
}

TEST(StudentRuvuze, ProjectionScalesAndBias) {
    ProjectionLayer p;
    p.rows = 1;
    p.cols = 1;
    p.weights = {1.0f};
    p.bias = {1.0f};
    p.output_scale = {2.0f};
    p.input_scale = {3.0f};
    // Left empty on purpose of the call: projection_forward gives the output its length.
    std::vector<float> y;
    ASSERT_TRUE(projection_forward(p, std::vector<float>{1.0f}, y));
    EXPECT_EQ(y[0], 8.0f);  // raw 3, plus bias 1, times 2
    EXPECT_FALSE(projection_forward(p, std::vector<float>{}, y));
}

TEST(StudentForward, LayerNormGeluAndArgmax) {
    std::vector<float> h{1, 2, 3};
    const std::vector<float> v{0, 0, 0}, w{1, 1, 1}, b{0, 0, 1};
    ASSERT_TRUE(residual_layer_norm(h, v, w, b));
    // The variance divides by n, not n - 1, and 1e-5 is added under the root. Since v is zero, the
    // result shows the normalisation, the unit weights and the bias of 1 on the last element.
    const float mean = 2.0f, var = 2.0f / 3.0f, inv = 1.0f / std::sqrt(var + 1e-5f);
    EXPECT_EQ(h[0], (1 - mean) * inv);
    EXPECT_EQ(h[2], (3 - mean) * inv + 1);
    EXPECT_FALSE(residual_layer_norm(h, std::vector<float>{0}, w, b));
    EXPECT_EQ(gelu(0.0f), 0.0f);
    // This is the tanh approximation; the exact form with erf gives about 0.841345, which the
    // tolerance tells apart.
    EXPECT_NEAR(gelu(1.0f), 0.8411920f, 1e-6);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(first_argmax(std::vector<float>{1, 1, 1}), 0u);
    std::vector<float> ties(12, 0.0f);
    ties[5] = ties[9] = 2.0f;
    EXPECT_EQ(first_argmax(ties), 5u);
    // No number compares greater than NaN, so a leading NaN keeps index 0. For the same reason a
    // NaN further on never takes the lead, and 6 wins in the next case.
    EXPECT_EQ(first_argmax(std::vector<float>{nan, 5, 6}), 0u);
    EXPECT_EQ(first_argmax(std::vector<float>{1, nan, 6}), 2u);
    EXPECT_EQ(first_argmax(std::vector<float>{9}), 0u);
}

// A random-ish model: the fast logits equal the reference loop bit for bit.
StudentSpec mixed_student() {
    StudentSpec s = tarnvik::testing::zero_student(37, 6);  // 37·6 is not a multiple of 4
    uint32_t seed = 12345;
    // Gives values from -1 to 1 in steps of 0.001. The seed is fixed and its unsigned arithmetic
    // wraps, so each run builds the same model as long as the order of the draws is kept.
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 8) % 2001) / 1000.0f - 1.0f;
    };
    // The factor 1.49 keeps the largest product at 2.98, so the cast gives 0, 1 or 2 and the codes
    // stay within -1 to 1; a factor of 1.5 could reach 3 and yield 2.
    for (auto& c : s.codes) c = static_cast<int8_t>(static_cast<int>((rnd() + 1.0f) * 1.49f) - 1);
    for (auto& sc : s.scales) sc = rnd() + 1.5f;
    for (auto* l : {&s.fc1, &s.fc2, &s.fc3, &s.fc4}) {
        for (auto& w : l->weights) w = rnd();
        for (auto& b : l->bias) b = rnd() * 0.1f;
    }
    s.fc1.backend = "binary";
    s.fc3.backend = "indexshare";
    s.fc3.index_dims = 2;
    s.fc3.weights.resize(18);  // 12×6 over n = 2: (6·3)·1
    for (auto& w : s.fc3.weights) w = rnd();
    s.fc2.output_scale.assign(6, 1.5f);
    s.fc4.input_scale.assign(12, 0.5f);
    for (auto& v : s.ln1_b) v = rnd();
    for (auto& v : s.ln2_b) v = rnd();
    return s;
}

TEST_F(StudentModelTest, ForwardMatchesReferenceAndGenerates) {
    const auto path = tarnvik::testing::write_student(tmp.path(), mixed_student());
    const StudentModel m = load_student_model(path.string());
    for (uint64_t t : {0u, 5u, 36u}) {
        std::vector<float> x, fast, ref;
        ASSERT_TRUE(student_hidden(m, t, x));
        ASSERT_TRUE(tied_logits(m, x, fast));
        ASSERT_TRUE(tied_logits_reference(m, x, ref));
        ASSERT_EQ(fast.size(), 37u);
        // Comparing bytes is stricter than comparing floats: it also tells 0.0 from -0.0. The
        // tokens include 0 and 36, the two ends of the vocabulary.
        EXPECT_EQ(0, std::memcmp(fast.data(), ref.data(), fast.size() * 4)) << t;
    }
    StudentHandle* h = student_load(path.string().c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(student_last_error(), nullptr);
    EXPECT_EQ(student_vocab_size(h), 37u);
    int64_t a[6] = {}, b[6] = {};
    EXPECT_EQ(student_generate(h, 3, 6, a), 6u);
    // A second run on the same handle must give the same tokens, so generation may not leave state
    // behind that changes the next one.
    EXPECT_EQ(student_generate(h, 3, 6, b), 6u);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    int64_t untouched[2] = {-7, -7};
    // Token 37 is one past the last. This and the other refused calls return 0 and leave the
    // output buffer as it was.
    EXPECT_EQ(student_generate(h, 37, 2, untouched), 0u);
    EXPECT_EQ(student_generate(h, -1, 2, untouched), 0u);
    EXPECT_EQ(student_generate(h, 3, 0, untouched), 0u);
    EXPECT_EQ(student_generate(nullptr, 3, 2, untouched), 0u);
    EXPECT_EQ(student_generate(h, 3, 2, nullptr), 0u);
    EXPECT_EQ(untouched[0], -7);
    student_free(h);
}

TEST_F(StudentModelTest, BrokenShapesYieldNoTokens) {
    StudentSpec s = tarnvik::testing::zero_student(8, 4);
    // Each layer still agrees with its own weights and bias, so the model loads. The mismatch
    // between layers shows when a token is computed, and generation then returns 0.
    s.fc2 = s.fc1;  // fc2 rows 8 instead of the hidden 4
    s.fc2.cols = 8;
    s.fc2.weights.assign(64, 0.0f);
    const auto path = tarnvik::testing::write_student(tmp.path(), s);
    StudentHandle* h = student_load(path.string().c_str());
    ASSERT_NE(h, nullptr);
    int64_t out[3];
    EXPECT_EQ(student_generate(h, 1, 3, out), 0u);
    student_free(h);
}

TEST_F(StudentModelTest, StopEndsGenerationAfterTheAskedToken) {
    const auto path = tarnvik::testing::write_student(tmp.path(), mixed_student());
    StudentHandle* h = student_load(path.string().c_str());
    ASSERT_NE(h, nullptr);
    int64_t all[6] = {}, some[6] = {-7, -7, -7, -7, -7, -7};
    ASSERT_EQ(student_generate(h, 3, 6, all), 6u);
    struct Ask {
        int calls = 0;
        // A nonzero return ends generation. The callback runs once per token, and the token it was
        // asked about is still written and counted, so stopping at the third call gives 3 tokens.
        static int stop_at_third(void* ctx, int64_t) {
            return ++static_cast<Ask*>(ctx)->calls == 3;
        }
    } ask;
    EXPECT_EQ(student_generate_until(h, 3, 6, some, &Ask::stop_at_third, &ask), 3u);
    EXPECT_EQ(ask.calls, 3);
    // Stopping early must not change the tokens before it: they equal the start of the full run,
    // and the slot after them keeps its -7.
    EXPECT_EQ(0, std::memcmp(all, some, 3 * sizeof(int64_t)));
    EXPECT_EQ(some[3], -7);
    EXPECT_EQ(student_generate_until(h, 3, 6, some, nullptr, nullptr), 6u);
    EXPECT_EQ(0, std::memcmp(all, some, sizeof all));
    student_free(h);
}

TEST(StudentCInterface, NullsAndLastError) {
    EXPECT_EQ(student_load(nullptr), nullptr);
    EXPECT_STREQ(student_last_error(), "compact artifact path is null");
    EXPECT_EQ(student_load("/nonexistent/student.json"), nullptr);
    EXPECT_STREQ(student_last_error(), "failed to open JSON file: /nonexistent/student.json");
    EXPECT_EQ(student_vocab_size(nullptr), 0u);
    student_free(nullptr);
    student_load_transition_prior(nullptr, nullptr);
    student_load_cluster_prior(nullptr, "x");
    student_load_trigram_prior(nullptr, nullptr);
    // The calls with a null handle above record no error of their own, so the message of the
    // failed load is still there.
    EXPECT_STREQ(student_last_error(), "failed to open JSON file: /nonexistent/student.json");
}

}  // namespace
