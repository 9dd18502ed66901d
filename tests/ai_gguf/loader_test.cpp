// Loading fixture models into the model slot through real llama.cpp.
#include <gtest/gtest.h>

#include <llama.h>
#include <sys/time.h>

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ai/gguf/backend.hpp"
#include "ai/gguf/chat_template.hpp"
#include "ai/gguf/loader.hpp"
#include "ai/gguf/prefix_cache.hpp"
#include "ai/gguf/records.hpp"
#include "ai/gguf/status.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "runtime_support.hpp"

namespace tarnvik::ai::gguf::test {
namespace {

using tarnvik::testing::GgufFixture;
using tarnvik::testing::write_file;

// Fixture for loading small generated models from a temporary directory with load_gguf_model. A
// test sets variables through `env`, calls load, then checks the returned Result, the progress
// gathered in `reports`, or the process-wide slot through try_peek_model_slot. The slot keeps a
// model between loads, so the order of loads within a test matters: a repeated load with unchanged
// settings and file is answered from the slot, and a test that wants a real load has to change one
// of them first.
class LoaderTest : public tarnvik::testing::TempDirTest {
  protected:
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros return nothing and cannot sit
    // in a function with a return value. A failed write is recorded, and the path is still
    // returned.
    std::filesystem::path model(const GgufFixture& f = {}, const std::string& name = "tiny.gguf") {
        auto p = tmp / name;
        EXPECT_TRUE(tarnvik::testing::write_gguf_fixture(p, f));
        return p;
    }
    Result<LoadedGgufModel, std::string> load(const std::filesystem::path& p,
                                              ProgressSink sink = nullptr) {
        // A null sink is replaced by one that records each report and returns true, which lets the
        // load go on. A test that passes its own sink gets nothing in `reports`.
        if (!sink) {
            sink = [this](const GgufLoadProgress& r) {
                reports.push_back(r);
                return true;
            };
        }
        // The environment is captured on each call, so a variable set between two loads is seen by
        // the second one.
        return load_gguf_model(p, sink, GgufEnv::capture());
    }
    // Gives a successful load a text of its own, so a test expecting an error fails with a
    // readable mismatch instead of reading the error of a Result that has none.
    std::string load_error(const std::filesystem::path& p) {
        auto r = load(p);
        return r ? std::string("(loaded)") : r.error();
    }
    RuntimeEnv env;
    // Grows across loads, in report order; load does not clear it. A test that counts reports or
    // reads the last one for a later load must clear it first.
    std::vector<GgufLoadProgress> reports;
};

TEST_F(LoaderTest, HeaderChecks) {
    // A GGUF header is 24 bytes: 4 of magic, 4 of version and two 8-byte counts. 23 bytes is
    // therefore the longest file that is still too short.
    write_file(tmp / "short.gguf", std::string(23, 'G'));
    // 4 + 20 bytes makes a full-length header, so the length check passes and only the magic can
    // be at fault.
    write_file(tmp / "magic.gguf", "GGML" + std::string(20, '\0'));
    // The explicit length 8 keeps the NUL bytes; without it the string would end after "GGUF" and
    // the file would be 20 bytes, failing as truncated instead of by version.
    write_file(tmp / "v0.gguf", std::string("GGUF\0\0\0\0", 8) + std::string(16, '\0'));
    write_file(tmp / "v4.gguf", std::string("GGUF\4\0\0\0", 8) + std::string(16, '\0'));
    // std::filesystem treats a name that is only a leading dot and text as having no extension.
    // This file and the next two hold just 4 bytes, so getting the extension message for them also
    // shows that the extension is checked before the header length.
    write_file(tmp / ".gguf", "GGUF");
    write_file(tmp / "m.gguf.part", "GGUF");
    write_file(tmp / "m.bin", "GGUF");
    std::filesystem::create_directories(tmp / "dir.gguf");
    EXPECT_EQ(load_error(tmp / "missing.gguf"),
              "modelo GGUF não encontrado: " + (tmp / "missing.gguf").string());
    EXPECT_EQ(load_error(tmp / ".gguf"), "modelo local precisa ter extensão .gguf");
    EXPECT_EQ(load_error(tmp / "m.gguf.part"), "modelo local precisa ter extensão .gguf");
    EXPECT_EQ(load_error(tmp / "m.bin"), "modelo local precisa ter extensão .gguf");
    EXPECT_EQ(load_error(tmp / "short.gguf"), "arquivo GGUF truncado (cabeçalho incompleto)");
    EXPECT_EQ(load_error(tmp / "magic.gguf"), "arquivo selecionado não contém o cabeçalho GGUF");
    EXPECT_EQ(load_error(tmp / "v0.gguf"), "versão GGUF não suportada: 0");
    EXPECT_EQ(load_error(tmp / "v4.gguf"), "versão GGUF não suportada: 4");
    // rfind with position 0 is a prefix test. The directory has the right extension and exists, so
    // it gets as far as reading the header and fails there.
    EXPECT_EQ(load_error(tmp / "dir.gguf").rfind("cabeçalho GGUF: ", 0), 0u);
    // A loop of links exists as a name but leads nowhere: the system's reason, not "not found".
    std::filesystem::create_symlink(tmp / "loop-b.gguf", tmp / "loop-a.gguf");
    std::filesystem::create_symlink(tmp / "loop-a.gguf", tmp / "loop-b.gguf");
    EXPECT_EQ(load_error(tmp / "loop-a.gguf"),
              std::string("caminho GGUF inválido: Too many levels of symbolic links (os error ") +
                  std::to_string(ELOOP) + ")");
    // A valid header that llama.cpp then refuses.
    write_file(tmp / "empty.gguf", std::string("GGUF\3\0\0\0", 8) + std::string(16, '\0'));
    // The 16 zero bytes declare no tensors and no metadata entries. The loader's own header check
    // accepts that, and llama.cpp then finds no architecture to load.
    EXPECT_EQ(load_error(tmp / "empty.gguf"),
              "carregamento GGUF: null result from llama cpp: llama_model_load: error loading "
              "model: unknown model architecture: ''");
    // Upper-case extension is fine.
    auto upper = model({}, "UPPER.GGUF");
    EXPECT_TRUE(load(upper));
}

TEST_F(LoaderTest, LoadReportsAndReuse) {
    auto p = model();
    auto first = load(p);
    ASSERT_TRUE(first) << first.error();
    // Inspecting, fitting and ready are the fixed reports. How many loading reports fall between
    // them depends on llama.cpp's progress calls, so only a minimum is required and the end is
    // read with back().
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().phase, load_phase::kInspecting);
    EXPECT_FLOAT_EQ(reports.front().fraction, 0.03f);
    EXPECT_EQ(reports[1].phase, load_phase::kFitting);
    EXPECT_EQ(reports[1].detail, "selecionando camadas e memória");
    EXPECT_EQ(reports.back().phase, load_phase::kReady);
    EXPECT_EQ(reports.back().detail, "CPU · 0 camadas GPU");
    bool loading_seen = false;
    for (const auto& r : reports) {
        // Loading progress is kept inside 0.10 to 0.98, which leaves room below for the earlier
        // phases and above for the ready report.
        if (r.phase == load_phase::kLoading) {
            loading_seen = true;
            EXPECT_EQ(r.detail, "mapeando tensors do modelo");
            EXPECT_GE(r.fraction, 0.10f);
            EXPECT_LE(r.fraction, 0.98f);
        }
    }
    EXPECT_TRUE(loading_seen);
    EXPECT_EQ(first->backend_label, "CPU");
    EXPECT_EQ(first->gpu_layers, 0u);
    EXPECT_FALSE(first->gpu_fallback);
    EXPECT_EQ(first->model_name, "tiny-llama");
    EXPECT_EQ(first->context_size, 4096u);
    EXPECT_EQ(first->model_path, std::filesystem::canonical(p));

