// The research settings read from a scripted credential store and the real environment.
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "envstore/envstore.hpp"
#include "scriptorium/settings/settings.hpp"

namespace tarnvik::scriptorium::settings {
namespace {

// SetUp saves and clears the names listed here, and TearDown puts them back. A setting that is
// missing from the list would let the developer's own environment change the expected defaults,
// and a value set by one test would leak into the next.
const std::vector<std::string> kVariables = {"SCRIPTORIUM_LLM_PROXY",
                                             "SCRIPTORIUM_WORKFLOW",
                                             "SCRIPTORIUM_VECTOR",
                                             "SCRIPTORIUM_BLOB",
                                             "SCRIPTORIUM_BROWSER",
                                             "SCRIPTORIUM_SEARCH",
                                             "SCRIPTORIUM_COORD",
                                             "SCRIPTORIUM_FALLBACK_ON_ERROR",
                                             "SCRIPTORIUM_MAX_OUTPUT_TOKENS",
                                             "SCRIPTORIUM_INPUT_USD_PER_MILLION_TOKENS",
                                             "SCRIPTORIUM_OUTPUT_USD_PER_MILLION_TOKENS",
                                             "OPENAI_API_KEY"};

// Gives its tests an environment with the listed variables unset, plus a fake credential store.
// gtest builds a new fixture object for each test, so saved values and recorded reads start empty
// each time.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& v : kVariables) {
            // The value must be saved before it is unset, or TearDown would have nothing to
            // restore.
            saved_[v] = envstore::get(v);
            envstore::unset(v);
        }
    }
    void TearDown() override {
        for (const auto& [k, v] : saved_) {
            // An engaged optional is written back even when it holds an empty string. Only a
            // variable that was absent is unset, so set-but-empty and unset stay distinct.
            if (v)
                envstore::set(k, *v);
            else
                envstore::unset(k);
        }
    }
    // A credential store holding `keys`, recording every name read.
    CredentialReader store(std::map<std::string, std::string> keys) {
        // The lambda owns a copy of the map, since callers pass temporaries, but it holds a plain
        // pointer to the fixture. A reader must therefore not be called after its test ends.
        return [this, keys](std::string_view name) -> std::optional<std::string> {
            // Recorded before the lookup, so names that are not in the store appear in the list
            // too.
            reads.emplace_back(name);
            auto it = keys.find(std::string(name));
            if (it == keys.end()) return std::nullopt;
            return it->second;
        };
    }
    // Readers made in the same test append to this one list, so a check of the exact sequence fits
    // a test that loads only once.
    std::vector<std::string> reads;

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// The environment holds an OpenAI key while the store is empty. If the loader took keys from the
// environment, openai_key would be filled and has_cloud_key would be true.
TEST_F(SettingsTest, DefaultsWithNothingSetAndKeysNeverFromTheEnvironment) {
    envstore::set("OPENAI_API_KEY", "sk-env-only");
    auto c = load_scriptorium_config(store({}));
    EXPECT_EQ(c.llm_proxy, "direct");
    EXPECT_EQ(c.workflow, "sqlite");
    EXPECT_EQ(c.vector, "sqlite");
    EXPECT_EQ(c.blob, "fs");
    EXPECT_EQ(c.browser, "off");
    EXPECT_EQ(c.search_backend, "zuveza");
    EXPECT_EQ(c.coord, "inproc");
    EXPECT_FALSE(c.openai_key);
    EXPECT_FALSE(c.has_cloud_key());
    // Exact comparison of doubles works here because 3.0 and 15.0 have exact binary forms.
    EXPECT_EQ(c.input_usd_per_million_tokens, 3.0);
    EXPECT_EQ(c.output_usd_per_million_tokens, 15.0);
    EXPECT_EQ(c.max_output_tokens, 2048u);
    EXPECT_TRUE(c.fallback_on_error);
    // Each name read once, in order; the OpenAI key falls back to the second name.
    EXPECT_EQ(reads,
              (std::vector<std::string>{"ANTHROPIC_API_KEY", "OPENAI_PROJECT_API_KEY",
                                        "OPENAI_API_KEY", "GEMINI_API_KEY", "OPENCODE_API_KEY",
                                        "MOONSHOT_API_KEY", "ZAI_API_KEY", "PERPLEXITY_API_KEY"}));
}

// With both OpenAI names in the store the project key is used; the plain one counts only when the
// project key is absent.
TEST_F(SettingsTest, KeysComeFromTheStoreAndTheProjectKeyWins) {
    auto both = load_scriptorium_config(
        store({{"OPENAI_PROJECT_API_KEY", "sk-proj"}, {"OPENAI_API_KEY", "sk-plain"}}));
    EXPECT_EQ(both.openai_key, std::optional<std::string>("sk-proj"));
    auto plain = load_scriptorium_config(store({{"OPENAI_API_KEY", "sk-plain"}}));
    EXPECT_EQ(plain.openai_key, std::optional<std::string>("sk-plain"));
    auto perplexity = load_scriptorium_config(store({{"PERPLEXITY_API_KEY", "pplx"}}));
    EXPECT_EQ(perplexity.perplexity_key, std::optional<std::string>("pplx"));
    // A Perplexity key is loaded but does not count as a cloud key, whereas the ZAI key below
    // does.
    EXPECT_FALSE(perplexity.has_cloud_key());
    auto zai = load_scriptorium_config(store({{"ZAI_API_KEY", "z"}}));
    EXPECT_TRUE(zai.has_cloud_key());
    // An unavailable store (no reader at all) gives no keys and no error.
    auto none = load_scriptorium_config(CredentialReader{});
    EXPECT_FALSE(none.has_cloud_key());
}

