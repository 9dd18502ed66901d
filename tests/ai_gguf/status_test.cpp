// The runtime status line and the settings panel's local model test.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ai/gguf/loader.hpp"
#include "ai/gguf/prefix_cache.hpp"
#include "ai/gguf/status.hpp"
#include "runtime_support.hpp"

namespace tarnvik::ai::gguf::test {
namespace {

using tarnvik::testing::GgufFixture;

// Writes fixture models on request and clears the runtime's settings around each test. The model
// slot and the prefix cache are not reset here.
class StatusTest : public tarnvik::testing::TempDirTest {
  protected:
    std::filesystem::path write(const GgufFixture& f, const std::string& name) {
        auto p = tmp / name;
        // A non-fatal check, since gtest's ASSERT macros work only in functions that return void.
        EXPECT_TRUE(tarnvik::testing::write_gguf_fixture(p, f));
        return p;
    }
    RuntimeEnv env;
};

TEST_F(StatusTest, LineFollowsTheLoadedModel) {
    EXPECT_EQ(gguf_status_line(), "CPU · CPU");
    auto s = gguf_runtime_status();
    EXPECT_TRUE(s.compiled);
    EXPECT_EQ(s.build_backends, "CPU");
    EXPECT_FALSE(s.devices.empty());
    EXPECT_FALSE(s.model_loaded);

    auto model = write(GgufFixture{}, "a.gguf");
    env.set("TARNVIK_GGUF_MODEL", model.string());
    env.set("TARNVIK_GGUF_MAX_TOKENS", "2");
    EXPECT_TRUE(finished(generate(model, long_request("x"))).completed);
    s = gguf_runtime_status();
    EXPECT_EQ(gguf_status_line(s), "CPU · ativo em CPU");
    EXPECT_EQ(local_model_facts().status_line, "CPU · ativo em CPU");
    // The path is reported in canonical form, so a temp dir reached through a symlink would not
    // match the plain path.
    EXPECT_EQ(s.model_loaded, std::filesystem::canonical(model).string());
    EXPECT_EQ(s.model_name, "tiny-llama");
    EXPECT_EQ(s.gpu_layers, 0u);
    EXPECT_EQ(s.context_size, 4096u);
    EXPECT_TRUE(s.verified);

    // Another model picked: the old one is still in the slot but no longer reported.
    env.set("TARNVIK_GGUF_MODEL", write(GgufFixture{}, "b.gguf").string());
    s = gguf_runtime_status();
    EXPECT_FALSE(s.model_loaded);
    EXPECT_FALSE(s.verified);
    EXPECT_EQ(gguf_status_line(s), "CPU · CPU");
}

TEST_F(StatusTest, LineForms) {
    // The fields are filled by hand, so the wording is tested without a runtime. Both last_error
    // and active_backend are set at first: the error wins.
    GgufRuntimeStatus s;
    s.last_error = "backend: falhou";
    s.active_backend = "CPU";
    EXPECT_EQ(gguf_status_line(s), "CPU · erro: backend: falhou");
    s.last_error.reset();
    s.gpu_fallback = "carregamento GGUF: x";
    EXPECT_EQ(gguf_status_line(s), "CPU · ativo em CPU · fallback GPU");
    s.active_backend.reset();
    s.gpu_fallback.reset();
    // The CPU entry is skipped. The second device has no description and falls back to its name
    // Vulkan0, the third has neither and is dropped, and the fourth uses its description. That
    // leaves two labels.
    s.devices = {
        BackendDevice{0, "cpu", "AMD CPU", "CPU", 0, 0, BackendDeviceType::Cpu},
        BackendDevice{1, "Vulkan0", "", "Vulkan", 0, 0, BackendDeviceType::Gpu},
        BackendDevice{2, "", "", "Vulkan", 0, 0, BackendDeviceType::IntegratedGpu},
        BackendDevice{3, "x", "Radeon 780M", "Vulkan", 0, 0, BackendDeviceType::IntegratedGpu}};
    EXPECT_EQ(accelerator_device_labels(s.devices),
              (std::vector<std::string>{"Vulkan0", "Radeon 780M"}));
    EXPECT_EQ(gguf_status_line(s), "CPU · Vulkan0, Radeon 780M");
    // Checked last, with the devices still filled in, to show that this flag overrides them.
    s.compiled = false;
    EXPECT_EQ(gguf_status_line(s), "GGUF não incluído neste build");
}

// The snapshot never waits for a load: while one runs it shows the idle form.
TEST_F(StatusTest, SnapshotDuringALoadDoesNotWait) {
    auto model = write(GgufFixture{}, "a.gguf");
    env.set("TARNVIK_GGUF_MODEL", model.string());
    std::mutex mu;
    std::condition_variable cv;
    // Both flags are guarded by mu. loading tells the test that the load has begun, and release
    // lets it go on.
    bool loading = false, release = false;
    std::thread loader([&] {
        ProgressSink sink = [&](const GgufLoadProgress& p) {
            // The sink runs inside the load, so waiting here holds the load open while the main
            // thread takes its readings.
            if (p.phase == load_phase::kLoading) {
                std::unique_lock lock(mu);
                loading = true;
                cv.notify_all();
                // The predicate guards against spurious wakeups and against a release that came
                // before the wait.
                cv.wait(lock, [&] { return release; });
            }
            return true;
        };
        EXPECT_TRUE(load_gguf_model(model, sink, GgufEnv::capture()));
    });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return loading; });
    }
    bool busy = false;
    // The peek gives nothing both for an empty slot and for one in use. busy tells the two apart.
    EXPECT_FALSE(try_peek_model_slot(&busy));
    EXPECT_TRUE(busy);
    EXPECT_EQ(gguf_status_line(), "CPU · CPU");
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    // The join makes sure the load has finished before the last reading, and that the thread is
    // done with the locals it captured by reference.
    loader.join();
    EXPECT_EQ(gguf_status_line(), "CPU · ativo em CPU");
}

