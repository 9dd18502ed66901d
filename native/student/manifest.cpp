// Loading student.json and the weights binary it names.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "student/file.hpp"
#include "student/json.hpp"
#include "student/model.hpp"

namespace tarnvik::native::student {
namespace {

[[noreturn]] void fail(std::string msg) {
    throw StudentError(std::move(msg));
}

// The manifest text is capped at 1048576 bytes (1 MiB) and 48 levels of nesting. The weights
// binary it names has no such cap: read_binary passes UINT64_MAX.
constexpr size_t kManifestLimit = 1048576;
constexpr size_t kManifestDepth = 48;

// Loads the whole binary into memory. The loaders copy each span out of this buffer, so the
// finished model keeps no pointer into it.
std::string read_binary(const std::string& path) {
    std::string buf;
    // The cases need no break because fail never returns; only Ok reaches the return below.
    switch (read_regular_file(path, UINT64_MAX, buf)) {
        case FileRead::Open:
            fail("failed to open compact student binary: " + path);
        case FileRead::NotRegular:
            fail("compact student binary is not a regular file: " + path);
        case FileRead::TooLarge:
            fail("failed to size compact student binary: " + path);
        case FileRead::Read:
            fail("failed to read compact student binary: " + path);
        case FileRead::Ok:
            break;
    }
    return buf;
}

// Compares by subtraction, so offset + bytes is never formed and cannot wrap; the first test keeps
// the subtraction from going below zero. With a 100-byte file, offset 96 and 4 bytes pass, while
// offset 97 leaves 3 and fails. Offset 100 with 0 bytes passes.
bool span_ok(const std::string& bin, uint64_t offset, uint64_t bytes) {
    return offset <= bin.size() && bin.size() - offset >= bytes;
}

// `offset` counts bytes and `count` counts floats. A zero count gives an empty vector, but its
// offset must still lie within the file.
std::vector<float> read_f32_span(const std::string& bin, uint64_t offset, uint64_t count,
                                 const std::string& name) {
    // The count is bounded before it is multiplied: 2^62 × 4 would wrap to 0 and pass span_ok.
    // Both tests come before the allocation, so a bad count cannot ask for more memory than the
    // file holds.
    if (count > UINT64_MAX / 4 || !span_ok(bin, offset, count * 4))
        fail("compact student binary span out of range: " + name);
    // Copying bytes with memcpy lets a span start at an offset that is no multiple of 4.
    std::vector<float> out(count);
    // The file is little-endian binary32, like every host this builds for.
    if (count) std::memcpy(out.data(), bin.data() + offset, count * 4);
    return out;
}

// Reads the spans first by the counts the manifest states, then holds their sizes against rows and
// cols, so a returned layer has arrays that agree with its own shape.
ProjectionLayer load_projection_layer(const JsonValue& manifest, const std::string& bin,
                                      const std::string& name) {
    const JsonValue* obj = json_member(manifest, name);
    if (!obj || obj->kind != JsonValue::Kind::Object)
        fail("compact student missing projection: " + name);
    auto kind = json_optional_string(*obj, "storage_kind");
    if (!kind || *kind != "compressive_projection_v1")
        fail("compact student invalid projection storage_kind: " + name);
    ProjectionLayer p;
    p.ruvuze = static_cast<uint8_t>(projection_backend_kind(json_required_string(*obj, "backend")));
    p.rows = json_required_size(*obj, "rows");
    p.cols = json_required_size(*obj, "cols");
    // Without this member the layer keeps its default of 256.
    if (auto n = json_optional_number(*obj, "index_dims")) {
        // Not a whole non-negative number below 2^64: no block count, so the shared-block
        // ruvuzes refuse the layer when it runs.
        p.index_dims = size_from_double(*n).value_or(0);
    }
    const uint64_t wc = json_required_size(*obj, "weights_count");
    p.weights = read_f32_span(bin, json_required_size(*obj, "weights_offset"), wc, name);
    const uint64_t bc = json_required_size(*obj, "bias_count");
    p.bias = read_f32_span(bin, json_required_size(*obj, "bias_offset"), bc, name);
    // The offset member decides whether there is a scale; once it is present, the count is
    // required too. A count of 0 leaves the vector empty, which the size checks below treat like
    // no scale.
    if (json_member(*obj, "input_scale_offset")) {
        const uint64_t c = json_required_size(*obj, "input_scale_count");
        p.input_scale = read_f32_span(bin, json_required_size(*obj, "input_scale_offset"), c, name);
    }
    if (json_member(*obj, "output_scale_offset")) {
        const uint64_t c = json_required_size(*obj, "output_scale_count");
        p.output_scale =
            read_f32_span(bin, json_required_size(*obj, "output_scale_offset"), c, name);
    }
    // Has to come before expected_weight_count, which multiplies rows by cols unchecked. The zero
    // test guards the division.
    if (p.cols != 0 && p.rows > UINT64_MAX / p.cols)
        fail("compact student projection shape overflow: " + name);
    if (p.weights.size() != expected_weight_count(p.rows, p.cols, p.ruvuze, p.index_dims))
        fail("compact student weight shape mismatch: " + name);
    if (p.bias.size() != p.rows) fail("compact student bias shape mismatch: " + name);
    if (!p.input_scale.empty() && p.input_scale.size() != p.cols)
        fail("compact student input scale mismatch: " + name);
    if (!p.output_scale.empty() && p.output_scale.size() != p.rows)
        fail("compact student output scale mismatch: " + name);
    return p;
}

}  // namespace

// Names match exactly, case included. The numeric value of the result matters:
// expected_weight_count tests it as a range, so a new enumerator must fit that range or change it.
ProjectionRuvuze projection_backend_kind(std::string_view name) {
    using R = ProjectionRuvuze;
    if (name == "binary" || name == "quaternion") return R::DenseBinary;
    if (name == "indexshare" || name == "indexshare256" || name == "256d_indexshare")
        return R::IndexShare;
    if (name == "indexshare256_rowblock" || name == "256d_indexshare_rowblock")
        return R::IndexShareRowBlock;
    if (name == "indexshare256_walsh" || name == "256d_indexshare_walsh") return R::IndexShareWalsh;
    if (name == "indexshare256_walsh_scaled" || name == "256d_indexshare_walsh_scaled")
        return R::IndexShareWalshScaled;
    if (name == "indexshare256_walsh_rowblock" || name == "256d_indexshare_walsh_rowblock")
        return R::IndexShareWalshRowBlock;
    if (name == "indexshare256_walsh_2bank" || name == "256d_indexshare_walsh_2bank")
        return R::IndexShareWalsh2Bank;
    return R::DenseTernary;  // "base", "ternary", "base_ternary" and every unknown name
}

// A shared-block layer stores n / 2 weights per n × n block (one when n is 3 or less), and ruvuze
// 7 stores twice that. For 512 × 256 with n = 256 there are 2 blocks, so 256 weights, or 512 for
// ruvuze 7, against 131072 dense. If n is 0 or does not divide both sides, the dense count
// applies.
uint64_t expected_weight_count(uint64_t rows, uint64_t cols, uint8_t ruvuze, uint64_t n) {
    if (ruvuze >= 2 && ruvuze <= 7 && n != 0 && rows % n == 0 && cols % n == 0) {
        const uint64_t e = n > 3 ? n / 2 : 1;
        const uint64_t b = ruvuze == 7 ? 2 : 1;
        return (rows / n) * (cols / n) * e * b;
    }
    return rows * cols;  // the caller has checked that this does not overflow
}

StudentModel load_student_model(const std::string& manifest_path) {
    const JsonValue root = read_json_file(manifest_path, kManifestLimit, kManifestDepth);
    if (root.kind != JsonValue::Kind::Object) fail("compact student manifest root must be object");
    if (json_required_string(root, "schema_version") != "nimbrel_compact_student_v1")
        fail("unsupported compact student schema");
    std::filesystem::path bin_path(json_required_string(root, "binary"));
    // A relative name is resolved against the manifest's directory, not the working directory:
    // "weights.bin" named in "models/student.json" becomes "models/weights.bin".
    if (!bin_path.has_root_directory())
        bin_path = std::filesystem::path(manifest_path).parent_path() / bin_path;
    std::string bin = read_binary(bin_path.string());

    StudentModel m;
    m.vocab_size = json_required_size(root, "vocab_size");
    m.hidden_size = json_required_size(root, "hidden_size");
    m.intermediate_size = json_required_size(root, "intermediate_size");

    const JsonValue* emb = json_member(root, "embedding");
    if (!emb || emb->kind != JsonValue::Kind::Object)
        fail("compact student requires embedding object");
    auto kind = json_optional_string(*emb, "storage_kind");
    if (!kind || *kind != "ternary_embedding_v1")
        fail("compact student embedding must be ternary_embedding_v1");
    m.embedding.rows = json_required_size(*emb, "vocab_size");
    m.embedding.cols = json_required_size(*emb, "hidden_size");
    const uint64_t sc = json_required_size(*emb, "scales_count");
    m.embedding.scales =
        read_f32_span(bin, json_required_size(*emb, "scales_offset"), sc, "embedding.scales");
    // packed_count is in bytes, unlike the float counts, so it goes to span_ok without a factor of
    // 4.
    const uint64_t pc = json_required_size(*emb, "packed_count");
    const uint64_t po = json_required_size(*emb, "packed_offset");
    // Must precede the iterators below: once it passes, po + pc cannot wrap and ends inside the
    // buffer.
    if (!span_ok(bin, po, pc)) fail("compact student binary span out of range: embedding.packed");
    m.embedding.packed.assign(bin.begin() + static_cast<std::ptrdiff_t>(po),
                              bin.begin() + static_cast<std::ptrdiff_t>(po + pc));
    // The forward pass writes an embedding row into a hidden_size vector.
    if (m.embedding.cols != m.hidden_size) fail("compact student embedding shape mismatch");
    // Every id below vocab_size needs its embedding row in the file, or the forward pass
    // could never run and the student would load only to generate nothing.
    const TernaryEmbedding& e = m.embedding;
    // Also protects the division two checks below: cols equals hidden_size by now, so it is not 0
    // there.
    if (m.vocab_size == 0 || m.hidden_size == 0) fail("compact student has an empty shape");
    // Surplus embedding rows are accepted; only too few are refused.
    if (e.rows < m.vocab_size) fail("compact student vocab_size exceeds the embedding rows");
    if (e.scales.size() != e.rows) fail("compact student embedding scales mismatch");
    if (e.rows > UINT64_MAX / e.cols) fail("compact student embedding codes too short");
    const uint64_t codes = e.rows * e.cols;
    // Four codes fit in a byte, rounded up: 3 rows of 3 give 9 codes, so 9 / 4 = 2 plus 1 makes 3
    // bytes. Adding the remainder separately avoids the wrap that codes + 3 could have.
    if (e.packed.size() < codes / 4 + (codes % 4 != 0 ? 1 : 0))
        fail("compact student embedding codes too short");

    m.fc1 = load_projection_layer(root, bin, "fc1");
    m.fc2 = load_projection_layer(root, bin, "fc2");
    m.fc3 = load_projection_layer(root, bin, "fc3");
    m.fc4 = load_projection_layer(root, bin, "fc4");

    // The norm vectors have no count in the manifest; their length is hidden_size, and a span too
    // short for it fails in read_f32_span.
    const uint64_t h = m.hidden_size;
    m.ln1_weight =
        read_f32_span(bin, json_required_size(root, "ln1_weight_offset"), h, "ln1.weight");
    m.ln1_bias = read_f32_span(bin, json_required_size(root, "ln1_bias_offset"), h, "ln1.bias");
    m.ln2_weight =
        read_f32_span(bin, json_required_size(root, "ln2_weight_offset"), h, "ln2.weight");
    m.ln2_bias = read_f32_span(bin, json_required_size(root, "ln2_bias_offset"), h, "ln2.bias");

    m.parity_token = json_required_size(root, "parity_token");
    // The reference logits come from the binary when an offset is given, and the manifest's own
    // array is then not read; otherwise that array is used.
    if (json_member(root, "parity_logits_offset")) {
        const uint64_t c = json_required_size(root, "parity_logits_count");
        m.parity_logits = read_f32_span(bin, json_required_size(root, "parity_logits_offset"), c,
                                        "parity_logits");
    } else {
        m.parity_logits = json_f32_array(root, "parity_logits");
    }
    for (double d : json_number_array(root, "parity_generated")) {
        // Reference ids only; one that is no size is kept as 0 rather than converted blindly.
        m.parity_generated.push_back(size_from_double(d).value_or(0));
    }
    return m;
}

}  // namespace tarnvik::native::student