TEST_F(SettingsTest, TextSettingsAreTakenUnchanged) {
    // An empty value counts as set, so it replaces the default "zuveza". Spaces and capitals
    // survive as well.
    envstore::set("SCRIPTORIUM_SEARCH", "");
    envstore::set("SCRIPTORIUM_COORD", " Redis ");
    auto c = load_scriptorium_config(store({}));
    EXPECT_EQ(c.search_backend, "");
    EXPECT_EQ(c.coord, " Redis ");
}

// Numbers are clamped to 256 through 8192, so "100" gives 256 and "9000" gives 8192. Text that
// does not parse gives 2048. "5000000000" is above the uint32_t limit of 4294967295 and takes that
// fallback too, instead of being clamped to 8192.
TEST(SettingsRules, MaxOutputTokens) {
    struct Case {
        std::optional<std::string> value;
        uint32_t want;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 2048}, {"100", 256},  {"0", 256},           {"256", 256},
        {"9000", 8192},       {"+512", 512}, {"-5", 2048},         {"12a", 2048},
        {"", 2048},           {"+", 2048},   {"5000000000", 2048}, {"8192", 8192},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> v;
        // The view points into the case's own string, which outlives the call. An unset case stays
        // nullopt and so is tested apart from "".
        if (c.value) v = *c.value;
        EXPECT_EQ(parse_max_output_tokens(v), c.want) << c.value.value_or("(unset)");
    }
}

// Zero, negative, non-finite and malformed values, including those with spaces around them, give
// the fallback of 3.0. One leading plus is accepted, but "+-1" is not. The denormal 4.9e-324 must
// come through as a positive price, not as an underflow error.
TEST(SettingsRules, Prices) {
    struct Case {
        std::optional<std::string> value;
        double want;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 3.0}, {"0", 3.0},   {"0.5", 0.5}, {"1e1", 10.0},   {"-2", 3.0},
        {"inf", 3.0},        {"nan", 3.0}, {"abc", 3.0}, {" 2.5", 3.0},   {"2.5 ", 3.0},
        {"+1.5", 1.5},       {"+-1", 3.0}, {"", 3.0},    {"1e-3", 0.001}, {"4.9e-324", 4.9e-324},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> v;
        if (c.value) v = *c.value;
        EXPECT_EQ(parse_positive_f64(v, 3.0), c.want) << c.value.value_or("(unset)");
    }
}

// Unset means true, yet a variable that is set must be "1" or a spelling of "true" to keep the
// flag on. An empty value therefore turns it off.
TEST(SettingsRules, FallbackFlag) {
    struct Case {
        std::optional<std::string> value;
        bool want;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true}, {"1", true},      {"true", true},   {"TRUE", true}, {"True", true},
        {"0", false},         {"false", false}, {"yes", false},   {"on", false},  {"2", false},
        {"", false},          {"true ", false}, {" true", false},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> v;
        if (c.value) v = *c.value;
        EXPECT_EQ(parse_fallback_flag(v), c.want) << c.value.value_or("(unset)");
    }
}

// Checks that the loader applies the parsing rules to the real variables: 100 is raised to 256,
// the price of -1 falls back to 15.0, and "no" switches the flag off.
TEST_F(SettingsTest, VariablesReachTheRecord) {
    envstore::set("SCRIPTORIUM_MAX_OUTPUT_TOKENS", "100");
    envstore::set("SCRIPTORIUM_INPUT_USD_PER_MILLION_TOKENS", "0.5");
    envstore::set("SCRIPTORIUM_OUTPUT_USD_PER_MILLION_TOKENS", "-1");
    envstore::set("SCRIPTORIUM_FALLBACK_ON_ERROR", "no");
    auto c = load_scriptorium_config(store({}));
    EXPECT_EQ(c.max_output_tokens, 256u);
    EXPECT_EQ(c.input_usd_per_million_tokens, 0.5);
    EXPECT_EQ(c.output_usd_per_million_tokens, 15.0);
    EXPECT_FALSE(c.fallback_on_error);
    // The result is 0.5 and not the 9.0 passed in, because the fallback applies only when the
    // variable gives no usable price.
    EXPECT_EQ(env_positive_f64("SCRIPTORIUM_INPUT_USD_PER_MILLION_TOKENS", 9.0), 0.5);
}

}  // namespace
}  // namespace tarnvik::scriptorium::settings
