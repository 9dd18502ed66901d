// The model store's image sections read as a tree: the verdict of each image model on the
// machine, the download states from the registry, the add-on cards' size lines, the section
// order in each language and the message of every download button.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ai/download/registry.hpp"
#include "ai/local_catalog/catalog.hpp"
#include "ai/local_catalog/image_catalog.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/panels/view/parts.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::panels::view {
namespace {

namespace pm = panels::panels_msg;
namespace cat = ai::local_catalog;
using ai::download::DownloadProgress;
using kit::find_button;
using kit::find_text;
using panels::PanelsMessage;
// The same palette is handed to the view and read back in the colour checks, so an ink compared
// with one of its members tells which colour role the view picked.
const ThemePalette& kPalette = theme::kDarkPalette;

// The card holding the button named `button` (its nearest container).
const kit::Node* card_of(const El& view, const std::string& button) {
    // The result is a plain pointer into the tree of `view`. Callers keep that view in a variable,
    // or use the pointer within the same expression, since it must not outlive the tree.
    auto found = find_button(view, button);
    // A missing button gives null, which texts_in and text_in both take as a card without texts.
    if (!found) return nullptr;
    // The walk starts at 1, so the first entry of path_up is never taken for the card, and it
    // stops at the first Container it meets.
    for (size_t i = 1; i < found.path_up.size(); ++i)
        if (found.path_up[i]->kind == kit::Kind::Container) return found.path_up[i];
    return nullptr;
}

// Collects the text nodes depth first, a parent before its children, so `out` keeps the order of
// the tree. Each node is expanded before its kind and children are read, because the checks are
// about what the expanded tree holds. The pointers are borrowed from the tree.
void each_text(const kit::Node& n, std::vector<const kit::Node*>& out) {
    const kit::Node& node = kit::expand(n);
    if (node.kind == kit::Kind::Text) out.push_back(&node);
    for (const auto& child : node.children) each_text(*child, out);
}

// Copies the strings out, so the list stays usable after the view is gone. A null card gives an
// empty list, and a later `holds` on it then fails.
std::vector<std::string> texts_in(const kit::Node* card) {
    std::vector<const kit::Node*> nodes;
    if (card) each_text(*card, nodes);
    std::vector<std::string> out;
    for (const auto* n : nodes) out.push_back(n->as<kit::TextProps>().content);
    return out;
}

// Finds the first node whose whole content equals `text`, or null. It serves the checks that need
// the node itself, for example to read its colour; `holds` is enough when only the wording
// matters.
const kit::Node* text_in(const kit::Node* card, std::string_view text) {
    std::vector<const kit::Node*> nodes;
    if (card) each_text(*card, nodes);
    for (const auto* n : nodes)
        if (n->as<kit::TextProps>().content == text) return n;
    return nullptr;
}

// Compares whole strings, not parts: a card line "34 MB · requer X" would not count as "34 MB".
// The size line checks rely on this to notice an extra or missing part.
bool holds(const std::vector<std::string>& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Where each of `expected` is among the view's texts, which must be in this order.
void expect_in_order(const El& view, const std::vector<std::string>& expected) {
    const auto texts = kit::all_texts(view);
    // `at` is the first index still open to the search. If a text is found at index 4, the next
    // search starts at 5, so a text expected twice must appear twice. Other texts may stand in
    // between.
    size_t at = 0;
    for (const auto& want : expected) {
        auto it = std::find(texts.begin() + static_cast<std::ptrdiff_t>(at), texts.end(), want);
        // A fatal assertion leaves only this helper, not the test that called it. It also has to
        // come before the next line, which would otherwise set `at` past the end of the list.
        ASSERT_NE(it, texts.end()) << "missing, or out of order: " << want;
        at = static_cast<size_t>(it - texts.begin()) + 1;
    }
}

// The Portuguese button text an entry gives, with the space before the item's name.
std::string pt_label(const std::optional<DownloadProgress>& e) {
    // The error is looked at before `finished`, because a failed download is recorded as finished
    // with an error. entry(true, "falhou") therefore reads "BAIXAR " and not "BAIXADO ".
    if (!e || e->error_text) return "BAIXAR ";
    return e->finished ? "BAIXADO " : "BAIXANDO… ";
}

// Builds a registry entry by hand, with no transfer behind it. `finished` and `error` are
// independent, so an entry can carry an error while still unfinished. Only an unfinished entry
// gets the Downloading phase; a finished one keeps the default phase.
DownloadProgress entry(bool finished, std::optional<std::string> error = std::nullopt) {
    DownloadProgress p;
    p.finished = finished;
    p.error_text = std::move(error);
    if (!finished) p.phase = ai::download::DownloadPhase::Downloading;
    return p;
}

// One graphics card of a test machine. With `gguf_backend` false the card still appears in the
// profile with its memory, but names no backend.
struct GpuSpec {
    uint64_t vram_mb;
    bool gguf_backend;
};

// Keeps one PanelsState that the tests change directly, and builds the view from it on request.
// The language is not part of that state: it is set globally, so it is put back after each test.
class ImageStoreViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        common::set_ui_language(common::UiLanguage::Pt);
        // With this goal the store lists the image sections and no chat families. The section
        // order test changes it to see the other cases.
        panels.store_goal = common::ModelGoal::Image;
    }
    // Several tests end in English or Chinese. Without this reset the language would leak into
    // whichever test runs next in the same process.
    void TearDown() override { common::set_ui_language(common::UiLanguage::Pt); }
    // Builds a new tree on each call. A tree made earlier does not follow later changes to the
    // state or the language, so the tests call this again after every change they want to see.
    El view() { return download_catalog_view(kPalette, panels); }
    // Replaces the whole hardware profile, so nothing of an earlier machine remains. Sizes are in
    // MB, and the cards keep the order given.
    void machine(uint64_t ram_mb, const std::vector<GpuSpec>& gpus) {
        common::HardwareProfile hw;
        hw.ram_total_mb = ram_mb;
        hw.ram_available_mb = ram_mb / 2;
        hw.cpu_cores = 8;
        hw.cpu_brand = "Test CPU";
        for (const auto& g : gpus) {
            common::Gpu gpu;
            gpu.name = "Test GPU";
            gpu.vendor = "nvidia";
            gpu.vram_mb = g.vram_mb;
            if (g.gguf_backend) gpu.gguf_backend = "CUDA";
            hw.gpus.push_back(gpu);
        }
        panels.hardware = hw;
    }
    // 512 GB of RAM and a card of 80 GB with a backend. Every image model fits here, so a disabled
    // button in the tests that use it comes from the download state and not from the verdict.
    void big_machine() { machine(512 * 1024, {{80 * 1024, true}}); }
    // Writes straight into the registry under the catalog id, replacing any entry already there.
    // The view must be built again to show it.
    void record(std::string_view id, DownloadProgress p) {
        panels.downloads->entries[std::string(id)] = std::move(p);
    }
    PanelsState panels;
};

