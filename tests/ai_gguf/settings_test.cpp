// Settings of the local runtime: the clamped readers, the two records, the path rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ai/gguf/settings.hpp"
#include "ai/gguf/status.hpp"
#include "envstore/envstore.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::ai::gguf {
namespace {

// Builds a snapshot with a single variable and leaves the environment store alone, so these tests
// need no cleanup.
GgufEnv env1(const std::string& name, const std::string& value) {
    return GgufEnv::from_map({{name, value}});
}

// Two rules are kept apart here: a value that parses but is out of range moves to the nearest
// bound, while one that does not parse gives the default.
TEST(GgufSettings, NumberReadersClampAndFallBack) {
    // 100 rises to the minimum 512 and 999999 drops to the maximum 131072. The other rejected
    // values give the default 4096: a leading space, a minus sign on an unsigned number, a lone
    // plus, trailing letters, and 4294967296, which is one more than 32 bits hold and is not
    // clamped.
    struct Case {
        const char* value;
        uint32_t context;
    } cases[] = {{" 8192", 4096}, {"+2048", 2048}, {"100", 512},  {"999999", 131072},  {"-5", 4096},
                 {"", 4096},      {"+", 4096},     {"12a", 4096}, {"4294967296", 4096}};
    for (const auto& c : cases) {
        EXPECT_EQ(
            gguf_runtime_config_from_env(env1("TARNVIK_GGUF_CONTEXT_SIZE", c.value)).context_size,
            c.context)
            << "value '" << c.value << "'";
    }
    // The thread count is read as a signed number, so -3 parses and is raised to 1, unlike the -5
    // above.
    EXPECT_EQ(gguf_runtime_config_from_env(env1("TARNVIK_GGUF_THREADS", "-3")).threads, 1);
    EXPECT_EQ(gguf_runtime_config_from_env(env1("TARNVIK_GGUF_THREADS", "1000")).threads, 256);
    // One below the smallest 32-bit signed value, so it does not parse. The default is used, held
    // to 1..256 like a value that was set.
    EXPECT_EQ(gguf_runtime_config_from_env(env1("TARNVIK_GGUF_THREADS", "-2147483649")).threads,
              std::clamp(default_thread_count(), 1, 256));
    EXPECT_EQ(gguf_runtime_config_from_env(env1("TARNVIK_GGUF_BATCH_SIZE", "1")).batch_size, 32u);
    EXPECT_EQ(gguf_runtime_config_from_env(env1("TARNVIK_GGUF_VRAM_RESERVE_MB", "99999999"))
                  .vram_reserve_mb,
              65536u);
    // Not valid UTF-8: as if unset.
    EXPECT_EQ(
        gguf_runtime_config_from_env(env1("TARNVIK_GGUF_CONTEXT_SIZE", "2048\xFF")).context_size,
        4096u);
}

TEST(GgufSettings, SamplingRecord) {
    // Zero is raised to 1, so a run can always ask for at least one token. Setting the variable
    // also marks the limit as fixed, although the third argument is true.
    auto s = gguf_sampling_config_from_env(env1("TARNVIK_GGUF_MAX_TOKENS", "0"), 512, true);
    EXPECT_EQ(s.max_tokens, 1);
    EXPECT_TRUE(s.max_tokens_fixed);
    s = gguf_sampling_config_from_env(env1("TARNVIK_GGUF_MAX_TOKENS", "100000"), 512, true);
    EXPECT_EQ(s.max_tokens, 8192);
    EXPECT_EQ(s.plan_output_tokens, 8192);
    // Without the variable the caller's number is used, under the same ceiling: 20000 becomes
    // 8192. It is not fixed here, but becomes so in the next case, where the third argument is
    // false.
    s = gguf_sampling_config_from_env(GgufEnv{}, 20000, true);
    EXPECT_EQ(s.max_tokens, 8192);
    EXPECT_FALSE(s.max_tokens_fixed);
    EXPECT_TRUE(gguf_sampling_config_from_env(GgufEnv{}, 2, false).max_tokens_fixed);

    // inf and nan are float spellings, yet they give the default 0.7 and are not clamped to 2.
    // Finite numbers are clamped: -1 to 0 and 5 to 2. A leading space or a decimal comma makes the
    // value unreadable.
    struct Case {
        const char* value;
        float temperature;
    } temps[] = {{"inf", 0.7f},  {"nan", 0.7f}, {"-1", 0.0f}, {"5", 2.0f},  {"1e-1", 0.1f},
                 {"+0.5", 0.5f}, {" 1", 0.7f},  {"", 0.7f},   {"1,5", 0.7f}};
    for (const auto& c : temps) {
        EXPECT_FLOAT_EQ(
            gguf_sampling_config_from_env(env1("TARNVIK_GGUF_TEMPERATURE", c.value), 1, true)
                .temperature,
            c.temperature)
            << "value '" << c.value << "'";
    }
    // The largest 32-bit unsigned value is a valid seed. One more overflows and gives the default
    // 42.
    EXPECT_EQ(gguf_sampling_config_from_env(env1("TARNVIK_GGUF_SEED", "4294967295"), 1, true).seed,
              4294967295u);
    EXPECT_EQ(gguf_sampling_config_from_env(env1("TARNVIK_GGUF_SEED", "4294967296"), 1, true).seed,
              42u);
    // An empty snapshot and a caller limit of 1 pin the remaining defaults.
    auto d = gguf_sampling_config_from_env(GgufEnv{}, 1, true);
    EXPECT_EQ(d.top_k, 40);
    EXPECT_FLOAT_EQ(d.top_p, 0.95f);
    EXPECT_FLOAT_EQ(d.min_p, 0.05f);
    EXPECT_EQ(d.repeat_last_n, 128);
    EXPECT_FLOAT_EQ(d.repeat_penalty, 1.1f);
}

TEST(GgufSettings, DeviceAndLayerWords) {
    // Spaces around the value and letter case do not matter here, unlike in the number readers
    // above: " 7 " is 7 layers. A negative or overflowing count falls back to Auto. 0 stays a
    // Count, so asking for no layers differs from leaving the choice open.
    struct Case {
        const char* value;
        GpuLayersMode mode;
        uint32_t layers;
    } layers[] = {{"  ALL ", GpuLayersMode::All, 0},       {"max", GpuLayersMode::All, 0},
                  {"0", GpuLayersMode::Count, 0},          {"+12", GpuLayersMode::Count, 12},
                  {" 7 ", GpuLayersMode::Count, 7},        {"-1", GpuLayersMode::Auto, 0},
                  {"99999999999", GpuLayersMode::Auto, 0}, {"auto", GpuLayersMode::Auto, 0}};
    for (const auto& c : layers) {
        auto cfg = gguf_runtime_config_from_env(env1("TARNVIK_GGUF_GPU_LAYERS", c.value));
        EXPECT_EQ(cfg.gpu_layers_mode, c.mode) << c.value;
        // layers is 0 in the modes other than Count, so the mode has to be read first.
        EXPECT_EQ(cfg.gpu_layers, c.layers) << c.value;
    }
    EXPECT_EQ(gguf_runtime_config_from_env(env1("TARNVIK_GGUF_DEVICE", "Accelerator")).device,
              GgufDevice::Accelerator);
    // " GPU" is another word for the accelerator, with the same trimming and case rule. An unknown
    // word such as "vulkan" below means Auto, not an error.
    EXPECT_EQ(gguf_runtime_config_from_env(env1("TARNVIK_GGUF_DEVICE", " GPU")).device,
              GgufDevice::Accelerator);
    EXPECT_EQ(gguf_runtime_config_from_env(env1("TARNVIK_GGUF_DEVICE", "cpu")).device,
              GgufDevice::Cpu);
    EXPECT_EQ(gguf_runtime_config_from_env(env1("TARNVIK_GGUF_DEVICE", "vulkan")).device,
              GgufDevice::Auto);
}

TEST(GgufSettings, Flags) {
    EXPECT_TRUE(env_flag_enabled(std::string(" Yes ")));
    EXPECT_TRUE(env_flag_enabled(std::string("TRUE")));
    // A shortened word does not switch a flag on, and neither does an unset variable.
    EXPECT_FALSE(env_flag_enabled(std::string("y")));
    EXPECT_FALSE(env_flag_enabled(std::nullopt));
}

TEST(GgufSettings, SnapshotDoesNotSeeLaterChanges) {
    envstore::set("TARNVIK_GGUF_CONTEXT_SIZE", "2048");
    envstore::set("OTHER_VARIABLE_FOR_SNAPSHOT", "1");
    // The order matters: the capture falls between the two writes, so the snapshot must keep 2048
    // while a fresh capture sees 8192.
    const GgufEnv snap = GgufEnv::capture();
    envstore::set("TARNVIK_GGUF_CONTEXT_SIZE", "8192");
    EXPECT_EQ(gguf_runtime_config_from_env(snap).context_size, 2048u);
    EXPECT_EQ(gguf_runtime_config_from_env(GgufEnv::capture()).context_size, 8192u);
    // Only the runtime's own variables are taken.
    EXPECT_FALSE(snap.get("OTHER_VARIABLE_FOR_SNAPSHOT").has_value());
    // No fixture clears the store for this test. The checks above are non-fatal, so these lines
    // run even when one of them fails.
    envstore::unset("TARNVIK_GGUF_CONTEXT_SIZE");
    envstore::unset("OTHER_VARIABLE_FOR_SNAPSHOT");
}

// Settings are read while another thread (the GUI) changes them: every snapshot holds one
// of the values written, never a torn or missing one.
TEST(GgufSettings, SnapshotsWhileAnotherThreadWrites) {
    // The flag is atomic because this thread writes it while the writer reads it on each turn.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
            envstore::set("TARNVIK_GGUF_CONTEXT_SIZE", i % 2 ? "1024" : "2048");
    });
    for (int i = 0; i < 2000; ++i) {
        auto c = gguf_runtime_config_from_env(GgufEnv::capture()).context_size;
        // 4096 is the default, allowed because the first reads can happen before the writer has
        // stored anything.
        ASSERT_TRUE(c == 1024 || c == 2048 || c == 4096) << c;
    }
    stop = true;
    // Joining comes before the unset, or the writer could store the variable again after it was
    // removed.
    writer.join();
    envstore::unset("TARNVIK_GGUF_CONTEXT_SIZE");
}

