// The model store tab read as a tree: the hardware line, the goal chips and advice, and the
// model cards in their download states, with the messages their buttons emit.
#include <gtest/gtest.h>

#include <cstdio>

#include "ai/local_catalog/card/card.hpp"
#include "ai/local_catalog/catalog.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/panels/panels.hpp"
#include "ui/screens/panels/view/parts.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::panels::view {
namespace {

namespace pm = panels::panels_msg;
namespace cat = ai::local_catalog;
using kit::find_button;
using kit::find_text;
using kit::find_text_containing;

// A catalog model with a single variant and no projector, so it is the one its card shows.
const cat::LocalModelEntry& single_variant_model() {
    // The first match in grouping order wins. The grouping is a temporary that lasts only as long
    // as the loop, so the returned reference goes through the entry pointer and not into the
    // grouping itself.
    for (const auto& family : cat::group_catalog_by_family(cat::kGoalAll))
        for (const auto& repo : family.repos)
            if (repo.entries.size() == 1 && !cat::repo_needs_projector(repo.repo) &&
                repo.entries[0]->size_gb < 10)
                return *repo.entries[0];
    // ADD_FAILURE marks the test failed but carries on, and the ASSERT macros cannot be used in a
    // function that returns a value, so a reference must still be returned below.
    ADD_FAILURE() << "no single-variant model";
    return cat::local_models()[0];
}

// Builds the title with the card's own text code, passing the entry as its own only variant and an
// empty download map. Tests append it to a button's label, because a card's buttons are named
// "label title" and the label alone would not tell the cards apart. The title is the Portuguese
// one whatever the interface language is.
std::string card_title(const cat::LocalModelEntry& e) {
    const cat::LocalModelEntry* variants[] = {&e};
    const ai::download::ProgressMap none;
    cat::card::CardInputs inputs;
    inputs.downloads = &none;
    return cat::card::model_card_texts(e, variants, &e, inputs, cat::card::Lang::Pt).title;
}

// One decimal, as on the buttons: a size_gb of 4.5 gives "4.5 GB" and 9 gives "9.0 GB". The result
// becomes part of the names looked up, so it has to follow the view's format.
std::string fmt_gb(const cat::LocalModelEntry& e) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(e.size_gb));
    return buf;
}

// Each test edits `panels` directly and calls view() to build a tree from it. A tree shows the
// state as it was when built, so every change needs a new view() before the next check.
class StoreViewTest : public ::testing::Test {
  protected:
    // The language is global state that view() reads without being passed it. It is set before
    // each test because the expected texts are Portuguese, and again afterwards because some tests
    // switch it.
    void SetUp() override { common::set_ui_language(common::UiLanguage::Pt); }
    void TearDown() override { common::set_ui_language(common::UiLanguage::Pt); }
    El view() { return download_catalog_view(theme::kDarkPalette, panels); }
    // A machine with room for the tested models, whose storage probe has already answered. Tests
    // that expect a download button call this first, since without a hardware profile the button
    // stays disabled. RAM is in binary megabytes: 512 * 1024 = 524288, shown as 512 GB.
    void big_machine() {
        common::HardwareProfile hw;
        hw.ram_total_mb = 512 * 1024;
        hw.ram_available_mb = 500 * 1024;
        hw.cpu_cores = 32;
        hw.cpu_brand = "Test CPU";
        panels.hardware = hw;
        panels.models_free_bytes = 4'000'000'000'000ULL;
        panels.disk_probe_started = true;
        panels.storage_probed = true;
    }
    // Replaces any earlier entry for the id, so a test can move one model from one download state
    // to the next without clearing the map.
    void record(std::string_view id, ai::download::DownloadProgress p) {
        panels.downloads->entries[std::string(id)] = std::move(p);
    }
    PanelsState panels;
    const cat::LocalModelEntry& model = single_variant_model();
};