const cat::ImageModelEntry& image_model(std::string_view id) {
    const auto* m = cat::image_model_by_id(id);
    // An unknown id is reported as a failure, and the first catalog entry is returned so that the
    // caller still has a valid reference and the test can go on.
    EXPECT_NE(m, nullptr) << id;
    return m ? *m : cat::image_models()[0];
}

// One machine and the verdict expected for one model on it. When `known` is false, the RAM and
// cards are ignored and the profile stays empty.
struct VerdictCase {
    const char* what;
    bool known;
    uint64_t ram_mb;
    std::vector<GpuSpec> gpus;
    std::string_view model;
    const char* verdict;
    // A pointer to a palette member, so a row names the colour role and `kPalette.*c.ink` reads
    // the actual colour from the palette the view was built with.
    kit::Color ThemePalette::*ink;
    bool enabled;
};

TEST_F(ImageStoreViewTest, EachImageModelGetsTheVerdictOfThisMachine) {
    // The profile counts in MB, so one GB is 1024 here.
    const uint64_t gb = 1024;
    // The rows sit on both sides of each limit. For sd15-q8, 7168 MB of VRAM runs well and 7167 is
    // tight. For flux2-dev-q2 the 0.55 limit lies between 9011 and 9012, as a need of 16 GB gives:
    // 0.55 × 16384 = 9011.2. Without a usable card RAM decides: 20480 MB is very slow, 20479 does
    // not fit. In the row with three cards, 6 GB against about 9 GB is 0.67, so tight; 48 GB would
    // have run well and 4 GB, at 0.44, would have missed the limit.
    const VerdictCase cases[] = {
        {"hardware unknown", false, 0, {}, "sd15-q8", "HARDWARE?", &ThemePalette::text_soft, true},
        {"exactly the VRAM the model wants",
         true,
         8 * gb,
         {{7 * gb, true}},
         "sd15-q8",
         "RODA BEM",
         &ThemePalette::accent,
         true},
        {"one MB short of it",
         true,
         8 * gb,
         {{7 * gb - 1, true}},
         "sd15-q8",
         "APERTADO",
         &ThemePalette::info,
         true},
        {"at 0.55 of the need",
         true,
         8 * gb,
         {{9012, true}},
         "flux2-dev-q2",
         "APERTADO",
         &ThemePalette::info,
         true},
        {"just under 0.55, little RAM",
         true,
         8 * gb,
         {{9011, true}},
         "flux2-dev-q2",
         "NÃO CABE",
         &ThemePalette::danger,
         false},
        {"a big GPU without a GGUF backend: RAM alone",
         true,
         20 * gb,
         {{48 * gb, false}},
         "flux2-dev-q2",
         "MUITO LENTO",
         &ThemePalette::warning,
         true},
        {"a big GPU without a GGUF backend, RAM too small",
         true,
         20 * gb - 1,
         {{48 * gb, false}},
         "flux2-dev-q2",
         "NÃO CABE",
         &ThemePalette::danger,
         false},
        {"the largest GPU with a backend counts, not the largest",
         true,
         64 * gb,
         {{48 * gb, false}, {6 * gb, true}, {4 * gb, true}},
         "sdxl-base",
         "APERTADO",
         &ThemePalette::info,
         true},
        {"no GPU at all, enough RAM",
         true,
         64 * gb,
         {},
         "flux2-dev-q4",
         "MUITO LENTO",
         &ThemePalette::warning,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the machine of the previous row; the row with unknown hardware needs an empty
        // profile and never calls machine().
        panels.hardware.reset();
        if (c.known) machine(c.ram_mb, c.gpus);
        const auto& m = image_model(c.model);
        auto v = view();
        // No download is recorded during this loop, so the label is "BAIXAR" in every row, also
        // where the verdict disables the button.
        const kit::Node* card = card_of(v, "BAIXAR " + std::string(m.name));
        ASSERT_NE(card, nullptr);
        const kit::Node* verdict = text_in(card, c.verdict);
        ASSERT_NE(verdict, nullptr) << ::testing::PrintToString(texts_in(card));
        EXPECT_EQ(verdict->as<kit::TextProps>().color, kPalette.*c.ink);
        auto button = find_button(v, "BAIXAR " + std::string(m.name));
        EXPECT_EQ(button.enabled(), c.enabled);
        // A disabled button is only checked for being disabled. The message is read from enabled
        // ones, and must carry the catalog id rather than the name on the card.
        if (c.enabled) {
            auto msg = button.press_message<PanelsMessage>();
            ASSERT_TRUE(msg);
            EXPECT_EQ(std::get<pm::DownloadImageModel>(msg->v).catalog_id, m.id);
        }
    }

    // A failed download of a model that does not fit offers no retry either.
    machine(8 * gb, {{2 * gb, true}});
    // Such an entry makes the button ready on a machine where the model fits, as
    // ButtonsFollowTheRegistry shows, so here only the verdict can be what disables it.
    record("flux2-dev-q4", entry(true, "HTTP 503"));
    EXPECT_FALSE(find_button(view(), "BAIXAR FLUX.2 dev (Q4)").enabled());

    // Machine and failed entry stay as they are; only the language changes, and with it the
    // button's label and the verdict's text.
    common::set_ui_language(common::UiLanguage::En);
    EXPECT_TRUE(text_in(card_of(view(), "GET FLUX.2 dev (Q4)"), "WON'T FIT"));
    common::set_ui_language(common::UiLanguage::Zh);
    EXPECT_TRUE(text_in(card_of(view(), "获取 FLUX.2 dev (Q4)"), "无法容纳"));
}

// The button follows the registry entry alone; an error makes the item ready again and shows
// as the card's last line.
TEST_F(ImageStoreViewTest, ButtonsFollowTheRegistry) {
    // Every model fits, so the verdict cannot disable a button and hide what the registry entry
    // does.
    big_machine();
    struct Case {
        const char* what;
        std::optional<DownloadProgress> entry;
        const char* label;
        bool enabled;
    };
    const Case cases[] = {
        {"no entry", std::nullopt, "BAIXAR", true},
        {"running", entry(false), "BAIXANDO…", false},
        {"finished", entry(true), "BAIXADO", false},
        {"failed", entry(true, "HTTP 503 Service Unavailable"), "BAIXAR", true},
        {"an error before it finished", entry(false, "sem espaço"), "BAIXAR", true},
    };
    // Any upscaler and adjustment would do, but the catalog must hold at least two upscalers and
    // three adjustments for these indexes.
    const auto& upscaler = cat::upscalers()[1];
    const auto& lora = cat::loras()[2];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Entries of the row before would otherwise remain, and the "no entry" row would see them.
        panels.downloads->entries.clear();
        if (c.entry) {
            // The same entry goes under one id of each of three kinds of item, so a model, an
            // upscaler and an adjustment are held to the same rule.
            record("sdxl-base", *c.entry);
            record(upscaler.id, *c.entry);
            record(lora.id, *c.entry);
        }
        auto v = view();
        // The button's name begins with the state's label, so finding it already checks the
        // wording. A wrong label ends in the assertion below as a button not found.
        auto model = find_button(v, std::string(c.label) + " Stable Diffusion XL");
        auto up = find_button(v, std::string(c.label) + " " + std::string(upscaler.name));
        auto lo = find_button(v, std::string(c.label) + " " + std::string(lora.name));
        ASSERT_TRUE(model && up && lo);
        EXPECT_EQ(model.enabled(), c.enabled);
        EXPECT_EQ(up.enabled(), c.enabled);
        EXPECT_EQ(lo.enabled(), c.enabled);
        // Any error shows in the card, in the danger ink; no entry or no error, none.
        const std::string error = c.entry ? c.entry->error_text.value_or("") : "";
        const std::vector<std::string> items = {"Stable Diffusion XL", std::string(upscaler.name),
                                                std::string(lora.name)};
        for (const auto& item : items) {
            const auto* card = card_of(v, std::string(c.label) + " " + item);
            // Both error texts of the table are looked for in every row, so a text that belongs to
            // another row is noticed, as is any error shown when the entry has none.
            for (const std::string other : {"HTTP 503 Service Unavailable", "sem espaço"}) {
                if (other != error) {
                    EXPECT_FALSE(text_in(card, other)) << item;
                }
            }
            if (error.empty()) continue;
            const auto* shown = text_in(card, error);
            ASSERT_TRUE(shown) << item;
            EXPECT_EQ(shown->as<kit::TextProps>().color, kPalette.danger);
        }
        if (c.enabled) {
            auto msg = up.press_message<PanelsMessage>();
            ASSERT_TRUE(msg);
            EXPECT_EQ(std::get<pm::DownloadUpscaler>(msg->v).catalog_id, upscaler.id);
        }
        // The other items keep their own state.
        EXPECT_TRUE(find_button(v, "BAIXAR Stable Diffusion 1.5").enabled());
    }

    // A state's text in the other languages, and in the button's name.
    record("sdxl-base", entry(false));
    // The loop's last row left failed entries behind. These two are overwritten, one running and
    // one finished, so that both labels can be read in one view; the adjustment keeps its error.
    record(upscaler.id, entry(true));
    common::set_ui_language(common::UiLanguage::En);
    auto en = view();
    EXPECT_TRUE(find_button(en, "DOWNLOADING… Stable Diffusion XL"));
    EXPECT_TRUE(find_button(en, "DOWNLOADED " + std::string(upscaler.name)));
    EXPECT_TRUE(find_button(en, "GET Stable Diffusion 1.5").enabled());
    common::set_ui_language(common::UiLanguage::Zh);
    auto zh = view();
    EXPECT_TRUE(find_button(zh, "下载中… Stable Diffusion XL"));
    EXPECT_TRUE(find_button(zh, "已下载 " + std::string(upscaler.name)));
}