// Gives the tests a temp dir but does not clear the environment store, so tests that set variables
// there unset them themselves.
class GgufPaths : public tarnvik::testing::TempDirTest {};

TEST_F(GgufPaths, ModelPathMustBeARegularFile) {
    tarnvik::testing::write_file(tmp / "m.gguf", "x");
    // A link to a regular file is accepted, and the path comes back as the link itself, not its
    // target. That also makes the display label "link" and not "m".
    std::filesystem::create_symlink(tmp / "m.gguf", tmp / "link.gguf");
    std::filesystem::create_directories(tmp / "dir.gguf");
    EXPECT_FALSE(gguf_model_path_from_env(env1("TARNVIK_GGUF_MODEL", (tmp / "dir.gguf").string())));
    EXPECT_FALSE(
        gguf_model_path_from_env(env1("TARNVIK_GGUF_MODEL", (tmp / "missing.gguf").string())));
    EXPECT_EQ(gguf_model_path_from_env(env1("TARNVIK_GGUF_MODEL", (tmp / "link.gguf").string())),
              tmp / "link.gguf");

    // The same rule seen through local_model_facts(), which reads the live store: a directory
    // counts as no model, even with a .gguf name.
    envstore::set("TARNVIK_GGUF_MODEL", (tmp / "dir.gguf").string());
    EXPECT_EQ(local_model_facts().label, "sem modelo");
    EXPECT_FALSE(local_model_facts().model_path);
    envstore::set("TARNVIK_GGUF_MODEL", (tmp / "link.gguf").string());
    EXPECT_EQ(local_model_facts().label, "link");
    EXPECT_EQ(local_model_facts().model_path, tmp / "link.gguf");
    envstore::unset("TARNVIK_GGUF_MODEL");
    EXPECT_EQ(local_model_facts().label, "sem modelo");
}

