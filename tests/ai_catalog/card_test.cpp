/*
 * Checks the texts and button states that model_card_texts builds from a catalogue row, its
 * quantisation variants, an optional recommended row and a CardInputs. The inputs bring in
 * hardware, downloads, scanned local models and free disk space; unset hardware or disk space
 * means that it is not known yet. Several tests change a field of the same CardInputs and call
 * again, so later expectations rest on earlier assignments. The downloads map is held by pointer
 * and has to outlive the calls. Presence checks also look at real files, so they run in a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/local_catalog/card/card.hpp"
#include "support/temp_dir.hpp"

namespace lc = tarnvik::ai::local_catalog;
namespace card = lc::card;
namespace dl = tarnvik::ai::download;
using card::Lang;
using lc::scan::LocalModel;
using tarnvik::ai::vram::Gpu;
using tarnvik::ai::vram::HardwareProfile;

namespace {

// Dereferences the lookup unchecked, so the id must be one the catalogue holds.
const lc::LocalModelEntry& row(std::string_view id) {
    return *lc::local_model_by_id(id);
}

// One 8 GB GPU in a machine with 24 GB of RAM available. The backend name matters: the fit rules
// ignore a GPU that has none.
HardwareProfile gpu_machine() {
    HardwareProfile hw;
    hw.ram_total_mb = 32768;
    hw.ram_available_mb = 24576;
    Gpu g;
    g.vram_mb = 8192;
    g.gguf_backend = "CUDA";
    hw.gpus.push_back(g);
    return hw;
}

LocalModel gguf_row(const std::string& path) {
    LocalModel m;
    m.name = std::filesystem::path(path).stem().string();
    m.path = path;
    m.kind = lc::scan::LocalModelKind::GgufFile;
    return m;
}

std::vector<const lc::LocalModelEntry*> variants(std::initializer_list<std::string_view> ids) {
    std::vector<const lc::LocalModelEntry*> out;
    for (auto id : ids) out.push_back(&row(id));
    return out;
}

}  // namespace

TEST(ModelCard, TitleSummaryChipsAndRecommendation) {
    auto vs = variants({"qwen3-8b-iq2", "qwen3-8b", "qwen3-8b-q5"});
    card::CardInputs in;
    in.hardware = gpu_machine();
    dl::ProgressMap downloads;
    // A default progress is not finished, so its variant gets the "↓" mark. The local file below
    // gives IQ2 its "✓", and the recommended row gives Q4_K_M its "★".
    downloads["qwen3-8b-q5"] = dl::DownloadProgress{};  // running
    in.downloads = &downloads;
    std::vector<LocalModel> local = {gguf_row("/m/Qwen3-8B-UD-IQ2_M.gguf")};
    in.local_models = local;

    auto t = card::model_card_texts(row("qwen3-8b"), vs, &row("qwen3-8b"), in, Lang::Pt);
    EXPECT_EQ(t.title, "Qwen3 · 8B");
    ASSERT_TRUE(t.fit_badge);
    EXPECT_EQ(t.fit_badge->text, "CABE");
    EXPECT_EQ(t.summary, "5.0 GB · melhor equilíbrio entre qualidade e velocidade · Apache-2.0");
    ASSERT_EQ(t.chips.size(), 3u);
    EXPECT_EQ(t.chips[0].label, "✓ IQ2");
    EXPECT_EQ(t.chips[1].label, "★ Q4_K_M");
    EXPECT_EQ(t.chips[1].style, card::Chip::Style::Accent);
    EXPECT_EQ(t.chips[2].label, "↓ Q5_K_M");
    EXPECT_EQ(t.chips[2].tooltip, "5.8 GB · mais qualidade, usa mais memória · CABE");
    ASSERT_TRUE(t.recommendation);
    EXPECT_EQ(t.recommendation->text,
              "★ AUTOMÁTICA PARA SEU HARDWARE · Q4_K_M · melhor equilíbrio entre qualidade e "
              "velocidade");
    // The 1.7 B size is rounded to a whole number for the title.
    EXPECT_EQ(
        card::model_card_texts(row("qwen3-1.7b"), variants({"qwen3-1.7b"}), nullptr, in, Lang::En)
            .title,
        "Qwen3 · 2B");
}

TEST(ModelCard, WithoutHardwareNothingCanBeDownloaded) {
    card::CardInputs in;
    auto t = card::model_card_texts(row("qwen3-8b"), variants({"qwen3-8b"}), &row("qwen3-8b"), in,
                                    Lang::Pt);
    EXPECT_FALSE(t.fit_badge);
    EXPECT_EQ(t.chips[0].tooltip, "5.0 GB · melhor equilíbrio entre qualidade e velocidade");
    EXPECT_EQ(t.recommendation->text, "★ PADRÃO EQUILIBRADO ENQUANTO ANALISA O HARDWARE · Q4_K_M");
    EXPECT_EQ(t.disk->text, "DISCO · espaço será validado antes do download");
    EXPECT_EQ(t.action.kind, card::Action::Kind::Download);
    EXPECT_EQ(t.action.label, "ANALISANDO HARDWARE…");
    EXPECT_FALSE(t.action.enabled);
    // Started but without a figure yet: the disk line now says that the space is being worked out,
    // not that it will be checked before the download.
    in.disk_probe_started = true;
    EXPECT_EQ(card::model_card_texts(row("qwen3-8b"), variants({"qwen3-8b"}), nullptr, in, Lang::Zh)
                  .disk->text,
              "磁盘 · 正在计算可用空间…");
}

TEST(ModelCard, DiskLineAndNoSpace) {
    card::CardInputs in;
    in.hardware = gpu_machine();
    in.disk_probe_started = true;
    // Sizes are shown in decimal GB, so the reserve of 512 MiB counts as about 0.54: 4.7 + 0.54
    // gives the 5.2 shown, and 6.0 free is enough.
    in.free_disk_bytes = 6000000000u;
    const auto& e = row("qwen2.5-coder-7b");  // 4.7 GB
    auto ok = card::model_card_texts(e, variants({"qwen2.5-coder-7b"}), &e, in, Lang::Pt);
    EXPECT_EQ(ok.disk->text, "DISCO · 6.0 GB livres · 5.2 GB necessários com reserva");
    EXPECT_EQ(ok.disk->colour, card::kAccent);
    EXPECT_FALSE(ok.insufficient_space);
    // 5.0 GB free, 4.7 GB + 512 MiB needed: the download button says so and does nothing.
    in.free_disk_bytes = 5000000000u;
    auto low = card::model_card_texts(e, variants({"qwen2.5-coder-7b"}), &e, in, Lang::Pt);
    EXPECT_EQ(low.disk->text,
              "ESPAÇO INSUFICIENTE · 5.0 GB livres · 5.2 GB necessários com reserva");
    EXPECT_EQ(low.disk->colour, card::kDanger);
    EXPECT_EQ(low.action.label, "SEM ESPAÇO · 4.7 GB");
    EXPECT_FALSE(low.action.enabled);
    auto en = card::model_card_texts(e, variants({"qwen2.5-coder-7b"}), &e, in, Lang::En);
    EXPECT_EQ(en.action.label, "NO SPACE · 4.7 GB");
    in.free_disk_bytes = 100000000000u;
    auto room = card::model_card_texts(e, variants({"qwen2.5-coder-7b"}), &e, in, Lang::Pt);
    EXPECT_EQ(room.action.label, "BAIXAR · 4.7 GB");
    EXPECT_TRUE(room.action.enabled);
    // This row is also larger than the 100 GB free, yet the label speaks of the fit and not of
    // space, so the fit comes first.
    auto huge = card::model_card_texts(row("kimi-k2.7-code-iq1"), variants({"kimi-k2.7-code-iq1"}),
                                       nullptr, in, Lang::Pt);
    EXPECT_EQ(huge.action.label, "NÃO CABE · 304.9 GB");
    EXPECT_FALSE(huge.action.enabled);
    EXPECT_EQ(huge.recommendation->text, "NENHUMA QUANTIZAÇÃO DESTE MODELO CABE NESTE HARDWARE");
}

TEST(ModelCard, ProgressTexts) {
    dl::DownloadProgress p;
    p.phase = dl::DownloadPhase::Downloading;
    // 3.0 of 2.0 GB would be 150%: the percentage is capped at 100 while the figures stay as
    // reported.
    p.received_bytes = 3000000000u;
    p.total_bytes = 2000000000u;
    EXPECT_EQ(card::progress_text(p, Lang::Pt), "BAIXANDO 100% · 3.0/2.0 GB");
    // 0.5 / 2.0 gives 25%. The file index is shown as it is, so it counts from 1, and a non-zero
    // reused count adds the resumed mark.
    p.received_bytes = 500000000u;
    p.file_index = 2;
    p.file_count = 3;
    p.reused_bytes = 10;
    EXPECT_EQ(card::progress_text(p, Lang::Pt), "BAIXANDO 25% · 0.5/2.0 GB · PARTE 2/3 · RETOMADO");
    p.phase = dl::DownloadPhase::Verifying;
    EXPECT_EQ(card::progress_text(p, Lang::En), "VERIFYING GGUF + SHA-256 · PARTE 2/3…");
    // With a total of 0 there is no percentage to show, and a single file drops the part label
    // although the index is still 2.
    p.phase = dl::DownloadPhase::Connecting;
    p.total_bytes = 0;
    p.file_count = 1;
    EXPECT_EQ(card::progress_text(p, Lang::Pt), "PREPARANDO…");
}

TEST(ModelCard, FailedDownloadShowsItsOwnText) {
    card::CardInputs in;
    in.hardware = gpu_machine();
    dl::ProgressMap downloads;
    dl::DownloadProgress failed;
    failed.finished = true;
    failed.phase = dl::DownloadPhase::Failed;
    failed.error_text =
        "espaço insuficiente: 2.4 GB livres, 3.0 GB necessários (inclui 512 MB de reserva)";
    downloads["qwen3-8b"] = failed;
    in.downloads = &downloads;
    auto t = card::model_card_texts(row("qwen3-8b"), variants({"qwen3-8b"}), nullptr, in, Lang::Pt);
    EXPECT_EQ(t.action.kind, card::Action::Kind::Retry);
    EXPECT_EQ(t.action.label, "Tentar de novo");
    EXPECT_EQ(t.action.error, failed.error_text);
    // Free space was not set here, and that does not block the retry.
    EXPECT_TRUE(t.action.enabled);
}

class CardPresenceTest : public tarnvik::testing::TempDirTest {};

TEST_F(CardPresenceTest, PresenceNeedsTheProjectorForVisionRepositories) {
    card::CardInputs in;
    in.hardware = gpu_machine();
    auto model = tmp / "elsewhere/gemma-3-4b-it-Q4_K_M.gguf";
    tarnvik::testing::write_file(model, "GGUF");
    // The unrelated row comes first so that the expected index is 1, which a result fixed at 0
    // would not match.
    std::vector<LocalModel> local = {gguf_row("/x/other.gguf"), gguf_row(model.string())};
    in.local_models = local;
    // The model file is there but its projector is not, so the entry counts as absent and the card
    // still offers the download.
    EXPECT_FALSE(card::catalog_entry_present(row("gemma3-4b"), local));
    auto t =
        card::model_card_texts(row("gemma3-4b"), variants({"gemma3-4b"}), nullptr, in, Lang::Pt);
    EXPECT_EQ(t.action.kind, card::Action::Kind::Download);

    // The companion folder sits beside the model and is named after it: a dot, the full file name,
    // then ".companions". Once the projector is in it, the same local rows give a match.
    tarnvik::testing::write_file(
        tmp / "elsewhere/.gemma-3-4b-it-Q4_K_M.gguf.companions/mmproj-F16.gguf", "GGUF");
    EXPECT_EQ(card::catalog_entry_present(row("gemma3-4b"), local), std::optional<size_t>(1));
    dl::ProgressMap downloads;
    dl::DownloadProgress done;
    done.finished = true;
    done.digest = std::string(64, 'a');
    done.verified_by_remote = true;
    downloads["gemma3-4b"] = done;
    in.downloads = &downloads;
    t = card::model_card_texts(row("gemma3-4b"), variants({"gemma3-4b"}), nullptr, in, Lang::Pt);
    EXPECT_EQ(t.action.kind, card::Action::Kind::Use);
    EXPECT_EQ(t.action.label, "USAR + TESTAR");
    EXPECT_EQ(t.action.use_index, std::optional<size_t>(1));
    EXPECT_EQ(t.action.badge, std::optional<std::string>("SHA-256 REMOTO OK"));
    // With the model present there is no download to find room for, so the disk line is gone.
    EXPECT_FALSE(t.disk);

    // A shard set's first shard under another folder still matches by its file name.
    std::vector<LocalModel> shard = {
        gguf_row("/data/other/DeepSeek-V4-Flash-UD-IQ1_S-00001-of-00003.gguf")};
    // True means that an index is held, so a match at position 0 counts too.
    EXPECT_TRUE(card::catalog_entry_present(row("deepseek-v4-flash-iq1"), shard));
    EXPECT_FALSE(card::catalog_entry_present(row("deepseek-v4-flash-iq1"), {}));
}