TEST_F(ImageStoreViewTest, EveryEnabledButtonAsksForItsOwnItem) {
    big_machine();
    auto v = view();
    // The list holds the interactive nodes that have no name, so empty means each control can be
    // found by one.
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());
    auto press = [&](std::string_view name) {
        auto msg = find_button(v, "BAIXAR " + std::string(name)).press_message<PanelsMessage>();
        EXPECT_TRUE(msg) << name;
        // The fallback carries a message that no download check asks for. If a button gives none,
        // the caller's std::get throws on the wrong alternative, and the test fails instead of
        // reading an empty optional.
        return msg.value_or(PanelsMessage{pm::ScanLocalModels{}});
    };
    // These loops run over the catalog itself, so an item added there is covered without a change
    // here.
    for (const auto& m : cat::image_models())
        EXPECT_EQ(std::get<pm::DownloadImageModel>(press(m.name).v).catalog_id, m.id);
    for (const auto& u : cat::upscalers())
        EXPECT_EQ(std::get<pm::DownloadUpscaler>(press(u.name).v).catalog_id, u.id);
    // The guide's name and id are written out, unlike the other items, which come from catalog
    // lists.
    EXPECT_EQ(std::get<pm::DownloadControlNet>(press("Guia de composição (SD 1.5)").v).catalog_id,
              "cn-sd15-canny");
    for (const auto& r : cat::style_refs())
        EXPECT_EQ(std::get<pm::DownloadStyleRef>(press(r.name).v).catalog_id, r.id);
    for (const auto& l : cat::loras())
        EXPECT_EQ(std::get<pm::DownloadLora>(press(l.name).v).catalog_id, l.id);

    // Every state, every language: still no control without a name.
    record("sd15-q8", entry(true));
    // With the entry above, the registry now holds a finished model, a running style reference and
    // a failed adjustment, so each language is checked with all these labels in one view.
    record("ipa-sd15", entry(false));
    record("lcm-sd15", entry(true, "falhou"));
    for (auto lang : {common::UiLanguage::Pt, common::UiLanguage::En, common::UiLanguage::Zh}) {
        common::set_ui_language(lang);
        EXPECT_TRUE(kit::unnamed_interactive(view()).empty());
    }
}