    reports.clear();
    auto second = load(p);
    ASSERT_TRUE(second);
    // `first` still owns its model here, so equal pointers mean the same live object and not a new
    // one at a recycled address.
    EXPECT_EQ(second->model.get(), first->model.get());
    // A reuse skips fitting and loading: one opening report, then ready with the cache detail.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].detail, "pesos reutilizados do cache");
}

TEST_F(LoaderTest, SettingOrFileChangesForceAReload) {
    auto p = model();
    // Whether the load reused the slot's model, from its Ready report.
    auto reused = [&] {
        // Clearing first makes back() belong to this load and not to an earlier one.
        reports.clear();
        auto r = load(p);
        EXPECT_TRUE(r);
        return !reports.empty() && reports.back().detail == "pesos reutilizados do cache";
    };
    // The slot starts empty, so the first load cannot be a reuse; the second changes nothing and
    // must be one.
    EXPECT_FALSE(reused());
    EXPECT_TRUE(reused());
    env.set("TARNVIK_GGUF_THREADS", "1");
    EXPECT_FALSE(reused());
    // Going from 20 to 24 changes only the count, while "auto" and "all" change the mode. Each
    // forces a reload even on a CPU build, where the setting moves no layers: settings are
    // compared, not their effect.
    env.set("TARNVIK_GGUF_GPU_LAYERS", "20");
    EXPECT_FALSE(reused());
    env.set("TARNVIK_GGUF_GPU_LAYERS", "24");
    EXPECT_FALSE(reused());
    env.set("TARNVIK_GGUF_GPU_LAYERS", "auto");
    EXPECT_FALSE(reused());
    env.set("TARNVIK_GGUF_GPU_LAYERS", "all");
    EXPECT_FALSE(reused());
    EXPECT_TRUE(reused());
    // Same content, new modification time.
    struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    // utimes takes the access time first and the modification time second. Content and size stay
    // the same, so the modification time alone must cause the reload, and the load after it shows
    // that the new time was stored with the model.
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
    EXPECT_FALSE(reused());
    EXPECT_TRUE(reused());
}

TEST_F(LoaderTest, KeyComparesLayersOnlyInCountMode) {
    GgufModelKey a{std::nullopt, {}, "/m/x.gguf", 10};
    GgufModelKey b = a;
    b.config.gpu_layers = 7;  // Auto mode: ignored
    EXPECT_TRUE(a == b);
    // Both modes are switched together, so the layer count of 7 in `b` is the one difference left,
    // and it now counts.
    a.config.gpu_layers_mode = b.config.gpu_layers_mode = GpuLayersMode::Count;
    EXPECT_FALSE(a == b);
    b = a;
    // Both spellings name the same file, yet the keys differ: paths are compared as written. Keys
    // must therefore be built from canonical paths, or one file could be loaded twice.
    b.canonical_path = "/m/./x.gguf";
    EXPECT_FALSE(a == b);
    b = a;
    b.modified_ns = 1;
    EXPECT_FALSE(a == b);
}

TEST_F(LoaderTest, DeviceChoices) {
    auto p = model();
    env.set("TARNVIK_GGUF_DEVICE", "gpu");
    env.set("TARNVIK_GGUF_GPU_LAYERS", "0");
    // Requiring a GPU while allowing it zero layers is a contradiction in the settings, refused
    // before anything reaches the slot.
    EXPECT_EQ(load_error(p), "modo GPU é incompatível com TARNVIK_GGUF_GPU_LAYERS=0");
    EXPECT_FALSE(try_peek_model_slot());  // the slot stays empty
    env.unset("TARNVIK_GGUF_GPU_LAYERS");
    // With the layer setting gone the request is consistent, and the refusal now comes from the
    // build. This expects llama.cpp built without accelerator backends.
    EXPECT_EQ(load_error(p),
              "modo GPU exigido, mas este build (CPU) não expõe acelerador compatível");
    env.set("TARNVIK_GGUF_DEVICE", "cpu");
    ASSERT_TRUE(load(p));
    // Auto on a machine without accelerators: one CPU load, no fallback recorded.
    env.unset("TARNVIK_GGUF_DEVICE");
    auto logs = std::make_shared<log::CaptureSink>();
    log::install(log::Filter::default_filter(), {logs});
    auto r = load(p);
    // The sink is removed before the assertions, because a failing ASSERT returns from the test
    // and would leave it installed for the tests that follow.
    log::uninstall();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->backend_label, "CPU");
    EXPECT_FALSE(r->gpu_fallback);
    EXPECT_FALSE(logs->contains("GGUF GPU indisponível"));
}

