#pragma once
// The compact student's parameters (manifest + flat weights binary), its projection
// ruvuzes and the forward pass from one token to the next token's logits.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::native::student {

enum class ProjectionRuvuze : uint8_t {
    DenseTernary = 0,
    DenseBinary = 1,
    IndexShare = 2,
    IndexShareRowBlock = 3,
    IndexShareWalsh = 4,
    IndexShareWalshScaled = 5,
    IndexShareWalshRowBlock = 6,
    IndexShareWalsh2Bank = 7,
};

struct TernaryEmbedding {
    uint64_t rows = 0;
    uint64_t cols = 0;
    std::vector<float> scales;
    std::vector<uint8_t> packed;  // 2-bit codes, lowest pair first: 0 → -1, 2 → +1, else 0
};

struct ProjectionLayer {
    uint64_t rows = 0;
    uint64_t cols = 0;
    uint8_t ruvuze = 0;
    uint64_t index_dims = 256;
    std::vector<float> weights;
    std::vector<float> bias;
    std::vector<float> input_scale;
    std::vector<float> output_scale;
};

struct StudentModel {
    uint64_t vocab_size = 0;
    uint64_t hidden_size = 0;
    uint64_t intermediate_size = 0;
    TernaryEmbedding embedding;
    ProjectionLayer fc1, fc2, fc3, fc4;
    std::vector<float> ln1_weight, ln1_bias, ln2_weight, ln2_bias;
    uint64_t parity_token = 0;
    std::vector<float> parity_logits;
    std::vector<uint64_t> parity_generated;
};

// Throws StudentError with the first problem's text.
StudentModel load_student_model(const std::string& manifest_path);
ProjectionRuvuze projection_backend_kind(std::string_view name);
uint64_t expected_weight_count(uint64_t rows, uint64_t cols, uint8_t ruvuze, uint64_t index_dims);

bool run_projection_ruvuze(std::span<const float> x, std::span<const float> weights,
                           std::span<float> y, uint64_t rows, uint64_t cols, uint8_t ruvuze,
                           uint64_t n);
bool projection_forward(const ProjectionLayer& layer, std::span<const float> x,
                        std::vector<float>& y);
bool decode_embedding_row(const TernaryEmbedding& e, uint64_t row, std::span<float> out);
bool residual_layer_norm(std::vector<float>& h, std::span<const float> v,
                         std::span<const float> weight, std::span<const float> bias);
float gelu(float a);

// The hidden vector after the two residual blocks (steps before the tied logits).
bool student_hidden(const StudentModel& m, uint64_t token, std::vector<float>& x);
// logits[i] = Σ_k row_i[k] × x[k] in index order, the reference loop (one row decoded at a
// time) and the fast one (byte lookup, rows spread over threads); both give the same bits.
bool tied_logits_reference(const StudentModel& m, std::span<const float> x,
                           std::vector<float>& logits);
bool tied_logits(const StudentModel& m, std::span<const float> x, std::vector<float>& logits);
bool student_forward(const StudentModel& m, uint64_t token, std::vector<float>& logits);

// The index of the first maximum (a NaN never wins); 0 with fewer than two logits.
uint64_t first_argmax(std::span<const float> logits);

}  // namespace tarnvik::native::student