TEST_F(ImageStoreViewTest, SectionsComeInOrderInEachLanguage) {
    big_machine();
    std::vector<std::string> body;
    for (const auto& m : cat::image_models()) body.emplace_back(m.name);
    // Builds the full expected sequence from exactly six headings: the title, its subtitle, then
    // the headings of upscalers, composition guide, style references and adjustments. Item names
    // are the same in each language, so only the headings are passed in. Fewer than six would read
    // past the end of the list.
    const auto sections = [&](const std::vector<std::string>& headings) {
        std::vector<std::string> out = {headings[0], headings[1]};
        out.insert(out.end(), body.begin(), body.end());
        out.push_back(headings[2]);
        for (const auto& u : cat::upscalers()) out.emplace_back(u.name);
        out.push_back(headings[3]);
        out.emplace_back("Guia de composição (SD 1.5)");
        out.push_back(headings[4]);
        for (const auto& r : cat::style_refs()) out.emplace_back(r.name);
        out.push_back(headings[5]);
        for (const auto& l : cat::loras()) out.emplace_back(l.name);
        return out;
    };
    expect_in_order(view(), sections({"GERAÇÃO DE IMAGEM",
                                      "Difusores locais para a lane canvas do Quorvandi — do leve "
                                      "ao topo de linha.",
                                      "AMPLIAR IMAGENS (4x)", "GUIAR A COMPOSIÇÃO",
                                      "REFERÊNCIA DE ESTILO", "AJUSTES (LoRA)"}));
    common::set_ui_language(common::UiLanguage::En);
    expect_in_order(
        view(), sections({"IMAGE GENERATION",
                          "Local diffusers for Quorvandi' canvas lane — from light to flagship.",
                          "UPSCALE IMAGES (4x)", "GUIDE THE COMPOSITION", "STYLE REFERENCE",
                          "ADJUSTMENTS (LoRA)"}));
    common::set_ui_language(common::UiLanguage::Zh);
    auto zh = view();
    expect_in_order(zh, sections({"图像生成", "Quorvandi 画布通道的本地扩散模型 — 从轻量到旗舰。",
                                  "图像放大 (4x)", "构图引导", "风格参考", "微调 (LoRA)"}));
    // These sections keep the Latin faces in Chinese too.
    EXPECT_EQ(find_text(zh, "图像生成").node->as<kit::TextProps>().font.family, "JetBrains Mono");
    EXPECT_EQ(find_text(zh, "Stable Diffusion 1.5").node->as<kit::TextProps>().font.family,
              "Hanken Grotesk");

    // Goal Image lists no chat model; All lists them first, then the image sections; any
    // other goal has no image sections.
    common::set_ui_language(common::UiLanguage::Pt);
    // The first family's name stands for the whole chat part of the store, and the assertion
    // guards the `front()` call that follows.
    const auto families = cat::group_catalog_by_family(cat::kGoalAll);
    ASSERT_FALSE(families.empty());
    const std::string first_family(families.front().name);
    // The goal is still Image from SetUp, so no chat family may appear.
    EXPECT_FALSE(find_text(view(), first_family));
    // No goal at all is how the store state says "All".
    panels.store_goal.reset();
    expect_in_order(view(), {first_family, "GERAÇÃO DE IMAGEM", "AJUSTES (LoRA)"});
    panels.store_goal = common::ModelGoal::Chat;
    auto chat = view();
    EXPECT_FALSE(find_text(chat, "GERAÇÃO DE IMAGEM"));
    EXPECT_FALSE(find_button(chat, "BAIXAR Stable Diffusion 1.5"));
}