TEST_F(LoaderTest, RefusingSinkStopsTheLoad) {
    auto p = model();
    // Refusing the very first report ends the load before llama.cpp is involved, so the message is
    // the loader's own cancellation text.
    EXPECT_EQ(load(p, [](const GgufLoadProgress&) { return false; }).error(),
              "carregamento GGUF cancelado");
    auto at_loading = [](const GgufLoadProgress& r) { return r.phase != load_phase::kLoading; };
    // This sink agrees until the weights are being read. The refusal then travels through
    // llama.cpp's progress callback, which aborts and yields a null model; no reason follows the
    // message because nothing was wrong with the file.
    EXPECT_EQ(load(p, at_loading).error(), "carregamento GGUF: null result from llama cpp");
    EXPECT_FALSE(try_peek_model_slot());
    ASSERT_TRUE(load(p));  // nothing is left broken
}

TEST_F(LoaderTest, ModelWithoutAnyUsableTemplateIsRefused) {
    GgufFixture f;
    f.architecture = "baichuan";
    f.name = "notes";
    // With no embedded template, the loader is left with the architecture and the names, and none
    // of these leads it to a known template.
    f.chat_template.reset();
    auto p = model(f, "notes.gguf");
    EXPECT_EQ(load_error(p),
              "o GGUF não possui chat template reconhecível (arquitetura=baichuan); defina "
              "TARNVIK_GGUF_CHAT_TEMPLATE");
    EXPECT_FALSE(try_peek_model_slot());
    // The operator's template makes it usable.
    env.set("TARNVIK_GGUF_CHAT_TEMPLATE", "chatml");
    ASSERT_TRUE(load(p));
    // A template llama.cpp does not know: both renders fail and say so.
    env.set("TARNVIK_GGUF_THREADS", "1");  // force a reload
    env.set("TARNVIK_GGUF_CHAT_TEMPLATE", "no-such-template");
    // Two attempts are made, first with a system message and then without one. The error joins
    // both reasons in that order and ends with the variable to set.
    EXPECT_EQ(load_error(p),
              "aplicação do override TARNVIK_GGUF_CHAT_TEMPLATE: llama_chat_apply_template "
              "returned -1; fallback sem "
              "role system: llama_chat_apply_template returned -1; defina "
              "TARNVIK_GGUF_CHAT_TEMPLATE");
}