TEST_F(GgufPaths, MmprojOverrideMustBeAFile) {
    tarnvik::testing::write_file(tmp / "model.gguf", "x");
    tarnvik::testing::write_file(tmp / "elsewhere" / "proj.gguf", "x");
    // This projector lies next to the model, so the first check shows that the override wins over
    // it and the second that it is the fallback.
    tarnvik::testing::write_file(tmp / "mmproj-F16.gguf", "x");
    auto set = [&](const std::string& v) {
        return GgufEnv::from_map({{"TARNVIK_GGUF_MMPROJ", v}});
    };
    EXPECT_EQ(
        resolve_mmproj_path(set((tmp / "elsewhere" / "proj.gguf").string()), tmp / "model.gguf"),
        tmp / "elsewhere" / "proj.gguf");
    // Not a file: the companion search decides (here the lone-model fallback).
    EXPECT_EQ(resolve_mmproj_path(set((tmp / "nothing.gguf").string()), tmp / "model.gguf"),
              tmp / "mmproj-F16.gguf");
}

// The fact the screens and the send read names the projector found with the model, by the
// same rule the runtime loads it with; no model, no projector.
TEST_F(GgufPaths, TheLocalModelFactNamesItsProjector) {
    tarnvik::testing::write_file(tmp / "model.gguf", "x");
    envstore::unset("TARNVIK_GGUF_MMPROJ");
    envstore::set("TARNVIK_GGUF_MODEL", (tmp / "model.gguf").string());
    // No projector exists yet. The check after the next write finds one with no setting changed,
    // so the facts look at the disk again on each call.
    EXPECT_FALSE(local_model_facts().projector_path);
    tarnvik::testing::write_file(tmp / "mmproj-F16.gguf", "x");
    EXPECT_EQ(local_model_facts().projector_path, tmp / "mmproj-F16.gguf");
    tarnvik::testing::write_file(tmp / "elsewhere" / "proj.gguf", "x");
    envstore::set("TARNVIK_GGUF_MMPROJ", (tmp / "elsewhere" / "proj.gguf").string());
    EXPECT_EQ(local_model_facts().projector_path, tmp / "elsewhere" / "proj.gguf");
    envstore::unset("TARNVIK_GGUF_MODEL");
    // The override still names an existing file at this point, yet without a model it is not
    // reported.
    EXPECT_FALSE(local_model_facts().projector_path);
    envstore::unset("TARNVIK_GGUF_MMPROJ");
}

