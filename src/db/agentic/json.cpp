/*
 * Writes compact JSON whose text is the same for equal values, and reads JSON with error messages
 * that carry a line and column. JsonWriter places the commas itself and sorts the keys of
 * free-form objects, which hashing relies on. Reading goes through jsonread::parse(), where a SAX
 * handler builds a tree of Node values that remember where each one ended. Typed readers such as
 * read_record() and read_variant() then check that tree, while read_free_form() turns it into a
 * plain nlohmann value.
 */
#include "db/agentic/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/json.hpp"
#include "db/agentic/json_reader.hpp"

namespace tarnvik::db::agentic {

// Takes the shortest digits that read back as the same double and lays them out by exponent, plain
// from -5 to 15 and scientific outside. Plain results keep a decimal point, so they are read back
// as floats and not as integers.
std::string format_f64(double v) {
    // JSON has no text for these values. The null does not come back as a number: read_f64()
    // refuses it.
    if (std::isnan(v) || std::isinf(v)) return "null";
    // Comparing with 0 is also true for negative zero, so the sign bit decides which text keeps
    // the sign.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    // The shortest scientific form of a double needs at most 24 characters, so the buffer cannot
    // run out.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const size_t e_at = sci.find('e');
    std::string digits;
    // Without the point the digits are one run that can be split anywhere: 1234.5 arrives as
    // 1.2345e+03 and gives digits 12345 with exponent 3.
    for (char c : sci.substr(0, e_at)) {
        if (c != '.') digits += c;
    }
    int exp = 0;
    std::string_view exp_text = sci.substr(e_at + 1);
    // from_chars takes a minus sign but no plus sign. Parsing the exponent also drops its padding,
    // so e-07 is later written as e-7.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
    const auto n = static_cast<int>(digits.size());
    if (exp >= -5 && exp <= 15) {
        if (exp < 0) {
            out += "0.";
            // For 0.00012 the digits are 12 and the exponent is -4, so three zeros go between the
            // point and the digits.
            out.append(static_cast<size_t>(-exp - 1), '0');
            out += digits;
        } else if (n <= exp + 1) {
            out += digits;
            // For 1500 the digits are 15 and the exponent is 3; two zeros fill up the integer
            // part, giving 1500.0.
            out.append(static_cast<size_t>(exp + 1 - n), '0');
            out += ".0";
        } else {
            // More digits than integer places: 12345 with exponent 3 splits after four digits into
            // 1234.5.
            out += digits.substr(0, static_cast<size_t>(exp + 1));
            out += '.';
            out += digits.substr(static_cast<size_t>(exp + 1));
        }
    } else {
        // Outside the plain range a single digit gets no point: 1e16 becomes 1e+16, and 1.5e-7
        // stays 1.5e-7.
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += exp < 0 ? "e-" : "e+";
        out += std::to_string(exp < 0 ? -exp : exp);
    }
    return out;
}

// Decides whether a comma is due. first_ has one flag for each open container, true until
// something is written in it. A value right after a key needs none, because key() has already
// placed the comma for the pair; a value outside any container needs none either.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    first_.push_back(true);
}
// Each end call must match an earlier begin call, since it removes that container's flag from the
// stack.
void JsonWriter::end_object() {
    out_ += '}';
    first_.pop_back();
}
void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
}
void JsonWriter::end_array() {
    out_ += ']';
    first_.pop_back();
}
// Handles the comma here and leaves after_key_ set, so exactly one value has to follow before the
// next key or end_object().
void JsonWriter::key(std::string_view k) {
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
    append_json_string(out_, k);
    out_ += ':';
    after_key_ = true;
}
void JsonWriter::string(std::string_view s) {
    before_value();
    append_json_string(out_, s);
}
// An absent string is written as null, so the member after a key is never left without a value.
void JsonWriter::optional_string(const std::optional<std::string>& s) {
    if (s) {
        string(*s);
    } else {
        null();
    }
}
void JsonWriter::integer(int64_t v) {
    before_value();
    out_ += std::to_string(v);
}
// Kept apart from integer() because values above INT64_MAX would turn negative there.
void JsonWriter::unsigned_integer(uint64_t v) {
    before_value();
    out_ += std::to_string(v);
}
void JsonWriter::number(double v) {
    before_value();
    out_ += format_f64(v);
}
void JsonWriter::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}
void JsonWriter::null() {
    before_value();
    out_ += "null";
}

