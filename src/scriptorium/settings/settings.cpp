/*
 * Builds the research settings from environment variables and from the credentials a reader
 * callback returns. Each variable passes through env_text, which turns an unset or undecodable
 * value into none, and then through a rule that supplies the default or a bounded value. Bad input
 * therefore never raises an error here; it ends in a usable setting. The parse functions read no
 * environment, so they can be called with plain texts.
 */
#include "scriptorium/settings/settings.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/text/text.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::scriptorium::settings {

namespace {

// The variable's value, or none when unset or not valid UTF-8.
std::optional<std::string> env_text(std::string_view name) {
    auto v = envstore::get(name);
    if (!v || !text::is_valid_utf8(*v)) return std::nullopt;
    return v;
}

std::string env_text_or(std::string_view name, std::string_view fallback) {
    auto v = env_text(name);
    return v ? *v : std::string(fallback);
}

// The result points into v, so the string must outlive it. In calls such as
// view_of(env_text(name)) the temporary lives until the end of the full expression, which covers
// the parse; storing the view in a variable would leave it dangling.
std::optional<std::string_view> view_of(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return std::string_view(*v);
}

}  // namespace

bool ScriptoriumConfig::has_cloud_key() const {
    // Tests whether each key is present, not what it contains.
    return anthropic_key || openai_key || gemini_key || opencode_key || moonshot_key || zai_key;
}

double parse_positive_f64(std::optional<std::string_view> value, double fallback) {
    if (!value) return fallback;
    std::string_view s = *value;
    // from_chars takes a leading "-" but no "+"; one "+" is allowed before the number.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        // Without this test "+-3" would go on to from_chars as "-3".
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return fallback;
    }
    if (s.empty()) return fallback;
    double parsed = 0.0;
    const char* last = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), last, parsed, std::chars_format::general);
    // from_chars succeeds on a valid prefix, so the end pointer must be checked as well: "3.5 USD"
    // parses as 3.5 but stops at the space and gives the fallback. "1e999" fails through ec as out
    // of range.
    if (ec != std::errc() || ptr != last) return fallback;
    // from_chars also accepts "inf" and "nan", which would spoil every cost computed from the
    // price.
    if (!std::isfinite(parsed) || !(parsed > 0.0)) return fallback;
    return parsed;
}

uint32_t parse_max_output_tokens(std::optional<std::string_view> value) {
    if (!value) return kDefaultMaxOutputTokens;
    auto n = text::parse_unsigned_decimal(*value, UINT32_MAX);
    if (!n) return kDefaultMaxOutputTokens;
    // A number outside the limits moves to the nearest one, while an unreadable text gives the
    // default: 100 becomes 256, 100000 becomes 8192, and "abc" becomes 2048.
    if (*n < kMinMaxOutputTokens) return kMinMaxOutputTokens;
    if (*n > kMaxMaxOutputTokens) return kMaxMaxOutputTokens;
    return static_cast<uint32_t>(*n);
}

bool parse_fallback_flag(std::optional<std::string_view> value) {
    // Only a missing value means on by default. A value that is set must be "1" or "true" in any
    // case, so "yes" and "on" both turn the fallback off.
    if (!value) return true;
    if (*value == "1") return true;
    return value->size() == 4 && text::ascii_iequals(*value, "true");
}

double env_positive_f64(std::string_view name, double fallback) {
    return parse_positive_f64(view_of(env_text(name)), fallback);
}

ScriptoriumConfig load_scriptorium_config(const CredentialReader& read_credential) {
    ScriptoriumConfig c;
    c.llm_proxy = env_text_or("SCRIPTORIUM_LLM_PROXY", "direct");
    c.workflow = env_text_or("SCRIPTORIUM_WORKFLOW", "sqlite");
    c.vector = env_text_or("SCRIPTORIUM_VECTOR", "sqlite");
    c.blob = env_text_or("SCRIPTORIUM_BLOB", "fs");
    c.browser = env_text_or("SCRIPTORIUM_BROWSER", "off");
    c.search_backend = env_text_or("SCRIPTORIUM_SEARCH", "zuveza");
    c.coord = env_text_or("SCRIPTORIUM_COORD", "inproc");
    auto read = [&](std::string_view name) -> std::optional<std::string> {
        return read_credential ? read_credential(name) : std::nullopt;
    };
    c.anthropic_key = read("ANTHROPIC_API_KEY");
    c.openai_key = read("OPENAI_PROJECT_API_KEY");
    // The project key wins; the general key is read only when the project key is absent.
    if (!c.openai_key) c.openai_key = read("OPENAI_API_KEY");
    c.gemini_key = read("GEMINI_API_KEY");
    c.opencode_key = read("OPENCODE_API_KEY");
    c.moonshot_key = read("MOONSHOT_API_KEY");
    c.zai_key = read("ZAI_API_KEY");
    c.perplexity_key = read("PERPLEXITY_API_KEY");
    c.input_usd_per_million_tokens =
        env_positive_f64("SCRIPTORIUM_INPUT_USD_PER_MILLION_TOKENS", kDefaultInputUsdPerMillion);
    c.output_usd_per_million_tokens =
        env_positive_f64("SCRIPTORIUM_OUTPUT_USD_PER_MILLION_TOKENS", kDefaultOutputUsdPerMillion);
    c.max_output_tokens =
        parse_max_output_tokens(view_of(env_text("SCRIPTORIUM_MAX_OUTPUT_TOKENS")));
    c.fallback_on_error = parse_fallback_flag(view_of(env_text("SCRIPTORIUM_FALLBACK_ON_ERROR")));
    return c;
}

}  // namespace tarnvik::scriptorium::settings
