// bench_student [--threads N]: writes a compact student of realistic size (vocab 151936,
// hidden 512, intermediate 2048, shared-block projections over 256 blocks, three priors)
// to a temp folder, times 32 greedy tokens through the C interface, and times the forward
// pass against the plain single-thread loop, comparing every logit bit for bit.
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "student/generate.hpp"
#include "student/model.hpp"
#include "student/student.h"

namespace {

using Clock = std::chrono::steady_clock;
// The block size divides both layer sizes, which keeps the divisions in Writer::layer exact. The
// manifest text in write_artifact repeats 151936, 512, 2048 and 256 as literals, so a change here
// has to be made there too.
constexpr uint64_t kVocab = 151936, kHidden = 512, kInter = 2048, kBlocks = 256;

struct Writer {
    std::string bin;
    // Fixed start value: every run writes the same weights, which keeps timings comparable.
    uint32_t seed = 2463534242u;
    // One xorshift step, scaled to -1 through 1: a remainder of 0 gives -1, 10000 gives 0 and
    // 20000 gives 1.
    float rnd() {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return static_cast<float>(seed % 20001u) / 10000.0f - 1.0f;
    }
    // Appends n floats within base ± spread to the blob, in the machine's byte order, and returns
    // the byte offset where they start, which is what the manifest records.
    uint64_t floats(uint64_t n, float base, float spread) {
        const uint64_t at = bin.size();
        bin.resize(at + n * 4);
        for (uint64_t i = 0; i < n; ++i) {
            const float v = base + spread * rnd();
            std::memcpy(bin.data() + at + i * 4, &v, 4);
        }
        return at;
    }
    std::string layer(uint64_t rows, uint64_t cols) {
        // Each 256 by 256 block stores 128 weights instead of 65536. A 2048 by 512 layer has 8 * 2
        // blocks and so 2048 weights, plus one bias per row.
        const uint64_t stored = (rows / kBlocks) * (cols / kBlocks) * (kBlocks / 2);
        const uint64_t w = floats(stored, 0.0f, 0.5f);
        const uint64_t b = floats(rows, 0.0f, 0.01f);
        return "{\"storage_kind\":\"compressive_projection_v1\",\"backend\":\"indexshare256_"
               "walsh\","
               "\"rows\":" +
               std::to_string(rows) + ",\"cols\":" + std::to_string(cols) +
               ",\"index_dims\":256,\"weights_count\":" + std::to_string(stored) +
               ",\"weights_offset\":" + std::to_string(w) +
               ",\"bias_count\":" + std::to_string(rows) + ",\"bias_offset\":" + std::to_string(b) +
               "}";
    }
};

std::string write_artifact(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    Writer w;
    const uint64_t scales = w.floats(kVocab, 0.05f, 0.02f);
    const uint64_t packed_at = w.bin.size();
    // Four embedding values share a byte, two bits each, so 151936 * 512 values take 19447808
    // bytes.
    const uint64_t packed = kVocab * kHidden / 4;
    w.bin.resize(packed_at + packed);
    // Steps the seed with a linear congruential generator and keeps its top byte, since the low
    // bits of such a generator repeat quickly. The floats written later continue from the seed
    // this leaves.
    for (uint64_t i = 0; i < packed; ++i)
        w.bin[packed_at + i] =
            static_cast<char>(w.seed = w.seed * 1664525u + 1013904223u, w.seed >> 24);
    std::string m =
        "{\"schema_version\":\"nimbrel_compact_student_v1\",\"binary\":\"weights.bin\","
        "\"vocab_size\":151936,\"hidden_size\":512,\"intermediate_size\":2048,"
        "\"embedding\":{\"storage_kind\":\"ternary_embedding_v1\",\"vocab_size\":151936,"
        "\"hidden_size\":512,\"scales_count\":151936,\"scales_offset\":" +
        std::to_string(scales) + ",\"packed_count\":" + std::to_string(packed) +
        ",\"packed_offset\":" + std::to_string(packed_at) + "}";
    // Each call appends its data and returns text with its own offsets, so the manifest matches
    // the blob whichever call in the expression runs first.
    m += ",\"fc1\":" + w.layer(kInter, kHidden) + ",\"fc2\":" + w.layer(kHidden, kInter);
    m += ",\"fc3\":" + w.layer(kInter, kHidden) + ",\"fc4\":" + w.layer(kHidden, kInter);
    m += ",\"ln1_weight_offset\":" + std::to_string(w.floats(kHidden, 1.0f, 0.1f));
    m += ",\"ln1_bias_offset\":" + std::to_string(w.floats(kHidden, 0.0f, 0.1f));
    m += ",\"ln2_weight_offset\":" + std::to_string(w.floats(kHidden, 1.0f, 0.1f));
    m += ",\"ln2_bias_offset\":" + std::to_string(w.floats(kHidden, 0.0f, 0.1f));
    m += ",\"parity_token\":0}";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything loads it.
    std::ofstream(dir / "weights.bin", std::ios::binary) << w.bin;
    std::ofstream(dir / "student.json", std::ios::binary) << m;
    // Priors: a few thousand rows each, built from the same generator.
    std::string cur = "[", off = "[0", next = "[", sc = "[";
    // Rows are keyed by ascending multiples of 70, the largest 139930 and so inside the
    // vocabulary. Each has four successors in one flat list, and off marks the bounds: row 2, for
    // token 140, spans entries 8 to 11 and starts with 2 * 131 = 262.
    for (uint64_t r = 0; r < 2000; ++r) {
        cur += (r ? "," : "") + std::to_string(r * 70);
        for (int k = 0; k < 4; ++k) {
            next += (r || k ? "," : "") +
                    std::to_string((r * 131 + static_cast<uint64_t>(k) * 977) % kVocab);
            sc += (r || k ? "," : "") + std::to_string(0.1 + 0.01 * k);
        }
        off += "," + std::to_string((r + 1) * 4);
    }
    cur += "]", off += "]", next += "]", sc += "]";
    std::ofstream(dir / "transition_prior.json")
        << "{\"schema_version\":\"nimbrel_transition_prior_v1\",\"alpha\":0.5,\"parity_token\":0,"
           "\"policy_kind\":\"margin_le\",\"policy_margin\":1.0,\"current_tokens\":"
        << cur << ",\"row_offsets\":" << off << ",\"next_tokens\":" << next << ",\"scores\":" << sc
        << "}";
    // Ids, labels and row labels are the same list, so each listed token forms a cluster of its
    // own with its own row.
    std::ofstream(dir / "cluster_prior.json")
        << "{\"schema_version\":\"nimbrel_cluster_residual_prior_v1\",\"alpha\":0.3,\"parity_"
           "token\":0,"
           "\"token_ids\":"
        << cur << ",\"token_labels\":" << cur << ",\"current_labels\":" << cur
        << ",\"row_offsets\":" << off << ",\"next_tokens\":" << next << ",\"scores\":" << sc << "}";
    std::ofstream(dir / "trigram_prior.json")
        << "{\"vocab_size\":151936,\"alpha\":0.2,\"pair_keys\":" << cur
        << ",\"row_offsets\":" << off << ",\"next_tokens\":" << next << ",\"scores\":" << sc << "}";
    return (dir / "student.json").string();
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 4;
    // A trailing --threads without a value is ignored, and zero, negative or non-numeric values
    // become 1.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--threads") == 0) threads = std::max(1, std::atoi(argv[i + 1]));
    omp_set_num_threads(threads);
    const auto dir = std::filesystem::temp_directory_path() /
                     ("bench_student_" + std::to_string(static_cast<long>(::getpid())));
    const std::string manifest = write_artifact(dir);
    const std::string d = dir.string();

    // The clock starts after the files are written, so the load time covers reading the model and
    // the three priors but not creating them.
    auto t0 = Clock::now();
    StudentHandle* h = student_load(manifest.c_str());
    if (!h) {
        std::fprintf(stderr, "load failed: %s\n", student_last_error());
        return 1;
    }
    student_load_transition_prior(h, (d + "/transition_prior.json").c_str());
    student_load_cluster_prior(h, (d + "/cluster_prior.json").c_str());
    student_load_trigram_prior(h, (d + "/trigram_prior.json").c_str());
    const double load_ms = ms_since(t0);

    // The buffer must hold as many tokens as the limit passed to student_generate, here 32 in both
    // places.
    std::vector<int64_t> out(32);
    t0 = Clock::now();
    const uint64_t n = student_generate(h, 140, 32, out.data());
    const double gen_ms = ms_since(t0);
    student_free(h);

    using namespace tarnvik::native::student;
    // Loaded a second time because the forward functions take a StudentModel, not the C handle. No
    // prior is passed to them, so the comparison covers the network alone.
    const StudentModel model = load_student_model(manifest);
    std::vector<float> fast, naive, x;
    const int reps = 3;
    t0 = Clock::now();
    for (int r = 0; r < reps; ++r) student_forward(model, 140, fast);
    const double fast_ms = ms_since(t0) / reps;
    t0 = Clock::now();
    for (int r = 0; r < reps; ++r) {
        // The hidden state is computed inside the timed loop, so both timings run from the token
        // to the full set of logits.
        student_hidden(model, 140, x);
        tied_logits_reference(model, x, naive);
    }
    const double naive_ms = ms_since(t0) / reps;
    // The sizes are compared first so that memcmp stays within both buffers, and the check against
    // kVocab keeps two empty results from passing. Comparing bytes is stricter than ==: 0.0 and
    // -0.0 count as different.
    const bool identical = fast.size() == naive.size() && fast.size() == kVocab &&
                           std::memcmp(fast.data(), naive.data(), fast.size() * 4) == 0;
    std::filesystem::remove_all(dir);

    std::printf("load_ms=%.1f\ngenerated=%llu\n", load_ms, static_cast<unsigned long long>(n));
    std::printf("threads=%d\n", threads);
    // Uses the count that was really generated: 32 tokens in 400 ms give 80 per second.
    std::printf("tokens_per_s=%.2f\n", gen_ms > 0 ? static_cast<double>(n) * 1000.0 / gen_ms : 0.0);
    std::printf("forward_ms=%.2f\nnaive_forward_ms=%.2f\nratio=%.2f\nidentical=%d\n", fast_ms,
                naive_ms, fast_ms > 0 ? naive_ms / fast_ms : 0.0, identical ? 1 : 0);
    // A single differing bit makes the exit status 1, so a script can detect a mismatch without
    // parsing the output.
    return identical ? 0 : 1;
}