// Writes a value tree by recursion. On an error the writer is left with half-written text and open
// containers, so callers must drop it, as write_free_form() does.
Result<void, JsonError> JsonWriter::value(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
        case T::null:
            null();
            return {};
        case T::boolean:
            boolean(v.get<bool>());
            return {};
        case T::number_integer:
            integer(v.get<int64_t>());
            return {};
        case T::number_unsigned:
            unsigned_integer(v.get<uint64_t>());
            return {};
        case T::number_float:
            number(v.get<double>());
            return {};
        case T::string:
            string(v.get_ref<const std::string&>());
            return {};
        case T::array:
            begin_array();
            for (const auto& item : v) {
                if (auto r = value(item); !r) return r;
            }
            end_array();
            return {};
        case T::object: {
            // Sorting pointers leaves the input untouched and copies no member. The fixed order
            // gives equal objects equal text, whatever order the container yields.
            std::vector<const std::pair<const std::string, nlohmann::json>*> members;
            members.reserve(v.size());
            for (const auto& m : v.get_ref<const nlohmann::json::object_t&>())
                members.push_back(&m);
            // Byte order of the UTF-8 keys (char_traits<char> compares as unsigned char).
            std::sort(members.begin(), members.end(),
                      [](const auto* a, const auto* b) { return a->first < b->first; });
            begin_object();
            for (const auto* m : members) {
                key(m->first);
                if (auto r = value(m->second); !r) return r;
            }
            end_object();
            return {};
        }
        // Binary values cannot come from JSON text, but code can build them, so a payload may
        // still end here.
        case T::binary:
            return Err(JsonError{"binary values have no JSON text"});
        case T::discarded:
            return Err(JsonError{"discarded value has no JSON text"});
    }
    return Err(JsonError{"unknown JSON value"});
}

Result<std::string, JsonError> write_free_form(const nlohmann::json& v) {
    JsonWriter w;
    if (auto r = w.value(v); !r) return Err(std::move(r).error());
    return w.take();
}

namespace jsonread {
namespace {

// Containers may nest 127 deep; opening the 128th fails. This also bounds the recursion of
// to_value() over a parsed tree.
constexpr size_t kMaxDepth = 127;

// Lives outside the iterator because the parser copies iterators; all copies must advance one
// shared position.
struct Counter {
    Pos pos;
};

// Counts lines and columns as the parser takes each byte, so every event can say where
// reading stood.
class CountingIter {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIter() = default;
    CountingIter(const char* p, Counter* c) : p_(p), c_(c) {}
    reference operator*() const { return *p_; }
    // Looks at the byte being left behind, then moves on. After "ab", a newline and "c", the line
    // has grown by one and the column is 1. Columns count bytes, so a two-byte character adds two.
    CountingIter& operator++() {
        if (*p_ == '\n') {
            ++c_->pos.line;
            c_->pos.column = 0;
        } else {
            ++c_->pos.column;
        }
        ++p_;
        return *this;
    }
    // The returned copy keeps the old place in the text but shares the counter, so the byte is
    // counted once.
    CountingIter operator++(int) {
        CountingIter old = *this;
        ++*this;
        return old;
    }
    friend bool operator==(const CountingIter& a, const CountingIter& b) { return a.p_ == b.p_; }
    friend bool operator!=(const CountingIter& a, const CountingIter& b) { return a.p_ != b.p_; }

  private:
    const char* p_ = nullptr;
    Counter* c_ = nullptr;
};

// Receives nlohmann's parse events and builds the Node tree. Scalars go through put(), containers
// through open() and close(), and stack_ holds the containers still open. A callback that returns
// false stops the parse.
class TreeSax {
  public:
    explicit TreeSax(Counter* c) : c_(c) {}

