// Chat routing: the complexity test, the cheap and frontier orders, the picker's labels and
// their routes, and the routing of one send with its notices and flags.
#include <gtest/gtest.h>

#include "ai/gguf/settings.hpp"
#include "ai/provider_http.hpp"
#include "ai/routing.hpp"
#include "chat_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/chat/update.hpp"

namespace tarnvik::ui::chat {
namespace {

using namespace ai;  // the routes

using ai::ProviderKind;
using testing::custom_brain;
using testing::EnvGuard;
using testing::plain_credentials;

// The count is in copies of the unit, not bytes: 的 takes three bytes in UTF-8, so 150 copies make
// a 450-byte string.
std::string repeat(std::string_view unit, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(ChatRouting, ComplexityByWeightQuestionMarksAndKeywords) {
    struct Case {
        std::string prompt;
        bool complex;
    };
    // The cases sit on both sides of the limit. Each 的 weighs 4 and each a weighs 1, so 150 of the
    // first and 600 of the second both reach exactly 600 and stay simple; one more unit of either
    // makes the prompt complex. The short prompts below can't get there by weight, so they show
    // the other two rules, and the França row shows that a single question mark is not enough.
    const std::vector<Case> cases = {
        {"", false},
        {"Qual é a capital da França?", false},
        {repeat("的", 150), false},  // weight 600
        {repeat("的", 151), true},   // weight 604
        {repeat("a", 600), false},
        {repeat("a", 601), true},
        {"why?", true},                       // keyword
        {"Onde fica? E quando abre?", true},  // two question marks
        {"哪里？什么时候？", true},           // full-width marks count too
        {"Make it DETAILED please", true},    // lower-cased before the keywords
        {"Por quê o céu é azul", true},
        {"请解释这个", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_complex_prompt(c.prompt), c.complex) << c.prompt;
}

// Gives each test a temporary directory and control over the two environment variables through
// which a local model and its projector are found. Tests that need a local model call local_model
// first.
class RoutingEnv : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // A model configured on the machine running the tests would otherwise add a route, and the
        // cases that expect no brain at all would fail.
        env.unset("TARNVIK_GGUF_MODEL");
        env.unset("TARNVIK_GGUF_MMPROJ");
    }
    // One test switches the language to Chinese and English, while the others compare notices in
    // Portuguese, so the setting must not carry over to the next test.
    void TearDown() override { common::set_ui_language(common::UiLanguage::Pt); }
    // Writes a four-byte stand-alone file and points the variable at it; no real model is needed
    // because the tests only choose routes. Passing false does not clear a projector set by an
    // earlier call, so a test that needs both states must ask for the one without a projector
    // first.
    std::filesystem::path local_model(bool with_projector) {
        auto model = tmp / "tiny-llama.gguf";
        tarnvik::testing::write_file(model, "GGUF");
        env.set("TARNVIK_GGUF_MODEL", model.string());
        if (with_projector) {
            auto projector = tmp / "elsewhere-mmproj.gguf";
            tarnvik::testing::write_file(projector, "GGUF");
            env.set("TARNVIK_GGUF_MMPROJ", projector.string());
        }
        return model;
    }
    EnvGuard env;
};

TEST_F(RoutingEnv, CheapAndFrontierOrders) {
    auto c = plain_credentials();
    // Without a key, a custom brain or a local model both orders come back empty rather than with
    // a default route.
    EXPECT_FALSE(route_for_simple_prompt(c));
    EXPECT_FALSE(route_for_complex_prompt(c));

    c.openai_key = "sk-o";
    // With OpenAI as the only brain the two orders must meet at the same route, so one set of
    // checks serves both. The assertion comes first because the lines after it dereference the
    // optional.
    for (const auto& r : {route_for_simple_prompt(c), route_for_complex_prompt(c)}) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->endpoint, ai::kOpenAiChatCompletionsUrl);
        EXPECT_EQ(r->api_key, "sk-o");
        EXPECT_EQ(r->model, "gpt-5.1");
        EXPECT_EQ(r->provider, ProviderKind::open_ai());
    }

