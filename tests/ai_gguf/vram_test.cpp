// GPU probes (through a stand-in nvidia-smi on the PATH), the summary and verdict texts,
// and the process-wide GPU lease.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "ai/vram/vram.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::ai::vram {
namespace {

TEST(VramParsing, FreeMemory) {
    // With several cards the largest free amount is the answer, not the first line or the sum.
    EXPECT_EQ(parse_free_vram_output("1200\n20480\n"), 20480u);
    EXPECT_EQ(parse_free_vram_output("[N/A]\n512\r\n"), 512u);
    // A plus sign and surrounding blanks are accepted, while the negative line is skipped without
    // spoiling the rest.
    EXPECT_EQ(parse_free_vram_output(" +4096 \n-1\n"), 4096u);
    EXPECT_FALSE(parse_free_vram_output("[N/A]\n\n"));
    EXPECT_FALSE(parse_unsigned_field("+"));
    // This is one above the largest 64-bit value: overflow gives no value instead of wrapping to
    // 0.
    EXPECT_FALSE(parse_unsigned_field("18446744073709551616"));
    EXPECT_EQ(parse_unsigned_field("18446744073709551615"), UINT64_MAX);
}

TEST(VramParsing, GpuList) {
    // Only the first line survives. "A, B, 100" has a comma too many, the third line has none, and
    // "nope" is not a number; a bad line is dropped without losing the good one.
    auto gpus =
        parse_gpu_list_output("NVIDIA GeForce RTX 4070 , 12288\nA, B, 100\nno comma\nX, nope\n");
    ASSERT_EQ(gpus.size(), 1u);
    EXPECT_EQ(gpus[0].name, "NVIDIA GeForce RTX 4070");
    EXPECT_EQ(gpus[0].vram_mb, 12288u);
    EXPECT_EQ(gpus[0].vendor, "nvidia");
    EXPECT_FALSE(gpus[0].gguf_backend);
    EXPECT_FALSE(gpus[0].unified_memory);
}

TEST(VramTexts, VendorSummaryAndVerdicts) {
    // The device name outranks the backend: a Vulkan device called Apple is still "apple".
    EXPECT_EQ(vendor_for("Vulkan", "Apple M2", ""), "apple");
    EXPECT_EQ(vendor_for("X", "Some chip", ""), "amd");  // "hip" is a plain substring
    EXPECT_EQ(vendor_for("CUDA", "GeForce", ""), "nvidia");
    EXPECT_EQ(vendor_for("Vulkan", "Intel Arc", ""), "intel");
    EXPECT_EQ(vendor_for("Vulkan", "Gadget", ""), "desconhecida");

    // One profile is changed step by step from here, so each summary depends on the fields set
    // before it.
    HardwareProfile p;
    p.ram_total_mb = 16384;
    p.cpu_cores = 8;
    EXPECT_EQ(gpu_backend_summary(p), "16 GB RAM · 8 núcleos · sem GPU dedicada (CPU only)");
    Gpu smi;
    smi.name = "RTX 4070";
    smi.vram_mb = 12288;
    smi.vendor = "nvidia";
    p.gpus = {smi};
    EXPECT_EQ(gpu_backend_summary(p),
              "16 GB RAM · 8 núcleos · RTX 4070 detectada · backend GGUF não incluído");
    // The memory size appears in the text only once a backend is set; until then the card is
    // merely reported as detected.
    p.gpus[0].gguf_backend = "CUDA";
    EXPECT_EQ(gpu_backend_summary(p), "16 GB RAM · 8 núcleos · RTX 4070 · 12 GB VRAM · CUDA");
    p.gpus[0].unified_memory = true;
    EXPECT_EQ(gpu_backend_summary(p), "16 GB RAM · 8 núcleos · RTX 4070 · 12 GB unificada · CUDA");

    using K = GpuFitVerdict::Kind;
    // The numbers are free and then needed megabytes, shown in units of 1024: 3072 gives 3.0 and
    // 9830 gives 9.6.
    EXPECT_EQ(gpu_fit_verdict_text({K::DoesNotFit, 3072, 9830}),
              "não cabe na GPU (3.0 GB livres para 9.6 GB) — rodando em CPU, vai demorar minutos");
    EXPECT_EQ(gpu_fit_verdict_text({K::FitsBesideChat, 8192, 2048}),
              "GPU: 8.0 GB livres, o trabalho pede 2.0 GB — roda junto com o chat");
    EXPECT_EQ(gpu_fit_verdict_text({K::NoUsableGpu, 0, 0}), "sem GPU utilizável — rodando em CPU");
}

TEST(VramHost, ProfileHasCpuAndMemory) {
    auto p = probe_host_profile();
    // The real host is probed here, so only relations that hold on any machine are checked, not
    // exact values.
    EXPECT_GE(p.cpu_cores, 1u);
    EXPECT_FALSE(p.cpu_brand.empty());
    EXPECT_GT(p.ram_total_mb, 0u);
    EXPECT_LE(p.ram_available_mb, p.ram_total_mb);
}

// nvidia-smi stand-ins placed first on the PATH.
class NvidiaSmiStandIn : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        old_path_ = envstore::get("PATH");
        // The old PATH is kept behind the test folder because the scripts look up programs such as
        // sleep through it.
        envstore::set("PATH", tmp.path().string() + ":" + old_path_.value_or("/usr/bin:/bin"));
    }
    void TearDown() override {
        if (old_path_) envstore::set("PATH", *old_path_);
    }
    // Writes the body as a complete sh program and makes it executable. A second call in the same
    // test replaces the earlier script.
    void script(const std::string& body) {
        auto p = tmp / "nvidia-smi";
        tarnvik::testing::write_file(p, "#!/bin/sh\n" + body);
        ::chmod(p.c_str(), 0755);
    }
    std::optional<std::string> old_path_;
};