    bool null() { return put(Node{}); }
    bool boolean(bool v) {
        Node n;
        n.type = Node::Type::Bool;
        n.b = v;
        return put(std::move(n));
    }
    bool number_integer(int64_t v) {
        Node n;
        n.type = Node::Type::Int;
        n.i = v;
        return put(std::move(n));
    }
    bool number_unsigned(uint64_t v) {
        Node n;
        n.type = Node::Type::Uint;
        n.u = v;
        return put(std::move(n));
    }
    // The source text is kept beside the value so that describe() can show the number as it was
    // written.
    bool number_float(double v, const std::string& raw) {
        Node n;
        n.type = Node::Type::Float;
        n.f = v;
        n.s = raw;
        return put(std::move(n));
    }
    bool string(std::string& v) {
        Node n;
        n.type = Node::Type::String;
        n.s = std::move(v);
        return put(std::move(n));
    }
    bool binary(nlohmann::json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(Node::Type::Object); }
    // The parser reports a key before its value, so keys[i], key_ends[i] and items[i] belong
    // together. The position is kept for messages about the key itself, such as a duplicate field.
    bool key(std::string& k) {
        Node& top = *stack_.back();
        top.keys.push_back(std::move(k));
        top.key_ends.push_back(c_->pos);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Type::Array); }
    bool end_array() { return close(); }
    // Called for syntax errors. An error recorded earlier wins, because it is nearer to the cause.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        if (error_) return false;
        // A complete top-level value was already read, so whatever follows it, as in "1 2", is
        // trailing text.
        if (done_ && stack_.empty()) return fail("trailing characters");
        std::string what = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 4: <message>"
        if (auto col = what.find("column "); col != std::string::npos) {
            // Cuts off nlohmann's own prefix with its position; fail() adds the position counted
            // here instead.
            if (auto sep = what.find(": ", col); sep != std::string::npos)
                what = what.substr(sep + 2);
        }
        return fail(what);
    }

    std::optional<JsonError> error_;
    Node root_;
    bool done_ = false;

  private:
    // Keeps the first message only and returns false, so callers can end the parse by returning
    // its result.
    bool fail(std::string message) {
        if (!error_) error_ = error_at(std::move(message), c_->pos);
        return false;
    }
    bool open(Node::Type t) {
        // The new container is not on the stack yet, hence the plus one.
        if (stack_.size() + 1 > kMaxDepth) return fail("recursion limit exceeded");
        Node n;
        n.type = t;
        Node* slot = place(std::move(n));
        stack_.push_back(slot);
        return true;
    }
    // A container's end is known only now, so it is set through the stack pointer; errors such as
    // a missing field point there.
    bool close() {
        stack_.back()->end = c_->pos;
        stack_.pop_back();
        if (stack_.empty()) done_ = true;
        return true;
    }
    bool put(Node n) {
        n.end = c_->pos;
        place(std::move(n));
        if (stack_.empty()) done_ = true;
        return true;
    }
    // The first node becomes the root; later ones are added to the innermost open container. The
    // returned pointer is what open() pushes.
    Node* place(Node n) {
        if (stack_.empty()) {
            root_ = std::move(n);
            return &root_;
        }
        Node& top = *stack_.back();
        top.items.push_back(std::move(n));
        return &top.items.back();
    }

    Counter* c_;
    // Pointers stay valid: a container only grows while it is the innermost open one,
    // and an element's address is taken after it is pushed.
    std::vector<Node*> stack_;
};

// Consumes the node and moves strings out of it, so the tree must not be used afterwards.
nlohmann::json to_value(Node&& n) {
    switch (n.type) {
        case Node::Type::Null:
            return nullptr;
        case Node::Type::Bool:
            return n.b;
        case Node::Type::Int:
            return n.i;
        case Node::Type::Uint:
            return n.u;
        case Node::Type::Float:
            return n.f;
        case Node::Type::String:
            return std::move(n.s);
        case Node::Type::Array: {
            // Started as an explicit array, and the object below as an explicit object, because an
            // empty container would otherwise stay null.
            auto arr = nlohmann::json::array();
            for (auto& item : n.items) arr.push_back(to_value(std::move(item)));
            return arr;
        }
        case Node::Type::Object: {
            auto obj = nlohmann::json::object();
            // Assignment by key means the last duplicate wins: {"a":1,"a":2} becomes {"a":2}.
            // read_record(), by contrast, refuses a repeated known field.
            for (size_t i = 0; i < n.items.size(); ++i)
                obj[n.keys[i]] = to_value(std::move(n.items[i]));
            return obj;
        }
    }
    return nullptr;
}

}  // namespace

JsonError error_at(std::string message, Pos p) {
    return JsonError{fmt::format("{} at line {} column {}", message, p.line, p.column)};
}

