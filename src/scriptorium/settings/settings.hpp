#pragma once
// The research settings: which cloud provider keys exist, the token prices that cost and
// gate every research model call, the reply-token limit, whether a failed provider hands
// over to the next one, and seven deployment texts that are carried but not acted on.
// Built afresh each time from the keys read and the environment; never cached.
// The keys are secrets: the record has no display form, and nothing logs it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::scriptorium::settings {

inline constexpr double kDefaultInputUsdPerMillion = 3.0;
inline constexpr double kDefaultOutputUsdPerMillion = 15.0;
inline constexpr uint32_t kDefaultMaxOutputTokens = 2048;
inline constexpr uint32_t kMinMaxOutputTokens = 256;
inline constexpr uint32_t kMaxMaxOutputTokens = 8192;

struct ScriptoriumConfig {
    std::string llm_proxy = "direct";
    std::string workflow = "sqlite";
    std::string vector = "sqlite";
    std::string blob = "fs";
    std::string browser = "off";
    std::string search_backend = "zuveza";
    std::string coord = "inproc";
    std::optional<std::string> anthropic_key;
    std::optional<std::string> openai_key;
    std::optional<std::string> gemini_key;
    std::optional<std::string> opencode_key;
    std::optional<std::string> moonshot_key;
    std::optional<std::string> zai_key;
    std::optional<std::string> perplexity_key;
    double input_usd_per_million_tokens = kDefaultInputUsdPerMillion;
    double output_usd_per_million_tokens = kDefaultOutputUsdPerMillion;
    uint32_t max_output_tokens = kDefaultMaxOutputTokens;
    bool fallback_on_error = true;

    // True when at least one of the six cloud provider keys is present (the Perplexity key
    // does not count: no research call uses it).
    bool has_cloud_key() const;
};

// Reads one managed credential by name ("OPENAI_API_KEY"); none when absent or when the
// store cannot be read.
using CredentialReader = std::function<std::optional<std::string>(std::string_view name)>;

// One read of each credential name and each variable; never fails, writes nothing. Without
// a reader there are no keys: the caller hands over the keys it has read, so the keyring is
// asked once per read of the window, not again here.
ScriptoriumConfig load_scriptorium_config(const CredentialReader& read_credential);

// The variable's value when it parses whole as a finite number above zero, else `fallback`.
double env_positive_f64(std::string_view name, double fallback);

// The pure rules behind the variables (a value of none means unset or not UTF-8).
double parse_positive_f64(std::optional<std::string_view> value, double fallback);
uint32_t parse_max_output_tokens(std::optional<std::string_view> value);
bool parse_fallback_flag(std::optional<std::string_view> value);

}  // namespace tarnvik::scriptorium::settings
