/*
 * Loads sparse tables of next-token scores from JSON and adds the row that fits the current
 * context to a logits vector. Each apply function looks up its row, tests the table's policy
 * against the scores `s`, and then adds alpha × score to `l` at the row's tokens; a lookup that
 * finds nothing leaves `l` as it was. The transition and cluster tables are searched directly, so
 * their key arrays must be ascending. The trigram table is searched through a separate index,
 * which has to be rebuilt with build_trigram_index whenever pair_keys changes.
 */
#include "student/priors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "student/json.hpp"
#include "student/model.hpp"

namespace tarnvik::native::student {
namespace {

[[noreturn]] void fail(std::string msg) {
    throw StudentError(std::move(msg));
}

constexpr size_t kPriorLimit = 33554432;
constexpr size_t kPriorDepth = 64;
// The index built for the trigram table stores 32-bit row numbers and relies on this limit;
// raising it far enough would break that.
constexpr size_t kTrigramLimit = 67108864;
constexpr size_t kTrigramDepth = 128;

// The default covers a missing number only. A value too large for a float comes back as infinity,
// not as the default.
float f32_or(const JsonValue& root, const char* key, float dflt) {
    auto n = json_optional_number(root, key);
    return n ? f32_from_double(*n) : dflt;
}

// A missing and an empty version fail with the same text; comparing the version itself is left to
// the caller.
std::string schema(const JsonValue& root, const std::string& what) {
    auto s = json_optional_string(root, "schema_version");
    if (!s || s->empty()) fail(what + " missing string field: schema_version");
    return *s;
}

// A negative number or one of 2^64 and above is reported as missing as well. A fraction is
// dropped, so 7.9 gives 7.
uint64_t parity_token(const JsonValue& root, const std::string& what) {
    auto n = json_optional_number(root, "parity_token");
    auto s = n ? size_from_double(*n) : std::nullopt;
    if (!s) fail(what + " missing numeric field: parity_token");
    return *s;
}

// The row k of a CSR table when its offsets lie inside the entry arrays; none otherwise.
struct Row {
    uint64_t start, end;
};
// The row is the half-open range [start, end). With offsets {0, 2, 2, 5}, k = 0 gives 0 to 2, k =
// 1 is empty and gives none, and k = 2 gives 2 to 5. Callers can therefore count on at least one
// entry.
std::optional<Row> csr_row(uint64_t k, const std::vector<uint64_t>& offsets, size_t next_count,
                           size_t score_count) {
    if (k + 1 >= offsets.size()) return std::nullopt;
    const uint64_t end = offsets[k + 1];
    // The loaders compare only the final offset with the array sizes, so inner offsets are checked
    // here, for each row used. With end inside both arrays, start < end bounds start too.
    if (end > next_count || end > score_count) return std::nullopt;
    const uint64_t start = offsets[k];
    if (start >= end) return std::nullopt;
    return Row{start, end};
}

// Binary search, so `v` must be ascending. Of equal keys the first is returned, whereas
// find_trigram_row takes the last.
std::optional<uint64_t> find_sorted(const std::vector<uint64_t>& v, uint64_t key) {
    auto it = std::lower_bound(v.begin(), v.end(), key);
    if (it == v.end() || *it != key) return std::nullopt;
    return static_cast<uint64_t>(it - v.begin());
}

}  // namespace

TransitionPrior load_transition_prior(const std::string& path) {
    const std::string what = "transition prior";
    const JsonValue root = read_json_file(path, kPriorLimit, kPriorDepth);
    if (root.kind != JsonValue::Kind::Object) fail(what + " manifest root must be object");
    if (schema(root, what) != "nimbrel_transition_prior_v1")
        fail("unsupported transition prior schema");
    TransitionPrior p;
    p.alpha = f32_or(root, "alpha", 0.0f);
    p.policy_kind = json_optional_string(root, "policy_kind").value_or("always");
    p.policy_margin = f32_or(root, "policy_margin", 0.0f);
    p.policy_candidate_gap = f32_or(root, "policy_candidate_gap", 0.0f);
    const std::string arr = what + " invalid size array: ";
    p.current_tokens = json_size_array(root, "current_tokens", arr);
    p.row_offsets = json_size_array(root, "row_offsets", arr);
    p.next_tokens = json_size_array(root, "next_tokens", arr);
    p.scores = json_f32_array(root, "scores");
    p.parity_token = parity_token(root, what);
    p.parity_indices = json_size_array(root, "parity_indices", arr);
    p.parity_logits = json_f32_array(root, "parity_logits");
    // N tokens need N + 1 offsets, since row k ends where row k + 1 begins. This also proves that
    // row_offsets is not empty, which the back() call below depends on.
    if (p.row_offsets.size() != p.current_tokens.size() + 1)
        fail("transition prior row offset mismatch");
    if (p.scores.size() != p.next_tokens.size()) fail("transition prior score count mismatch");
    if (p.row_offsets.back() != p.scores.size()) fail("transition prior final offset mismatch");
    if (p.parity_logits.size() != p.parity_indices.size()) fail("transition prior parity mismatch");
    return p;
}

// Rows belong to labels here, not tokens: token_ids and token_labels are parallel arrays mapping a
// token to its label, and current_labels holds the label of each row.
ClusterResidualPrior load_cluster_prior(const std::string& path) {
    const std::string what = "cluster residual prior";
    const JsonValue root = read_json_file(path, kPriorLimit, kPriorDepth);
    if (root.kind != JsonValue::Kind::Object) fail(what + " manifest root must be object");
    if (schema(root, what) != "nimbrel_cluster_residual_prior_v1")
        fail("unsupported cluster residual prior schema");
    ClusterResidualPrior p;
    p.alpha = f32_or(root, "alpha", 0.0f);
    p.method = json_optional_string(root, "method").value_or("");
    p.policy_kind = json_optional_string(root, "policy_kind").value_or("always");
    const std::string arr = what + " invalid size array: ";
    p.token_ids = json_size_array(root, "token_ids", arr);
    p.token_labels = json_size_array(root, "token_labels", arr);
    p.current_labels = json_size_array(root, "current_labels", arr);
    p.row_offsets = json_size_array(root, "row_offsets", arr);
    p.next_tokens = json_size_array(root, "next_tokens", arr);
    p.scores = json_f32_array(root, "scores");
    p.parity_token = parity_token(root, what);
    p.parity_indices = json_size_array(root, "parity_indices", arr);
    p.parity_logits = json_f32_array(root, "parity_logits");
    if (p.token_labels.size() != p.token_ids.size())
        fail("cluster residual prior token label mismatch");
    // Must stay ahead of the back() call below, which needs a non-empty row_offsets.
    if (p.row_offsets.size() != p.current_labels.size() + 1)
        fail("cluster residual prior row offset mismatch");
    if (p.scores.size() != p.next_tokens.size())
        fail("cluster residual prior score count mismatch");
    if (p.row_offsets.back() != p.scores.size())
        fail("cluster residual prior final offset mismatch");
    if (p.parity_logits.size() != p.parity_indices.size())
        fail("cluster residual prior parity mismatch");
    return p;
}

namespace {
// Whole numbers of the trigram file must fit their width; a file with one that does not is
// refused rather than converted blindly.
template <typename Int>
Int trigram_int(double d, const char* key) {
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    // The bound is the power of two above the maximum, because 2^63 - 1 has no exact double: it
    // would round to 2^63, and a "not above the maximum" test would let 2^63 through to an
    // undefined cast.
    constexpr double hi = -lo;  // 2^31 or 2^63, exact as doubles
    // Written as negated comparisons so that NaN, for which both are false, is refused too.
    if (!(d >= lo) || !(d < hi)) fail(std::string("trigram prior value out of range: ") + key);
    return static_cast<Int>(d);
}
template <typename Int>
std::vector<Int> trigram_ints(JsonValue& root, const char* key) {
    std::vector<Int> out;
    // Moving the numbers out of the tree means the doubles are freed on return, so only one array
    // at a time exists in both forms.
    const std::vector<double> numbers = json_take_numbers(root, key);
    out.reserve(numbers.size());
    for (double d : numbers) out.push_back(trigram_int<Int>(d, key));
    return out;
}
}  // namespace

TrigramPrior load_trigram_prior(const std::string& path) {
    JsonValue root = read_json_file(path, kTrigramLimit, kTrigramDepth);
    TrigramPrior p;
    if (auto v = json_optional_number(root, "vocab_size"))
        p.vocab_size = trigram_int<int32_t>(*v, "vocab_size");
    // A missing alpha means 1 here, but 0 in the other two loaders.
    p.alpha = f32_or(root, "alpha", 1.0f);
    p.policy_kind = json_optional_string(root, "policy_kind").value_or("always");
    p.pair_keys = trigram_ints<int64_t>(root, "pair_keys");
    p.row_offsets = trigram_ints<int32_t>(root, "row_offsets");
    p.next_tokens = trigram_ints<int32_t>(root, "next_tokens");
    p.scores = json_f32_array(root, "scores");
    // Frees what is left of the JSON tree before the index is allocated, which keeps peak memory
    // down.
    root = JsonValue{};
    build_trigram_index(p);
    return p;
}

// Sorts row numbers instead of the keys, so pair_keys stays in file order and a row number still
// fits row_offsets.
void build_trigram_index(TrigramPrior& p) {
    p.index.clear();
    // The file holds at most 64 MiB, so fewer than 2^32 keys.
    p.index.resize(p.pair_keys.size());
    for (size_t i = 0; i < p.index.size(); ++i) p.index[i] = static_cast<uint32_t>(i);
    // The sort must be stable: equal keys then stay in file order, which find_trigram_row needs to
    // pick the last. Keys {7, 3, 7} give the index {1, 0, 2}, and looking up 7 finds row 2.
    std::stable_sort(p.index.begin(), p.index.end(),
                     [&](uint32_t a, uint32_t b) { return p.pair_keys[a] < p.pair_keys[b]; });
}

// The key is vocab_size × previous + current: with a vocab_size of 1000, tokens 2 and 5 give 2005.
// A key that overflows int64 has no row.
std::optional<uint64_t> find_trigram_row(const TrigramPrior& p, uint64_t previous,
                                         uint64_t current) {
    // Larger ids would turn negative in the casts below and could form a wrong key.
    if (previous > INT64_MAX || current > INT64_MAX) return std::nullopt;
    int64_t key = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(p.vocab_size), static_cast<int64_t>(previous),
                               &key) ||
        __builtin_add_overflow(key, static_cast<int64_t>(current), &key))
        return std::nullopt;
    // The last of equal keys wins, as the file's later row replaces an earlier one.
    auto it = std::upper_bound(p.index.begin(), p.index.end(), key,
                               [&](int64_t k, uint32_t row) { return k < p.pair_keys[row]; });
    // The begin test comes first because nothing precedes begin; it also covers an empty index.
    if (it == p.index.begin() || p.pair_keys[*std::prev(it)] != key) return std::nullopt;
    return *std::prev(it);
}