    // A keyed Z.ai whose base is unusable gives no cheap route: no fall-through to OpenAI.
    c.zai_key = "z";
    c.zai_base_url = "http://api.z.ai/v4";
    // The OpenAI key is still set from the step above, so an empty result here can only mean that
    // the search stopped at Z.ai.
    EXPECT_FALSE(route_for_simple_prompt(c));
    c.zai_base_url = "https://api.z.ai/api/paas/v4";
    ASSERT_TRUE(route_for_simple_prompt(c));
    // The endpoint is the configured base with /chat/completions appended.
    EXPECT_EQ(route_for_simple_prompt(c)->endpoint,
              "https://api.z.ai/api/paas/v4/chat/completions");
    // The frontier order takes OpenCode Zen, then Moonshot, before OpenAI and Z.ai.
    c.moonshot_key = "k";
    // Keys are added from the lowest frontier rank to the highest and none is removed, so each
    // check shows the new key overtaking those already there.
    EXPECT_EQ(route_for_complex_prompt(c)->provider, ProviderKind::moonshot());
    c.opencode_key = "oc";
    EXPECT_EQ(route_for_complex_prompt(c)->provider, ProviderKind::named("OpenCode Zen"));

    // The local model comes first in the cheap order only.
    const auto model = local_model(false);
    const auto simple = route_for_simple_prompt(c);
    ASSERT_TRUE(simple);
    EXPECT_EQ(simple->provider, ProviderKind::local_gguf());
    // The model name is the file name without its extension: tiny-llama.gguf becomes tiny-llama.
    EXPECT_EQ(simple->model, "tiny-llama");
    EXPECT_EQ(simple->model_path, std::optional<std::string>(model.string()));
    // A local route is reached by its model path alone, so code that takes a route can't count on
    // an endpoint or a key being filled in.
    EXPECT_TRUE(simple->endpoint.empty() && simple->api_key.empty());
    EXPECT_EQ(route_for_complex_prompt(c)->provider, ProviderKind::named("OpenCode Zen"));
}

TEST_F(RoutingEnv, EveryPickerLabelLeadsBackToItsRoute) {
    local_model(false);
    auto c = plain_credentials();
    c.openai_key = "o";
    c.moonshot_key = "m";
    c.zai_key = "z";
    c.opencode_key = "oc";
    c.hosted_url = "https://nimbrel.example.com/v1";
    c.hosted_token = "t";
    c.student_artifact_dir = "/opt/student";
    // The second custom brain is named ZAI on purpose, to clash with the head of a built-in label.
    c.custom_brains = {custom_brain(1, "Casa", "http://127.0.0.1:8080/v1", "qwen"),
                       custom_brain(2, "ZAI", "https://zai-clone.example.com/v1", "x")};
    const auto labels = brain_picker_labels(c);
    // The order matters as well as the text, since the loop below pairs labels with providers by
    // position. The head shown is not always the provider's name: Nimbrel Cloud leads to the
    // provider named Nimbrel.
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "AUTO", "OpenCode Zen — glm-oc", "Moonshot — kimi-k2", "ZAI — glm-5.2",
                          "OpenAI — gpt-5.1", "Nimbrel Cloud — nimbrel-qwen3.5-4b",
                          "GGUF Local — tiny-llama", "Nimbrel Local — compact student",
                          "Casa — qwen", "ZAI — x"}));
    const std::vector<ProviderKind> kinds = {
        ProviderKind::named("OpenCode Zen"),
        ProviderKind::moonshot(),
        ProviderKind::zai(),
        ProviderKind::open_ai(),
        ProviderKind::named("Nimbrel"),
        ProviderKind::local_gguf(),
        ProviderKind::compact_student(),
        ProviderKind::named("Casa"),
        ProviderKind::zai()  // the built-in head wins over a custom brain of that name
    };
    // AUTO at index 0 stands for no single route and has no entry in kinds, so label i pairs with
    // kinds[i - 1]: label 1, OpenCode Zen, with kinds[0].
    for (size_t i = 1; i < labels.size(); ++i) {
        auto r = route_for_brain_label(c, labels[i]);
        ASSERT_TRUE(r) << labels[i];
        EXPECT_EQ(r->provider, kinds[i - 1]) << labels[i];
    }
    EXPECT_EQ(route_for_brain_label(c, "Casa — qwen")->endpoint,
              "http://127.0.0.1:8080/v1/chat/completions");
    // The head alone is enough; the model part after the dash may be missing.
    EXPECT_EQ(route_for_brain_label(c, "Moonshot")->provider, ProviderKind::moonshot());
    EXPECT_EQ(route_for_brain_label(c, "Nimbrel")->api_key, "t");
    // Heads are matched exactly: a lower-cased head is a custom brain's name, and none has it.
    EXPECT_FALSE(route_for_brain_label(c, "moonshot — kimi-k2"));
    // A label is resolved against the credentials of the moment, so one that worked before stops
    // leading anywhere once its key is gone. A stored pick can therefore go stale.
    c.moonshot_key.reset();
    EXPECT_FALSE(route_for_brain_label(c, "Moonshot — kimi-k2"));
}