TEST_F(NvidiaSmiStandIn, AnswersAreParsed) {
    // The script tells the two queries apart by their first argument and exits with 3 for anything
    // else, so a changed query makes the test fail.
    script(
        "case \"$1\" in\n"
        "  --query-gpu=memory.free) printf '1200\\n20480\\n' ;;\n"
        "  --query-gpu=name,memory.total) printf 'NVIDIA A100, 40960\\nNVIDIA T4, 15360\\n' ;;\n"
        "  *) exit 3 ;;\n"
        "esac\n");
    EXPECT_EQ(query_gpu_free_vram_mb(), 20480u);
    auto gpus = query_nvidia_gpu_list();
    ASSERT_EQ(gpus.size(), 2u);
    EXPECT_EQ(gpus[1].name, "NVIDIA T4");
    EXPECT_EQ(gpus[1].vram_mb, 15360u);
}

TEST_F(NvidiaSmiStandIn, FailuresGiveNothing) {
    // The printed number is valid, but the non-zero exit status makes the whole answer count for
    // nothing.
    script("echo 4096\nexit 9\n");
    EXPECT_FALSE(query_gpu_free_vram_mb());
    EXPECT_TRUE(query_nvidia_gpu_list().empty());
    // The script would run for 30 seconds, so returning in under 15 shows that the probe gives up
    // on its own time limit.
    script("sleep 30\n");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(query_gpu_free_vram_mb());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
}

TEST(VramProbe, MissingProgramGivesNothing) {
    auto old = envstore::get("PATH");
    // The only folder on the PATH does not exist, so the probe cannot even start the program; that
    // must look the same as having no GPU.
    envstore::set("PATH", "/nonexistent-tarnvik-path");
    EXPECT_FALSE(query_gpu_free_vram_mb());
    EXPECT_TRUE(query_nvidia_gpu_list().empty());
    // The environment belongs to the whole process, so later tests would inherit the broken PATH
    // without this.
    if (old) envstore::set("PATH", *old);
}

TEST(GpuLease, SecondHolderWaitsForTheFirst) {
    std::atomic<bool> second_has_it{false};
    // Held in an optional so that the lease can be released in mid-test, before the join.
    std::optional<GpuLease> first(acquire_gpu_lease());
    std::thread t([&] {
        auto lease = acquire_gpu_lease();
        second_has_it = true;
    });
    // Gives the thread time to reach the lease. A slow thread can only let the next check pass too
    // easily, never make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_has_it.load());
    // The release must come before the join: the thread is blocked on this lease and would never
    // finish.
    first.reset();
    t.join();
    EXPECT_TRUE(second_has_it.load());
}

// A holder that fails by an exception marks the lease; later holders warn and go on.
TEST(GpuLease, FailedHolderIsRecoveredWithAWarning) {
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(log::Filter::default_filter(), {capture});
    try {
        // The lease is destroyed while the exception unwinds the stack, and that is what marks it.
        auto lease = acquire_gpu_lease();
        throw std::runtime_error("job failed");
    } catch (const std::runtime_error&) {
    }
    { auto lease = acquire_gpu_lease(); }
    { auto lease = acquire_gpu_lease(); }
    size_t warnings = 0;
    for (const auto& l : capture->lines()) {
        if (l.find("lease de GPU envenenado por pânico anterior; recuperando") != std::string::npos)
            ++warnings;
    }
    // Two later holders give two warnings: a holder that ends normally does not clear the mark.
    EXPECT_EQ(warnings, 2u);
    log::uninstall();
}

}  // namespace
}  // namespace tarnvik::ai::vram