void apply_transition_prior(const TransitionPrior& p, uint64_t current, std::span<const float> s,
                            std::span<float> l) {
    if (s.size() != l.size()) return;
    auto k = find_sorted(p.current_tokens, current);
    if (!k) return;
    auto row = csr_row(*k, p.row_offsets, p.next_tokens.size(), p.scores.size());
    if (!row) return;
    // For a policy name that matches no branch below, `add` stays false and the logits are
    // unchanged.
    if (p.policy_kind != "always") {
        if (l.size() < 2) return;
        uint64_t arg = 0;
        // The strict comparison keeps the first of equal maxima. The second pass skips only that
        // index, so a tie for the top gives a margin of 0.
        for (uint64_t i = 1; i < s.size(); ++i)
            if (s[i] > s[arg]) arg = i;
        const float top1 = s[arg];
        float top2 = -std::numeric_limits<float>::infinity();
        for (uint64_t i = 0; i < s.size(); ++i)
            if (i != arg && s[i] > top2) top2 = s[i];
        float best = -std::numeric_limits<float>::infinity();
        bool hit = false;
        // Finds the row's best score in `s` and whether the row holds the top token. A token
        // outside the logits ends the call here, before anything is written.
        for (uint64_t r = row->start; r < row->end; ++r) {
            const uint64_t t = p.next_tokens[r];
            if (t >= l.size()) return;
            if (s[t] > best) best = s[t];
            if (t == arg) hit = true;
        }
        // With s = {1, 4, 3} and a row of tokens 0 and 2, top1 is 4, top2 is 3 and best is 3, so
        // margin and gap are both 1 and hit is false. A policy_margin of 1.5 then lets margin_le
        // add; 0.5 does not.
        const float margin = top1 - top2, gap = top1 - best;
        const std::string& k2 = p.policy_kind;
        bool add = false;
        if (k2 == "argmax_not_candidate")
            add = !hit;
        else if (k2 == "margin_le")
            add = p.policy_margin >= margin;
        else if (k2 == "candidate_gap_le")
            add = p.policy_candidate_gap >= gap;
        else if (k2 == "margin_le_and_candidate_gap_le")
            add = p.policy_margin >= margin && p.policy_candidate_gap >= gap;
        else if (k2 == "argmax_not_candidate_and_candidate_gap_le")
            add = !hit && p.policy_candidate_gap >= gap;
        if (!add) return;
    }
    for (uint64_t r = row->start; r < row->end; ++r) {
        const uint64_t t = p.next_tokens[r];
        if (t >= l.size()) return;
        l[t] = p.alpha * p.scores[r] + l[t];
    }
}

