#pragma once
// The three logit priors applied after each forward pass, in the order transition, cluster,
// trigram. Loaders throw StudentError; the apply steps never fail and only add bonuses.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarnvik::native::student {

struct TransitionPrior {
    float alpha = 0.0f;
    std::string policy_kind = "always";
    float policy_margin = 0.0f;
    float policy_candidate_gap = 0.0f;
    std::vector<uint64_t> current_tokens, row_offsets, next_tokens;
    std::vector<float> scores;
    uint64_t parity_token = 0;
    std::vector<uint64_t> parity_indices;
    std::vector<float> parity_logits;
};

struct ClusterResidualPrior {
    float alpha = 0.0f;
    std::string method;
    std::string policy_kind = "always";
    std::vector<uint64_t> token_ids, token_labels, current_labels, row_offsets, next_tokens;
    std::vector<float> scores;
    uint64_t parity_token = 0;
    std::vector<uint64_t> parity_indices;
    std::vector<float> parity_logits;
};

struct TrigramPrior {
    int32_t vocab_size = 151936;
    float alpha = 1.0f;
    std::string policy_kind = "always";
    std::vector<int64_t> pair_keys;
    std::vector<int32_t> row_offsets, next_tokens;
    std::vector<float> scores;
    // The rows in order of their pair key, equal keys in file order: 4 bytes a row, where a
    // hash map takes several times the keys themselves.
    std::vector<uint32_t> index;
};

TransitionPrior load_transition_prior(const std::string& path);
ClusterResidualPrior load_cluster_prior(const std::string& path);
TrigramPrior load_trigram_prior(const std::string& path);
void build_trigram_index(TrigramPrior& p);
std::optional<uint64_t> find_trigram_row(const TrigramPrior& p, uint64_t previous,
                                         uint64_t current);

void apply_transition_prior(const TransitionPrior& p, uint64_t current,
                            std::span<const float> snapshot, std::span<float> logits);
void apply_cluster_prior(const ClusterResidualPrior& p, uint64_t current,
                         std::span<const float> snapshot, std::span<float> logits);
void apply_trigram_prior(const TrigramPrior& p, uint64_t previous, uint64_t current,
                         std::span<const float> snapshot, std::span<float> logits);

}  // namespace tarnvik::native::student
