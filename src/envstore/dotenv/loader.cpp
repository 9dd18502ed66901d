// Start-up loading of the .env file into the environment, without overriding.
#include <map>
#include <string>

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "envstore/dotenv/detail.hpp"
#include "envstore/dotenv/dotenv.hpp"
#include "envstore/dotenv/utf8.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::envstore {
namespace {

void append_utf8(std::string& out, int32_t c) {
    auto u = static_cast<uint32_t>(c);
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

bool is_space(int32_t c) {
    return u_isUWhiteSpace(c) != 0;
}

// Letters and digits of any script end a bare "$name"; an underscore does not belong.
bool is_name_char(int32_t c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto cat = u_charType(c);
    return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

bool ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Variables assigned earlier in the same file, for substitution.
using FileValues = std::map<std::string, std::string, std::less<>>;

// The value part of one assignment, fed one scalar value at a time; a quote left open at
// the end of a line takes the line break and the next line.
class ValueParser {
  public:
    explicit ValueParser(const FileValues& file) : file_(file) {}

    // False when the value cannot be parsed.
    bool feed(int32_t c) {
        if (comment_) return true;
        if (expecting_end_) {
            if (c == ' ' || c == '\t') return true;
            if (c == '#') {
                comment_ = true;
                return true;
            }
            return false;
        }
        if (escaped_) {
            escaped_ = false;
            switch (c) {
                case ' ':
                case '"':
                case '$':
                case '\'':
                case '\\':
                    append_utf8(out_, c);
                    return true;
                case 'n':
                    out_ += '\n';
                    return true;
                default:
                    return false;
            }
        }
        if (strong_) {
            if (c == '\'') {
                strong_ = false;
            } else {
                append_utf8(out_, c);
            }
            return true;
        }
        if (subst_ == Subst::Braced) {
            if (c == '}') {
                substitute();
            } else {
                append_utf8(name_, c);
            }
            return true;
        }
        if (subst_ == Subst::Bare) {
            if (is_name_char(c)) {
                append_utf8(name_, c);
                return true;
            }
            if (c == '{' && name_.empty()) {
                subst_ = Subst::Braced;
                return true;
            }
            substitute();  // the character that ended the name is read normally below
        }
        if (c == '$') {
            subst_ = Subst::Bare;
            return true;
        }
        if (weak_) {
            if (c == '"') {
                weak_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else {
                append_utf8(out_, c);
            }
            return true;
        }
        switch (c) {
            case '\'':
                strong_ = true;
                break;
            case '"':
                weak_ = true;
                break;
            case '\\':
                escaped_ = true;
                break;
            case ' ':
            case '\t':
                expecting_end_ = true;
                break;
            default:
                append_utf8(out_, c);
        }
        return true;
    }

    bool open_quote() const { return strong_ || weak_; }

    std::optional<std::string> finish() {
        if (strong_ || weak_ || escaped_ || subst_ == Subst::Braced) return std::nullopt;
        if (subst_ == Subst::Bare) substitute();
        return std::move(out_);
    }

  private:
    enum class Subst { None, Bare, Braced };

    void substitute() {
        if (auto v = get(name_)) {
            out_ += *v;
        } else if (auto it = file_.find(name_); it != file_.end()) {
            out_ += it->second;
        }
        name_.clear();
        subst_ = Subst::None;
    }

    const FileValues& file_;
    std::string out_;
    std::string name_;
    Subst subst_ = Subst::None;
    bool strong_ = false;
    bool weak_ = false;
    bool escaped_ = false;
    bool expecting_end_ = false;
    bool comment_ = false;
};

// Splits the text into lines at LF; a CR before the LF goes with it.
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        size_t nl = text_.find('\n', pos_);
        if (nl == std::string_view::npos) {
            line = text_.substr(pos_);
            pos_ = text_.size();
        } else {
            line = text_.substr(pos_, nl - pos_);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            pos_ = nl + 1;
        }
        ++number_;
        return true;
    }
    size_t number() const { return number_; }

  private:
    std::string_view text_;
    size_t pos_ = 0;
    size_t number_ = 0;
};

size_t skip_spaces(std::string_view s, size_t i) {
    while (i < s.size()) {
        size_t j = i;
        int32_t c = utf8::next(s, j);
        if (c < 0 || !is_space(c)) break;
        i = j;
    }
    return i;
}

// An ASCII letter or "_", then letters, digits, "_" and ".".
std::optional<std::string> parse_key(std::string_view s, size_t& i) {
    if (i >= s.size() || !(ascii_letter(s[i]) || s[i] == '_')) return std::nullopt;
    size_t start = i;
    while (i < s.size() && (ascii_letter(s[i]) || ascii_digit(s[i]) || s[i] == '_' || s[i] == '.'))
        ++i;
    return std::string(s.substr(start, i - start));
}

Error stopped_at(size_t line) {
    return Error(fmt::format("linha {} do .env não pôde ser lida", line));
}

}  // namespace

Result<size_t> load_env_text(std::string_view text) {
    FileValues file;
    Lines lines(text);
    std::string_view line;
    size_t applied = 0;
    while (lines.next(line)) {
        const size_t first_line = lines.number();
        if (!utf8::valid(line)) return Err(stopped_at(first_line));
        size_t i = skip_spaces(line, 0);
        if (i >= line.size() || line[i] == '#') continue;

        auto key = parse_key(line, i);
        if (!key) return Err(stopped_at(first_line));
        i = skip_spaces(line, i);
        if (*key == "export" && (i >= line.size() || line[i] != '=')) {
            key = parse_key(line, i);
            if (!key) return Err(stopped_at(first_line));
            i = skip_spaces(line, i);
        }
        if (i >= line.size() || line[i] != '=') return Err(stopped_at(first_line));
        i = skip_spaces(line, i + 1);

        std::string value;
        if (i < line.size() && line[i] != '#') {
            ValueParser parser(file);
            std::string_view rest = line.substr(i);
            while (true) {
                for (size_t j = 0; j < rest.size();) {
                    if (!parser.feed(utf8::next(rest, j))) return Err(stopped_at(lines.number()));
                }
                if (!parser.open_quote()) break;
                // The quote goes on over the line break.
                if (!lines.next(rest) || !utf8::valid(rest)) return Err(stopped_at(lines.number()));
                if (!parser.feed('\n')) return Err(stopped_at(lines.number()));
            }
            auto parsed = parser.finish();
            if (!parsed) return Err(stopped_at(lines.number()));
            value = std::move(*parsed);
        }
        if (set_if_unset(*key, value)) ++applied;
        file[*key] = std::move(value);
    }
    return applied;
}

Result<size_t> load_env_file(const std::filesystem::path& path) {
    auto text = detail::read_env_bytes_bounded(path);
    if (!text) return Err(std::move(text).error());
    return load_env_text(*text);
}

}  // namespace tarnvik::envstore