TEST(ChatRouting, KeyVariablesOfTheQuickKeyEntry) {
    EXPECT_EQ(provider_key_env_var("openai"), std::optional<std::string_view>("OPENAI_API_KEY"));
    EXPECT_EQ(provider_key_env_var("moonshot"),
              std::optional<std::string_view>("MOONSHOT_API_KEY"));
    EXPECT_EQ(provider_key_env_var("zai"), std::optional<std::string_view>("ZAI_API_KEY"));
    EXPECT_FALSE(provider_key_env_var("anthropic"));
    // Provider names are matched with their case, so only the lower-case form finds its variable.
    EXPECT_FALSE(provider_key_env_var("OpenAI"));
}

// The route of one send with the credentials, mode and cascade switch of `s`, and the local
// model a read of it would find now.
std::optional<ChosenRoute> choose_chat_route(state::AppState& s, std::string_view routing_text,
                                             AttachmentKind attachment) {
    ChatContext ctx;
    // The context points at the credentials inside s instead of owning them, so s must outlive the
    // call.
    ctx.credentials = &s.credentials;
    ctx.mode = s.council_mode;
    ctx.cascade_enabled = s.settings.cascade_enabled;
    // The environment is read again on every call, so a test can add or remove the local model
    // between two sends and the next send sees it.
    ctx.local_model = ai::gguf::gguf_model_path_from_env();
    if (ctx.local_model) ctx.local_projector = ai::gguf::resolve_mmproj_path(ctx.local_model);
    // The qualified name reaches the tested function in the enclosing namespace, past this helper
    // of the same name. It gets s.chat itself, so the notice, the pick and the flags it changes
    // carry over to the next send on the same state.
    return chat::choose_chat_route(s.chat, ctx, routing_text, attachment);
}

TEST_F(RoutingEnv, ASendRefusedForWantOfAnyBrainLeavesTheEscalation) {
    auto s = testing::bare_state();
    s.chat.escalate_next = true;
    EXPECT_FALSE(choose_chat_route(s, "olá", AttachmentKind::None));
    EXPECT_EQ(s.chat.notice,
              std::optional<std::string>("Nenhuma IA configurada. Adicione uma chave em "
                                         "IAs & Chaves ou configure um modelo local."));
    // The request to escalate survives, so it still applies to the first send after a brain is
    // added. A pick that is gone, tested below, spends it instead.
    EXPECT_TRUE(s.chat.escalate_next);
    // The notice is the app's own text: shown after a language switch, it is in that language.
    common::set_ui_language(common::UiLanguage::Zh);
    // No send happens between the switch and this check: the notice already held has to come out
    // translated.
    EXPECT_EQ(s.chat.notice, std::optional<std::string>(
                                 "未配置 AI。请在「AI 与密钥」中添加密钥，或配置本地模型。"));
    common::set_ui_language(common::UiLanguage::En);
    EXPECT_FALSE(choose_chat_route(s, "olá", AttachmentKind::File));
    EXPECT_EQ(s.chat.notice,
              std::optional<std::string>(
                  "No AI configured. Add a key in AIs & Keys or set up a local model."));
}

