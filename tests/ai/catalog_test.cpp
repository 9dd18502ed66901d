// The provider tables and the brain catalogue: prices, curated models and their panel
// options, the host mapping, the chat-model filter, the catalogue's model ids and entries,
// and the verified-brain count.
#include <gtest/gtest.h>

#include <set>

#include "ai/catalog.hpp"
#include "ai/provider_models.hpp"
#include "envstore/envstore.hpp"
#include "support/temp_dir.hpp"

using namespace tarnvik;
using namespace tarnvik::ai;
using Strings = std::vector<std::string>;

namespace {

// The built-in provider ids. "custom" is not among them: it has no curated table, so the check
// that each default model is a current curated row could not hold for it.
constexpr const char* kProviders[] = {"opencode", "moonshot",  "openai",
                                      "zai",      "anthropic", "gemini"};

// Tests here expect the built-in defaults, but provider_model reads these variables and the last
// one adds a local entry to the catalogue. A value left in the shell or by another test would
// change the results, so all seven are removed.
void clear_environment() {
    for (const char* v : {"OPENAI_MODEL", "ANTHROPIC_MODEL", "GEMINI_MODEL", "MOONSHOT_MODEL",
                          "ZAI_MODEL", "VQ_OPENCODE_MODEL", "TARNVIK_GGUF_MODEL"}) {
        envstore::unset(v);
    }
}

// For tests that build a whole catalogue. The variables are cleared before a test so that outside
// values do not reach it, and again afterwards so that what the test set does not leak into the
// next one in the same process.
class CatalogueTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override { clear_environment(); }
    void TearDown() override { clear_environment(); }
};

// Credentials as provider_credentials_from_env leaves them, without keys.
ProviderCredentials bare_credentials() {
    // With no key set, build_brain_catalog gives no entry for any of these providers, so a test
    // adds just the keys it wants to see.
    ProviderCredentials c;
    c.moonshot_base_url = std::string(kMoonshotBaseUrl);
    c.zai_base_url = std::string(kZaiBaseUrl);
    c.opencode_base_url = std::string(kOpenCodeBaseUrl);
    // The models are read from the environment at this moment. Clear the overrides before calling
    // this, or the overriding model becomes the configured one and moves to the front of its
    // provider's entries.
    c.moonshot_model = provider_model("moonshot");
    c.openai_model = provider_model("openai");
    c.anthropic_model = provider_model("anthropic");
    c.gemini_model = provider_model("gemini");
    c.zai_model = provider_model("zai");
    c.opencode_model = provider_model("opencode");
    return c;
}

// Builds a user-defined brain. The defaults describe a keyless server on loopback; the id matters
// to callers, since it becomes part of the entry's provider, such as "custom:3".
CustomBrain custom(int64_t id, std::string name, std::string model,
                   std::string base = "http://127.0.0.1:8080/v1", std::string key = "") {
    CustomBrain b;
    b.id = id;
    b.name = std::move(name);
    b.base_url = std::move(base);
    b.model = std::move(model);
    b.api_key = std::move(key);
    return b;
}

// Keeps the catalogue's order, so comparing the result checks the sequence as well as the content.
Strings ids_of(const std::vector<BrainEntry>& entries) {
    Strings out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

// The ids of a provider's table in table order. Passing false leaves out the deprecated rows:
// openai gives seven ids with them and six without.
Strings curated_ids(std::string_view provider, bool with_deprecated) {
    Strings out;
    for (const auto& row : curated_provider_models(provider)) {
        if (with_deprecated || !row.deprecated) out.emplace_back(row.id);
    }
    return out;
}

// One value per option, in the same order, so that a test can compare the state of a whole table
// at once.
std::vector<ModelAvailability> availabilities(const std::vector<ProviderModelOption>& options) {
    std::vector<ModelAvailability> out;
    for (const auto& o : options) out.push_back(o.availability);
    return out;
}

}  // namespace

