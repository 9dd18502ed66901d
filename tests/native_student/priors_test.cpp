#include <string>

#include <gtest/gtest.h>

#include "student/json.hpp"
#include "student/priors.hpp"
#include "student/student.h"
#include "support/student/student_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {
using namespace tarnvik::native::student;

class StudentPriorTest : public tarnvik::testing::TempDirTest {
  protected:
    std::string write(const std::string& name, const std::string& text) {
        const auto p = (tmp / name).string();
        tarnvik::testing::write_file(p, text);
        return p;
    }
    template <typename Load>
    std::string error_of(Load load, const std::string& text) {
        try {
            load(write("p.json", text));
        } catch (const StudentError& e) {
            return e.what();
        }
        return "ok";
    }
};

TEST_F(StudentPriorTest, TransitionLoadErrors) {
    const std::string head = R"({"schema_version":"nimbrel_transition_prior_v1","parity_token":0,)";
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {"[]", "transition prior manifest root must be object"},
        {R"({"schema_version":""})", "transition prior missing string field: schema_version"},
        {R"({"schema_version":"x"})", "unsupported transition prior schema"},
        {R"({"schema_version":"nimbrel_transition_prior_v1","row_offsets":[0]})",
         "transition prior missing numeric field: parity_token"},
        {head + R"("row_offsets":[0]})", "ok"},
        {head + R"("row_offsets":[]})", "transition prior row offset mismatch"},
        {head + R"("current_tokens":[1],"row_offsets":[0,1],"next_tokens":[-1],"scores":[1]})",
         "transition prior invalid size array: next_tokens"},
        {head + R"("current_tokens":[1],"row_offsets":[0,1],"next_tokens":[2],"scores":[]})",
         "transition prior score count mismatch"},
        {head + R"("current_tokens":[1],"row_offsets":[0,2],"next_tokens":[2],"scores":[1]})",
         "transition prior final offset mismatch"},
        {head + R"("row_offsets":[0],"parity_indices":[1]})", "transition prior parity mismatch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(load_transition_prior, c.text), c.want) << c.text;
}

TEST_F(StudentPriorTest, TransitionGates) {
    auto apply = [&](const std::string& policy, std::vector<float> logits, float margin = 0,
                     float gap = 0) {
        const auto p = load_transition_prior(
            write("t.json", tarnvik::testing::transition_prior_json(
                                2.0f, {{4, {{1, 1.0f}, {2, 0.5f}}}}, policy, margin, gap)));
        const std::vector<float> snap = logits;
        apply_transition_prior(p, 4, snap, logits);
        return logits;
    };
    using V = std::vector<float>;
    EXPECT_EQ(apply("always", V{0, 0, 0, 0}), (V{0, 2, 1, 0}));
    EXPECT_EQ(apply("margin_le", V{3.0f, 0, 0, 2.8f}, 0.5f), (V{3.0f, 2, 1, 2.8f}));
    EXPECT_EQ(apply("margin_le", V{3.0f, 0, 0, 2.0f}, 0.5f), (V{3.0f, 0, 0, 2.0f}));
    EXPECT_EQ(apply("argmax_not_candidate", V{0, 5, 0, 0}), (V{0, 5, 0, 0}));
    EXPECT_EQ(apply("argmax_not_candidate", V{5, 0, 0, 0}), (V{5, 2, 1, 0}));
    EXPECT_EQ(apply("candidate_gap_le", V{5, 4, 0, 0}, 0, 1.0f), (V{5, 6, 1, 0}));
    EXPECT_EQ(apply("candidate_gap_le", V{5, 3, 0, 0}, 0, 1.0f), (V{5, 3, 0, 0}));
    EXPECT_EQ(apply("no_such_policy", V{0, 0, 0, 0}), (V{0, 0, 0, 0}));
    // Token 2 lies beyond three logits: "always" adds the first entry only, a gate nothing.
    EXPECT_EQ(apply("always", V{0, 0}), (V{0, 2}));
    EXPECT_EQ(apply("margin_le", V{0, 0}, 10.0f), (V{0, 0}));
    // Another current token, and a file without alpha.
    auto p = load_transition_prior(
        write("t.json", tarnvik::testing::transition_prior_json(1, {{4, {{1, 1}}}})));
    V l{0, 0};
    apply_transition_prior(p, 3, l, l);
    EXPECT_EQ(l, (V{0, 0}));
    p = load_transition_prior(
        write("t.json", R"({"schema_version":"nimbrel_transition_prior_v1","parity_token":0,
        "current_tokens":[4],"row_offsets":[0,1],"next_tokens":[1],"scores":[3]})"));
    const V snap{0, 1};
    l = snap;
    apply_transition_prior(p, 4, snap, l);
    EXPECT_EQ(l, snap);
}

TEST_F(StudentPriorTest, ClusterSharesRowsByLabel) {
    const std::string base =
        R"({"schema_version":"nimbrel_cluster_residual_prior_v1","parity_token":0,
        "alpha":2,"token_ids":[1,3,5],"token_labels":[7,7,9],"current_labels":[7],
        "row_offsets":[0,2],"next_tokens":[0,2],"scores":[1,0.5],"policy_kind":)";
    auto apply = [&](const std::string& policy, uint64_t current, std::vector<float> l) {
        const auto p = load_cluster_prior(write("c.json", base + "\"" + policy + "\"}"));
        const auto snap = l;
        apply_cluster_prior(p, current, snap, l);
        return l;
    };
    using V = std::vector<float>;
    EXPECT_EQ(apply("always", 1, V{0, 0, 0}), (V{2, 0, 1}));
    EXPECT_EQ(apply("always", 3, V{0, 0, 0}), (V{2, 0, 1}));
    EXPECT_EQ(apply("always", 5, V{0, 0, 0}), (V{0, 0, 0}));  // label without a row
    EXPECT_EQ(apply("always", 2, V{0, 0, 0}), (V{0, 0, 0}));  // token without a label
    EXPECT_EQ(apply("whatever", 1, V{0, 0, 0}), (V{2, 0, 1}));
    EXPECT_EQ(apply("argmax_not_candidate", 1, V{0, 0, 4}), (V{0, 0, 4}));
    EXPECT_EQ(apply("argmax_not_candidate", 1, V{0, 4, 0}), (V{2, 4, 1}));
    EXPECT_EQ(error_of(load_cluster_prior,
                       R"({"schema_version":"nimbrel_cluster_residual_prior_v1","parity_token":0,
                          "token_ids":[1,2],"token_labels":[1],"row_offsets":[0]})"),
              "cluster residual prior token label mismatch");
    EXPECT_EQ(error_of(load_cluster_prior, R"({"schema_version":"nimbrel_cluster_residual_prior_v1",
                          "parity_token":0,"token_ids":[-2]})"),
              "cluster residual prior invalid size array: token_ids");
    EXPECT_EQ(error_of(load_cluster_prior, R"({"schema_version":"y"})"),
              "unsupported cluster residual prior schema");
}

