/*
 * Turns in-memory model descriptions into the files of a compact student folder, and builds prior
 * and tokenizer JSON as text. Tensors are appended one after another to a single byte buffer, and
 * each append returns the offset that goes into the manifest, so the order of the calls is the
 * layout of the binary. The manifest stays a list of raw JSON members until it is rendered, which
 * lets a test alter it in between.
 */
#include "support/student/student_fixture.hpp"

#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tarnvik::testing {
namespace {

// Floats go in with the machine's own byte order and no padding, so an offset after the packed
// codes need not be a multiple of 4.
struct Bin {
    std::string bytes;
    uint64_t floats(const std::vector<float>& v) {
        const uint64_t at = bytes.size();
        const size_t n = v.size() * 4;
        bytes.resize(bytes.size() + n);
        // An empty vector may have a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (n) std::memcpy(bytes.data() + at, v.data(), n);
        return at;
    }
};

std::string num(uint64_t v) {
    return std::to_string(v);
}

// Appends weights, bias and then the scales to the buffer. Weights and bias get a count and an
// offset even when empty, while empty scales leave their keys out.
std::string layer_json(Bin& bin, const LayerSpec& l) {
    nlohmann::ordered_json j;
    j["storage_kind"] = "compressive_projection_v1";
    j["backend"] = l.backend;
    j["rows"] = l.rows;
    j["cols"] = l.cols;
    if (l.index_dims >= 0) j["index_dims"] = l.index_dims;
    j["weights_count"] = l.weights.size();
    j["weights_offset"] = bin.floats(l.weights);
    j["bias_count"] = l.bias.size();
    j["bias_offset"] = bin.floats(l.bias);
    if (!l.input_scale.empty()) {
        j["input_scale_count"] = l.input_scale.size();
        j["input_scale_offset"] = bin.floats(l.input_scale);
    }
    if (!l.output_scale.empty()) {
        j["output_scale_count"] = l.output_scale.size();
        j["output_scale_offset"] = bin.floats(l.output_scale);
    }
    return j.dump();
}

LayerSpec zero_layer(uint64_t rows, uint64_t cols) {
    LayerSpec l;
    l.rows = rows;
    l.cols = cols;
    l.weights.assign(rows * cols, 0.0f);
    l.bias.assign(rows, 0.0f);
    return l;
}

}  // namespace

// fc1 and fc3 widen the vector and fc2 and fc4 bring it back: with hidden 4 they are 8 x 4 and 4 x
// 8. Changing a size afterwards does not resize the vectors.
StudentSpec zero_student(uint64_t vocab, uint64_t hidden) {
    StudentSpec s;
    s.vocab = vocab;
    s.hidden = hidden;
    s.intermediate = hidden * 2;
    s.codes.assign(vocab * hidden, 0);
    s.scales.assign(vocab, 1.0f);
    s.fc1 = zero_layer(hidden * 2, hidden);
    s.fc2 = zero_layer(hidden, hidden * 2);
    s.fc3 = zero_layer(hidden * 2, hidden);
    s.fc4 = zero_layer(hidden, hidden * 2);
    s.ln1_w.assign(hidden, 1.0f);
    s.ln1_b.assign(hidden, 0.0f);
    s.ln2_w.assign(hidden, 1.0f);
    s.ln2_b.assign(hidden, 0.0f);
    return s;
}

JsonMembers write_student_weights(const std::filesystem::path& dir, const StudentSpec& s,
                                  const std::string& bin_name) {
    Bin bin;
    std::string packed((s.codes.size() + 3) / 4, '\0');
    for (size_t l = 0; l < s.codes.size(); ++l) {
        // -1, 0 and +1 are stored as 0, 1 and 2, the first code in the lowest bits: -1, 0, +1, 0
        // packs to 0 + 4 + 32 + 64 = 100. Rows follow on without padding, so a row may start
        // inside a byte. Unused bits in the last byte stay 0, which is also the pattern of -1.
        const unsigned code = s.codes[l] < 0 ? 0u : (s.codes[l] > 0 ? 2u : 1u);
        packed[l / 4] =
            static_cast<char>(static_cast<unsigned char>(packed[l / 4]) | (code << (2 * (l % 4))));
    }
    nlohmann::ordered_json emb;
    emb["storage_kind"] = "ternary_embedding_v1";
    emb["vocab_size"] = s.vocab;
    emb["hidden_size"] = s.hidden;
    emb["scales_count"] = s.scales.size();
    emb["scales_offset"] = bin.floats(s.scales);
    emb["packed_count"] = packed.size();
    // Read before the codes are appended, so it is where they begin.
    emb["packed_offset"] = bin.bytes.size();
    bin.bytes += packed;
    JsonMembers m;
    m.emplace_back("schema_version", "\"nimbrel_compact_student_v1\"");
    m.emplace_back("binary", nlohmann::json(bin_name).dump());
    m.emplace_back("vocab_size", num(s.vocab));
    m.emplace_back("hidden_size", num(s.hidden));
    m.emplace_back("intermediate_size", num(s.intermediate));
    m.emplace_back("embedding", emb.dump());
    m.emplace_back("fc1", layer_json(bin, s.fc1));
    m.emplace_back("fc2", layer_json(bin, s.fc2));
    m.emplace_back("fc3", layer_json(bin, s.fc3));
    m.emplace_back("fc4", layer_json(bin, s.fc4));
    m.emplace_back("ln1_weight_offset", num(bin.floats(s.ln1_w)));
    m.emplace_back("ln1_bias_offset", num(bin.floats(s.ln1_b)));
    m.emplace_back("ln2_weight_offset", num(bin.floats(s.ln2_w)));
    m.emplace_back("ln2_bias_offset", num(bin.floats(s.ln2_b)));
    m.emplace_back("parity_token", "0");
    std::filesystem::create_directories(dir);
    std::ofstream(dir / bin_name, std::ios::binary) << bin.bytes;
    return m;
}

