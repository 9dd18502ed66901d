// The Brains screen inside the window for the screenshot tool: brains untested, being
// tested, verified and failed; OpenAI's editor after a sync; the GGUF path editor; the new
// custom brain form; custom brains on a loopback and a remote endpoint.
#include "registry.hpp"
#include "ui/app/view.hpp"
#include "views/window_state.hpp"

namespace tarnvik::tools::screenshot {
namespace {

using namespace ui::state;
using namespace ui::common;
namespace panels = ui::panels;

// The common base of the views below: it fills credentials and masked keys but no test results and
// no form, and each view adds its own on top of the returned value.
AppState brains_state(const Context& c) {
    AppState s = window_state(c);
    s.screen = Screen::Brains;
    s.credentials.openai_key = "set";
    s.credentials.zai_key = "set";
    s.credentials.anthropic_key = "set";
    // The model and address are set here without a key for this provider and the next, so only
    // openai, zai and anthropic have both a credential and a mask in stored_keys.
    s.credentials.opencode_model = "glm-5.2";
    s.credentials.opencode_base_url = "https://opencode.ai/zen/v1";
    s.credentials.moonshot_model = "kimi-k2.7-code";
    s.credentials.moonshot_base_url = "https://api.moonshot.ai/v1";
    s.credentials.zai_base_url = "https://api.z.ai/api/paas/v4";
    // The masks are written out by hand and are not derived from the "set" credentials above, so
    // changing one does not change the other.
    s.panels.stored_keys = panels::StoredKeys{{"openai", {true, "••••wxyz"}},
                                              {"zai", {true, "••••9f3a"}},
                                              {"anthropic", {true, "••••k2Q0"}}};
    return s;
}

// Takes and returns the state by value, so it can wrap brains_state(c) in one expression. The ids
// 7, 8 and 9 matter to callers, which build test keys from them. The rows cover a loopback
// address, a remote one and one of kind "oauth_token".
AppState with_custom_brains(AppState s) {
    s.panels.custom_brains = {
        {7, "Ollama", "http://127.0.0.1:11434/v1", "llama3.2", "", "", "api_key"},
        {8, "Groq", "https://api.groq.com/openai/v1", "llama-3.3-70b", "", "custom-brain:8:3fa9",
         "api_key"},
        {9, "Plano Pro", "https://api.openai.com/v1", "gpt-5.6-terra", "", "custom-brain:9:77c1",
         "oauth_token"}};
    return s;
}

const Registrar kUntested{
    "panels-brains-untested", "the Brains screen before any test: keys masked, badges untested",
    [](const Context& c) { return ui::app::app_view(brains_state(c)).node(); }};

// Only two brains get an entry in brain_tests; the others have none, which is the condition every
// brain is in for the untested view.
const Registrar kTesting{"panels-brains-testing", "brains being tested", [](const Context& c) {
                             auto s = brains_state(c);
                             s.panels.brain_tests["openai"] = panels::brain_test::Testing{};
                             s.panels.brain_tests["zai"] = panels::brain_test::Testing{};
                             return ui::app::app_view(s).node();
                         }};

const Registrar kVerified{
    "panels-brains-verified", "every brain verified after a real answer", [](const Context& c) {
        auto s = brains_state(c);
        // Each brain gets its own figure, 37 more than the one before, so the badges can be told
        // apart: opencode gets 180, moonshot 217 and the eighth, gguf, 439.
        uint64_t ms = 180;
        for (auto id :
             {"opencode", "moonshot", "zai", "openai", "anthropic", "gemini", "nimbrel", "gguf"}) {
            s.panels.brain_tests[id] = panels::brain_test::Verified{ms};
            ms += 37;
        }
        return ui::app::app_view(s).node();
    }};

// Failed carries the text to show, so the two failures differ only in their message, one from the
// keyring and one from HTTP. The third entry puts a success beside them.
const Registrar kFailed{
    "panels-brains-failed", "a failed and a verified test", [](const Context& c) {
        auto s = brains_state(c);
        s.panels.brain_tests["opencode"] =
            panels::brain_test::Failed{"sem chave no cofre do sistema"};
        s.panels.brain_tests["moonshot"] = panels::brain_test::Failed{"HTTP 401 Unauthorized"};
        s.panels.brain_tests["zai"] = panels::brain_test::Verified{412};
        return ui::app::app_view(s).node();
    }};

// The Brains screen with OpenAI's editor open and a key typed.
AppState openai_editor(const Context& c) {
    auto s = brains_state(c);
    // The form has to exist before the writes through -> below, so a fresh one is assigned first.
    // It also discards any form the base state might hold.
    s.panels.brain_form = panels::BrainForm{};
    s.panels.brain_form->name = "OpenAI";
    // The first string is the name under which kOpenAiSaving and kOpenAiStoring mark the key as
    // pending, so all three places have to use the same spelling.
    s.panels.brain_form->target = brain_kind::BuiltIn{"OPENAI_API_KEY", "OpenAI"};
    s.panels.brain_form->secret = "sk-typed";
    return s;
}

const Registrar kOpenAi{
    "panels-openai-editor", "OpenAI's editor after a sync: new, removed and deprecated chips",
    [](const Context& c) {
        auto s = openai_editor(c);
        // Only model ids are given here, with no mark of which are new, removed or deprecated. The
        // list goes under "openai", the same id the sync status uses.
        s.panels.synced_model_lists["openai"] = {"gpt-5.6-sol", "gpt-5.6-luna", "gpt-5.2",
                                                 "gpt-4o",      "gpt-4o-mini",  "gpt-6-preview",
                                                 "o5-mini"};
        // The count in this text is typed by hand and matches the seven ids above; change both
        // together.
        s.panels.provider_sync_status["openai"] = "sincronizado · 7 modelos na conta";
        return ui::app::app_view(s).node();
    }};

const Registrar kOpenAiSaving{"panels-openai-editor-saving",
                              "OpenAI's editor while its new key waits for the keyring, "
                              "the card saying the key is being stored",
                              [](const Context& c) {
                                  // Two separate marks are needed: saving belongs to the open
                                  // form, while the pending count lives outside it and so can
                                  // outlast the form, as kOpenAiStoring shows.
                                  auto s = openai_editor(c);
                                  s.panels.brain_form->saving = true;
                                  s.panels.keys_being_stored["OPENAI_API_KEY"].pending = 1;
                                  return ui::app::app_view(s).node();
                              }};

const Registrar kOpenAiStoring{"panels-openai-storing",
                               "OpenAI's card after CANCELAR while its new key is being stored",
                               [](const Context& c) {
                                   // Starts from brains_state and not openai_editor, so no form is
                                   // added here and the pending count is the only difference from
                                   // the untested view.
                                   auto s = brains_state(c);
                                   s.panels.keys_being_stored["OPENAI_API_KEY"].pending = 1;
                                   return ui::app::app_view(s).node();
                               }};

const Registrar kGguf{
    "panels-gguf-editor", "the GGUF Local editor: a path, not a key", [](const Context& c) {
        auto s = brains_state(c);
        // Only the target is filled in, so the name, secret and the other fields keep the defaults
        // of a new form.
        s.panels.brain_form = panels::BrainForm{};
        s.panels.brain_form->target = brain_kind::BuiltIn{"TARNVIK_GGUF_MODEL", "GGUF Local"};
        return ui::app::app_view(s).node();
    }};

const Registrar kNewBrain{
    "panels-new-brain", "the new custom brain form with OpenAI's models", [](const Context& c) {
        auto s = brains_state(c);
        // No target is assigned, unlike in the two built-in editors, so the form keeps its default
        // one; name, address and model are filled in directly instead.
        s.panels.brain_form = panels::BrainForm{};
        s.panels.brain_form->name = "Plano Pro";
        s.panels.brain_form->base_url = "https://api.openai.com/v1";
        s.panels.brain_form->model = "gpt-5.6-terra";
        s.panels.brain_form->oauth = true;
        // The message is placed by hand, as no save runs here. It fits the rest of the form: a
        // remote address with the secret left at its default.
        s.panels.brain_form->error = "Falha ao salvar: endpoint remoto exige chave ou token";
        return ui::app::app_view(s).node();
    }};

const Registrar kCustom{
    "panels-custom-brains", "custom brains: LOCAL on loopback, API remote, an AUTH TOKEN brain",
    [](const Context& c) {
        auto s = with_custom_brains(brains_state(c));
        // Keys for custom brains are "custom:" plus the id from with_custom_brains. Id 9 gets no
        // entry, so the view holds a verified, a failed and an untested custom brain.
        s.panels.brain_tests["custom:7"] = panels::brain_test::Verified{64};
        s.panels.brain_tests["custom:8"] = panels::brain_test::Failed{"HTTP 401 Unauthorized"};
        LocalModel served;
        // Name and address repeat those of custom brain 7, so the served model and that brain
        // describe the same local server. The path must be set before kind, which copies it.
        served.name = "llama3.2";
        served.path = "http://127.0.0.1:11434/v1";
        served.kind = local_model_source::ServedModel{served.path};
        s.panels.local_models = {served};
        return ui::app::app_view(s).node();
    }};

}  // namespace
}  // namespace tarnvik::tools::screenshot