TEST_F(StudentPriorTest, TrigramRows) {
    auto load = [&](const std::string& text) { return load_trigram_prior(write("g.json", text)); };
    EXPECT_TRUE(load("{}").index.empty());
    EXPECT_TRUE(load("[1,2]").index.empty());
    auto p = load(R"({"vocab_size":10,"pair_keys":[34,34,12],"row_offsets":[0,1,2,4],
                     "next_tokens":[0,1,2,9],"scores":[1,2,3,4]})");
    EXPECT_EQ(find_trigram_row(p, 3, 4), 1u);  // the later of two equal keys
    using V = std::vector<float>;
    V snap(4, 0.0f), l = snap;
    apply_trigram_prior(p, 3, 4, snap, l);
    EXPECT_EQ(l, (V{0, 2, 0, 0}));  // alpha 1 by default
    l = snap;
    apply_trigram_prior(p, 1, 2, snap, l);  // token 9 is beyond the logits: row skipped
    EXPECT_EQ(l, snap);
    p = load(R"({"vocab_size":10,"alpha":2,"policy_kind":"argmax_not_candidate","pair_keys":[34],
                 "row_offsets":[0,1],"next_tokens":[1],"scores":[1]})");
    V a{0, 3, 0}, s = a;
    apply_trigram_prior(p, 3, 4, s, a);
    EXPECT_EQ(a, s);
    V b{3, 0, 0}, sb = b;
    apply_trigram_prior(p, 3, 4, sb, b);
    EXPECT_EQ(b, (V{3, 2, 0}));
    // Offsets past the arrays are skipped, numbers beyond their width refuse the file.
    p = load(
        R"({"vocab_size":10,"pair_keys":[34],"row_offsets":[0,5],"next_tokens":[1],"scores":[1]})");
    V c{0, 0};
    apply_trigram_prior(p, 3, 4, c, c);
    EXPECT_EQ(c, (V{0, 0}));
    EXPECT_THROW(load(R"({"vocab_size":3000000000})"), StudentError);
    EXPECT_THROW(load(R"({"next_tokens":[1e20]})"), StudentError);
}