// A Jinja template of no family llama_chat_apply_template knows (llama-server serves it).
constexpr const char* kUnknownFamilyTemplate =
    "{%- for m in messages -%}[[{{ m.role | upper }}]] {{ m.content }}{{ '|' }}{%- endfor -%}"
    "{%- if add_generation_prompt -%}[[ASSISTANT]] {%- endif -%}";

TEST_F(LoaderTest, EmbeddedJinjaTemplateOfNoKnownFamilyIsRendered) {
    GgufFixture f;
    f.chat_template = kUnknownFamilyTemplate;
    auto p = model(f, "jinja.gguf");
    auto r = load(p);
    ASSERT_TRUE(r) << r.error();
    auto prompt = render_chat_prompt(r->model.get(), p, "Be brief.", "Hi", GgufEnv::capture());
    ASSERT_TRUE(prompt) << prompt.error();
    // The filter turns "system" into "SYSTEM", and each message ends in "|". The template has a
    // space after "[[ASSISTANT]]", but the dash in the following endif tag strips it, so the
    // prompt ends at the brackets.
    EXPECT_EQ(*prompt, "[[SYSTEM]] Be brief.|[[USER]] Hi|[[ASSISTANT]]");
    // And the model answers through it.
    env.set("TARNVIK_GGUF_MAX_TOKENS", "2");
    finished(generate(p, long_request("hello")));

    // A template that refuses a system role: llama.cpp's engine folds the system text into
    // the user message.
    f.chat_template =
        "{%- for m in messages -%}{%- if m.role == 'system' -%}{{ raise_exception('no system') "
        "}}{%- endif -%}<<{{ m.role }}>>{{ m.content }}{%- endfor -%}<<assistant>>";
    auto q = model(f, "nosystem.gguf");
    auto loaded = load(q);
    ASSERT_TRUE(loaded) << loaded.error();
    auto folded = render_chat_prompt(loaded->model.get(), q, "Be brief.", "Hi", GgufEnv::capture());
    ASSERT_TRUE(folded) << folded.error();
    // Only the presence of both texts is checked, since how they are joined is up to the template
    // engine. The last check proves that no system turn was rendered.
    EXPECT_NE(folded->find("Be brief."), std::string::npos) << *folded;
    EXPECT_NE(folded->find("Hi"), std::string::npos) << *folded;
    EXPECT_EQ(folded->find("<<system>>"), std::string::npos) << *folded;
}

