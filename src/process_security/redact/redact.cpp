#include "process_security/redact/redact.hpp"

#include "base/text/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

namespace tarnvik::process_security {
namespace {

// Punctuation that may wrap a credential in prose, code or logs.
bool is_wrapper(char c) {
    switch (c) {
        case '"':
        case '\'':
        case '(':
        case ')':
        case ',':
        case ';':
        case '[':
        case ']':
        case '`':
            return true;
        default:
            return false;
    }
}

struct Core {
    size_t begin = 0;
    size_t end = 0;  // the word without its wrapping punctuation is [begin, end)
};

Core core_of(std::string_view w) {
    Core c{0, w.size()};
    while (c.begin < c.end && is_wrapper(w[c.begin])) ++c.begin;
    while (c.end > c.begin && is_wrapper(w[c.end - 1])) --c.end;
    return c;
}

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool is_alnum_ascii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Published prefixes of provider and platform credentials, on the lower-cased key form:
// OpenAI secret keys, GitHub classic tokens, Google API keys, Slack bot and user tokens.
constexpr std::array<std::string_view, 5> kKeyPrefixes = {"sk-", "ghp_", "aiza", "xoxb-", "xoxp-"};

bool looks_like_key(std::string_view key) {
    for (auto p : kKeyPrefixes) {
        if (starts_with(key, p)) return true;
    }
    // GitHub fine-grained tokens.
    if (key.size() > 10 && starts_with(key, "github_pat_")) return true;
    // AWS access key ids: "AKIA" and 16 more, 20 in all.
    if (starts_with(key, "akia")) {
        size_t n = 0;
        while (n < key.size() && is_alnum_ascii(key[n])) ++n;
        if (n == 20 && (n == key.size() || !is_alnum_ascii(key[n]))) return true;
    }
    return false;
}

// Characters after which a credential may start inside a longer word: a query parameter
// ("?key=AIza…"), a JSON pair without blanks ("\"api_key\":\"sk-…\""), a path or a list.
bool is_boundary(char c) {
    switch (c) {
        case '=':
        case ':':
        case '/':
        case '?':
        case '&':
        case '"':
        case '\'':
        case '(':
        case '{':
        case '[':
        case ',':
        case ';':
        case '`':
        case '<':
            return true;
        default:
            return false;
    }
}

bool contains_embedded_key(std::string_view key) {
    for (size_t i = 1; i < key.size(); ++i) {
        if (is_boundary(key[i - 1]) && looks_like_key(key.substr(i))) return true;
    }
    return false;
}

// "…\"Bearer" or "…:basic": an auth scheme glued to the header name, the credential follows.
bool ends_with_auth_scheme(std::string_view key) {
    for (std::string_view scheme : {std::string_view("bearer"), std::string_view("basic")}) {
        if (key.size() > scheme.size() && ends_with(key, scheme) &&
            is_boundary(key[key.size() - scheme.size() - 1])) {
            return true;
        }
    }
    return false;
}

constexpr std::array<std::string_view, 6> kMarkers = {
    "api_key=", "api-key=", "password=", "access_token=", "client_secret=", "token="};

// true when the word is to be masked.
bool decide(std::string_view word, bool& flag) {
    // Already masked (a text cleaned twice): it stays as it is and ends the header.
    if (word == kRedacted) {
        flag = false;
        return false;
    }
    Core c = core_of(word);
    std::string key = text::ascii_lower(word.substr(c.begin, c.end - c.begin));
    if (flag) {
        if (key == "basic" || key == "token" || key == "bearer") return false;
        flag = false;
        return true;
    }
    if (key == "basic" || key == "bearer" || key == "authorization:") {
        flag = true;
        return false;
    }
    if (key.size() > 14 && starts_with(key, "authorization:")) return true;
    for (auto m : kMarkers) {
        if (key.find(m) != std::string::npos) return true;
    }
    if (looks_like_key(key) || contains_embedded_key(key)) return true;
    if (ends_with_auth_scheme(key)) flag = true;
    return false;
}

bool is_space_at(std::string_view s, size_t i, size_t& next) {
    UChar32 cp = 0;
    int32_t len = static_cast<int32_t>(s.size());
    int32_t j = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), j, len, cp);
    next = static_cast<size_t>(j);
    return cp >= 0 && u_isUWhiteSpace(cp);
}

// Calls f(word_begin, word_end) for each word and g(space_begin, space_end) for each run of
// white space, in order.
template <class F, class G>
void walk_words(std::string_view text, F&& on_word, G&& on_space) {
    size_t i = 0;
    while (i < text.size()) {
        size_t next = 0;
        bool space = is_space_at(text, i, next);
        size_t start = i;
        i = next;
        while (i < text.size()) {
            size_t n2 = 0;
            if (is_space_at(text, i, n2) != space) break;
            i = n2;
        }
        if (space) {
            on_space(start, i);
        } else {
            on_word(start, i);
        }
    }
}

}  // namespace

std::string redact_secrets(std::string_view word, bool& after_auth_scheme) {
    if (decide(word, after_auth_scheme)) return std::string(kRedacted);
    return std::string(word);
}

std::string redact_secret_words(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool flag = false;
    walk_words(
        text,
        [&](size_t b, size_t e) {
            if (!out.empty()) out.push_back(' ');
            out += redact_secrets(text.substr(b, e - b), flag);
        },
        [](size_t, size_t) {});
    return out;
}

std::string mask_secrets_in_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool flag = false;
    walk_words(
        text,
        [&](size_t b, size_t e) {
            std::string_view w = text.substr(b, e - b);
            if (!decide(w, flag)) {
                out += w;
                return;
            }
            Core c = core_of(w);
            out += w.substr(0, c.begin);
            out += kRedacted;
            out += w.substr(c.end);
        },
        [&](size_t b, size_t e) { out += text.substr(b, e - b); });
    return out;
}

}  // namespace tarnvik::process_security