// Two answers must stay apart here: ModelPrice{0, 0} is a known price of zero, as for local
// models, while nullopt means that no price is known.
TEST(ProviderPrices, ExactIdsThenLocalModelsThenNone) {
    struct Case {
        const char* id;
        std::optional<ModelPrice> price;
    };
    // Having a price and being curated are independent. "gpt-5.6-luna" and "claude-opus-4-1" are
    // curated but have no price, and "glm-4.5-flash" has a price of zero without being in the zai
    // table.
    const Case cases[] = {
        {"glm-5.2", ModelPrice{1.4, 4.4}},
        {"glm-5-turbo", ModelPrice{1.2, 4.0}},
        {"glm-4.7", ModelPrice{0.6, 2.2}},
        {"glm-4.7-flash", ModelPrice{0, 0}},
        {"glm-4.5-flash", ModelPrice{0, 0}},
        {"kimi-k2.7-code", ModelPrice{0.95, 4.0}},
        {"claude-fable-5", ModelPrice{10, 50}},
        {"claude-opus-4-8", ModelPrice{5, 25}},
        {"claude-opus-4-7", ModelPrice{5, 25}},
        {"claude-opus-4-6", ModelPrice{5, 25}},
        {"claude-sonnet-5", ModelPrice{3, 15}},
        {"claude-sonnet-4-6", ModelPrice{3, 15}},
        {"claude-haiku-4-5", ModelPrice{1, 5}},
        {"GLM-5.2", std::nullopt},  // exact, case-sensitive
        {"glm-5.2 ", std::nullopt},
        {"qwen3-8b-q4.gguf", ModelPrice{0, 0}},
        {"nimbrel-compact-local", ModelPrice{0, 0}},
        {"Nimbrel-cloud", std::nullopt},
        {"gpt-5.6-luna", std::nullopt},
        {"gemini-3.5-flash", std::nullopt},
        {"claude-opus-4-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(model_price_per_mtok(c.id), c.price) << c.id;
}

TEST(ProviderCuratedModels, TablesInOrderWithDefaultsAmongThem) {
    // The order is part of the contract: the panel options and the catalogue entries follow the
    // tables row by row, so moving a row changes what other tests here expect.
    EXPECT_EQ(curated_ids("zai", true), (Strings{"glm-5.2", "glm-5-turbo", "glm-5.1", "glm-5",
                                                 "glm-4.7", "glm-4.7-flash", "glm-4.5-air"}));
    // Both providers offer the same ids, so a change to the zai rows has to show up under opencode
    // too.
    EXPECT_EQ(curated_ids("opencode", true), curated_ids("zai", true));
    EXPECT_EQ(curated_ids("moonshot", true),
              (Strings{"kimi-k2.7-code", "kimi-k2.7-code-highspeed", "kimi-k2.6", "kimi-k2.5",
                       "moonshot-v1-128k"}));
    EXPECT_EQ(curated_ids("gemini", false),
              (Strings{"gemini-3.5-flash", "gemini-3.1-flash-lite", "gemini-2.5-pro",
                       "gemini-2.5-flash", "gemini-2.5-flash-lite"}));
    // The deprecated row closes the table, and the list above, taken without deprecated rows, must
    // not contain it.
    EXPECT_EQ(curated_ids("gemini", true).back(), "gemini-2.0-flash");
    EXPECT_EQ(curated_ids("openai", true),
              (Strings{"gpt-5.6-sol", "gpt-5.6-terra", "gpt-5.6-luna", "gpt-5.3-codex", "gpt-5.2",
                       "gpt-4o-mini", "gpt-4o"}));
    // Seven rows less one deprecated row.
    EXPECT_EQ(curated_ids("openai", false).size(), 6u);
    EXPECT_EQ(
        curated_ids("anthropic", true),
        (Strings{"claude-opus-4-8", "claude-fable-5", "claude-sonnet-5", "claude-haiku-4-5",
                 "claude-opus-4-7", "claude-sonnet-4-6", "claude-opus-4-6", "claude-opus-4-1"}));
    // Eight rows less one deprecated row, which is the last, "claude-opus-4-1".
    EXPECT_EQ(curated_ids("anthropic", false).size(), 7u);
    // A provider without a table gives an empty result, not an error. The next check shows that
    // provider ids are case-sensitive, so "Gemini" counts as unknown.
    EXPECT_TRUE(curated_provider_models("custom").empty());
    EXPECT_TRUE(curated_provider_models("Gemini").empty());

    // The labels are picked by position in the lists above: index 7 is "claude-opus-4-1", and a
    // row inserted before it would shift the check to another model.
    EXPECT_EQ(curated_provider_models("anthropic")[7].label, "Opus 4.1 · sai 2026-08-05");
    EXPECT_EQ(curated_provider_models("openai")[1].label, "GPT-5.6 Terra · equilíbrio");
    EXPECT_EQ(curated_provider_models("zai")[5].label, "GLM-4.7 Flash · grátis");

    // Every default model is a curated, current row of its own provider.
    clear_environment();
    // This is a plain TEST without the fixture's SetUp, so the overrides had to be cleared by hand
    // before provider_model was asked for defaults.
    for (const char* p : kProviders) {
        const auto current = curated_ids(p, false);
        EXPECT_NE(std::find(current.begin(), current.end(), provider_model(p)), current.end()) << p;
    }
}

TEST(ProviderModelsEnv, EachOverrideVariableWinsUnlessBlankOrNotUtf8) {
    clear_environment();
    // Note the prefix on the opencode variable; the other five are simply the upper-case provider
    // name followed by "_MODEL".
    const std::pair<const char*, const char*> vars[] = {
        {"opencode", "VQ_OPENCODE_MODEL"}, {"moonshot", "MOONSHOT_MODEL"},
        {"openai", "OPENAI_MODEL"},        {"zai", "ZAI_MODEL"},
        {"anthropic", "ANTHROPIC_MODEL"},  {"gemini", "GEMINI_MODEL"}};
    for (auto [provider, var] : vars) {
        // Has to be read before the variable is set, while provider_model still returns the
        // built-in default to compare with later.
        const std::string fallback = provider_model(provider);
        // The leading space is deliberate: a value that is not blank comes back unchanged, without
        // trimming.
        envstore::set(var, std::string(" custom-") + provider);
        EXPECT_EQ(provider_model(provider), std::string(" custom-") + provider);
        // Tab, space and newline alone count as blank, so the default applies although the
        // variable is set.
        envstore::set(var, "\t \n");
        EXPECT_EQ(provider_model(provider), fallback);
        // The byte FF cannot occur in valid UTF-8, so the whole value is dropped in favour of the
        // default; it is not repaired.
        envstore::set(var, "bad\xFF");
        EXPECT_EQ(provider_model(provider), fallback);
        envstore::unset(var);
    }
    // The override is set, yet the wrongly cased provider id gives an empty string: the id is
    // matched exactly before the variable can have any effect.
    envstore::set("OPENAI_MODEL", "x");
    EXPECT_EQ(provider_model("OpenAI"), "");
    clear_environment();
}

TEST(ProviderModelOptions, AnthropicListingMarksPresentAndMissing) {
    // The first id carries a date suffix and stands for the curated "claude-opus-4-8"; the second
    // matches its row exactly.
    const Strings listed{"claude-opus-4-8-20260115", "claude-haiku-4-5"};
    auto options = provider_model_label("anthropic", &listed);
    ASSERT_EQ(options.size(), 8u);  // the dated id is a snapshot, not a new model
    using A = ModelAvailability;
    // Table order again: rows 0 and 3 are the two models the account lists, and the other six are
    // missing.
    EXPECT_EQ(availabilities(options),
              (std::vector<A>{A::Listed, A::MissingFromAccount, A::MissingFromAccount, A::Listed,
                              A::MissingFromAccount, A::MissingFromAccount, A::MissingFromAccount,
                              A::MissingFromAccount}));
    // A curated row keeps its own id and label even though the account listed it under the dated
    // id.
    EXPECT_EQ(options[0], (ProviderModelOption{"claude-opus-4-8", "Opus 4.8 · topo recomendado",
                                               false, A::Listed}));
    // Deprecated rows stay in the panel options and carry the flag; they are not filtered out as
    // they are from the catalogue.
    EXPECT_TRUE(options[7].deprecated);

    // Never synced: every curated row is Listed and nothing is added.
    auto unsynced = provider_model_label("anthropic", nullptr);
    // A null listing and a pointer to an empty one mean different things. Passing an empty list
    // for an account that was never synced would mark all eight rows as missing.
    ASSERT_EQ(unsynced.size(), 8u);
    for (const auto& o : unsynced) EXPECT_EQ(o.availability, A::Listed) << o.id;
    // Synced to an empty listing: every row is missing.
    const Strings none;
    for (const auto& o : provider_model_label("anthropic", &none))
        EXPECT_EQ(o.availability, A::MissingFromAccount) << o.id;
    // A provider without a curated table offers only what the account lists.
    const Strings custom_listing{"b-model", "a-model"};
    // The listing is given as b, a and comes back sorted as a, b. The label is the fixed one for
    // new models, as there is no curated row to take one from.
    auto other = provider_model_label("custom", &custom_listing);
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[0].id, "a-model");
    EXPECT_EQ(other[0].label, std::string(kNewInAccountLabel));
    EXPECT_TRUE(provider_model_label("custom", nullptr).empty());
}

TEST(ProviderModelOptions, SnapshotSuffixesCountAsTheCuratedModel) {
    // (listed id, whether it marks curated "gpt-4o" as present)
    const std::pair<const char*, bool> cases[] = {
        {"gpt-4o", true},       {"gpt-4o-2024-08-06", true}, {"gpt-4o@2024", true},
        {"gpt-4o-2", true},     {"gpt-4o-001", true},        {"gpt-4o-latest", true},
        {"gpt-4o-1", false},    {"gpt-4o-002", false},       {"gpt-4o-latest-x", false},
        {"gpt-4o-", false},     {"gpt-4ox", false},          {"GPT-4o", false},
        {"gpt-4o-mini", false},
    };
    for (auto [id, present] : cases) {
        // Just one id is listed, so the state of the "gpt-4o" row can come from nothing else.
        const Strings listed{id};
        auto options = provider_model_label("openai", &listed);
        auto row = std::find_if(options.begin(), options.end(),
                                [](const auto& o) { return o.id == "gpt-4o"; });
        // Stops the test here if the row is gone, because the next check dereferences the
        // iterator.
        ASSERT_NE(row, options.end());
        EXPECT_EQ(row->availability,
                  present ? ModelAvailability::Listed : ModelAvailability::MissingFromAccount)
            << id;
    }
    // A kept variant both marks its curated row and is offered as new.
    const Strings listed{"gpt-4o-latest"};
    auto options = provider_model_label("openai", &listed);
    // Seven curated openai rows plus the one new id. A dated snapshot would have left the count at
    // seven, as the anthropic listing above shows for its own table.
    ASSERT_EQ(options.size(), 8u);
    EXPECT_EQ(options.back(), (ProviderModelOption{"gpt-4o-latest", std::string(kNewInAccountLabel),
                                                   false, ModelAvailability::NewInAccount}));
}

TEST(ProviderModelOptions, AtMostNineNewChatModelsInByteOrder) {
    Strings listed;
    // Counts down from 'l' to 'a', so the input is in reverse and the sorted result below cannot
    // come from the input order.
    for (char c = 'l'; c >= 'a'; --c) listed.push_back(std::string("glm-new-") + c);  // 12 ids
    listed.push_back("glm-new-a");                                                    // a duplicate
    listed.push_back("glm-5.2");                                                      // curated
    listed.push_back("text-embedding-glm");  // not a chat model
    listed.push_back("glm-4.7-20250101");    // dated snapshot
    listed.push_back("GLM-NEW-0");           // passes the filter (lower-cased), sorts first
    auto options = provider_model_label("zai", &listed);
    // Seven curated zai rows come first, then the new ones. Thirteen distinct ids qualify as new,
    // the twelve letters and "GLM-NEW-0", so the limit of nine drops four.
    ASSERT_EQ(options.size(), 7u + 9u);
    Strings fresh;
    // The new rows start at index 7, right after the curated ones.
    for (size_t i = 7; i < options.size(); ++i) {
        EXPECT_EQ(options[i].availability, ModelAvailability::NewInAccount);
        EXPECT_FALSE(options[i].deprecated);
        fresh.push_back(options[i].id);
    }
    // Upper-case 'G' (0x47) sorts before lower-case 'g' (0x67). The cut comes after sorting:
    // "glm-new-l" was listed first and is still dropped, while "glm-new-a" to "glm-new-h" fill the
    // remaining eight places.
    EXPECT_EQ(fresh, (Strings{"GLM-NEW-0", "glm-new-a", "glm-new-b", "glm-new-c", "glm-new-d",
                              "glm-new-e", "glm-new-f", "glm-new-g", "glm-new-h"}));
    EXPECT_EQ(options[0].availability, ModelAvailability::Listed);              // glm-5.2
    EXPECT_EQ(options[4].availability, ModelAvailability::Listed);              // glm-4.7 snapshot
    EXPECT_EQ(options[1].availability, ModelAvailability::MissingFromAccount);  // glm-5-turbo
}

TEST(ProviderHosts, HostToProvider) {
    // Matching ignores case. For opencode the word in the host is enough, as "OpenCode.example"
    // shows, while openai needs its real domain, so "openai.example.com" belongs to no provider.
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"api.openai.com", "openai"},
        {"API.OpenAI.COM", "openai"},
        {"api.anthropic.com", "anthropic"},
        {"generativelanguage.googleapis.com", "gemini"},
        {"api.moonshot.ai", "moonshot"},
        {"api.kimi.com", "moonshot"},
        {"api.z.ai", "zai"},
        {"open.bigmodel.cn", "zai"},
        {"opencode.ai", "opencode"},
        {"OpenCode.example", "opencode"},
        {"openai.example.com", std::nullopt},  // not the registrable domain
        {"127.0.0.1", std::nullopt},
        {"", std::nullopt},
        {"example.com", std::nullopt},
    };
    for (auto [host, provider] : cases) EXPECT_EQ(provider_from_host(host), provider) << host;
    // Order decides: an OpenAI domain wins over a later word.
    EXPECT_EQ(provider_from_host("moonshot.openai.com"), "openai");
}