TEST_F(LoaderTest, TemplateFailuresTellTheOperatorWhatToSet) {
    // Jinja that does not parse: every attempt's reason, then the instruction.
    GgufFixture f;
    f.chat_template = "{%- for m in messages -%}[[{{ m.content }}";
    auto p = model(f, "broken.gguf");
    const std::string err = load_error(p);
    // A template embedded in the file gets a third attempt through the Jinja engine. The fixed
    // part is matched as a prefix because the parser's own wording follows it.
    EXPECT_EQ(err.rfind("aplicação do template embutido no GGUF: llama_chat_apply_template "
                        "returned -1; fallback sem role system: llama_chat_apply_template "
                        "returned -1; Jinja: ",
                        0),
              0u)
        << err;
    EXPECT_GT(err.size(), std::string_view("; Jinja: ; defina TARNVIK_GGUF_CHAT_TEMPLATE").size());
    EXPECT_TRUE(err.ends_with("; defina TARNVIK_GGUF_CHAT_TEMPLATE")) << err;
    EXPECT_FALSE(try_peek_model_slot());

    // A template that renders nothing.
    f.chat_template = "{%- for m in messages -%}{%- endfor -%}";
    auto q = model(f, "empty.gguf");
    // The loop has an empty body, so rendering succeeds with zero characters. An empty prompt is
    // treated as a failure, otherwise the model would load and have nothing to answer.
    EXPECT_EQ(load_error(q),
              "aplicação do template embutido no GGUF produziu prompt vazio; defina "
              "TARNVIK_GGUF_CHAT_TEMPLATE");

    // The operator's template makes both usable.
    env.set("TARNVIK_GGUF_CHAT_TEMPLATE", "chatml");
    EXPECT_TRUE(load(p));
    EXPECT_TRUE(load(q));
}

TEST_F(LoaderTest, LlamaCppSaysWhyItRefusedAFile) {
    // `write` creates the damaged file and `reason_has` is a fragment of llama.cpp's explanation.
    // A fragment is enough, as the full wording belongs to the library.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> write;
        const char* reason_has;
    };
    const Case cases[] = {
        {"arch.gguf",
         [](const std::filesystem::path& p) {
             GgufFixture f;
             f.architecture = "no-such-arch";
             ASSERT_TRUE(tarnvik::testing::write_gguf_fixture(p, f));
         },
         "unknown model architecture: 'no-such-arch'"},
        {"cut.gguf",
         [](const std::filesystem::path& p) {
             ASSERT_TRUE(tarnvik::testing::write_gguf_fixture(p, GgufFixture{}));
             // Half the file still holds a valid header, so the loader passes it on and llama.cpp
             // finds the tensors incomplete.
             std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
         },
         "tensor"},
        {"junk.gguf",
         [](const std::filesystem::path& p) {
             // Magic and version are good, but both 64-bit counts read as all ones, which is -1
             // when signed, so parsing stops at the counts.
             write_file(p, std::string("GGUF\3\0\0\0", 8) + std::string(64, '\xff'));
         },
         "gguf"},
    };
    for (const auto& c : cases) {
        const auto p = tmp / c.name;
        c.write(p);
        const std::string err = load_error(p);
        const std::string head = "carregamento GGUF: null result from llama cpp: ";
        EXPECT_EQ(err.rfind(head, 0), 0u) << c.name << ": " << err;
        EXPECT_NE(err.find(c.reason_has), std::string::npos) << c.name << ": " << err;
        // llama.cpp's log lines end in newlines; the reason taken from them must fit into a
        // one-line error.
        EXPECT_EQ(err.find('\n'), std::string::npos) << c.name << ": " << err;
        // llama.cpp's closing lines only say that the load failed; the cause is what counts.
        EXPECT_EQ(err.find("failed to load model"), std::string::npos) << c.name << ": " << err;
    }
}

TEST_F(LoaderTest, ReloadEmptiesThePrefixCache) {
    auto p = model();
    env.set("TARNVIK_GGUF_MODEL", p.string());
    env.set("TARNVIK_GGUF_MAX_TOKENS", "2");
    auto c = generate(p, long_request("hello"));
    finished(c);
    // Without this check the last one would pass even if generation had cached nothing.
    ASSERT_TRUE(prefix_cache_info().present);
    // Changing the thread count forces a reload. Cached prefix state belongs to the model that
    // produced it, so it must go when that model is replaced.
    env.set("TARNVIK_GGUF_THREADS", "1");
    ASSERT_TRUE(load(p));
    EXPECT_FALSE(prefix_cache_info().present);
}