TEST_F(RoutingEnv, APickedBrainThatIsGoneReturnsThePickerToAuto) {
    auto s = testing::bare_state();
    // Z.ai could answer this prompt, so the refusal comes from the missing pick alone and is not
    // covered up by silently using another brain.
    s.credentials.zai_key = "z";
    s.chat.picked_brain_label = "OpenAI — gpt-5.1";
    s.chat.escalate_next = true;
    EXPECT_FALSE(choose_chat_route(s, "olá", AttachmentKind::None));
    EXPECT_EQ(s.chat.notice,
              std::optional<std::string>(
                  "Brain 'OpenAI — gpt-5.1' não está mais disponível — voltei para AUTO."));
    EXPECT_EQ(s.chat.picked_brain_label, "AUTO");
    EXPECT_FALSE(s.chat.escalate_next);  // spent by this send even though it went nowhere
    // The next send routes automatically.
    auto r = choose_chat_route(s, "olá", AttachmentKind::None);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->route.provider, ProviderKind::zai());
}

TEST_F(RoutingEnv, ImagesGoToTheLocalModelWithItsProjector) {
    auto s = testing::bare_state();
    // OpenAI is both keyed and picked, yet an image never goes to it: without a local model the
    // send is refused.
    s.credentials.openai_key = "o";
    s.chat.picked_brain_label = "OpenAI — gpt-5.1";
    EXPECT_FALSE(choose_chat_route(s, "x", AttachmentKind::Image));
    EXPECT_EQ(s.chat.notice, std::optional<std::string>(
                                 "Imagem exige um modelo GGUF local ativado em IAs & Chaves."));
    local_model(false);
    // A model without a projector is refused too, with a notice of its own, so the user learns
    // which of the two is missing.
    EXPECT_FALSE(choose_chat_route(s, "x", AttachmentKind::Image));
    EXPECT_EQ(s.chat.notice,
              std::optional<std::string>(
                  "O modelo local não possui mmproj. Baixe novamente o Kimi multimodal ou "
                  "configure TARNVIK_GGUF_MMPROJ."));
    local_model(true);
    s.chat.escalate_next = true;
    auto r = choose_chat_route(s, "x", AttachmentKind::Image);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->route.provider, ProviderKind::local_gguf());
    // The route is already the local model, so there is no fallback to arm, and it does not count
    // as a cheap cascade answer.
    EXPECT_FALSE(r->fallback_armed || r->tier0 || s.chat.tier0_routed);
    // An image send has no use for the escalation but spends it all the same, while the pick below
    // stays for the next text.
    EXPECT_FALSE(s.chat.escalate_next);
    EXPECT_EQ(s.chat.picked_brain_label, "OpenAI — gpt-5.1");
}

