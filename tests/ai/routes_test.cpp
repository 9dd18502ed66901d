/*
 * Checks how a prompt gets its route: credentials are read from a store and the environment, then
 * route_prompt walks the providers in a fixed order of preference. Tests build a
 * ProviderCredentials with creds() and then change single fields to open or close one option at a
 * time. The hosted service has its own route function. The last test covers routes that cannot
 * start, whose streams carry a single Failed event.
 */
#include <gtest/gtest.h>

#include <map>

#include "ai/routes.hpp"
#include "envstore/envstore.hpp"
#include "stream_test_support.hpp"
#include "support/temp_dir.hpp"

using namespace tarnvik;
using namespace tarnvik::ai;
using namespace tarnvik::ai::testing;
using Strings = std::vector<std::string>;

namespace {

// Stands in for the credential store. The returned function owns its map, so it can outlive the
// argument, and an unknown name gives nullopt, not an empty key.
CredentialReader reader(std::map<std::string, std::string> store) {
    return [store = std::move(store)](std::string_view name) -> std::optional<std::string> {
        auto it = store.find(std::string(name));
        if (it == store.end()) return std::nullopt;
        return it->second;
    };
}

class RoutesTest : public tarnvik::testing::TempDirTest {
  protected:
    // Lists the variables set by the tests in this fixture. A test that sets another one has to
    // add it here, or the value leaks into the tests after it.
    void TearDown() override {
        for (const char* v :
             {"TARNVIK_GGUF_MODEL", "NIMBREL_ARTIFACT_DIR", "TARNVIK_NIMBREL_CLOUD_URL",
              "TARNVIK_NIMBREL_CLOUD_MODEL", "OPENAI_API_KEY", "MOONSHOT_MODEL"}) {
            envstore::unset(v);
        }
    }
    // The environment is read during this call, so variables must be set before it.
    ProviderCredentials creds(std::map<std::string, std::string> store = {}) {
        return provider_credentials_from_env(reader(std::move(store)));
    }
};

CustomBrain custom(int64_t id, std::string name, std::string base, std::string model,
                   std::string key) {
    CustomBrain b;
    b.id = id;
    b.name = std::move(name);
    b.base_url = std::move(base);
    b.model = std::move(model);
    b.api_key = std::move(key);
    return b;
}

}  // namespace

TEST_F(RoutesTest, CredentialsComeFromTheStoreAndTheEnvironment) {
    envstore::set("OPENAI_API_KEY", "from-env-is-ignored");
    envstore::set("MOONSHOT_MODEL", "kimi-x");
    envstore::set("TARNVIK_NIMBREL_CLOUD_URL", "  https://Nimbrel.Example.com/api/v1///  ");
    envstore::set("NIMBREL_ARTIFACT_DIR", "   ");
    auto c = creds({{"OPENAI_PROJECT_API_KEY", "proj"},
                    {"OPENAI_API_KEY", "plain"},
                    {"ZAI_API_KEY", "z"},
                    {"TARNVIK_NIMBREL_CLOUD_TOKEN", "tok"}});
    // With both OpenAI keys in the store, the project key wins.
    EXPECT_EQ(c.openai_key, "proj");
    EXPECT_EQ(c.zai_key, "z");
    EXPECT_FALSE(c.moonshot_key.has_value());
    EXPECT_EQ(c.moonshot_model, "kimi-x");
    EXPECT_EQ(c.openai_model, "gpt-5.6-luna");
    EXPECT_EQ(c.hosted_model, "nimbrel-qwen3.5-4b");
    EXPECT_EQ(c.hosted_url, "https://nimbrel.example.com/api/v1");
    EXPECT_EQ(c.hosted_token, "tok");
    // The variable holds only spaces, which counts as unset.
    EXPECT_FALSE(c.student_artifact_dir.has_value());
    EXPECT_EQ(c.moonshot_base_url, std::string(kMoonshotBaseUrl));
    EXPECT_EQ(c.zai_base_url, std::string(kZaiBaseUrl));
    EXPECT_EQ(c.opencode_base_url, std::string(kOpenCodeBaseUrl));
    EXPECT_TRUE(c.custom_brains.empty());

    EXPECT_EQ(creds({{"OPENAI_API_KEY", "plain"}}).openai_key, "plain");
    EXPECT_FALSE(creds().openai_key.has_value());  // the environment's key is never read here

    // Plain http to a remote host leaves the URL unset instead of raising an error, so the hosted
    // route simply does not exist.
    envstore::set("TARNVIK_NIMBREL_CLOUD_URL", "http://nimbrel.example.com/");
    EXPECT_FALSE(creds().hosted_url.has_value());
    envstore::set("TARNVIK_NIMBREL_CLOUD_MODEL", " hosted-m ");
    // This override is trimmed, whereas provider_model returns its override with the spaces kept.
    EXPECT_EQ(creds().hosted_model, "hosted-m");
}