TEST_F(StoreViewTest, UnknownHardwareWaitsAndOffersNoDownload) {
    auto v = view();
    // No interactive element may lack an accessible name; the lookups by name below rely on the
    // same names.
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());
    auto line = find_text(v, "Detectando hardware…");
    ASSERT_TRUE(line);
    EXPECT_FALSE(find_text_containing(v, "SEU HARDWARE"));
    EXPECT_FALSE(find_text_containing(v, "CONSELHO"));
    auto button = find_button(v, "ANALISANDO HARDWARE… " + card_title(model));
    ASSERT_TRUE(button);
    EXPECT_FALSE(button.enabled());
    EXPECT_TRUE(find_text(v, "DISCO · espaço será validado antes do download"));

    // The chips: every goal first, each emitting its goal.
    auto all = find_button(v, "Todos").press_message<panels::PanelsMessage>();
    ASSERT_TRUE(all);
    EXPECT_FALSE(std::get<pm::StoreSetGoal>(all->v).goal);
    auto code = find_button(v, "Código").press_message<panels::PanelsMessage>();
    ASSERT_TRUE(code);
    EXPECT_EQ(std::get<pm::StoreSetGoal>(code->v).goal, common::ModelGoal::Code);

    // The text is chosen while the tree is built, so the earlier `v` would stay in Portuguese and
    // a new view is needed.
    common::set_ui_language(common::UiLanguage::En);
    EXPECT_TRUE(find_text(view(), "Detecting hardware…"));
}

// From the moment the bootstrap starts the storage probe until it answers, the cards say the
// free space is being worked out; its answer brings the figure.
TEST_F(StoreViewTest, WhileTheStorageProbeRunsTheCardsSayTheFreeSpaceIsBeingChecked) {
    EXPECT_TRUE(find_text(view(), "DISCO · espaço será validado antes do download"));
    (void)panels_update(panels, pm::Bootstrap{});
    // No StorageProbed message has been applied yet, so the probe counts as running for all three
    // languages.
    for (const auto& [lang, line] :
         {std::pair{common::UiLanguage::Pt, "DISCO · calculando espaço livre…"},
          std::pair{common::UiLanguage::En, "DISK · checking free space…"},
          std::pair{common::UiLanguage::Zh, "磁盘 · 正在计算可用空间…"}}) {
        common::set_ui_language(lang);
        EXPECT_TRUE(find_text(view(), line)) << line;
    }
    // Back to Portuguese before the last checks: in another language the absence check below would
    // pass without proving anything.
    common::set_ui_language(common::UiLanguage::Pt);
    (void)panels_update(panels, pm::StorageProbed{4'000'000'000'000ULL});
    auto v = view();
    EXPECT_FALSE(find_text(v, "DISCO · calculando espaço livre…"));
    // Disk space is counted in decimal gigabytes: 4'000'000'000'000 / 1'000'000'000 = 4000.0.
    EXPECT_TRUE(find_text_containing(v, "DISCO · 4000.0 GB"));
}

TEST_F(StoreViewTest, KnownHardwareShowsTheMachineAdviceAndDownloads) {
    big_machine();
    auto v = view();
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());
    EXPECT_TRUE(find_text_containing(v, "SEU HARDWARE · 512 GB RAM"));
    // Every goal shows no advice; one goal does.
    EXPECT_FALSE(find_text_containing(v, "CONSELHO"));
    auto download = find_button(v, "BAIXAR · " + fmt_gb(model) + " " + card_title(model))
                        .press_message<panels::PanelsMessage>();
    ASSERT_TRUE(download);
    EXPECT_EQ(std::get<pm::DownloadLocalModel>(download->v).catalog_id, model.id);
    // The chip is labelled with the quantisation, but its message carries the catalog id of the
    // variant, which is what the pick is stored by.
    auto chip =
        find_button(v, "★ " + std::string(cat::quant_label(model.quant)) + " " + card_title(model))
            .press_message<panels::PanelsMessage>();
    ASSERT_TRUE(chip);
    EXPECT_EQ(std::get<pm::StoreSelectQuantization>(chip->v).quantization, model.id);

    // Only the goal changes here, so the advice that appears comes from choosing one.
    panels.store_goal = common::ModelGoal::Chat;
    v = view();
    EXPECT_TRUE(find_text(v, "★ CONSELHO · melhor para Chat"));
    EXPECT_TRUE(find_text_containing(v, "na sua máquina"));
}