TEST_F(StatusTest, LocalModelTest) {
    auto model = write(GgufFixture{}, "a.gguf");
    env.set("TARNVIK_GGUF_MODEL", model.string());
    env.set("TARNVIK_GGUF_TEMPERATURE", "0");
    auto ms = run_local_model_test(model);
    ASSERT_TRUE(ms) << ms.error();
    EXPECT_TRUE(gguf_runtime_status().verified);
    EXPECT_EQ(run_local_model_test(tmp / "missing.gguf").error(),
              "modelo GGUF não encontrado: " + (tmp / "missing.gguf").string());
    // A single token is enough for the test to pass.
    env.set("TARNVIK_GGUF_MAX_TOKENS", "1");
    EXPECT_TRUE(run_local_model_test(model));

    // The scripted scores favour the end token, so generation ends before any text. The model
    // loads and runs, yet the test reports an error.
    GgufFixture eos;
    eos.weights = GgufFixture::Weights::Scripted;
    eos.scripted_logits = {{"</s>", 10.0f}};
    EXPECT_EQ(run_local_model_test(write(eos, "eos.gguf")).error(), "modelo GGUF não emitiu texto");
}

// The test's short prompt is not cached, and the chat's entry survives it.
TEST_F(StatusTest, LocalModelTestKeepsTheChatsPrefixCache) {
    // The same file is used for both runs, so a change in the cache could not be blamed on a
    // switch of model.
    auto model = write(GgufFixture{}, "a.gguf");
    env.set("TARNVIK_GGUF_MODEL", model.string());
    env.set("TARNVIK_GGUF_MAX_TOKENS", "2");
    // Above the test's fixed prompt, below the chat's.
    env.set("TARNVIK_GGUF_PREFIX_CACHE_MIN_TOKENS", "80");
    EXPECT_TRUE(finished(generate(model, long_request("x"))).completed);
    auto before = prefix_cache_info();
    ASSERT_TRUE(before.present);
    ASSERT_TRUE(run_local_model_test(model));
    auto after = prefix_cache_info();
    EXPECT_TRUE(after.present);
    // An entry made from the test's shorter prompt would have a different token count, so equality
    // shows that the chat's was not replaced.
    EXPECT_EQ(after.prompt_tokens, before.prompt_tokens);
}

}  // namespace
}  // namespace tarnvik::ai::gguf::test