TEST_F(ImageStoreViewTest, ImageModelCardsShowSizeVramLicenceAndNote) {
    big_machine();
    auto v = view();
    // texts_in copies the strings, so these lists can be compared freely after the card has been
    // looked up.
    const auto sd15 = texts_in(card_of(v, "BAIXAR Stable Diffusion 1.5"));
    EXPECT_TRUE(holds(sd15, "1.8 GB · pico ~7 GB VRAM · CreativeML-OpenRAIL-M"))
        << ::testing::PrintToString(sd15);
    // The note and the pitch come from the catalog entry, so rewording them there does not break
    // this test. The sign before the note is added by the card.
    EXPECT_TRUE(holds(sd15, "⚠ " + std::string(image_model("sd15-q8").note)));
    EXPECT_TRUE(holds(sd15, std::string(image_model("sd15-q8").pitch)));
    const auto sdxl = texts_in(card_of(v, "BAIXAR Stable Diffusion XL"));
    EXPECT_TRUE(holds(sdxl, "3.9 GB · pico ~9 GB VRAM · CreativeML-OpenRAIL-M"));
    // rfind with position 0 matches only at the start of the text, so this says that no line of
    // the card begins with the warning sign: a model without a note gets no empty warning.
    for (const auto& t : sdxl) EXPECT_EQ(t.rfind("⚠", 0), std::string::npos) << t;
}