TEST_F(StoreViewTest, CardsFollowTheirDownloadState) {
    big_machine();
    const std::string title = card_title(model);
    // Running: the progress text, no button.
    ai::download::DownloadProgress running;
    // 1'000'000'000 of 2'000'000'000 bytes gives the 50% and the 1.0/2.0 GB expected below.
    running.phase = ai::download::DownloadPhase::Downloading;
    running.received_bytes = 1'000'000'000;
    running.total_bytes = 2'000'000'000;
    running.file_index = 1;
    running.file_count = 1;
    record(model.id, running);
    auto v = view();
    EXPECT_TRUE(find_text(v, "BAIXANDO 50% · 1.0/2.0 GB"));
    EXPECT_FALSE(find_button(v, "BAIXAR · " + fmt_gb(model) + " " + title));

    // Failed: retry with the download message, and the error.
    ai::download::DownloadProgress failed;
    // A failure is a finished download that has an error text. Recording it replaces the running
    // entry of the same model.
    failed.finished = true;
    failed.error_text = "disk went away";
    record(model.id, failed);
    v = view();
    auto retry = find_button(v, "Tentar de novo " + title).press_message<panels::PanelsMessage>();
    ASSERT_TRUE(retry);
    EXPECT_EQ(std::get<pm::DownloadLocalModel>(retry->v).catalog_id, model.id);
    EXPECT_TRUE(find_text_containing(v, "disk went away"));

    // Present on disk: use it, at its row of the scan.
    panels.downloads->entries.clear();
    // An unrelated file takes index 0, so the expected index 1 shows that the button sends the row
    // in the scan's list. The second row is named just "m": what ties it to the card is the
    // catalog file name at the end of its path.
    panels.local_models.push_back(
        {common::local_model_source::GgufFile{}, "other", "/m/x.gguf", 1});
    panels.local_models.push_back(
        {common::local_model_source::GgufFile{}, "m", "/models/" + std::string(model.file), 1});
    v = view();
    auto use = find_button(v, "USAR + TESTAR " + title).press_message<panels::PanelsMessage>();
    ASSERT_TRUE(use);
    EXPECT_EQ(std::get<pm::UseLocalModel>(use->v).index, 1u);
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());

    // Not enough room: the button says so and emits nothing.
    panels.local_models.clear();
    // One megabyte free while the hardware still fits the model, so disk space alone disables the
    // button.
    panels.models_free_bytes = 1'000'000;
    v = view();
    EXPECT_TRUE(find_text_containing(v, "ESPAÇO INSUFICIENTE"));
    auto no_space = find_button(v, "SEM ESPAÇO · " + fmt_gb(model) + " " + title);
    ASSERT_TRUE(no_space);
    EXPECT_FALSE(no_space.enabled());
}

// A model with several quantisations, for the operator's pick.
const cat::CatalogRepo& multi_variant_repo() {
    // Static because the returned reference points into the grouping itself, which has to outlive
    // the call.
    static const auto families = cat::group_catalog_by_family(cat::kGoalAll);
    for (const auto& family : families)
        for (const auto& repo : family.repos)
            if (repo.entries.size() >= 3 && !cat::repo_needs_projector(repo.repo)) return repo;
    ADD_FAILURE() << "no model with several quantisations";
    return families.front().repos.front();
}

TEST_F(StoreViewTest, ThePickedQuantisationIsShownAndAStrangePickIgnored) {
    big_machine();
    const auto& repo = multi_variant_repo();
    const std::string title = card_title(*repo.entries.front());
    const cat::LocalModelEntry* picked = repo.entries.front();
    // The choice is kept per repo, with the id of the chosen variant as its value.
    panels.store_quant_choice[std::string(repo.repo)] = std::string(picked->id);
    auto v = view();
    auto download = find_button(v, "BAIXAR · " + fmt_gb(*picked) + " " + title)
                        .press_message<panels::PanelsMessage>();
    ASSERT_TRUE(download);
    EXPECT_EQ(std::get<pm::DownloadLocalModel>(download->v).catalog_id, picked->id);

    // An id of another model is not one of this card's variants: the card keeps its own.
    panels.store_quant_choice[std::string(repo.repo)] = std::string(model.id);
    // `model` is the only entry of its repo while this repo has at least three, so its id cannot
    // belong here. The name checked next joins the stray model's size with this card's title.
    v = view();
    EXPECT_FALSE(find_button(v, "BAIXAR · " + fmt_gb(model) + " " + title));
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());
}