TEST(GgufNames, DisplayNamesAndProjectorKeys) {
    // Only the final .gguf is removed, so dots inside the name stay. A path with no usable file
    // name, such as "", "/" or "..", gives the "no model" label.
    EXPECT_EQ(model_display_name("/models/qwen.Q4_K_M.gguf"), "qwen.Q4_K_M");
    EXPECT_EQ(model_display_name("/models/.hidden"), ".hidden");
    EXPECT_EQ(model_display_name("a.b.gguf"), "a.b");
    EXPECT_EQ(model_display_name(""), "sem modelo");
    EXPECT_EQ(model_display_name("/"), "sem modelo");
    EXPECT_EQ(model_display_name("/models/.."), "sem modelo");
    // The invalid byte becomes U+FFFD, three bytes in UTF-8, so the name can be shown as text.
    EXPECT_EQ(model_display_name("/models/x\xFF.gguf"), "x\xEF\xBF\xBD");

    // The marker may stand anywhere in the name and in any case, but the extension must be gguf as
    // well.
    EXPECT_TRUE(is_mmproj_file_name("mmproj-F16.gguf"));
    EXPECT_TRUE(is_mmproj_file_name("model-mmproj-bf16.gguf"));
    EXPECT_TRUE(is_mmproj_file_name("MMPROJ-X.GGUF"));
    EXPECT_FALSE(is_mmproj_file_name("model.gguf"));
    EXPECT_FALSE(is_mmproj_file_name("mmproj.bin"));
    EXPECT_FALSE(is_mmproj_file_name("model-mmproj.json"));

    // The key is a precision and the lower-cased file name. "bf16" contains "f16", so the two must
    // be told apart by more than a plain substring search. Keys sort by precision first, F16
    // before BF16 before the rest, and by name within one precision.
    auto f16 = projector_precision_key("/a/mmproj-F16.gguf");
    auto bf16 = projector_precision_key("/a/mmproj-BF16.gguf");
    auto q8 = projector_precision_key("/a/mmproj-Q8_0.gguf");
    EXPECT_EQ(f16.first, ProjectorPrecision::F16);
    EXPECT_EQ(bf16.first, ProjectorPrecision::Bf16);
    EXPECT_EQ(q8.first, ProjectorPrecision::Other);
    EXPECT_LT(f16, bf16);
    EXPECT_LT(bf16, q8);
    EXPECT_EQ(f16.second, "mmproj-f16.gguf");
}

}  // namespace
}  // namespace tarnvik::ai::gguf
