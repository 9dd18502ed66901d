// Projection ruvuzes, the residual blocks and the tied logits. Every sum runs in float in
// index order; the library is built with -ffp-contract=off so no multiply-add is fused.
#include <cmath>
#include <limits>

#include "student/model.hpp"

namespace tarnvik::native::student {
namespace {

// Floor for a scale, so a row of zero weights still gets a positive one.
constexpr float kMinScale = 1e-8f;

// Mean of the absolute weights, summed in index order. The count must not be zero: dense relies on
// the cols check in run_projection_ruvuze, and indexshare refuses an empty store itself.
float mean_abs_scale(const float* w, uint64_t count) {
    float sum = 0.0f;
    for (uint64_t k = 0; k < count; ++k) sum += std::fabs(w[k]);
    const float g = sum / static_cast<float>(count);
    return g < kMinScale ? kMinScale : g;
}

// Maps a weight to -g, 0 or g, with zero for magnitudes up to half the scale. For the row {0.1,
// -0.9, 0.5} the scale is 0.5 and the threshold 0.25, which gives {0, -0.5, 0.5}.
float ternary(float w, float g) {
    return std::fabs(w) > 0.5f * g ? std::copysign(g, w) : 0.0f;
}
// Only the sign of the weight counts, so a weight of +0 still becomes g and never drops out of the
// sum.
float binary(float w, float g) {
    return std::copysign(g, w);
}

// Full matrix product in which each row is quantised with its own scale while it is summed. It
// overwrites y, unlike indexshare, which adds to it.
bool dense(std::span<const float> x, std::span<const float> w, std::span<float> y, uint64_t rows,
           uint64_t cols, bool is_binary) {
    // Dividing instead of multiplying rows by cols keeps huge dimensions from overflowing past the
    // check. The caller has already refused cols of zero.
    if (w.size() / cols < rows) return false;
    for (uint64_t i = 0; i < rows; ++i) {
        const float* row = w.data() + i * cols;
        const float g = mean_abs_scale(row, cols);
        float acc = 0.0f;
        for (uint64_t k = 0; k < cols; ++k)
            acc += (is_binary ? binary(row[k], g) : ternary(row[k], g)) * x[k];
        y[i] = acc;
    }
    return true;
}

// Sign of block (i, j) in the n by n grid. With walsh it follows the parity of the bits i and j
// share, otherwise any shared bit makes it negative. For i = j = 3 two bits are shared, so walsh
// gives 1 and the other rule -1.
float block_sign(uint64_t i, uint64_t j, bool walsh) {
    const uint64_t a = i & j;
    if (walsh) return (__builtin_popcountll(a) % 2 == 0) ? 1.0f : -1.0f;
    return a != 0 ? -1.0f : 1.0f;
}

// Product with a matrix cut into n by n blocks that are drawn from a few stored ones, each use
// with its own sign. Results are added to y, so y must be zeroed before the call.
bool indexshare(std::span<const float> x, std::span<const float> w, std::span<float> y,
                uint64_t rows, uint64_t cols, uint64_t n, bool walsh, uint64_t banks,
                bool row_scales) {
    if (n == 0 || rows % n != 0 || cols % n != 0) return false;
    // Each block is r by c, and e is the number of distinct blocks per bank. With rows = cols = 8
    // and n = 4, r = c = 2 and e = 2, so one bank stores 8 weights in place of 64.
    const uint64_t r = rows / n, c = cols / n, e = n > 3 ? n / 2 : 1;
    const uint64_t block = r * c;
    const uint64_t stored = e * block * banks;
    // The zero test also protects the division in mean_abs_scale.
    if (w.size() < stored || stored == 0) return false;
    // Without row scales a single scale covers the stored weights of all banks together.
    const float global = row_scales ? 0.0f : mean_abs_scale(w.data(), stored);
    for (uint64_t i = 0; i < n; ++i) {
        for (uint64_t j = 0; j < n; ++j) {
            const float sign = block_sign(i, j, walsh);
            // Picks the stored block by the cyclic distance from j to i, folded into e. Adding n
            // first keeps the unsigned difference from wrapping: for n = 4, i = 0, j = 3 the
            // distance is 1, and with e = 2 block 1 is used.
            const uint64_t s = ((n + i - j) % n) % e;
            const float* xj = x.data() + j * c;
            for (uint64_t b = 0; b < banks; ++b) {
                for (uint64_t l = 0; l < r; ++l) {
                    // Weights lie bank by bank, then block by block, then row by row.
                    const float* row = w.data() + b * e * block + s * block + l * c;
                    const float g = row_scales ? mean_abs_scale(row, c) : global;
                    float t = 0.0f;
                    for (uint64_t q = 0; q < c; ++q) t += (sign * ternary(row[q], g)) * xj[q];
                    // The block's sum is completed in t before it joins y. Adding the products
                    // straight to y would round differently.
                    y[i * r + l] = y[i * r + l] + t;
                }
            }
        }
    }
    return true;
}

}  // namespace

// Validates the shapes shared by all variants, then maps the code to its routine and flags. x and
// y may be longer than cols and rows; the surplus is ignored.
bool run_projection_ruvuze(std::span<const float> x, std::span<const float> weights,
                           std::span<float> y, uint64_t rows, uint64_t cols, uint8_t ruvuze,
                           uint64_t n) {
    if (weights.empty() || rows == 0 || cols == 0 || ruvuze > 7) return false;
    if (x.size() < cols || y.size() < rows) return false;
    switch (static_cast<ProjectionRuvuze>(ruvuze)) {
        case ProjectionRuvuze::DenseTernary:
            return dense(x, weights, y, rows, cols, false);
        case ProjectionRuvuze::DenseBinary:
            return dense(x, weights, y, rows, cols, true);
        case ProjectionRuvuze::IndexShare:
            return indexshare(x, weights, y, rows, cols, n, false, 1, false);
        case ProjectionRuvuze::IndexShareRowBlock:
            return indexshare(x, weights, y, rows, cols, n, false, 1, true);
        // Both codes run the same arithmetic here. An output scale, when the layer has one, is
        // applied later by projection_forward.
        case ProjectionRuvuze::IndexShareWalsh:
        case ProjectionRuvuze::IndexShareWalshScaled:
            return indexshare(x, weights, y, rows, cols, n, true, 1, false);
        case ProjectionRuvuze::IndexShareWalshRowBlock:
            return indexshare(x, weights, y, rows, cols, n, true, 1, true);
        case ProjectionRuvuze::IndexShareWalsh2Bank:
            return indexshare(x, weights, y, rows, cols, n, true, 2, false);
    }
    return false;
}

// Runs one layer: optional input scale, weights, bias, optional output scale. y must not be the
// storage behind x, because it is cleared before the product reads the input.
bool projection_forward(const ProjectionLayer& p, std::span<const float> x, std::vector<float>& y) {
    if (x.size() != p.cols || p.bias.size() != p.rows) return false;
    if (!p.input_scale.empty() && p.input_scale.size() != p.cols) return false;
    if (!p.output_scale.empty() && p.output_scale.size() != p.rows) return false;
    std::vector<float> scaled;
    std::span<const float> in = x;
    if (!p.input_scale.empty()) {
        scaled.resize(x.size());
        for (size_t k = 0; k < x.size(); ++k) scaled[k] = x[k] * p.input_scale[k];
        in = scaled;
    }
    // The zeros are needed by the index-share variants, which accumulate into y.
    y.assign(p.rows, 0.0f);
    if (!run_projection_ruvuze(in, p.weights, y, p.rows, p.cols, p.ruvuze, p.index_dims))
        return false;
    for (size_t i = 0; i < y.size(); ++i) {
        // The bias goes in before the output scale and is scaled with the sum: a sum of 2, a bias
        // of 1 and a scale of 3 give 9.
        y[i] = y[i] + p.bias[i];
        if (!p.output_scale.empty()) y[i] = y[i] * p.output_scale[i];
    }
    return true;
}

namespace {
// The checks of a decode that do not depend on the row.
bool embedding_decodable(const TernaryEmbedding& e) {
    // Guards the product below against overflow, and the division against zero columns.
    if (e.cols == 0 || e.rows > UINT64_MAX / e.cols) return false;
    const uint64_t entries = e.rows * e.cols;
    // Four entries share a byte, rounded up: 10 entries need 3 bytes.
    return e.scales.size() == e.rows && e.packed.size() >= entries / 4 + (entries % 4 ? 1 : 0);
}

// Two-bit codes 0, 1 and 2 stand for -1, 0 and 1; code 3 also decodes to 0.
float code_value(uint8_t code) {
    return code == 0 ? -1.0f : (code == 2 ? 1.0f : 0.0f);
}
}  // namespace

bool decode_embedding_row(const TernaryEmbedding& e, uint64_t row, std::span<float> out) {
    if (!embedding_decodable(e) || row >= e.rows || out.size() < e.cols) return false;
    const float scale = e.scales[row];
    for (uint64_t c = 0; c < e.cols; ++c) {
        // Entries are packed without padding between rows, so a row can start inside a byte. With
        // 5 columns, row 1 starts at entry 5, which is byte 1 shifted right by 2.
        const uint64_t l = row * e.cols + c;
        const uint8_t code = static_cast<uint8_t>((e.packed[l / 4] >> (2 * (l % 4))) & 3u);
        out[c] = code_value(code) * scale;
    }
    return true;
}

// Adds v to h, then normalises the sum in place and applies weight and bias. If the sum is {1, 3},
// the mean is 2 and the variance 1, so it becomes about {-1, 1} before weight and bias.
bool residual_layer_norm(std::vector<float>& h, std::span<const float> v,
                         std::span<const float> weight, std::span<const float> bias) {
    const size_t n = h.size();
    if (v.size() != n || weight.size() != n || bias.size() != n) return false;
    for (size_t k = 0; k < n; ++k) h[k] = h[k] + v[k];
    // An empty vector is valid and must leave before the division by count.
    if (n == 0) return true;
    const float count = static_cast<float>(n);
    float sum = 0.0f;
    for (size_t k = 0; k < n; ++k) sum += h[k];
    const float mean = sum / count;
    float sq = 0.0f;
    for (size_t k = 0; k < n; ++k) {
        const float d = h[k] - mean;
        sq += d * d;
    }
    const float var = sq / count;
    // The small term under the root keeps the result finite when all elements are equal and the
    // variance is zero.
    const float inv = 1.0f / std::sqrt(var + 1e-5f);
    for (size_t k = 0; k < n; ++k) h[k] = ((h[k] - mean) * inv) * weight[k] + bias[k];
    return true;
}

// The tanh form of GELU: 0 stays 0, large positive inputs pass almost unchanged and large negative
// ones go to about 0.
float gelu(float a) {
    float t = ((0.044715f * a) * a) * a + a;
    t = t * 0.7978846f;
    return (std::tanh(t) + 1.0f) * (a * 0.5f);
}

// Starts x as the token's embedding row and refines it in two blocks. Each block is a projection,
// gelu and a second projection, whose result residual_layer_norm folds back into x. The second
// block reads the normalised x of the first, so their order matters.
bool student_hidden(const StudentModel& m, uint64_t token, std::vector<float>& x) {
    if (token >= m.vocab_size || m.hidden_size == 0) return false;
    x.assign(m.hidden_size, 0.0f);
    if (!decode_embedding_row(m.embedding, token, x)) return false;
    std::vector<float> h, v;
    if (!projection_forward(m.fc1, x, h)) return false;
    for (float& a : h) a = gelu(a);
    if (!projection_forward(m.fc2, h, v)) return false;
    if (!residual_layer_norm(x, v, m.ln1_weight, m.ln1_bias)) return false;
    if (!projection_forward(m.fc3, x, h)) return false;
    for (float& a : h) a = gelu(a);
    if (!projection_forward(m.fc4, h, v)) return false;
    return residual_layer_norm(x, v, m.ln2_weight, m.ln2_bias);
}

// Plain version of tied_logits: decodes each embedding row in full and takes its dot product with
// x, adding the products in the same order.
bool tied_logits_reference(const StudentModel& m, std::span<const float> x,
                           std::vector<float>& logits) {
    if (x.size() != m.hidden_size) return false;
    logits.assign(m.vocab_size, 0.0f);
    std::vector<float> row(m.hidden_size, 0.0f);
    for (uint64_t i = 0; i < m.vocab_size; ++i) {
        if (!decode_embedding_row(m.embedding, i, row)) return false;
        float acc = 0.0f;
        for (uint64_t k = 0; k < m.hidden_size; ++k) acc += row[k] * x[k];
        logits[i] = acc;
    }
    return true;
}

namespace {
// The four code values of every byte, lowest pair first.
struct CodeTable {
    // For byte 0x86 the pairs from the lowest up are 2, 1, 0 and 2, so the entry is {1, 0, -1, 1}.
    float v[256][4];
    CodeTable() {
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned p = 0; p < 4; ++p)
                v[b][p] = code_value(static_cast<uint8_t>((b >> (2 * p)) & 3u));
    }
};
// Filled during static initialisation and only read afterwards, so the threads in tied_logits
// share it without locking.
const CodeTable kCodes;
}  // namespace