TEST_F(RoutesTest, AutoRoute) {
    ProviderCredentials c = creds();
    c.moonshot_key = "mk";
    // The word "function" marks this as a coding prompt, and that sends it to Moonshot.
    auto code = route_prompt(c, "Explain this function to me");
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->provider, ProviderKind::moonshot());
    EXPECT_EQ(code->endpoint, "https://api.moonshot.ai/v1/chat/completions");
    EXPECT_EQ(code->api_key, "mk");
    EXPECT_EQ(code->model, "kimi-k2.7-code");
    EXPECT_FALSE(code->model_path.has_value());
    // A short prompt never goes to Moonshot; with no other provider nothing is left.
    EXPECT_FALSE(route_prompt(c, "hello").has_value());

    // Keywords match inside longer words and in any case: "barcode" contains "code" and
    // "functional" contains "function".
    for (const char* p : {"PYTHONIC", "a barcode", "so functional", "refactor it", "Rust?"}) {
        EXPECT_EQ(route_prompt(c, p)->provider, ProviderKind::moonshot()) << p;
    }
    // Length alone also qualifies a prompt, but only above the limit: 800 letters are still short,
    // 801 are not.
    EXPECT_FALSE(route_prompt(c, std::string(800, 'a')).has_value());
    EXPECT_EQ(route_prompt(c, std::string(801, 'a'))->provider, ProviderKind::moonshot());

    // From here each added key outranks the ones before it for a short prompt: OpenAI comes before
    // the custom brain, Z.ai before OpenAI, and OpenCode Zen before Z.ai. A coding prompt still
    // goes to Moonshot while OpenAI is present.
    c.openai_key = "ok";
    c.custom_brains.push_back(custom(7, "Meu Brain", "http://127.0.0.1:8080/v1/", "llama", ""));
    EXPECT_EQ(route_prompt(c, "hello")->provider, ProviderKind::open_ai());
    EXPECT_EQ(route_prompt(c, "hello")->endpoint, "https://api.openai.com/v1/chat/completions");
    // The third argument replaces the OpenAI endpoint as a whole; no path is appended to it.
    EXPECT_EQ(route_prompt(c, "hello", "http://127.0.0.1:9/v1/chat/completions")->endpoint,
              "http://127.0.0.1:9/v1/chat/completions");
    EXPECT_EQ(route_prompt(c, "python")->provider, ProviderKind::moonshot());
    c.zai_key = "zk";
    EXPECT_EQ(route_prompt(c, "hello")->provider, ProviderKind::zai());
    EXPECT_EQ(route_prompt(c, "hello")->endpoint, "https://api.z.ai/api/paas/v4/chat/completions");
    c.opencode_key = "oc";
    EXPECT_EQ(route_prompt(c, "hello")->provider, ProviderKind::named("OpenCode Zen"));
    EXPECT_EQ(route_prompt(c, "hello")->endpoint, "https://opencode.ai/zen/v1/chat/completions");
    // An OpenCode Zen base that fails validation gives none; Z.ai is not tried.
    c.opencode_base_url = "http://opencode.example.com/zen/v1";
    EXPECT_FALSE(route_prompt(c, "hello").has_value());
}