void apply_cluster_prior(const ClusterResidualPrior& p, uint64_t current, std::span<const float> s,
                         std::span<float> l) {
    if (s.size() != l.size()) return;
    auto i = find_sorted(p.token_ids, current);
    if (!i || *i >= p.token_labels.size()) return;
    // Second lookup: with token_ids {5, 9} and token_labels {2, 0}, token 9 sits at index 1, has
    // label 0, and uses the row whose current label is 0.
    auto k = find_sorted(p.current_labels, p.token_labels[*i]);
    if (!k) return;
    auto row = csr_row(*k, p.row_offsets, p.next_tokens.size(), p.scores.size());
    if (!row) return;
    // Only argmax_not_candidate can hold the scores back here; other names add them whenever `s`
    // is not empty.
    if (p.policy_kind != "always") {
        if (s.empty()) return;
        if (p.policy_kind == "argmax_not_candidate") {
            const uint64_t arg = s.size() < 2 ? 0 : first_argmax(s);
            for (uint64_t r = row->start; r < row->end; ++r)
                if (p.next_tokens[r] == arg) return;
        }
    }
    for (uint64_t r = row->start; r < row->end; ++r) {
        const uint64_t t = p.next_tokens[r];
        if (t >= l.size()) return;
        l[t] = p.scores[r] * p.alpha + l[t];
    }
}