// Scores every vocabulary row against x straight from the packed codes. All checks come before the
// loop, since a parallel loop body cannot return early.
bool tied_logits(const StudentModel& m, std::span<const float> x, std::vector<float>& logits) {
    const TernaryEmbedding& e = m.embedding;
    if (x.size() != m.hidden_size || e.cols != m.hidden_size) return false;
    if (!embedding_decodable(e) || m.vocab_size > e.rows) return false;
    logits.assign(m.vocab_size, 0.0f);
    const uint64_t cols = e.cols;
    const auto vocab = static_cast<int64_t>(m.vocab_size);
    const float* xs = x.data();
    const uint8_t* packed = e.packed.data();
    const float* scales = e.scales.data();
    float* out = logits.data();
    // Each row's sum stays a single in-order chain; only whole rows are spread over threads.
#pragma omp parallel for schedule(static) if (vocab * static_cast <int64_t>(cols) > (1 << 20))
    for (int64_t ii = 0; ii < vocab; ++ii) {
        const auto i = static_cast<uint64_t>(ii);
        const float scale = scales[i];
        // l counts entries over the whole table and k over x. With 5 columns, row 1 covers entries
        // 5 to 9: the first loop takes 5, 6 and 7, no full byte follows, and the last loop takes 8
        // and 9.
        uint64_t l = i * cols;
        const uint64_t end = l + cols;
        float acc = 0.0f;
        uint64_t k = 0;
        // Up to a byte boundary one code at a time, then four codes per byte.
        while (l < end && l % 4 != 0) {
            acc += (kCodes.v[packed[l / 4]][l % 4] * scale) * xs[k];
            ++l, ++k;
        }
        // l never passes end, so the unsigned difference cannot wrap.
        while (end - l >= 4) {
            const float* c4 = kCodes.v[packed[l / 4]];
            // Four separate additions, because summing the four products first would change the
            // rounding.
            acc += (c4[0] * scale) * xs[k];
            acc += (c4[1] * scale) * xs[k + 1];
            acc += (c4[2] * scale) * xs[k + 2];
            acc += (c4[3] * scale) * xs[k + 3];
            l += 4, k += 4;
        }
        while (l < end) {
            acc += (kCodes.v[packed[l / 4]][l % 4] * scale) * xs[k];
            ++l, ++k;
        }
        out[i] = acc;
    }
    return true;
}

bool student_forward(const StudentModel& m, uint64_t token, std::vector<float>& logits) {
    std::vector<float> x;
    if (!student_hidden(m, token, x)) return false;
    return tied_logits(m, x, logits);
}

// The strict comparison lets the lowest index win a tie: {1, 3, 3} gives 1. Empty input gives 0.
uint64_t first_argmax(std::span<const float> logits) {
    if (logits.size() < 2) return 0;
    uint64_t best = 0;
    for (uint64_t i = 1; i < logits.size(); ++i)
        if (logits[i] > logits[best]) best = i;
    return best;
}

}  // namespace tarnvik::native::student