TEST(ProviderChatModels, FilterByWordsSnapshotsAndPrefixes) {
    struct Case {
        const char* provider;
        const char* id;
        bool chat;
    };
    // An id must avoid the excluded words, must not be a dated snapshot and must start with a
    // prefix its provider accepts. "kim" fails just short of "kimi", and "models/gemini-2.5-pro"
    // fails because its prefix is not at the start. For "custom" any prefix will do, but the word
    // and snapshot rules still apply, so "whisper-1" is refused.
    const Case cases[] = {
        {"openai", "gpt-5.6-luna", true},
        {"openai", "o4-mini", true},
        {"openai", "GPT-5.6-SOL", true},
        {"openai", "text-embedding-3-large", false},
        {"openai", "gpt-4o-realtime-preview", false},
        {"openai", "gpt-4o-mini-tts", false},
        {"openai", "omni-moderation-latest", false},
        {"openai", "dall-e-3", false},
        {"openai", "gpt-4o-2024-08-06", false},  // dated snapshot
        {"openai", "gpt-4-0613", true},          // four digits only
        {"openai", "davinci-002", false},
        {"openai", "chatgpt-4o-latest", false},
        {"gemini", "gemini-2.5-pro", true},
        {"gemini", "models/gemini-2.5-pro", false},
        {"gemini", "gemini-2.0-flash-live-001", false},
        {"gemini", "imagen-4.0", false},
        {"gemini", "gemini-embedding-001", false},
        {"gemini", "aqa", false},
        {"moonshot", "kim", false},
        {"moonshot", "kimi", true},
        {"moonshot", "moonshot-v1-8k", true},
        {"moonshot", "other-model", false},
        {"zai", "glm-5.2", true},
        {"zai", "GLM-4.7", true},
        {"zai", "glm-4v@20250101", false},  // more than five digits and "@20"
        {"opencode", "claude-x", false},
        {"anthropic", "claude-opus-4-8", true},
        {"anthropic", "claude-opus-4-8-20260101", false},
        {"anthropic", "opus", false},
        {"custom", "anything-goes", true},
        {"custom", "whisper-1", false},
        {"custom", "model-2025-01-01", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_chat_model_id(c.provider, c.id), c.chat) << c.provider << " " << c.id;
}

TEST(CatalogueModelIds, ConfiguredFirstThenCuratedThenSyncedOnce) {
    // "gemini-9" appears twice and "gemini-2.5-pro" is also curated, so both must be merged. The
    // spaces around "spaced" have to survive, as synced ids are not trimmed.
    SyncedModelLists synced{{"gemini", {"gemini-9", "gemini-2.5-pro", "gemini-9", " spaced "}}};
    // The configured model already heads the table and is not repeated. Five current curated ids
    // and two new synced ones make seven.
    EXPECT_EQ(catalogue_model_ids("gemini", "gemini-3.5-flash", synced),
              (Strings{"gemini-3.5-flash", "gemini-3.1-flash-lite", "gemini-2.5-pro",
                       "gemini-2.5-flash", "gemini-2.5-flash-lite", "gemini-9", " spaced "}));
    // A configured model outside the table comes first; the deprecated curated row comes
    // in only when the account lists it or it is the configured model.
    SyncedModelLists with_old{{"gemini", {"gemini-2.0-flash"}}};
    // The configured id comes first, the five current rows follow, and the deprecated one is last
    // because it arrives through the synced list.
    auto ids = catalogue_model_ids("gemini", "gemini-x", with_old);
    EXPECT_EQ(ids.front(), "gemini-x");
    EXPECT_EQ(ids.back(), "gemini-2.0-flash");  // listed by the account
    // Nothing is synced here, so being configured is by itself enough to bring in the deprecated
    // model.
    EXPECT_EQ(catalogue_model_ids("gemini", "gemini-2.0-flash", {}).front(), "gemini-2.0-flash");
    // Synced lists of other providers do not leak in; unknown providers have only theirs.
    EXPECT_EQ(catalogue_model_ids("custom", "", synced), Strings{});
    // Without a curated table the list is just the configured model followed by the synced ones.
    EXPECT_EQ(catalogue_model_ids("custom", "m", {{"custom", {"n"}}}), (Strings{"m", "n"}));
}

TEST(CatalogueModelIds, InvalidCandidatesAreSkipped) {
    // One character over the limit of 256; the same string less its first character is exactly at
    // the limit and is accepted.
    const std::string long_ascii(257, 'a');
    // Shows that the limit counts characters and not bytes: 512 bytes pass because they encode
    // only 256 characters.
    std::string long_utf8;
    for (int i = 0; i < 256; ++i) long_utf8 += "é";  // 256 characters, 512 bytes
    // Refused in turn are empty and blank ids, ids with a tab, DEL or C1 control (C2 85 encodes
    // U+0085) inside, an id that is not UTF-8 and the over-long one. A bad id is skipped by
    // itself, and the valid ones after it are kept.
    SyncedModelLists synced{{"custom",
                             {"", "   ", "\t", "tab\there", "del\x7f", "c1\xC2\x85", "bad\xFF",
                              long_ascii, long_ascii.substr(1), long_utf8, "ok"}}};
    // The configured model goes through the same checks, so a blank one does not take up the first
    // place.
    EXPECT_EQ(catalogue_model_ids("custom", " \n", synced),
              (Strings{long_ascii.substr(1), long_utf8, "ok"}));
}

TEST(CatalogueModelIds, OnlyTheFirst256CandidatesAreLookedAt) {
    SyncedModelLists synced;
    auto& list = synced["gemini"];
    // More ids than the limit leaves room for, so that the cut falls inside this list.
    for (int i = 0; i < 300; ++i) list.push_back("gemini-synced-" + std::to_string(i));
    // 1 configured (also curated) + 5 curated + 250 synced = 256 candidates.
    auto ids = catalogue_model_ids("gemini", "gemini-3.5-flash", synced);
    // One less than 256, because the configured model is met again among the curated rows. A
    // repeated candidate still uses up one of the 256 places, so the limit applies before
    // duplicates are removed.
    ASSERT_EQ(ids.size(), 255u);
    // The 250th synced id, counting from 0; "gemini-synced-250" would be candidate 257.
    EXPECT_EQ(ids.back(), "gemini-synced-249");
}

TEST_F(CatalogueTest, OnlyAGeminiKeyGivesItsFiveCurrentModels) {
    auto c = bare_credentials();
    // The only key set. All six models are configured, which shows that a model without a key
    // gives no entry.
    c.gemini_key = "g-key";
    auto catalogue = build_brain_catalog(c, {});
    EXPECT_EQ(ids_of(catalogue), (Strings{"gemini:gemini-3.5-flash", "gemini:gemini-3.1-flash-lite",
                                          "gemini:gemini-2.5-pro", "gemini:gemini-2.5-flash",
                                          "gemini:gemini-2.5-flash-lite"}));
    for (const auto& e : catalogue) {
        EXPECT_EQ(e.label, "Gemini");
        EXPECT_EQ(e.provider, "gemini");
        EXPECT_EQ(e.id, "gemini:" + e.model);
        // The native Gemini transport carries the key alone, without a base URL as the
        // OpenAI-compatible one has.
        EXPECT_EQ(e.transport, BrainTransport(transport::GeminiNative{"g-key"}));
    }
    // Without keys, custom brains, a GGUF path or a student directory there is nothing to offer,
    // and the catalogue is empty.
    EXPECT_TRUE(build_brain_catalog(bare_credentials(), {}).empty());
}

TEST_F(CatalogueTest, EveryKindOfBrainInOrder) {
    // The name matters: the entry's model below is this file name without its extension.
    const auto model_file = tmp / "Qwen3-8B-Q4_K_M.gguf";
    // The local entry needs a regular file at this path; the end of this test points the variable
    // at a directory and loses the entry.
    tarnvik::testing::write_file(model_file, "GGUF");
    envstore::set("TARNVIK_GGUF_MODEL", model_file.string());

    auto c = bare_credentials();
    c.opencode_key = "oc";
    c.moonshot_key = "ms";
    c.openai_key = "oa";
    c.zai_key = "za";
    c.anthropic_key = "an";
    c.gemini_key = "ge";
    // Nothing is created at this path, yet the nimbrel entry is expected: a directory that is set
    // is enough here.
    c.student_artifact_dir = "/opt/nimbrel";
    c.moonshot_model = "kimi-k2.6";  // a curated id configured: listed once, first
    // Brains 4 and 5 have a blank model and one with a control character, so they give no entry.
    // Only 3 and 6 appear below, and they keep their ids.
    c.custom_brains = {custom(3, "Meu servidor", "llama-3", "http://127.0.0.1:8080/v1", ""),
                       custom(4, "Sem modelo", "  \t"), custom(5, "Controle", "bad\x01model"),
                       custom(6, "Remoto", "qwen", "https://llm.example.com/v1", "sk-6")};
    // Each list adds one model that is not curated, which accounts for the eighth entry of both
    // zai and anthropic.
    SyncedModelLists synced{{"zai", {"glm-new"}}, {"anthropic", {"claude-extra"}}};

    // The third argument replaces the OpenAI base URL; the openai entry checked below carries it.
    auto catalogue = build_brain_catalog(c, synced, "http://127.0.0.1:1/v1");
    // Neighbouring entries with the same provider are folded into one name. If a provider's
    // entries were split into two groups, its name would appear twice, so this checks the grouping
    // along with the order.
    Strings providers;
    for (const auto& e : catalogue) {
        if (providers.empty() || providers.back() != e.provider) providers.push_back(e.provider);
    }
    EXPECT_EQ(providers, (Strings{"opencode", "moonshot", "openai", "zai", "anthropic", "gemini",
                                  "custom:3", "custom:6", "gguf", "nimbrel"}));
    // In catalogue order: 7 opencode, 5 moonshot, 6 current openai, 7 + 1 zai, 7 + 1 anthropic and
    // 5 gemini, then 2 custom brains and 2 local models, 43 in all.
    EXPECT_EQ(catalogue.size(), 7u + 5u + 6u + 8u + 8u + 5u + 2u + 2u);

    std::set<std::string> unique;
    // insert reports false for an id that is already there, so a duplicate fails and is named.
    for (const auto& e : catalogue) EXPECT_TRUE(unique.insert(e.id).second) << e.id;

    auto find = [&](std::string_view id) -> const BrainEntry& {
        auto it = std::find_if(catalogue.begin(), catalogue.end(),
                               [&](const auto& e) { return e.id == id; });
        EXPECT_NE(it, catalogue.end()) << id;
        return *it;
    };
    EXPECT_EQ(catalogue.front(),
              (BrainEntry{"opencode:glm-5.2", "OpenCode Zen", "glm-5.2", "opencode",
                          transport::OpenAiCompatible{std::string(kOpenCodeBaseUrl), "oc"}}));
    // The seven opencode entries take indexes 0 to 6, so this is the first moonshot one. The
    // configured model moved ahead of "kimi-k2.7-code", the head of the table.
    EXPECT_EQ(catalogue[7].id, "moonshot:kimi-k2.6");
    EXPECT_EQ(catalogue[8].id, "moonshot:kimi-k2.7-code");
    EXPECT_EQ(find("moonshot:kimi-k2.5").transport,
              BrainTransport(transport::OpenAiCompatible{std::string(kMoonshotBaseUrl), "ms"}));
    EXPECT_EQ(find("openai:gpt-5.6-luna"),
              (BrainEntry{"openai:gpt-5.6-luna", "OpenAI", "gpt-5.6-luna", "openai",
                          transport::OpenAiCompatible{"http://127.0.0.1:1/v1", "oa"}}));
    EXPECT_EQ(find("zai:glm-new").transport,
              BrainTransport(transport::OpenAiCompatible{std::string(kZaiBaseUrl), "za"}));
    EXPECT_EQ(find("anthropic:claude-extra"),
              (BrainEntry{"anthropic:claude-extra", "Anthropic", "claude-extra", "anthropic",
                          transport::AnthropicNative{"an"}}));
    // A custom entry's provider already contains the brain's id, and the model is appended to it:
    // "custom:3" and "llama-3" give "custom:3:llama-3". The empty key is passed on as it is.
    EXPECT_EQ(find("custom:3:llama-3"),
              (BrainEntry{"custom:3:llama-3", "Meu servidor", "llama-3", "custom:3",
                          transport::OpenAiCompatible{"http://127.0.0.1:8080/v1", ""}}));
    EXPECT_EQ(find("custom:6:qwen").transport,
              BrainTransport(transport::OpenAiCompatible{"https://llm.example.com/v1", "sk-6"}));
    // A local entry has a fixed id and a route instead of a URL and key: both are empty, and the
    // route carries the full path of the file.
    EXPECT_EQ(
        find("local:gguf"),
        (BrainEntry{"local:gguf", "GGUF Local", "Qwen3-8B-Q4_K_M", "gguf",
                    transport::Route{BrainRoute{"", "", "Qwen3-8B-Q4_K_M", model_file.string(),
                                                ProviderKind::local_gguf()}}}));
    // The id and provider use the short name, while the model is "nimbrel-compact-local", the id
    // that has a price of zero in the price test.
    EXPECT_EQ(
        catalogue.back(),
        (BrainEntry{"local:nimbrel", "Nimbrel Local", "nimbrel-compact-local", "nimbrel",
                    transport::Route{BrainRoute{"", "", "nimbrel-compact-local", "/opt/nimbrel",
                                                ProviderKind::compact_student()}}}));

    // A model path that is not a regular file gives no local entry.
    envstore::set("TARNVIK_GGUF_MODEL", tmp.path().string());
    // Exactly one entry fewer, the GGUF one. Leaving out the base URL argument changes a transport
    // but not the count.
    EXPECT_EQ(ids_of(build_brain_catalog(c, synced)).size(), catalogue.size() - 1);
}

TEST_F(CatalogueTest, CustomBrainLabelsAndModels) {
    auto c = bare_credentials();
    // 130 characters of two bytes each, over the label limit of 128 characters.
    std::string long_name;
    for (int i = 0; i < 130; ++i) long_name += "ç";
    // The first name is empty once its control character and spaces are gone, which forces the
    // fallback label. Its model has spaces at both ends that must not reach the id.
    c.custom_brains = {
        custom(7, "\x01  ", " llama-3 "),
        custom(8, "  Meu\tbrain\x7f  ", "m8"),
        custom(9, long_name, "m9"),
        custom(10, "x\xC2\x85y\xFF", "m10"),              // C1 control dropped, bad byte shown
        custom(11, "ok", std::string(257, 'm')),          // over-long model: skipped
        custom(12, "ok", "\xE2\x80\x83m12\xE2\x80\x83"),  // em spaces trimmed
    };
    auto catalogue = build_brain_catalog(c, {});
    // Six brains less the one with the over-long model, so index 4 below is brain 12 and not brain
    // 11.
    ASSERT_EQ(catalogue.size(), 5u);
    EXPECT_EQ(catalogue[0],
              (BrainEntry{"custom:7:llama-3", "Brain custom 7", "llama-3", "custom:7",
                          transport::OpenAiCompatible{"http://127.0.0.1:8080/v1", ""}}));
    // The tab and DEL are removed and not replaced by a space, which joins the two words; the
    // outer spaces are trimmed.
    EXPECT_EQ(catalogue[1].label, "Meubrain");
    std::string first_128;
    // The label is cut by characters: 128 of them take 256 bytes, and no two-byte character is
    // split.
    for (int i = 0; i < 128; ++i) first_128 += "ç";
    EXPECT_EQ(catalogue[2].label, first_128);
    // EF BF BD is U+FFFD, the replacement character, standing in for the invalid byte FF.
    EXPECT_EQ(catalogue[3].label, "xy\xEF\xBF\xBD");
    // Trimming covers Unicode spaces such as U+2003 and not just ASCII ones, so the id holds the
    // bare model name.
    EXPECT_EQ(catalogue[4].id, "custom:12:m12");
}

TEST(CatalogueVerifiedCount, BuiltInRowsAndCustomBrains) {
    const Strings rows{"opencode",  "moonshot", "openai", "zai",
                       "anthropic", "gemini",   "gguf",   "nimbrel"};
    const std::vector<CustomBrain> brains{custom(1, "a", "m"), custom(2, "b", "m")};
    // "custom:9" matches no brain in the list and "OPENAI" differs in case from the row, so
    // neither may be counted.
    const std::set<std::string> verified{"openai", "gemini", "custom:2", "custom:9", "OPENAI"};
    auto is_verified = [&](const std::string& key) { return verified.count(key) > 0; };
    // The three are openai, gemini and custom:2. The count runs over the rows and brains, not over
    // the verified set, which has five members.
    EXPECT_EQ(custom_brain_keys(rows, brains, is_verified), 3u);
    EXPECT_EQ(custom_brain_keys({}, {}, is_verified), 0u);
    // The same form as the provider of a custom entry in the catalogue, which the callback above
    // looks up.
    EXPECT_EQ(custom_brain_test_key(42), "custom:42");
}
