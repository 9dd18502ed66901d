// The brain test: the smallest request a brain answers, timed. A brain turns green on the
// Brains screen only after this answered.
#include <charconv>
#include <exception>
#include <filesystem>
#include <utility>

#include "ai/gguf/local_runtime.hpp"
#include "ai/gguf/settings.hpp"
#include "ai/probe/probe.hpp"
#include "ai/student_driver.hpp"
#include "envstore/envstore.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/panels/brain_ids.hpp"
#include "ui/screens/panels/panels.hpp"
#include "ui/screens/panels/provider_keys.hpp"

namespace tarnvik::ui::panels {
namespace {

using common::tr;
using TestResult = Result<uint64_t, std::string>;

std::string no_key_text() {
    return std::string(tr(
        {"sem chave no cofre do sistema", "no key in the system vault", "系统密钥库中没有密钥"}));
}
std::string no_gguf_text() {
    return std::string(
        tr({"nenhum modelo GGUF configurado", "no GGUF model configured", "未配置 GGUF 模型"}));
}
std::string no_student_text() {
    return std::string(tr({"NIMBREL_ARTIFACT_DIR não definido", "NIMBREL_ARTIFACT_DIR not set",
                           "未设置 NIMBREL_ARTIFACT_DIR"}));
}
std::string not_found_text() {
    return std::string(tr({"brain não encontrado", "brain not found", "未找到 brain"}));
}

// The model the OpenCode and Moonshot probes use: the variable exactly as set, else the
// built-in default.
std::string model_as_set(std::string_view var, std::string_view fallback) {
    // A set value goes to the probe without trimming or checks, so a wrong model id shows up as
    // the provider's own failure.
    if (auto v = envstore::get(var)) return *v;
    return std::string(fallback);
}

// A cloud provider's probe, the key read from the credential store by the job itself.
TestResult probe_cloud(std::string_view id, const PanelEndpoints& ep, const std::string& service) {
    // This read happens inside the job, so a wait on the credential store does not hold up the
    // window. Without a key the probe ends here and no request is sent.
    auto key = read_provider_key(id, service);
    if (!key) return Err(no_key_text());
    // An id that passes the caller's list but has no branch below keeps this failure, so it can
    // never be shown as verified.
    TestResult out = Err(not_found_text());
    if (id == "gemini") {
        out = ai::probe::probe_gemini(*key, ep.call);
    } else if (id == "anthropic") {
        out = ai::probe::probe_anthropic(*key, ep.call);
    } else if (id == "zai") {
        out = ai::probe::probe_openai_compatible(ep.zai, *key, ai::provider_model("zai"), ep.call);
    } else if (id == "openai") {
        out = ai::probe::probe_openai_compatible(ep.openai, *key, ai::provider_model("openai"),
                                                 ep.call);
    } else if (id == "opencode") {
        out = ai::probe::probe_openai_compatible(
            ep.opencode, *key, model_as_set("VQ_OPENCODE_MODEL", "glm-5.2"), ep.call);
    } else if (id == "moonshot") {
        out = ai::probe::probe_openai_compatible(
            ep.moonshot, *key, model_as_set("MOONSHOT_MODEL", "kimi-k2.7-code"), ep.call);
    }
    // The key is needed only for the request, so this copy is wiped before the result goes back.
    wipe_secret(*key);
    return out;
}

// Wraps `run` in a pool job whose two callbacks both end in BrainTested. The second turns the
// cause of a failed job into an error result, so the brain does not stay in Testing. Each callback
// holds its own copy of the id.
PanelsTask deliver(std::string id, runtime::PoolKind pool, std::function<TestResult()> run) {
    return PanelsTask::perform(
        "brain_test:" + id, pool,
        [id, run = std::move(run)]() -> PanelsMessage {
            return panels::panels_msg::BrainTested{id, run()};
        },
        [id](const std::string& cause) -> PanelsMessage {
            return panels::panels_msg::BrainTested{id, Err(cause)};
        });
}

// For failures known before any job starts: the message has the same type as a finished test, so
// one arm handles both.
PanelsTask fail_now(std::string id, std::string text) {
    return PanelsTask::done(panels::panels_msg::BrainTested{std::move(id), Err(std::move(text))});
}

}  // namespace

std::optional<int64_t> parse_custom_brain_id(std::string_view brain_id) {
    constexpr std::string_view kPrefix = "custom:";
    // substr clamps to the length, so an id shorter than the prefix simply fails the comparison.
    if (brain_id.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string_view number = brain_id.substr(kPrefix.size());
    // from_chars takes a minus sign but no plus sign.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    // A minus counts as the sign only if no plus was removed before it; the pointer comparison
    // tells the two apart. "custom:-5" leaves "5" to check, while "custom:+-5" leaves "-5", which
    // the digit check rejects.
    const std::string_view digits = !number.empty() && number.front() == '-' &&
                                            number.data() == brain_id.data() + kPrefix.size()
                                        ? number.substr(1)
                                        : number;
    // Also rejects a bare prefix or a lone sign, where no digits are left.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int64_t value = 0;
    // Parses `number`, not `digits`, so the minus is kept. 9223372036854775808 is one past the
    // largest int64_t and gives an error code, hence no id.
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// The parser reads this form back, but it also accepts "custom:+7" and "custom:007" for id 7. Test
// states are keyed by the text, so build keys here to keep one entry per brain.
std::string custom_brain_key(int64_t id) {
    return "custom:" + std::to_string(id);
}

// Marks the brain as Testing, then picks the probe by id. Each path returns a task that reports
// BrainTested under the same `brain_id`, which replaces the Testing state.
PanelsTask start_brain_test(PanelsState& s, const std::string& brain_id) {
    // Set before anything can fail, so an earlier verified result does not outlive a new test.
    s.brain_tests[brain_id] = brain_test::Testing{};
    const std::string_view id = brain_id;
    for (auto cloud : cloud_provider_ids()) {
        if (id == cloud) {
            // The job gets copies of the id, endpoints and service name, because it runs after
            // this call has returned and must not read the panel state.
            return deliver(brain_id, runtime::PoolKind::Io,
                           [id = std::string(id), ep = s.endpoints, service = s.vault_service] {
                               return probe_cloud(id, ep, service);
                           });
        }
    }
    if (id == "gguf") {
        // The path is resolved before the job is queued, so a missing setting is reported without
        // using a pool thread.
        auto path = ai::gguf::gguf_model_path_from_env();
        if (!path) return fail_now(brain_id, no_gguf_text());
        return deliver(brain_id, runtime::PoolKind::Blocking,
                       [p = *path] { return ai::gguf::run_local_model_test(p); });
    }
    if (id == "nimbrel") {
        auto dir = envstore::get("NIMBREL_ARTIFACT_DIR");
        if (!dir) return fail_now(brain_id, no_student_text());
        return deliver(brain_id, runtime::PoolKind::Blocking,
                       [d = std::filesystem::path(*dir)] { return ai::probe_student_artifact(d); });
    }
    // Uses the list as last loaded, so edits still open in the form are not tested. An id that is
    // no longer in the list falls through to the failure below.
    if (auto n = parse_custom_brain_id(id)) {
        for (const auto& b : s.custom_brains) {
            if (b.id != *n) continue;
            return deliver(
                brain_id, runtime::PoolKind::Io,
                [base = b.base_url, key = b.api_key, model = b.model, options = s.endpoints.call] {
                    return ai::probe::probe_openai_compatible(base, key, model, options);
                });
        }
    }
    return fail_now(brain_id, not_found_text());
}

}  // namespace tarnvik::ui::panels