TEST_F(LoaderTest, MarkVerifiedNeedsTheSameKey) {
    auto p = model();
    auto r = load(p);
    ASSERT_TRUE(r);
    GgufModelKey other = r->key;
    other.file_size += 1;
    // A key that does not match is not an error: the call succeeds and leaves the flag alone.
    // Callers cannot take success as proof that the model was marked.
    ASSERT_TRUE(mark_model_verified(other));
    EXPECT_FALSE(try_peek_model_slot()->verified);
    ASSERT_TRUE(mark_model_verified(r->key));
    EXPECT_TRUE(try_peek_model_slot()->verified);
}

// The automatic fit runs only with accelerators; on this CPU build it still answers.
TEST_F(LoaderTest, ParameterFitRuns) {
    auto p = model();
    ASSERT_TRUE(init_llama_backend());
    auto mp = llama_model_default_params();
    auto cp = llama_context_default_params();
    cp.n_ctx = 1024;
    std::vector<float> split;
    std::vector<char> overrides;
    auto r = run_params_fit(p, mp, cp, 1024, 1024, split, overrides);
    EXPECT_TRUE(r) << r.error();
    // A context size chosen by the caller must survive the fit unchanged.
    EXPECT_EQ(cp.n_ctx, 1024u);
    // The NUL is added as a counted string, since appending it as a literal would add nothing. The
    // reported position is a zero-based byte offset: for a prefix "/t/x" of 4 bytes it would be 4.
    std::string bad = (tmp / "x").string() + std::string(1, '\0') + ".gguf";
    EXPECT_EQ(run_params_fit(bad, mp, cp, 1024, 1024, split, overrides).error(),
              "caminho GGUF contém byte nulo: nul byte found in provided data at position: " +
                  std::to_string((tmp / "x").string().size()));
}

TEST_F(LoaderTest, BackendAndDevices) {
    ASSERT_TRUE(init_llama_backend());
    // The second call must succeed too, so callers can initialise without knowing whether someone
    // already did.
    ASSERT_TRUE(init_llama_backend());
    const auto& all = backend_device_list();
    ASSERT_TRUE(all);
    ASSERT_FALSE(all->empty());
    EXPECT_EQ(all->front().type, BackendDeviceType::Cpu);
    auto acc = list_accelerator_devices();
    ASSERT_TRUE(acc);
    EXPECT_TRUE(acc->empty());
}

TEST_F(LoaderTest, ModelIdentity) {
    GgufFixture f;
    f.name = "   ";
    auto p = model(f, "qwen2-7b-q4.gguf");
    ASSERT_TRUE(init_llama_backend());
    auto mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    // Loads straight through llama.cpp, bypassing the slot; the shared pointer frees the model at
    // the end of the test.
    std::shared_ptr<llama_model> m(llama_model_load_from_file(p.c_str(), mp), llama_model_free);
    ASSERT_TRUE(m);
    auto id = gguf_model_identity(m.get(), p);
    EXPECT_EQ(id.architecture, "llama");
    // A name made only of spaces counts as missing, and the file name without its extension takes
    // its place.
    EXPECT_EQ(id.name, "qwen2-7b-q4");
}

TEST_F(LoaderTest, HardwareProfileFallsBackToNvidiaSmi) {
    auto old_path = envstore::get("PATH");
    write_file(tmp / "bin" / "nvidia-smi", "#!/bin/sh\nprintf 'NVIDIA RTX 4000, 20480\\n'\n");
    ::chmod((tmp / "bin" / "nvidia-smi").c_str(), 0755);
    // The script's directory goes first, so it is found ahead of any real nvidia-smi on the
    // machine.
    envstore::set("PATH", (tmp / "bin").string() + ":" + old_path.value_or("/usr/bin:/bin"));
    auto p = probe_hardware_profile();
    // Restored before the ASSERT, which returns from the test on failure and would leave the
    // changed PATH behind.
    if (old_path) envstore::set("PATH", *old_path);
    ASSERT_EQ(p.gpus.size(), 1u);  // llama.cpp reports no GPU in this build
    EXPECT_EQ(p.gpus[0].name, "NVIDIA RTX 4000");
    // An empty backend marks a GPU that the tool saw but llama.cpp did not, and the summary below
    // turns that into its "not included" wording.
    EXPECT_FALSE(p.gpus[0].gguf_backend);
    auto summary = vram::gpu_backend_summary(p);
    EXPECT_NE(summary.find(" · NVIDIA RTX 4000 detectada · backend GGUF não incluído"),
              std::string::npos)
        << summary;
}