void apply_trigram_prior(const TrigramPrior& p, uint64_t previous, uint64_t current,
                         std::span<const float> s, std::span<float> l) {
    if (s.size() != l.size()) return;
    auto r = find_trigram_row(p, previous, current);
    // load_trigram_prior does not compare the array lengths with each other, so the offset, entry
    // and token bounds are all checked here.
    if (!r || *r + 1 >= p.row_offsets.size()) return;
    const int32_t start = p.row_offsets[*r], end = p.row_offsets[*r + 1];
    if (start >= end) return;
    // A row that reaches outside its arrays or the logits is skipped whole.
    const auto ustart = static_cast<uint64_t>(start), uend = static_cast<uint64_t>(end);
    // A negative start is refused here, before the converted values index anything; end is above
    // start, so it is then positive.
    if (start < 0 || uend > p.next_tokens.size() || uend > p.scores.size()) return;
    for (uint64_t i = ustart; i < uend; ++i)
        if (p.next_tokens[i] < 0 || static_cast<uint64_t>(p.next_tokens[i]) >= l.size()) return;
    // Unlike the other two priors, this one starts `l` afresh from `s`, dropping what earlier
    // steps added. It happens only once the row has proved valid, and it stays even if the policy
    // then declines, so the argmax below is that of `s`.
    std::copy(s.begin(), s.end(), l.begin());
    if (p.policy_kind == "argmax_not_candidate") {
        const uint64_t arg = first_argmax(l);
        for (uint64_t i = ustart; i < uend; ++i)
            if (static_cast<uint64_t>(p.next_tokens[i]) == arg) return;
    }
    // A token listed twice in the row gets both scores.
    for (uint64_t i = ustart; i < uend; ++i) {
        const auto t = static_cast<uint64_t>(p.next_tokens[i]);
        l[t] = p.alpha * p.scores[i] + l[t];
    }
}

}  // namespace tarnvik::native::student