TEST_F(RoutesTest, AutoRouteFallsToCustomLocalAndStudent) {
    ProviderCredentials c = creds();
    // These three keys give a short prompt no route of their own, so the choice falls through to
    // the custom brains.
    c.anthropic_key = "a";
    c.gemini_key = "g";
    c.moonshot_key = "m";
    c.custom_brains.push_back(custom(3, "Servidor", "http://127.0.0.1:8080/v1/", "llama-3", ""));
    c.custom_brains.push_back(custom(4, "Outro", "https://x.example.com", "y", "k"));
    auto r = route_prompt(c, "hello");
    ASSERT_TRUE(r.has_value());
    // The first custom brain in the list is taken. Its empty key does not rule it out, and the
    // slash ending its base is not doubled in the endpoint.
    EXPECT_EQ(r->provider, ProviderKind::named("Servidor"));
    EXPECT_EQ(r->endpoint, "http://127.0.0.1:8080/v1/chat/completions");
    EXPECT_EQ(r->model, "llama-3");

    c.custom_brains.clear();
    auto model = tmp / "qwen-mini.gguf";
    tarnvik::testing::write_file(model, "GGUF");
    envstore::set("TARNVIK_GGUF_MODEL", model.string());
    auto local = route_prompt(c, "hello");
    ASSERT_TRUE(local.has_value());
    // A local route has no endpoint or key. The file goes into model_path and its name without the
    // extension becomes the model.
    EXPECT_EQ(*local,
              (BrainRoute{"", "", "qwen-mini", model.string(), ProviderKind::local_gguf()}));

    envstore::unset("TARNVIK_GGUF_MODEL");
    // The student comes last: it is reached here with no custom brain and no GGUF model left.
    c.student_artifact_dir = "/opt/student";
    EXPECT_EQ(*route_prompt(c, "hello"),
              (BrainRoute{"", "", "nimbrel-compact-local", std::string("/opt/student"),
                          ProviderKind::compact_student()}));
    envstore::set("NIMBREL_ARTIFACT_DIR", " \t ");
    EXPECT_FALSE(route_prompt(creds(), "hello").has_value());
}

TEST_F(RoutesTest, HostedServiceRoute) {
    ProviderCredentials c = creds();
    EXPECT_FALSE(hosted_service_route(c).has_value());
    c.hosted_url = "https://nimbrel.example.com/api/v1";
    // The URL and the token are both required; either one alone gives no route.
    EXPECT_FALSE(hosted_service_route(c).has_value());  // no token
    c.hosted_token = "tok";
    auto r = hosted_service_route(c);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (BrainRoute{"https://nimbrel.example.com/api/v1/chat/completions", "tok",
                              "nimbrel-qwen3.5-4b", std::nullopt, ProviderKind::named("Nimbrel")}));
}

TEST_F(RoutesTest, OneEventStreams) {
    ChatRequest with_image;
    with_image.user = "o que é isto?";
    with_image.image = CompletionImage{"a.png", std::make_shared<const std::string>("png")};
    const Strings image_text = {
        "Failed(entrada de imagem exige um modelo GGUF local com projetor multimodal)"};
    runtime::CancelHandle cancelled;
    cancelled.trigger();
    BrainRoute cloud{"https://api.example.com/v1/chat/completions", "k", "m", std::nullopt,
                     ProviderKind::zai()};
    BrainRoute student{"", "", "nimbrel-compact-local", std::string("/nope"),
                       ProviderKind::compact_student()};
    // One-event streams give their Failed even after a cancel.
    EXPECT_EQ(describe_all(drain(*open_brain_stream(cloud, with_image, cancelled))), image_text);
    // The folder /nope is not mentioned in the result, so the image is refused before the
    // artifacts are looked for.
    EXPECT_EQ(describe_all(drain(*open_brain_stream(student, with_image, runtime::CancelHandle()))),
              image_text);

    // A local route needs its model_path. Without one the stream reports this in an event, so the
    // caller handles it like any other failure.
    BrainRoute no_path{"", "", "x", std::nullopt, ProviderKind::local_gguf()};
    EXPECT_EQ(
        describe_all(drain(*open_brain_stream(no_path, ChatRequest{}, runtime::CancelHandle()))),
        (Strings{"Failed(A rota GGUF local não preservou o caminho do modelo.)"}));

    auto missing = (tmp / "no-artifacts").string();
    // Without an image the student route gets as far as its folder, and the raw error names the
    // missing path. humanize_provider_error has a rule for this wording.
    student.model_path = missing;
    EXPECT_EQ(
        describe_all(drain(*open_brain_stream(student, ChatRequest{}, runtime::CancelHandle()))),
        (Strings{"Failed(artifact not found: " + missing + ")"}));
}
