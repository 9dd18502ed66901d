/*
 * Reads a safetensors header and hands out views of the tensor bytes without copying them. The
 * parser checks the length prefix, then the JSON, then each entry's fields and range, and the
 * first failure rejects the whole file. Lookup by name works on the finished map. The views stay
 * valid only as long as the caller's buffer does.
 */
#include "ai/m2v/safetensors.hpp"

#include <nlohmann/json.hpp>

#include "base/json/json.hpp"

namespace tarnvik::ai::m2v {

Result<SafeTensors, std::string> parse_safetensors(std::span<const uint8_t> file) {
    // Also keeps the subtraction of 8 below from wrapping.
    if (file.size() < 8) return Err(std::string("safetensors: arquivo menor que o cabeçalho"));
    uint64_t header_len = 0;
    // Goes from the last byte to the first, so the lowest byte ends up lowest: 10 01 followed by
    // six zero bytes gives 0x0110, or 272.
    for (int i = 7; i >= 0; --i) header_len = (header_len << 8) | file[static_cast<size_t>(i)];
    // Compares against the remaining size rather than adding 8 to an unchecked length, which could
    // overflow.
    if (header_len > file.size() - 8) {
        return Err(std::string("safetensors: cabeçalho passa do fim do arquivo"));
    }
    const auto* begin = reinterpret_cast<const char*>(file.data() + 8);
    auto parsed = parse_json(std::string_view(begin, static_cast<size_t>(header_len)));
    if (!parsed || !parsed->is_object()) {
        return Err(std::string("safetensors: cabeçalho JSON inválido"));
    }
    const nlohmann::json header = std::move(parsed).value();
    // Tensor offsets count from the end of the header: with a header of 272 bytes, the range [0,
    // 1024] covers file bytes 280 to 1303.
    const std::span<const uint8_t> data = file.subspan(static_cast<size_t>(8 + header_len));
    SafeTensors out;
    for (const auto& [name, entry] : header.items()) {
        // The format's reserved key for free-form text; it describes no tensor.
        if (name == "__metadata__") continue;
        const std::string bad = "safetensors: tensor " + name + " inválido";
        if (!entry.is_object()) return Err(bad);
        auto dtype = entry.find("dtype");
        auto shape = entry.find("shape");
        auto offsets = entry.find("data_offsets");
        if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() ||
            !shape->is_array() || offsets == entry.end() || !offsets->is_array() ||
            offsets->size() != 2) {
            return Err(bad);
        }
        TensorView view;
        view.dtype = dtype->get<std::string>();
        for (const auto& d : *shape) {
            // Refuses negative and fractional dimensions, so the conversion below keeps the value.
            if (!d.is_number_unsigned()) return Err(bad);
            view.shape.push_back(d.get<uint64_t>());
        }
        const auto& b = (*offsets)[0];
        const auto& e = (*offsets)[1];
        if (!b.is_number_unsigned() || !e.is_number_unsigned()) return Err(bad);
        const uint64_t from = b.get<uint64_t>();
        const uint64_t to = e.get<uint64_t>();
        // Testing both ends in this order makes to - from non-negative and keeps the view inside
        // the data. An empty range is allowed. Whether its length fits dtype and shape is left to
        // the caller.
        if (from > to || to > data.size()) {
            return Err("safetensors: tensor " + name + " fora dos dados");
        }
        view.data = data.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from));
        out.tensors.emplace(name, std::move(view));
    }
    return out;
}

// Returns a copy of the view, whose data still points into the buffer that was parsed.
Result<TensorView, std::string> safetensors_tensor(const SafeTensors& st, std::string_view name) {
    auto it = st.tensors.find(std::string(name));
    if (it == st.tensors.end()) return Err(std::string("tensor ausente"));
    return it->second;
}

}  // namespace tarnvik::ai::m2v