// With a goal chosen, the store replaces the advice with a line saying nothing fits; with no goal,
// the cards are still listed but cannot be downloaded.
TEST_F(StoreViewTest, AMachineTooSmallGetsNoDownloadAndNoAdvice) {
    common::HardwareProfile hw;
    hw.ram_total_mb = 256;
    hw.ram_available_mb = 128;
    hw.cpu_cores = 1;
    panels.hardware = hw;
    panels.store_goal = common::ModelGoal::Chat;
    auto v = view();
    EXPECT_FALSE(find_text_containing(v, "CONSELHO"));
    EXPECT_TRUE(find_text(v, "NENHUMA QUANTIZAÇÃO DESTE MODELO CABE NESTE HARDWARE"));
    // Every model: the shown card says it will not fit, and its button emits nothing.
    panels.store_goal.reset();
    v = view();
    auto button = find_button(v, "NÃO CABE · " + fmt_gb(model) + " " + card_title(model));
    ASSERT_TRUE(button);
    EXPECT_FALSE(button.enabled());
}

// The local section of "MINHAS IAs": the scan button, the explanation before a scan, the
// running scan, and one row per kind found with its badge and its own USAR + TESTAR.
TEST_F(StoreViewTest, LocalSectionBeforeDuringAndAfterAScan) {
    auto idle = local_models_section(theme::kDarkPalette, panels);
    EXPECT_TRUE(kit::unnamed_interactive(idle).empty());
    auto scan = find_button(idle, "PROCURAR NO MEU PC").press_message<panels::PanelsMessage>();
    ASSERT_TRUE(scan);
    EXPECT_TRUE(std::holds_alternative<pm::ScanLocalModels>(scan->v));
    EXPECT_TRUE(find_text_containing(idle, "Varre o disco"));

    // The flag is set by hand, so no scan runs; the section takes its running state from this
    // flag.
    panels.local_scan_running = true;
    auto scanning = local_models_section(theme::kDarkPalette, panels);
    EXPECT_TRUE(find_button(scanning, "PROCURANDO…"));
    EXPECT_FALSE(find_text_containing(scanning, "Varre o disco"));

    panels.local_scan_running = false;
    // The kind is left at its default, which the "GGUF · EMBUTIDO" badge below shows to be a GGUF
    // file.
    common::LocalModel gguf;
    gguf.name = "qwen3-8b-q4";
    gguf.path = "/home/op/models/qwen3-8b-q4.gguf";
    gguf.size_mb = 4900;
    common::LocalModel student;
    student.kind = common::local_model_source::NimbrelArtifact{};
    student.name = "nimbrel-run-7";
    student.path = "/work/ws/nimbrel-run-7";
    student.size_mb = 12;
    common::LocalModel served;
    // Path and size stay unset, so the address expected in the row can only come from the kind's
    // own base URL.
    served.kind = common::local_model_source::ServedModel{"http://127.0.0.1:11434/v1"};
    served.name = "llama3:8b";
    panels.local_models = {gguf, student, served};
    auto found = local_models_section(theme::kDarkPalette, panels);
    EXPECT_TRUE(kit::unnamed_interactive(found).empty());
    EXPECT_FALSE(find_text_containing(found, "Varre o disco"));
    EXPECT_TRUE(find_text(found, "GGUF · EMBUTIDO"));
    EXPECT_TRUE(find_text(found, "NIMBREL · NATIVO"));
    EXPECT_TRUE(find_text(found, "SERVIDOR LOCAL"));
    EXPECT_TRUE(find_text_containing(found, "http://127.0.0.1:11434/v1"));
    const std::string names[] = {"qwen3-8b-q4", "nimbrel-run-7", "llama3:8b"};
    // Each button has to send its own position in `local_models`, so the names are listed in the
    // order the models were stored.
    for (size_t i = 0; i < 3; ++i) {
        auto use =
            find_button(found, "USAR + TESTAR " + names[i]).press_message<panels::PanelsMessage>();
        ASSERT_TRUE(use) << names[i];
        EXPECT_EQ(std::get<pm::UseLocalModel>(use->v).index, i);
    }

    common::set_ui_language(common::UiLanguage::En);
    // The scan button is still offered with results listed, so a scan can be repeated.
    EXPECT_TRUE(find_button(local_models_section(theme::kDarkPalette, panels), "SCAN MY COMPUTER"));
}

}  // namespace
}  // namespace tarnvik::ui::panels::view
