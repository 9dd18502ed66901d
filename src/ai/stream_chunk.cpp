#include "ai/stream_chunk.hpp"

#include <nlohmann/json.hpp>

namespace tarnvik::ai {
namespace {

using nlohmann::json;

// Builds a document like nlohmann's own DOM parser, but stops at the first key that an
// object already holds.
class StrictDomBuilder final : public nlohmann::json_sax<json> {
  public:
    json root;
    std::optional<std::string> duplicate_key;
    std::optional<std::string> syntax_error;
    size_t error_offset = 0;

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(std::move(v)); }
    bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(string_t& k) override {
        if (stack_.back()->contains(k)) {
            duplicate_key = k;
            return false;
        }
        key_ = k;
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        syntax_error = ex.what();
        error_offset = position;
        return false;
    }

  private:
    json* place(json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        json& slot = top[key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(json v) {
        place(std::move(v));
        return true;
    }
    bool open(json v) {
        stack_.push_back(place(std::move(v)));
        return true;
    }
    std::vector<json*> stack_;
    std::string key_;
};

std::string kind_of(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            return "string " + v.dump();
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const json& v, const char* expected) {
    return "invalid type: " + kind_of(v) + ", expected " + expected;
}

// nlohmann words its errors "[json.exception.parse_error.101] parse error at line 1,
// column 5: syntax error while parsing value - ..."; the reader's message is the part
// after the position.
std::string reader_message(const std::string& what) {
    auto at = what.find(": ");
    return "parse error: " + (at == std::string::npos ? what : what.substr(at + 2));
}

Result<std::optional<std::string>, std::string> optional_string(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return Err(invalid_type(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::string json_error_at(std::string_view message, std::string_view document, size_t byte_offset) {
    size_t line = 1, column = 0;
    size_t end = std::min(byte_offset, document.size());
    for (size_t i = 0; i < end; ++i) {
        if (document[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return std::string(message) + " at line " + std::to_string(line) + " column " +
           std::to_string(column);
}

Result<StreamChunk, std::string> decode_stream_chunk(std::string_view data) {
    StrictDomBuilder dom;
    bool ok = json::sax_parse(data, &dom, json::input_format_t::json, /*strict=*/true);
    if (dom.duplicate_key) return Err("duplicate field `" + *dom.duplicate_key + "`");
    if (!ok || dom.syntax_error) {
        std::string what = dom.syntax_error.value_or("syntax error");
        return Err(json_error_at(reader_message(what), data, dom.error_offset));
    }
    const json& root = dom.root;
    if (!root.is_object()) return Err(invalid_type(root, "struct StreamChunk"));

    StreamChunk chunk;
    if (auto it = root.find("choices"); it != root.end()) {
        if (!it->is_array()) return Err(invalid_type(*it, "a sequence"));
        for (const auto& c : *it) {
            if (!c.is_object()) return Err(invalid_type(c, "struct ChunkChoice"));
            auto d = c.find("delta");
            if (d == c.end()) return Err(std::string("missing field `delta`"));
            if (!d->is_object()) return Err(invalid_type(*d, "struct ChunkDelta"));
            auto content = optional_string(*d, "content");
            if (!content) return Err(std::move(content).error());
            chunk.choices.push_back(ChunkChoice{ChunkDelta{std::move(*content)}});
        }
    }
    if (auto it = root.find("error"); it != root.end() && !it->is_null()) {
        if (!it->is_object()) return Err(invalid_type(*it, "struct StreamError"));
        auto message = optional_string(*it, "message");
        if (!message) return Err(std::move(message).error());
        chunk.error = StreamError{std::move(*message)};
    }
    return chunk;
}

}  // namespace tarnvik::ai