// Returns the finished tree or the first error. The counter is shared by both iterators and the
// handler, so it must live until the parse is over.
Result<Node, JsonError> parse(std::string_view text) {
    // nlohmann ends its input at a NUL byte, which would let anything after one pass
    // unread; no valid text holds one, so it is refused where it stands.
    if (auto at = json_nul_offset(text)) {
        Pos p;
        // Passes the offset just past the NUL, because other errors are also placed after the byte
        // that was read.
        json_position_of(text, *at + 1, p.line, p.column);
        return Err(error_at("unexpected NUL byte", p));
    }
    Counter counter;
    TreeSax sax(&counter);
    CountingIter first(text.data(), &counter);
    CountingIter last(text.data() + text.size(), &counter);
    // sax_parse() is strict by default, so it also reports text left over after the first value.
    const bool ok = nlohmann::json::sax_parse(first, last, &sax);
    if (!ok || sax.error_) {
        if (sax.error_) return Err(std::move(*sax.error_));
        // Covers a parse that stopped without the handler recording a message.
        return Err(error_at("invalid JSON", counter.pos));
    }
    return std::move(sax.root_);
}

// Names a node for error messages. Scalars show their value, and strings are quoted and escaped;
// arrays and objects show only their type.
std::string describe(const Node& n) {
    switch (n.type) {
        case Node::Type::Null:
            return "null";
        case Node::Type::Bool:
            return fmt::format("boolean `{}`", n.b ? "true" : "false");
        case Node::Type::Int:
            return fmt::format("integer `{}`", n.i);
        case Node::Type::Uint:
            return fmt::format("integer `{}`", n.u);
        case Node::Type::Float:
            return fmt::format("floating point `{}`", n.s);
        case Node::Type::String: {
            std::string q;
            append_json_string(q, n.s);
            return "string " + q;
        }
        case Node::Type::Array:
            return "sequence";
        case Node::Type::Object:
            return "map";
    }
    return "value";
}

namespace {
JsonError invalid_type(const Node& n, std::string_view expect) {
    return error_at(fmt::format("invalid type: {}, expected {}", describe(n), expect), n.end);
}
}  // namespace

// Reads a record from an object by name or from an array by position, and passes each known field
// to take() with its index in fields. take() runs as the fields are met, so a later error can
// follow calls already made; the caller must discard what it collected.
Status read_record(const Node& n, std::span<const Field> fields, std::string_view expect,
                   const std::function<Status(size_t, const Node&)>& take) {
    if (n.type == Node::Type::Object) {
        std::vector<bool> seen(fields.size(), false);
        for (size_t m = 0; m < n.items.size(); ++m) {
            size_t f = 0;
            while (f < fields.size() && n.keys[m] != fields[f].name) ++f;
            if (f == fields.size()) continue;  // unknown keys are skipped
            // Only known names are tracked, so a repeated unknown key is skipped like any other.
            if (seen[f]) {
                return Err(
                    error_at(fmt::format("duplicate field `{}`", fields[f].name), n.key_ends[m]));
            }
            seen[f] = true;
            if (auto r = take(f, n.items[m]); !r) return r;
        }
        // An absent optional field is no error, but take() is not called for it, so the caller's
        // default stands.
        for (size_t f = 0; f < fields.size(); ++f) {
            if (fields[f].required && !seen[f]) {
                return Err(error_at(fmt::format("missing field `{}`", fields[f].name), n.end));
            }
        }
        return {};
    }
    if (n.type == Node::Type::Array) {
        // The array form has no optional fields: with three fields and two elements, take() runs
        // twice and then "invalid length 2" is returned.
        for (size_t f = 0; f < fields.size(); ++f) {
            if (f >= n.items.size()) {
                return Err(error_at(fmt::format("invalid length {}, expected {} with {} elements",
                                                n.items.size(), expect, fields.size()),
                                    n.end));
            }
            if (auto r = take(f, n.items[f]); !r) return r;
        }
        if (n.items.size() > fields.size()) {
            // Points at the end of the first surplus element.
            return Err(error_at("trailing characters", n.items[fields.size()].end));
        }
        return {};
    }
    return Err(invalid_type(n, expect));
}

// Accepts whole numbers from 0 to max inclusive. With max 255, both 256 and -1 are an invalid
// value, while 1.0 is an invalid type because it was parsed as a float.
Result<uint64_t, JsonError> read_unsigned(const Node& n, uint64_t max, std::string_view expect) {
    if (n.type == Node::Type::Uint) {
        if (n.u > max) {
            return Err(error_at(
                fmt::format("invalid value: integer `{}`, expected {}", n.u, expect), n.end));
        }
        return n.u;
    }
    if (n.type == Node::Type::Int) {
        // The sign is tested before the cast, which would turn -1 into the largest 64-bit number
        // and let it pass when max is that large.
        if (n.i < 0 || static_cast<uint64_t>(n.i) > max) {
            return Err(error_at(
                fmt::format("invalid value: integer `{}`, expected {}", n.i, expect), n.end));
        }
        return static_cast<uint64_t>(n.i);
    }
    return Err(invalid_type(n, expect));
}