TEST_F(StudentPriorTest, SlotsThroughTheCInterface) {
    // Three tokens whose logits all tie: without priors token 0 follows each step.
    auto spec = tarnvik::testing::zero_student(4, 2);
    const auto manifest = tarnvik::testing::write_student(tmp.path(), spec);
    StudentHandle* h = student_load(manifest.string().c_str());
    ASSERT_NE(h, nullptr);
    int64_t out[4];
    ASSERT_EQ(student_generate(h, 1, 4, out), 4u);
    EXPECT_EQ(std::vector<int64_t>(out, out + 4), (std::vector<int64_t>{0, 0, 0, 0}));
    const auto t =
        write("t.json", tarnvik::testing::transition_prior_json(
                            1, {{0, {{2, 1}}}, {1, {{3, 1}}}, {2, {{1, 1}}}, {3, {{2, 1}}}}));
    EXPECT_EQ(student_load_transition_prior(h, t.c_str()), nullptr);
    ASSERT_EQ(student_generate(h, 1, 4, out), 4u);
    EXPECT_EQ(std::vector<int64_t>(out, out + 4), (std::vector<int64_t>{3, 2, 1, 3}));
    // The trigram takes part from the second step: after (1, 3) it pushes token 0 ahead.
    const auto g = write("g.json", R"({"vocab_size":4,"alpha":5,"pair_keys":[7],"row_offsets":[0,1],
                                       "next_tokens":[0],"scores":[1]})");
    student_load_trigram_prior(h, g.c_str());
    ASSERT_EQ(student_generate(h, 1, 3, out), 3u);
    EXPECT_EQ(std::vector<int64_t>(out, out + 3), (std::vector<int64_t>{3, 0, 2}));
    ASSERT_EQ(student_generate(h, 1, 1, out), 1u);
    EXPECT_EQ(out[0], 3);
    // A failing file empties the slot again and says why; the last-error text stays.
    const std::string missing = (tmp / "missing.json").string();
    EXPECT_STREQ(student_load_transition_prior(h, missing.c_str()),
                 ("failed to open JSON file: " + missing).c_str());
    EXPECT_STREQ(student_load_trigram_prior(h, nullptr), "compact artifact path is null");
    EXPECT_EQ(student_last_error(), nullptr);
    ASSERT_EQ(student_generate(h, 1, 2, out), 2u);
    EXPECT_EQ(std::vector<int64_t>(out, out + 2), (std::vector<int64_t>{0, 0}));
    student_free(h);
}

}  // namespace
