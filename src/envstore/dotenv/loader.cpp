// Start-up loading of the .env file into the environment, without overriding.
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "envstore/dotenv/detail.hpp"
#include "envstore/dotenv/dotenv.hpp"
#include "envstore/dotenv/utf8.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::envstore {
namespace {

// Encodes one scalar value in one to four bytes. U+00E9 takes the second branch: 0xC0 | 3 gives
// 0xC3 and 0x80 | 0x29 gives 0xA9. There is no range check here; parse_line validates each line
// before its characters reach the parser.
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

// Unicode white space, so a no-break space around a key or "=" is skipped too. Inside a value only
// the blank and the tab end the bare text.
bool is_space(int32_t c) {
    return u_isUWhiteSpace(c) != 0;
}

// Letters and digits of any script end a bare "$name"; an underscore does not belong.
bool is_name_char(int32_t c) {
    // Since the underscore is left out, "$FOO_BAR" looks up FOO and keeps "_BAR" as text;
    // "${FOO_BAR}" names the whole variable.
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
    // `file` null: substitutions are parsed but not expanded (the scan of assignments).
    // `budget`: the most bytes the value may grow to.
    ValueParser(const FileValues* file, size_t budget) : file_(file), budget_(budget) {}

    // False when the value cannot be parsed.
    bool feed(int32_t c) {
        // The order of these state checks is the grammar. Single quotes are tested before "$",
        // which keeps it literal there; "$" is tested before double quotes, so it expands inside
        // them.
        if (comment_) return true;
        // After a blank in bare text only more blanks or a comment may follow: "a #b" gives "a",
        // while "a b" does not parse. In "a#b" no blank came first, so the "#" stays in the value.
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
            // The same escapes hold in bare text and in double quotes. Only \n is translated; one
            // that is not listed, such as \t, makes the value unparseable.
            switch (c) {
                case ' ':
                case '"':
                case '$':
                case '\'':
                case '\\':
                    return append_char(c);
                case 'n':
                    return append("\n");
                default:
                    return false;
            }
        }
        if (strong_) {
            if (c == '\'') {
                strong_ = false;
                return true;
            }
            return append_char(c);
        }
        if (subst_ == Subst::Braced) {
            if (c == '}') {
                // Whatever stands between the braces was collected as the name, without the
                // character test that a bare name gets.
                if (!substitute()) return false;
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
            // Only a brace directly after "$" opens the braced form; in "$A{" the name A ends
            // there and the brace is ordinary text.
            if (c == '{' && name_.empty()) {
                subst_ = Subst::Braced;
                return true;
            }
            // The character that ended the name is read normally below.
            if (!substitute()) return false;
        }
        if (c == '$') {
            subst_ = Subst::Bare;
            return true;
        }
        // Blanks and "#" are plain text in double quotes; only the closing quote, the backslash
        // and the "$" handled above are special.
        if (weak_) {
            if (c == '"') {
                weak_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else {
                return append_char(c);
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
                return append_char(c);
        }
        return true;
    }

    // Asked after each line's last character: while it is true, parse_line feeds a line break and
    // the next line.
    bool open_quote() const { return strong_ || weak_; }
    // Tells the two reasons for a false feed or an empty finish apart: true for a value grown too
    // large, false for a syntax error.
    bool over_budget() const { return over_; }

    // An open quote, a trailing backslash or an unclosed "${" is no value. A bare "$NAME" at the
    // very end has met no character to end it, so it is substituted here. The text is moved out,
    // so call this once.
    std::optional<std::string> finish() {
        if (strong_ || weak_ || escaped_ || subst_ == Subst::Braced) return std::nullopt;
        if (subst_ == Subst::Bare && !substitute()) return std::nullopt;
        return std::move(out_);
    }

  private:
    enum class Subst { None, Bare, Braced };

    // False when the expansion would pass the budget.
    bool substitute() {
        // State and name are reset before the lookup, so the next "$" starts with an empty name.
        subst_ = Subst::None;
        std::string name = std::move(name_);
        name_.clear();
        // The scan needs only the extent of the value, so nothing is looked up or added.
        if (file_ == nullptr) return true;
        // The environment comes before the file, in line with loading that does not override: with
        // A=1 in the environment, a file holding A=2 and B=$A gives B the value 1. Inserted text
        // is not parsed again, and a name found nowhere adds nothing.
        if (auto v = get(name)) return append(*v);
        if (auto it = file_->find(name); it != file_->end()) return append(it->second);
        return true;
    }

    bool append(std::string_view bytes) {
        // Written as a subtraction because a sum could overflow with the scan's budget of
        // SIZE_MAX; the first test keeps the difference from wrapping. With a budget of 10 and 6
        // bytes held, 4 more fit and 5 are refused.
        if (bytes.size() > budget_ || out_.size() > budget_ - bytes.size()) {
            over_ = true;
            return false;
        }
        out_ += bytes;
        return true;
    }

    bool append_char(int32_t c) {
        // The encoded length is known only after appending, so a character that passes the budget
        // is taken off again whole.
        const size_t before = out_.size();
        append_utf8(out_, c);
        if (out_.size() <= budget_) return true;
        out_.resize(before);
        over_ = true;
        return false;
    }

    // Borrowed, not owned: the map has to outlive the parser.
    const FileValues* file_;
    const size_t budget_;
    bool over_ = false;
    std::string out_;
    std::string name_;
    Subst subst_ = Subst::None;
    // strong_ is the single quote and weak_ the double one. They are never both set, as each is
    // opened only from bare text.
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
    // A line break ends a line and does not start another: "a\n" is one line, "a\n\n" is two, the
    // second empty. The line is a view into the text, and number() counts from 1 once the first
    // line was taken.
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

// Returns s.size() when only white space is left, so callers check the index before they use it. A
// negative result from utf8::next ends the skipping.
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

// One line (with the lines an open quote takes) read as the loader reads it.
struct Parsed {
    enum class Kind { Nothing, Assignment, Bad, OverBudget };
    Kind kind = Kind::Nothing;
    std::string key;
    std::string value;
    size_t last_line = 0;  // 1-based number of the last line it took
};

// `file` null: the value is not expanded.
Parsed parse_line(Lines& lines, std::string_view line, const FileValues* file, size_t budget) {
    Parsed p;
    p.last_line = lines.number();
    auto bad = [&] {
        p.kind = Parsed::Kind::Bad;
        p.last_line = lines.number();
        return p;
    };
    if (!utf8::valid(line)) return bad();
    size_t i = skip_spaces(line, 0);
    if (i >= line.size() || line[i] == '#') return p;

    auto key = parse_key(line, i);
    if (!key) return bad();
    i = skip_spaces(line, i);
    // "export" is a prefix only when no "=" follows it: "export FOO=1" assigns FOO, while
    // "export=1" assigns a variable called export.
    if (*key == "export" && (i >= line.size() || line[i] != '=')) {
        key = parse_key(line, i);
        if (!key) return bad();
        i = skip_spaces(line, i);
    }
    if (i >= line.size() || line[i] != '=') return bad();
    i = skip_spaces(line, i + 1);

    // With nothing or a comment after the "=", the value stays empty and the line is still an
    // assignment: "A= #x" sets A to an empty text.
    if (i < line.size() && line[i] != '#') {
        ValueParser parser(file, budget);
        std::string_view rest = line.substr(i);
        auto failed = [&] {
            if (parser.over_budget()) {
                p.kind = Parsed::Kind::OverBudget;
                p.last_line = lines.number();
                return p;
            }
            return bad();
        };
        while (true) {
            for (size_t j = 0; j < rest.size();) {
                if (!parser.feed(utf8::next(rest, j))) return failed();
            }
            if (!parser.open_quote()) break;
            // The quote goes on over the line break.
            if (!lines.next(rest) || !utf8::valid(rest)) return bad();
            // The break is fed before the new line's characters: A="x followed by y" gives x, a
            // line feed, y. A CR before the break was removed by Lines, so the value holds the LF
            // alone.
            if (!parser.feed('\n')) return failed();
        }
        auto parsed = parser.finish();
        if (!parsed) return failed();
        p.value = std::move(*parsed);
    }
    p.kind = Parsed::Kind::Assignment;
    p.key = std::move(*key);
    p.last_line = lines.number();
    return p;
}

EnvLoadError stopped_at(size_t line) {
    return EnvLoadError{EnvLoadError::Kind::BadLine,
                        fmt::format("linha {} do .env não pôde ser lida", line)};
}

}  // namespace

Result<size_t, EnvLoadError> load_env_text(std::string_view text) {
    FileValues file;
    Lines lines(text);
    std::string_view line;
    size_t applied = 0;
    size_t expanded = 0;  // bytes of every value so far
    while (lines.next(line)) {
        const size_t first_line = lines.number();
        // Cannot wrap below zero: each value is held to a budget no larger than what was left, so
        // `expanded` stays within the limit.
        const size_t left = kEnvExpansionLimit - expanded;
        // After 7.5 MiB of values only 0.5 MiB remains, which becomes the budget of the next
        // value. The error below then names the file's bound, since `left` is under the limit for
        // one value.
        const size_t budget = std::min(kEnvValueLimit, left);
        Parsed p = parse_line(lines, line, &file, budget);
        switch (p.kind) {
            case Parsed::Kind::Nothing:
                continue;
            case Parsed::Kind::Bad:
                // Variables set by earlier lines remain in the environment; only the count of them
                // is lost to the caller.
                return Err(stopped_at(p.last_line));
            case Parsed::Kind::OverBudget:
                return Err(EnvLoadError{
                    EnvLoadError::Kind::ExpansionLimit,
                    left < kEnvValueLimit
                        ? fmt::format("linha {} do .env: as substituições do arquivo passam de "
                                      "{} MiB; o carregamento parou aqui",
                                      first_line, kEnvExpansionLimit >> 20)
                        : fmt::format("linha {} do .env: o valor substituído passa de {} MiB; o "
                                      "carregamento parou aqui",
                                      first_line, kEnvValueLimit >> 20)});
            case Parsed::Kind::Assignment:
                break;
        }
        // Counts each parsed value, also one that the environment's own value keeps from being
        // applied.
        expanded += p.value.size();
        // Has to run before the next line moves the value into the map. The map takes it even when
        // the variable was already set, and a later assignment of the same key replaces it there.
        if (set_if_unset(p.key, p.value)) ++applied;
        file[p.key] = std::move(p.value);
    }
    return applied;
}

Result<size_t, EnvLoadError> load_env_file(const std::filesystem::path& path) {
    auto text = detail::read_env_bytes_bounded(path);
    if (!text) return Err(std::move(text).error());
    return load_env_text(*text);
}

namespace {

// Guards g_skipped; the reader gets a copy made under the lock, so it holds no reference into the
// shared value.
std::mutex g_skipped_mu;
std::optional<EnvFileSkipped> g_skipped;

}  // namespace

void record_env_file_skipped(std::optional<EnvFileSkipped> skipped) {
    std::lock_guard lock(g_skipped_mu);
    g_skipped = std::move(skipped);
}

std::optional<EnvFileSkipped> env_file_skipped_at_start() {
    std::lock_guard lock(g_skipped_mu);
    return g_skipped;
}

namespace detail {

std::vector<EnvAssignmentLines> scan_env_assignments(std::string_view text) {
    std::vector<EnvAssignmentLines> out;
    Lines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        const size_t first_line = lines.number();
        // A copy of the cursor just after the first line, taken before parse_line can consume
        // more. If A="open is followed by FOO=1, the parse runs to the end and fails, and the scan
        // resumes at FOO=1 instead of losing it.
        Lines retry = lines;
        // Without a map nothing is expanded, and this budget is one that a value cannot pass, so
        // the outcomes are an assignment, nothing or a bad line.
        Parsed p = parse_line(lines, line, nullptr, SIZE_MAX);
        if (p.kind == Parsed::Kind::Assignment) {
            out.push_back({std::move(p.key), first_line - 1, p.last_line - 1});
        } else if (p.kind == Parsed::Kind::Bad) {
            // Go on with the next line: a name assigned after a line the loader cannot
            // read must still be found (it applies as soon as that line is mended).
            lines = retry;
        }
    }
    return out;
}

}  // namespace detail

}  // namespace tarnvik::envstore