// The parser hands over non-negative integers as unsigned, so both forms are accepted; the
// unsigned one only up to 9223372036854775807.
Result<int64_t, JsonError> read_i64(const Node& n) {
    if (n.type == Node::Type::Int) return n.i;
    if (n.type == Node::Type::Uint) {
        if (n.u > static_cast<uint64_t>(INT64_MAX)) {
            return Err(
                error_at(fmt::format("invalid value: integer `{}`, expected i64", n.u), n.end));
        }
        return static_cast<int64_t>(n.u);
    }
    return Err(invalid_type(n, "i64"));
}

// Integers are accepted too, so 5 works where 5.0 is meant. Beyond 2^53 the conversion may round:
// 9007199254740993 becomes 9007199254740992.
Result<double, JsonError> read_f64(const Node& n) {
    switch (n.type) {
        case Node::Type::Float:
            return n.f;
        case Node::Type::Int:
            return static_cast<double>(n.i);
        case Node::Type::Uint:
            return static_cast<double>(n.u);
        default:
            return Err(invalid_type(n, "f64"));
    }
}

Result<bool, JsonError> read_bool(const Node& n) {
    if (n.type != Node::Type::Bool) return Err(invalid_type(n, "a boolean"));
    return n.b;
}

Result<std::string, JsonError> read_string(const Node& n) {
    if (n.type != Node::Type::String) return Err(invalid_type(n, "a string"));
    return n.s;
}

// An explicit null gives an empty optional; a field left out of an object never gets here, since
// read_record() makes no call for it.
Result<std::optional<std::string>, JsonError> read_optional_string(const Node& n) {
    if (n.type == Node::Type::Null) return std::optional<std::string>();
    if (n.type != Node::Type::String) return Err(invalid_type(n, "a string"));
    return std::optional<std::string>(n.s);
}

// One element that is not a string fails the whole list, and the error points at that element. An
// empty array gives an empty list.
Result<std::vector<std::string>, JsonError> read_string_list(const Node& n) {
    if (n.type != Node::Type::Array) return Err(invalid_type(n, "a sequence"));
    std::vector<std::string> out;
    out.reserve(n.items.size());
    for (const auto& item : n.items) {
        auto s = read_string(item);
        if (!s) return Err(std::move(s).error());
        out.push_back(std::move(*s));
    }
    return out;
}

// Returns the index of the matching name, so names must be in the order the caller maps back to
// its enum. A name may stand as a plain string or as the single key of an object whose value is
// null, as in {"low":null}.
Result<size_t, JsonError> read_variant(const Node& n, std::span<const std::string_view> names) {
    auto expected = [&] {
        // Two names read "`a` or `b`"; other counts are listed after "one of".
        if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
        std::string list = "one of ";
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0) list += ", ";
            list += fmt::format("`{}`", names[i]);
        }
        return list;
    };
    auto lookup = [&](const std::string& name, Pos at) -> Result<size_t, JsonError> {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return i;
        }
        return Err(
            error_at(fmt::format("unknown variant `{}`, expected {}", name, expected()), at));
    };
    if (n.type == Node::Type::String) return lookup(n.s, n.end);
    if (n.type == Node::Type::Object && n.items.size() == 1) {
        // The name is looked up before the value is checked, so an unknown name is reported first,
        // at the key's position.
        auto idx = lookup(n.keys[0], n.key_ends[0]);
        if (!idx) return idx;
        if (n.items[0].type != Node::Type::Null)
            return Err(invalid_type(n.items[0], "unit variant"));
        return idx;
    }
    return Err(invalid_type(n, "enum variant name"));
}

}  // namespace jsonread

// Parses under the same depth limit and NUL check as typed records, but keeps every key, since
// there is no field list to compare with.
Result<nlohmann::json, JsonError> read_free_form(std::string_view text) {
    auto n = jsonread::parse(text);
    if (!n) return Err(std::move(n).error());
    return jsonread::to_value(std::move(*n));
}

}  // namespace tarnvik::db::agentic
