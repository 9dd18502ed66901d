/*
 * Pins down the rules around a model transfer: which remote paths are accepted, how one name
 * becomes a list of files with local places, which URLs may be contacted, how many bytes may
 * arrive and what the progress registry reports. A plan goes from the path rule through shard
 * expansion to local names, so a refusal in an early step surfaces as the plan's own error. Error
 * texts are compared literally, so rewording one breaks its test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/download/hub.hpp"
#include "ai/download/job.hpp"
#include "ai/download/plan.hpp"
#include "ai/download/registry.hpp"
#include "ai/download/transfer.hpp"
#include "ai/local_catalog/catalog.hpp"
#include "envstore/envstore.hpp"
#include "support/temp_dir.hpp"

namespace dl = tarnvik::ai::download;
namespace ep = tarnvik::ai::endpoint;
using dl::FileKind;
using dl::PlannedFile;

namespace {

ep::Url url(std::string_view s) {
    auto u = ep::parse_url(s);
    if (!u.ok()) throw std::runtime_error("bad url");
    return u.value();
}

}  // namespace

TEST(DownloadPlan, PathRule) {
    struct Case {
        const char* path;
        FileKind kind;
        bool safe;
    };
    // The extension is matched without regard to case and must fit the kind asked for. Empty, "."
    // and ".." segments, a leading slash and spaces are refused, and a name needs something before
    // its extension.
    const std::vector<Case> cases = {
        {"a/b.GGUF", FileKind::Gguf, true},
        {"UD-IQ1_S/x-00001-of-00003.gguf", FileKind::Gguf, true},
        {"/a.gguf", FileKind::Gguf, false},
        {"a//b.gguf", FileKind::Gguf, false},
        {"./a.gguf", FileKind::Gguf, false},
        {"../a.gguf", FileKind::Gguf, false},
        {"a b.gguf", FileKind::Gguf, false},
        {".gguf", FileKind::Gguf, false},
        {"a.gguf.part", FileKind::Gguf, false},
        {"model.safetensors", FileKind::Gguf, false},
        // Add-ons take their own extension under the same segment rule.
        {"models/ip-adapter_sd15.safetensors", FileKind::Safetensors, true},
        {"models/../x.safetensors", FileKind::Safetensors, false},
        {"x.gguf", FileKind::Safetensors, false},
    };
    for (const auto& c : cases) EXPECT_EQ(dl::is_safe_model_path(c.path, c.kind), c.safe) << c.path;
}

TEST(DownloadPlan, ShardExpansionAndItsErrors) {
    auto glm = dl::expand_download_files("UD-IQ1_S/GLM-5.2-UD-IQ1_S-00001-of-00006.gguf");
    ASSERT_TRUE(glm.ok());
    ASSERT_EQ(glm->size(), 6u);
    EXPECT_EQ(glm->back(), "UD-IQ1_S/GLM-5.2-UD-IQ1_S-00006-of-00006.gguf");

    struct Case {
        const char* path;
        const char* error;
    };
    // The last "-of-" in the name decides, so "best-of-breed-00002-of-00003" is read as shard 2 of
    // 3 and refused for not being the first. A set of one shard is refused too, and a missing
    // index is an error, not a plain name.
    const std::vector<Case> errors = {
        {"best-of-breed-00002-of-00003.gguf",
         "downloads multipart devem apontar para o primeiro shard GGUF"},
        {"m-00001-of-00001.gguf", "sequência GGUF inválida: shard 1 de 1"},
        {"m-0-of-3.gguf", "sequência GGUF inválida: shard 0 de 3"},
        {"m--of-3.gguf", "índice de shard GGUF inválido"},
        {"a b.gguf", "caminho de arquivo GGUF inseguro ou inválido"},
    };
    for (const auto& c : errors) {
        auto r = dl::expand_download_files(c.path);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
    }
    // A non-digit in either number or an empty name before the shard part makes these ordinary
    // files: the result is the one path, unexpanded.
    for (const char* plain : {"m-x1-of-3.gguf", "m-00001-of-0003a.gguf", "-00001-of-00003.gguf"}) {
        auto r = dl::expand_download_files(plain);
        ASSERT_TRUE(r.ok()) << plain;
        EXPECT_EQ(*r, std::vector<std::string>{plain});
    }
}

TEST(DownloadPlan, PlansOfCatalogRows) {
    // The companion goes into a hidden folder named after the main file, so two models that both
    // bring an mmproj-F16.gguf do not overwrite each other's.
    auto gemma = dl::plan_download_files("gemma-4-E4B-it-Q4_K_M.gguf", {"mmproj-F16.gguf"});
    ASSERT_TRUE(gemma.ok());
    EXPECT_EQ(*gemma,
              (std::vector<PlannedFile>{
                  {"gemma-4-E4B-it-Q4_K_M.gguf", "gemma-4-E4B-it-Q4_K_M.gguf"},
                  {"mmproj-F16.gguf", ".gemma-4-E4B-it-Q4_K_M.gguf.companions/mmproj-F16.gguf"}}));

    const auto* kimi = tarnvik::ai::local_catalog::local_model_by_id("kimi-k2.7-code-iq1");
    ASSERT_NE(kimi, nullptr);
    auto plan = dl::plan_download_files(kimi->file,
                                        tarnvik::ai::local_catalog::mmproj_for_repo(kimi->hf_repo));
    ASSERT_TRUE(plan.ok());
    // Eight shards plus one companion; this fails when the catalog row or its repo's companion
    // changes.
    ASSERT_EQ(plan->size(), 9u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ((*plan)[i].remote, (*plan)[i].local);
        EXPECT_EQ((*plan)[i].remote, "UD-IQ1_M/Kimi-K2.7-Code-UD-IQ1_M-0000" +
                                         std::to_string(i + 1) + "-of-00008.gguf");
    }
    EXPECT_EQ((*plan)[8].remote, "mmproj-F16.gguf");
    EXPECT_EQ((*plan)[8].local,
              "UD-IQ1_M/.Kimi-K2.7-Code-UD-IQ1_M-00001-of-00008.gguf.companions/mmproj-F16.gguf");

    auto same = dl::plan_download_files("a.gguf", {"a.gguf"});
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->size(), 1u);

    // Companions pass through shard expansion as well, so one that names shard 2 fails the whole
    // plan.
    auto bad_companion = dl::plan_download_files("a.gguf", {"x-00002-of-00003.gguf"});
    ASSERT_FALSE(bad_companion.ok());
    EXPECT_EQ(bad_companion.error(),
              "downloads multipart devem apontar para o primeiro shard GGUF");
}

// Folders are dropped from the local name: models/image_encoder/model.safetensors becomes
// model.safetensors. Companions get no folder of their own here, unlike in a GGUF plan.
TEST(DownloadPlan, AddOnsAreStoredByFileNameAtTheRoot) {
    auto plan =
        dl::plan_download_files("models/ip-adapter_sd15.safetensors",
                                {"models/image_encoder/model.safetensors"}, FileKind::Safetensors);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(*plan, (std::vector<PlannedFile>{
                         {"models/ip-adapter_sd15.safetensors", "ip-adapter_sd15.safetensors"},
                         {"models/image_encoder/model.safetensors", "model.safetensors"}}));
    EXPECT_EQ(dl::addon_local_path("pytorch_lora_weights.safetensors"),
              "pytorch_lora_weights.safetensors");
    // A GGUF plan still refuses them.
    EXPECT_FALSE(dl::plan_download_files("models/ip-adapter_sd15.safetensors", {}).ok());
}

TEST(DownloadPlan, MountTableChoosesTheDeepestMountPoint) {
    const std::string table =
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw 0 0\n"
        "/dev/sdb1 /home ext4 rw 0 0\n"
        "/dev/sdc1 /home/op/big\\040disk xfs rw 0 0\n"
        "/dev/sdd1 /home/op/bigger ext4 rw 0 0\n";
    auto points = dl::parse_mount_table(table);
    ASSERT_EQ(points.size(), 5u);
    // Mount tables write a space as the octal escape \040; it must be decoded before paths are
    // compared.
    EXPECT_EQ(points[3], "/home/op/big disk");
    // Three mount points hold this path: "/", "/home" and "/home/op/big disk"; the one with the
    // most components wins.
    EXPECT_EQ(dl::mount_point_for(points, "/home/op/big disk/models/x.gguf"),
              std::filesystem::path("/home/op/big disk"));
    // Whole components: "/home/op/bigger" does not hold "/home/op/big".
    EXPECT_EQ(dl::mount_point_for(points, "/home/op/bigg"), std::filesystem::path("/home"));
    EXPECT_EQ(dl::mount_point_for(points, "/var/lib"), std::filesystem::path("/"));
    EXPECT_FALSE(dl::mount_point_for({}, "/var"));
    EXPECT_TRUE(dl::available_disk_bytes("/tmp/some-file").has_value());
}

class ModelsRootTest : public tarnvik::testing::TempDirTest {};

TEST_F(ModelsRootTest, ModelsRootIsPrivateUnderTheDataFolder) {
    tarnvik::envstore::set("XDG_DATA_HOME", tmp.path().string());
    auto root = dl::models_root_dir();
    EXPECT_EQ(root, tmp.path() / "tarnvik-ruvuze" / "models");
    EXPECT_TRUE(std::filesystem::is_directory(root));
    EXPECT_EQ(tarnvik::testing::mode_of(root), 0700u);

    // A relative XDG_DATA_HOME does not count: the home's ".local/share" does.
    tarnvik::envstore::set("XDG_DATA_HOME", "relative/data");
    // HOME must point into the temporary folder before the next call, which would otherwise
    // resolve to the real home.
    tarnvik::envstore::set("HOME", (tmp.path() / "home").string());
    EXPECT_EQ(dl::models_root_dir(), tmp.path() / "home/.local/share/tarnvik-ruvuze/models");
}

TEST(DownloadHub, UrlsAndRedirectRule) {
    auto u = dl::hub_download_url("https://huggingface.co", "unsloth/Qwen3-8B-GGUF",
                                  "UD-IQ1_S/Qwen3-8B-Q4_K_M.gguf");
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->href(),
              "https://huggingface.co/unsloth/Qwen3-8B-GGUF/resolve/main/UD-IQ1_S/"
              "Qwen3-8B-Q4_K_M.gguf?download=true");
    // A repo is owner and name: a third segment or a ".." is refused, as is a file path that fails
    // the path rule.
    EXPECT_EQ(dl::hub_download_url("https://huggingface.co", "a/b/c", "x.gguf").error(),
              "repositório Hugging Face inválido");
    EXPECT_EQ(dl::hub_download_url("https://huggingface.co", "../b", "x.gguf").error(),
              "repositório Hugging Face inválido");
    EXPECT_EQ(dl::hub_download_url("https://huggingface.co", "a/b", "../x.gguf").error(),
              "caminho de arquivo GGUF inseguro ou inválido");

    struct Case {
        const char* url;
        bool allowed;
    };
    // Hosts match whole or at a dot: cdn-lfs.huggingface.co passes, while evilhuggingface.co
    // merely ends in the same letters. Case does not matter. HTTPS on port 443, written out or
    // implied, is required, and user info or a fragment refuses the URL.
    const std::vector<Case> cases = {
        {"https://huggingface.co/x", true},
        {"https://cdn-lfs.huggingface.co/x", true},
        {"https://cas-bridge.xethub.hf.co/x", true},
        {"https://HF.CO/x", true},
        {"http://huggingface.co/x", false},
        {"https://huggingface.co:8443/x", false},
        {"https://huggingface.co:443/x", true},
        {"https://evil.example/x", false},
        {"https://huggingface.co.evil.example/x", false},
        {"https://evilhuggingface.co/x", false},
        {"https://user:pw@huggingface.co/x", false},
        {"https://huggingface.co/x#frag", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dl::is_allowed_redirect(url(c.url)), c.allowed) << c.url;
}

TEST(DownloadTransferRules, BudgetAndResumeRanges) {
    constexpr uint64_t MiB = 1048576, GiB = 1024 * MiB;
    // The allowance on top of the size is a twentieth, kept between 64 MiB and 512 MiB: 100 MiB
    // would get 5 and gets 64, 4 GiB gets about 205, 20 GiB would get 1024 and gets 512. The sum
    // stops at UINT64_MAX rather than wrapping.
    EXPECT_EQ(dl::transfer_budget(100 * MiB), 164 * MiB);
    EXPECT_EQ(dl::transfer_budget(4 * GiB), 4 * GiB + (4 * GiB) / 20);
    EXPECT_EQ(dl::transfer_budget(20 * GiB), 20 * GiB + 512 * MiB);
    EXPECT_EQ(dl::transfer_budget(UINT64_MAX), UINT64_MAX);

    auto ok = dl::check_resume_range(std::string("bytes 100-299/300"), 100, 200);
    ASSERT_TRUE(ok.ok());
    // The end of a Content-Range is inclusive: 100-299 is 200 bytes. The pair holds the full size,
    // then the bytes still to come.
    EXPECT_EQ(ok.value(), std::make_pair(uint64_t{300}, uint64_t{200}));
    struct Case {
        std::optional<std::string> header;
        std::optional<uint64_t> length;
        const char* error;
    };
    // The range must start at the byte asked for and run to the end of the file, 299 of 300; a
    // stated length must agree. An unknown total, a stray letter or a capital "B" in the unit
    // makes the header invalid.
    const std::vector<Case> cases = {
        {"bytes 100-199/300", std::nullopt,
         "retomada inconsistente: intervalo declarado 100-199/300"},
        {"bytes 50-299/300", std::nullopt,
         "retomada inconsistente: solicitado byte 100, servidor iniciou em 50"},
        {"bytes 100-299/300", 150,
         "retomada inconsistente: Content-Length não corresponde aos 200 bytes declarados"},
        {std::nullopt, std::nullopt, "resposta de retomada sem Content-Range válido"},
        {"bytes 100-299/*", std::nullopt, "resposta de retomada sem Content-Range válido"},
        {"Bytes 100-299/300", std::nullopt, "resposta de retomada sem Content-Range válido"},
        {"bytes 100-2x9/300", std::nullopt, "resposta de retomada sem Content-Range válido"},
    };
    for (const auto& c : cases) {
        auto r = dl::check_resume_range(c.header, 100, c.length);
        ASSERT_FALSE(r.ok()) << c.header.value_or("(none)");
        EXPECT_EQ(r.error(), c.error);
    }
    // The partial replaces the extension, so "model.gguf" and "model" share one partial; the meta
    // suffix is appended instead.
    EXPECT_EQ(dl::partial_path_for("/m/model.gguf"), std::filesystem::path("/m/model.part"));
    EXPECT_EQ(dl::partial_path_for("/m/model"), std::filesystem::path("/m/model.part"));
    EXPECT_EQ(dl::download_meta_path("/m/model.part"), std::filesystem::path("/m/model.part.meta"));
    // Catalog sizes are decimal gigabytes. Converting a negative or oversized double straight to
    // an unsigned integer is undefined in C++, so the results are held to 0 and UINT64_MAX.
    EXPECT_EQ(dl::catalog_size_bytes(4.8), 4800000000u);
    EXPECT_EQ(dl::catalog_size_bytes(-1.0), 0u);
    EXPECT_EQ(dl::catalog_size_bytes(1e30), UINT64_MAX);
}

TEST(DownloadRegistry, UpdatesCreateEntriesAndKeepCounters) {
    auto reg = std::make_shared<dl::DownloadProgressRegistry>();
    dl::TransferFigures f{2000, 0, 0, 1, 1};
    dl::mark_downloading(reg, "m", f, 5000, 1000, 1000);
    auto snap = dl::registry_snapshot(*reg);
    ASSERT_EQ(snap.count("m"), 1u);
    EXPECT_EQ(snap["m"].received_bytes, 1000u);
    EXPECT_EQ(snap["m"].total_bytes, 5000u);
    EXPECT_EQ(snap["m"].reused_bytes, 1000u);
    EXPECT_EQ(snap["m"].phase, dl::DownloadPhase::Downloading);
    EXPECT_TRUE(dl::any_download_active(*reg));

    dl::mark_completion(reg, "m", std::nullopt, std::string("falha HTTP (500)"));
    // `snap` is a copy, so it is taken anew after each change. The failure ends the download but
    // leaves the received count at 1000.
    snap = dl::registry_snapshot(*reg);
    EXPECT_TRUE(snap["m"].finished);
    EXPECT_EQ(snap["m"].phase, dl::DownloadPhase::Failed);
    EXPECT_EQ(snap["m"].received_bytes, 1000u);
    EXPECT_FALSE(dl::any_download_active(*reg));

    // A new start under the same key clears the texts and flags.
    dl::mark_begin(reg, "m", f, 2000, 0);
    snap = dl::registry_snapshot(*reg);
    EXPECT_FALSE(snap["m"].finished);
    EXPECT_FALSE(snap["m"].error_text);
    EXPECT_EQ(snap["m"].phase, dl::DownloadPhase::Connecting);
    EXPECT_TRUE(dl::any_download_active(*reg));
}