TEST_F(ImageStoreViewTest, AddOnSizeLines) {
    big_machine();
    auto v = view();
    struct Case {
        const char* item;
        const char* line;
    };
    // A line is made of the size, the base model it requires and the number of steps, joined by
    // dots. Parts an item lacks leave no separator behind: upscalers show the size alone, and only
    // the LCM row has steps.
    const Case cases[] = {
        {"ESRGAN 4x (NMKD Superscale)", "34 MB"},
        {"Real-ESRGAN 4x (anime)", "9 MB"},
        {"Guia de composição (SD 1.5)", "723 MB · requer Stable Diffusion 1.5"},
        {"LCM — gerar em 4-8 passos", "135 MB · requer Stable Diffusion 1.5 · 6 passos"},
        {"Livro ilustrado (anime)", "38 MB · requer Stable Diffusion 1.5"},
        {"Cabeça de abóbora", "5 MB · requer Stable Diffusion 1.5"},
    };
    for (const auto& c : cases) {
        const auto texts = texts_in(card_of(v, "BAIXAR " + std::string(c.item)));
        EXPECT_TRUE(holds(texts, c.line)) << c.item << ": " << ::testing::PrintToString(texts);
    }
}

// Both references share the vision encoder: once either has finished, each card names only
// its own adapter.
TEST_F(ImageStoreViewTest, StyleReferencesCountTheEncoderOnce) {
    big_machine();
    // The total reads the same as the encoder because 45 MB is too little to change a figure with
    // one decimal in GB.
    const std::string style_long =
        "2.5 GB na primeira vez — 45 MB do modelo + 2.5 GB do encoder, que os outros reusam";
    const std::string face_long =
        "2.5 GB na primeira vez — 44 MB do modelo + 2.5 GB do encoder, que os outros reusam";
    const std::string style_short = "45 MB (o encoder de visão já está baixado)";
    const std::string face_short = "44 MB (o encoder de visão já está baixado)";
    struct Case {
        const char* what;
        // The state of both downloads in this row; nullopt means the registry has no entry for
        // that one.
        std::optional<DownloadProgress> style, face;
        bool style_shows_short, face_shows_short;
    };
    // Only an entry that is finished and has no error counts as a downloaded encoder, so running
    // and failed rows keep the long text. In the last two rows the style's own failure or running
    // transfer does not undo what the finished face reference brought.
    const Case cases[] = {
        {"nothing downloaded", std::nullopt, std::nullopt, false, false},
        {"the face reference finished", std::nullopt, entry(true), true, true},
        {"the face reference running", std::nullopt, entry(false), false, false},
        {"the face reference failed", std::nullopt, entry(true, "falhou"), false, false},
        {"the style reference finished", entry(true), std::nullopt, true, true},
        {"the face finished, the style failed later", entry(true, "falhou"), entry(true), true,
         true},
        {"the face finished, the style running", entry(false), entry(true), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        panels.downloads->entries.clear();
        if (c.style) record("ipa-sd15", *c.style);
        if (c.face) record("ipa-face-sd15", *c.face);
        auto v = view();
        // The button's label follows the entry, so the card has to be looked up under the text its
        // own state gives; a fixed "BAIXAR" would miss the running and finished rows.
        const auto style = texts_in(card_of(v, pt_label(c.style) + "Referência de estilo"));
        const auto face = texts_in(card_of(v, pt_label(c.face) + "Referência de rosto"));
        EXPECT_TRUE(holds(style, c.style_shows_short ? style_short : style_long))
            << ::testing::PrintToString(style);
        EXPECT_TRUE(holds(face, c.face_shows_short ? face_short : face_long))
            << ::testing::PrintToString(face);
    }

    common::set_ui_language(common::UiLanguage::En);
    // The loop's last row left both entries in place, and its finished face reference would bring
    // the short text.
    panels.downloads->entries.clear();
    auto en = view();
    EXPECT_TRUE(find_text(en,
                          "2.5 GB the first time — 45 MB for the model + 2.5 GB for the encoder, "
                          "which the others reuse"));
    // The face reference finishes, yet the size looked for next is 45 MB, the style reference's
    // own: the other card is the one that must have changed.
    record("ipa-face-sd15", entry(true));
    EXPECT_TRUE(find_text(view(), "45 MB (the vision encoder is already downloaded)"));
    common::set_ui_language(common::UiLanguage::Zh);
    EXPECT_TRUE(find_text(view(), "45 MB (视觉编码器已下载)"));
}

TEST_F(ImageStoreViewTest, TheCompositionGuideStaysInPortuguese) {
    big_machine();
    // Portuguese is left out because there the untranslated text could not be told from a
    // translated one.
    for (auto lang : {common::UiLanguage::En, common::UiLanguage::Zh}) {
        common::set_ui_language(lang);
        auto v = view();
        // Only the state's label is translated; the rest of the button's name stays as it is in
        // the card.
        const std::string button = std::string(lang == common::UiLanguage::En ? "GET" : "获取") +
                                   " Guia de composição (SD 1.5)";
        const auto texts = texts_in(card_of(v, button));
        EXPECT_TRUE(holds(texts, "Guia de composição (SD 1.5)")) << ::testing::PrintToString(texts);
        EXPECT_TRUE(holds(texts,
                          "Copia a composição de uma imagem e troca o estilo. Aceita qualquer foto "
                          "— as bordas saem sozinhas. Medido: +5s."));
        EXPECT_TRUE(holds(texts, "723 MB · requer Stable Diffusion 1.5"));
        auto msg = find_button(v, button).press_message<PanelsMessage>();
        ASSERT_TRUE(msg);
        EXPECT_EQ(std::get<pm::DownloadControlNet>(msg->v).catalog_id, "cn-sd15-canny");
    }
}

}  // namespace
}  // namespace tarnvik::ui::panels::view