// Values go in unchecked and keys are not compared, so a test can produce malformed or duplicate
// members.
std::string render_json_object(const JsonMembers& members) {
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ",";
        out += nlohmann::json(members[i].first).dump() + ":" + members[i].second;
    }
    return out + "}";
}

std::filesystem::path write_student(const std::filesystem::path& dir, const StudentSpec& spec) {
    const auto members = write_student_weights(dir, spec);
    std::ofstream(dir / "student.json", std::ios::binary) << render_json_object(members);
    return dir / "student.json";
}

// Rows are flattened: row i owns the entries from row_offsets[i] up to, but not including,
// row_offsets[i + 1]. With token 5 leading to 7 and 9 and token 6 to nothing, current_tokens is
// [5, 6], row_offsets [0, 2, 2] and next_tokens [7, 9]. Rows and entries keep the caller's order.
std::string transition_prior_json(
    float alpha,
    const std::vector<std::pair<uint64_t, std::vector<std::pair<uint64_t, float>>>>& rows,
    const std::string& policy, float margin, float gap) {
    nlohmann::ordered_json j;
    j["schema_version"] = "nimbrel_transition_prior_v1";
    j["alpha"] = alpha;
    j["policy_kind"] = policy;
    j["policy_margin"] = margin;
    j["policy_candidate_gap"] = gap;
    std::vector<uint64_t> cur, off{0}, next;
    std::vector<float> scores;
    for (const auto& [c, entries] : rows) {
        cur.push_back(c);
        for (const auto& [t, s] : entries) {
            next.push_back(t);
            scores.push_back(s);
        }
        off.push_back(next.size());
    }
    j["current_tokens"] = cur;
    j["row_offsets"] = off;
    j["next_tokens"] = next;
    j["scores"] = scores;
    j["parity_token"] = 0;
    return j.dump();
}

// n counts the unprintable bytes below b: 0 maps to 256, and the space, with 32 before it, to 288.
std::string byte_level_char(uint8_t b) {
    // Printable bytes stand for themselves; the others take code points from 256 upward.
    int n = 0;
    for (int c = 0; c < 256; ++c) {
        const bool printable = (c >= 33 && c <= 126) || (c >= 161 && c <= 172) || (c >= 174);
        if (c == b) {
            const uint32_t cp =
                printable ? static_cast<uint32_t>(c) : static_cast<uint32_t>(256 + n);
            std::string out;
            if (cp < 0x80) {
                out.push_back(static_cast<char>(cp));
            } else {
                // The highest code point is 323, so two UTF-8 bytes are enough; 288 becomes C4 A0.
                out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
                out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            }
            return out;
        }
        if (!printable) ++n;
    }
    return {};
}

// One counter numbers merges and specials: with two merges the first special is 258. A merge may
// build on the result of an earlier one.
std::string bpe_tokenizer_json(const std::vector<std::pair<std::string, std::string>>& merges,
                               const std::vector<std::string>& specials, bool tuple_merges) {
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    for (int b = 0; b < 256; ++b) vocab[byte_level_char(static_cast<uint8_t>(b))] = b;
    int next = 256;
    nlohmann::ordered_json jm = nlohmann::ordered_json::array();
    for (const auto& [a, b] : merges) {
        // Two merges with the same result share one vocabulary entry, which keeps the later id.
        vocab[a + b] = next++;
        // The joining space is unambiguous because byte-level strings spell a space as another
        // character.
        if (tuple_merges)
            jm.push_back({a, b});
        else
            jm.push_back(a + " " + b);
    }
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    for (const auto& s : specials)
        added.push_back({{"id", next++},
                         {"content", s},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false},
                         {"special", true}});
    nlohmann::ordered_json j;
    j["version"] = "1.0";
    j["added_tokens"] = added;
    j["normalizer"] = {{"type", "NFC"}};
    // The regex cuts the text first, taking digits one at a time and letting a word keep one
    // leading space. ByteLevel then maps the bytes, with its own splitting switched off so the
    // pieces stay as cut.
    j["pre_tokenizer"] = {{"type", "Sequence"},
                          {"pretokenizers",
                           {{{"type", "Split"},
                             {"pattern",
                              {{"Regex",
                                "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}|"
                                " ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+"}}},
                             {"behavior", "Isolated"},
                             {"invert", false}},
                            {{"type", "ByteLevel"},
                             {"add_prefix_space", false},
                             {"trim_offsets", false},
                             {"use_regex", false}}}}};
    j["post_processor"] = {{"type", "ByteLevel"},
                           {"add_prefix_space", false},
                           {"trim_offsets", false},
                           {"use_regex", false}};
    j["decoder"] = {{"type", "ByteLevel"},
                    {"add_prefix_space", false},
                    {"trim_offsets", false},
                    {"use_regex", false}};
    j["model"] = {{"type", "BPE"},          {"dropout", nullptr}, {"unk_token", nullptr},
                  {"byte_fallback", false}, {"vocab", vocab},     {"merges", jm}};
    return j.dump();
}

}  // namespace tarnvik::testing