TEST_F(LoaderTest, DevicesBecomeGpus) {
    constexpr uint64_t kGiB = 1ull << 30;
    struct Case {
        // `device` is the input and the rest is expected output. For rows with `accelerator` false
        // the later fields are placeholders and are not compared.
        BackendDevice device;
        bool accelerator;
        std::string name;
        std::string_view vendor;
        uint64_t vram_mb;
        bool unified;
    };
    // Memory is divided by 2^20 and rounded down: 24 GiB + 5 bytes gives 24576 and 2^20 - 1 bytes
    // gives 0. With an empty description and a Vulkan backend there is nothing to tell the vendor
    // by, so it is reported as unknown.
    const std::vector<Case> cases = {
        {{0, "CPU", "AMD Ryzen", "CPU", 0, 0, BackendDeviceType::Cpu}, false, "", "", 0, false},
        {{1, "CUDA0", "NVIDIA GeForce RTX 4090", "CUDA", 24 * kGiB + 5, 0, BackendDeviceType::Gpu},
         true,
         "NVIDIA GeForce RTX 4090",
         "nvidia",
         24 * 1024,
         false},
        // An empty description falls back to the name.
        {{1, "Vulkan0", "", "Vulkan", 8 * kGiB, 0, BackendDeviceType::Gpu},
         true,
         "Vulkan0",
         "desconhecida",
         8192,
         false},
        {{2, "Vulkan0", "", "Vulkan", 8 * kGiB, 0, BackendDeviceType::Accelerator},
         true,
         "Vulkan0",
         "desconhecida",
         8192,
         false},
        // Apple's memory is the system's whatever the device type says.
        {{0, "MTL0", "Apple M3", "Metal", 16 * kGiB, 0, BackendDeviceType::Gpu},
         true,
         "Apple M3",
         "apple",
         16 * 1024,
         true},
        // Whole MiB only.
        {{4, "Vulkan1", "Intel Arc A770", "Vulkan", (1ull << 20) - 1, 0,
          BackendDeviceType::Accelerator},
         true,
         "Intel Arc A770",
         "intel",
         0,
         false},
        // An integrated device shares the system's memory.
        {{0, "x", "Radeon 780M", "Vulkan", kGiB, 0, BackendDeviceType::IntegratedGpu},
         true,
         "Radeon 780M",
         "amd",
         1024,
         true},
        {{5, "ROCm0", "Radeon RX 7900", "ROCm", 1ull << 20, 0, BackendDeviceType::IntegratedGpu},
         true,
         "Radeon RX 7900",
         "amd",
         1,
         true},
        {{6, "BLAS", "OpenBLAS", "BLAS", 0, 0, BackendDeviceType::Other}, false, "", "", 0, false},
    };
    for (const auto& c : cases) {
        const auto& d = c.device;
        EXPECT_EQ(is_accelerator(d.type), c.accelerator) << d.name;
        // Devices that are not accelerators are not converted to GPUs, so the checks end here for
        // them.
        if (!c.accelerator) continue;
        const auto g = gpu_from_device(d);
        EXPECT_EQ(g.name, c.name) << d.name;
        EXPECT_EQ(g.vendor, c.vendor) << d.name;
        EXPECT_EQ(g.vram_mb, c.vram_mb) << d.name;
        EXPECT_EQ(g.gguf_backend, d.backend) << d.name;
        EXPECT_EQ(g.unified_memory, c.unified) << d.name;
    }
}

TEST_F(LoaderTest, LogSwitch) {
    env.set("TARNVIK_GGUF_LOGS", "Yes");
    // The value is matched without regard to case but is not trimmed: "Yes" switches logs on,
    // while " yes" with its leading space leaves them off, as does an unset variable.
    EXPECT_TRUE(gguf_logs_enabled());
    env.set("TARNVIK_GGUF_LOGS", " yes");
    EXPECT_FALSE(gguf_logs_enabled());
    env.unset("TARNVIK_GGUF_LOGS");
    EXPECT_FALSE(gguf_logs_enabled());
}

}  // namespace
}  // namespace tarnvik::ai::gguf::test
