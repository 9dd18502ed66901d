#include "ai/stream_chunk.hpp"

#include "base/json/json.hpp"

#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnvik::ai {
namespace {

using nlohmann::json;

// Where a value sits among the fields the decoder reads. Only values on these paths are
// built; everything else (an unknown key's value, the content of a container where a
// string was expected) is only checked for syntax and duplicate keys.
enum class Role { Root, Choices, Choice, Delta, Error, Leaf, Skipped };

// The role of a member `key` of an object that has role `parent`.
Role member_role(Role parent, const std::string& key) {
    switch (parent) {
        case Role::Root:
            if (key == "choices") return Role::Choices;
            if (key == "error") return Role::Error;
            return Role::Skipped;
        case Role::Choice:
            if (key == "delta") return Role::Delta;
            return key == "finish_reason" ? Role::Leaf : Role::Skipped;
        case Role::Delta:
            return key == "content" ? Role::Leaf : Role::Skipped;
        case Role::Error:
            return key == "message" ? Role::Leaf : Role::Skipped;
        default:
            return Role::Skipped;
    }
}

// Builds the part of the document that the decoder reads, and stops at the first key that
// an open object already holds (anywhere in the document: one key set per open object,
// whether or not its values are kept). Arrays that are not kept cost a counter, not a
// frame, so a deeply nested unknown value takes no memory per level.
class StrictChunkBuilder final : public nlohmann::json_sax<json> {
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
    bool start_object(std::size_t) override { return open(json::value_t::object); }
    bool key(string_t& k) override {
        Frame& top = frames_.back();
        if (!top.keys.insert(k).second) {
            duplicate_key = k;
            return false;
        }
        if (top.node) top.key = k;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::value_t::array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        syntax_error = ex.what();
        error_offset = position;
        return false;
    }

  private:
    struct Frame {
        json* node = nullptr;  // none: an object whose values are not kept
        Role role = Role::Skipped;
        bool object = false;
        size_t skipped_arrays = 0;  // unkept arrays open inside this container
        std::set<std::string> keys;
        std::string key;
    };

    // The role of the next value inside the innermost open container.
    Role next_role() const {
        if (frames_.empty()) return Role::Root;
        const Frame& top = frames_.back();
        if (!top.node || top.skipped_arrays) return Role::Skipped;
        if (top.object) return member_role(top.role, top.key);
        return top.role == Role::Choices ? Role::Choice : Role::Skipped;
    }
    json* place(json v) {
        if (frames_.empty()) {
            root = std::move(v);
            return &root;
        }
        Frame& top = frames_.back();
        if (!top.object) {
            top.node->push_back(std::move(v));
            return &top.node->back();
        }
        json& slot = (*top.node)[top.key];
        slot = std::move(v);
        return &slot;
    }
    bool put(json v) {
        if (next_role() != Role::Skipped) place(std::move(v));
        return true;
    }
    // The container is made only when it is kept.
    bool open(json::value_t kind) {
        const bool object = kind == json::value_t::object;
        const Role role = next_role();
        if (role == Role::Skipped && !object) {
            ++frames_.back().skipped_arrays;  // never the root: the root is always kept
            return true;
        }
        Frame f;
        f.object = object;
        if (role != Role::Skipped) {
            f.node = place(json(kind));
            // A container where a scalar was expected stays empty: only its kind is read.
            f.role = role == Role::Leaf ? Role::Skipped : role;
        }
        frames_.push_back(std::move(f));
        return true;
    }
    bool close() {
        size_t& skipped = frames_.back().skipped_arrays;
        if (skipped) {
            --skipped;
        } else {
            frames_.pop_back();
        }
        return true;
    }
    std::vector<Frame> frames_;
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
    // nlohmann would end the input at a NUL and never read what follows.
    if (auto nul = json_nul_offset(data)) {
        return Err(json_error_at("parse error: unexpected NUL byte", data, *nul));
    }
    StrictChunkBuilder dom;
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
            // Only a text counts as a finish reason; peers that send another kind of value
            // there still decode.
            std::optional<std::string> finish;
            if (auto f = c.find("finish_reason"); f != c.end() && f->is_string())
                finish = f->get<std::string>();
            chunk.choices.push_back(
                ChunkChoice{ChunkDelta{std::move(*content)}, std::move(finish)});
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