TEST_F(RoutingEnv, AutoFollowsModeCascadeEscalationAndComplexity) {
    auto s = testing::bare_state();
    // With these two keys the provider tells which order was used: the cheap one takes Z.ai first,
    // the frontier one OpenAI.
    s.credentials.openai_key = "o";
    s.credentials.zai_key = "z";

    // Code mode without Moonshot: the prompt's own route (Z.ai before OpenAI).
    s.council_mode = common::CouncilMode::Code;
    EXPECT_EQ(choose_chat_route(s, "uma função", AttachmentKind::None)->route.provider,
              ProviderKind::zai());
    // With Moonshot, code mode always answers with it.
    s.credentials.moonshot_key = "k";
    EXPECT_EQ(choose_chat_route(s, "oi", AttachmentKind::None)->route.provider,
              ProviderKind::moonshot());
    s.credentials.moonshot_base_url = "ftp://moonshot";
    // Code mode does not move on to Z.ai or OpenAI when Moonshot's base is unusable, although both
    // are keyed.
    EXPECT_FALSE(choose_chat_route(s, "oi", AttachmentKind::None));
    EXPECT_EQ(s.chat.notice, std::optional<std::string>("Endpoint Moonshot inválido."));
    // Without the key the bad base no longer matters, and the cascade cases below see just Z.ai
    // and OpenAI.
    s.credentials.moonshot_key.reset();

    // Cascade on: cheap for a simple prompt (the only tier-0 case), frontier otherwise.
    s.council_mode = common::CouncilMode::Geral;
    s.settings.cascade_enabled = true;
    auto simple = choose_chat_route(s, "oi", AttachmentKind::None);
    ASSERT_TRUE(simple);
    EXPECT_EQ(simple->route.provider, ProviderKind::zai());
    EXPECT_TRUE(simple->tier0 && s.chat.tier0_routed);
    auto complex = choose_chat_route(s, "explique o WAL", AttachmentKind::None);
    EXPECT_EQ(complex->route.provider, ProviderKind::open_ai());
    // The flag in the chat state was set by the previous send, so a frontier send has to clear it,
    // not merely leave it alone.
    EXPECT_FALSE(complex->tier0 || s.chat.tier0_routed);
    s.chat.escalate_next = true;
    // This same prompt went to Z.ai a moment ago; only the escalation sends it to OpenAI, and just
    // this once.
    EXPECT_EQ(choose_chat_route(s, "oi", AttachmentKind::None)->route.provider,
              ProviderKind::open_ai());
    EXPECT_FALSE(s.chat.escalate_next);

    // A keyed Z.ai on an unusable base: the cheap order has nothing.
    s.credentials.zai_base_url = "http://api.z.ai";
    EXPECT_FALSE(choose_chat_route(s, "oi", AttachmentKind::None));
    EXPECT_EQ(s.chat.notice, std::optional<std::string>("Nenhum brain disponível"));
    s.credentials = plain_credentials();
    s.credentials.custom_brains = {custom_brain(1, "Casa", "http://127.0.0.1:9/v1")};
    // A custom brain is configured, so this is not the no-brain refusal: the keyword makes the
    // prompt complex, and custom brains are not in the frontier order.
    EXPECT_FALSE(choose_chat_route(s, "explique", AttachmentKind::None));
    EXPECT_EQ(s.chat.notice, std::optional<std::string>("Nenhum brain frontier disponível"));
    s.settings.cascade_enabled = false;
    s.credentials.custom_brains.clear();
    s.credentials.student_artifact_dir = "/opt/student";
    // With the cascade off and everything else cleared, the compact student is the one brain left,
    // and AUTO uses it.
    EXPECT_EQ(choose_chat_route(s, "oi", AttachmentKind::None)->route.provider,
              ProviderKind::compact_student());
}

TEST_F(RoutingEnv, OnlyAutoOnARemoteBrainArmsTheLocalFallback) {
    local_model(false);
    auto s = testing::bare_state();
    struct Case {
        std::string base;
        std::string picked;
        bool armed;
    };
    // A local model exists in all three cases. The second differs from the first only in its
    // address and the third only in its pick, so each shows one condition that keeps the fallback
    // unarmed.
    const std::vector<Case> cases = {
        {"https://brain.example.com/v1", "AUTO", true},
        {"http://127.0.0.1:8080/v1", "AUTO", false},  // a loopback server is local already
        {"https://brain.example.com/v1", "Casa — m", false},
    };
    for (const auto& c : cases) {
        s.credentials.custom_brains = {custom_brain(1, "Casa", c.base)};
        s.chat.picked_brain_label = c.picked;
        auto r = choose_chat_route(s, "oi", AttachmentKind::None);
        ASSERT_TRUE(r) << c.base;
        EXPECT_EQ(r->fallback_armed, c.armed) << c.base << " " << c.picked;
    }
    s.credentials.custom_brains.clear();
    s.credentials.openai_key = "o";
    s.chat.picked_brain_label = "AUTO";
    // A built-in remote brain arms the fallback just as a custom one does.
    EXPECT_TRUE(choose_chat_route(s, "oi", AttachmentKind::None)->fallback_armed);
    // Without a local model nothing can take over.
    env.unset("TARNVIK_GGUF_MODEL");
    EXPECT_FALSE(choose_chat_route(s, "oi", AttachmentKind::None)->fallback_armed);
}

}  // namespace
}  // namespace tarnvik::ui::chat
