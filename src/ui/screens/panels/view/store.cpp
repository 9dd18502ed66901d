// The "BAIXAR IAs" tab: the machine's hardware and the fit legend, the goal chips, the advice
// for the goal, one card per catalog model (texts decided by the card module), and for the
// goals Image and All the image generation sections.
#include <fmt/format.h>
#include <cmath>

#include "ai/local_catalog/card/card.hpp"
#include "ai/local_catalog/catalog.hpp"
#include "ai/local_catalog/fit.hpp"
#include "ai/vram/vram.hpp"
#include "ui/screens/panels/view/image_store.hpp"
#include "ui/screens/panels/view/parts.hpp"

namespace tarnvik::ui::panels::view {
namespace {

using common::tr;
namespace cat = ai::local_catalog;
namespace card = ai::local_catalog::card;
namespace pm = panels::panels_msg;

// One chip of the goal row: the goal it filters by and its label in the three languages. An empty
// `goal` compares equal to an empty `store_goal`, so the first chip shows as selected while no
// goal is set. The table below has a fixed size, so adding a chip means raising its count as well.
struct GoalChoice {
    std::optional<common::ModelGoal> goal;  // none: every goal
    common::Tr text;
};

// Chip order: every goal first, then the tags, then images.
const std::array<GoalChoice, 10> kGoals = {{
    {std::nullopt, {"Todos", "All", "全部"}},
    {common::ModelGoal::Chat, {"Chat", "Chat", "聊天"}},
    {common::ModelGoal::Code, {"Código", "Code", "代码"}},
    {common::ModelGoal::Reasoning, {"Raciocínio", "Reasoning", "推理"}},
    {common::ModelGoal::Multilingual, {"Multilíngue", "Multilingual", "多语言"}},
    {common::ModelGoal::Light, {"Leve", "Light", "轻量"}},
    {common::ModelGoal::Exotic, {"Exótico", "Exotic", "异类"}},
    {common::ModelGoal::Uncensored, {"Sem censura", "Uncensored", "无审查"}},
    {common::ModelGoal::Vision, {"Visão", "Vision", "视觉"}},
    {common::ModelGoal::Image, {"Imagem", "Image", "图像"}},
}};

// Turns the chip's goal into the catalog's by its numeric value, so the order of `ModelGoal` has
// to agree with the catalog's goal numbers. Reordering one without the other would filter by the
// wrong tag with no compile error.
cat::CatalogGoal catalog_goal(std::optional<common::ModelGoal> g) {
    return g ? static_cast<cat::CatalogGoal>(*g) : cat::kGoalAll;
}

// The card module has its own language type. A language other than English or Chinese falls to
// Portuguese, so one added to the interface gets Portuguese cards until it has a case here.
card::Lang card_lang() {
    switch (common::current_ui_language()) {
        case common::UiLanguage::En:
            return card::Lang::En;
        case common::UiLanguage::Zh:
            return card::Lang::Zh;
        default:
            return card::Lang::Pt;
    }
}

// The card texts carry colour numbers instead of colours, and this is where they meet the current
// palette. A number without a case here is drawn in `text_soft`.
kit::Color ink(const ThemePalette& p, int entry) {
    switch (entry) {
        case card::kPrimary:
            return p.text;
        case card::kSecondary:
            return p.text_muted;
        case card::kAccent:
            return p.accent;
        case card::kOnAccent:
            return p.on_accent;
        case card::kInfo:
            return p.info;
        case card::kDanger:
            return p.danger;
        case card::kWarning:
            return p.warning;
        default:
            return p.text_soft;
    }
}

// Copies one model found on this machine from the interface's record into the scan type the card
// module takes. `base_url` is filled for a served model and keeps its default for the other kinds.
cat::scan::LocalModel scan_row(const common::LocalModel& m) {
    cat::scan::LocalModel out;
    out.name = m.name;
    out.path = m.path;
    out.size_mb = m.size_mb;
    // The source kind is a variant, so the visitor runs with the concrete type and picks the
    // matching enum value at compile time.
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            // This has to stay `if constexpr`: with a plain `if`, the `k.base_url` branch would be
            // compiled for each alternative and all of them would need that field. The last `else`
            // takes whatever remains, so a new source kind lands there unless it gets its own
            // branch.
            if constexpr (std::is_same_v<K, common::local_model_source::GgufFile>)
                out.kind = cat::scan::LocalModelKind::GgufFile;
            else if constexpr (std::is_same_v<K, common::local_model_source::ServedModel>) {
                out.kind = cat::scan::LocalModelKind::ServedModel;
                out.base_url = k.base_url;
            } else
                out.kind = cat::scan::LocalModelKind::NimbrelArtifact;
        },
        m.kind.v);
    return out;
}

// Without a hardware profile: the balanced quantisation, then the smaller file.
const cat::LocalModelEntry* balanced_variant(std::span<const cat::LocalModelEntry* const> rows) {
    // Stays null when `rows` is empty, which is how the callers learn that there is nothing to
    // show.
    const cat::LocalModelEntry* best = nullptr;
    for (const auto* row : rows) {
        if (!best) {
            best = row;
            continue;
        }
        // A lower rank is preferred and size decides between equal ranks. With rows of rank 1 at 5
        // GB, rank 0 at 7 GB and rank 0 at 6 GB, `best` moves from the first to the second to the
        // third. On a full tie the earlier row stays.
        int a = cat::quant_preference_rank(row->quant), b = cat::quant_preference_rank(best->quant);
        if (a < b || (a == b && row->size_gb < best->size_gb)) best = row;
    }
    return best;
}

// What a repository's card needs: the variant it displays and the one advised. The two differ once
// the user picks another quantisation. A null `shown` means no card, and a null `recommended`
// means no advice for this hardware.
struct Shown {
    const cat::LocalModelEntry* shown = nullptr;
    const cat::LocalModelEntry* recommended = nullptr;
};

// Picks the variant for one repository's card. The user's own choice comes first, then the best
// one for the hardware, then the balanced one. The advised variant is worked out before the choice
// is looked up, so the card can still point to it when something else is shown.
Shown choose_variants(const cat::CatalogRepo& repo,
                      const std::optional<ai::vram::HardwareProfile>& hw,
                      const PanelsState& panels) {
    const auto& rows = repo.entries;
    const cat::LocalModelEntry* best = hw ? cat::best_in_family(*hw, rows) : balanced_variant(rows);
    // The choice is stored per repository and matched by id against the current rows. An id that
    // is no longer among them matches nothing, and the code falls through to the automatic pick.
    if (auto it = panels.store_quant_choice.find(repo.repo); it != panels.store_quant_choice.end())
        for (const auto* row : rows)
            if (row->id == it->second) return {row, best};
    // Without a hardware profile `best` is already the balanced variant, so that one is both shown
    // and passed on as recommended.
    if (best) return {best, best};
    // Reached when the hardware has no best variant or when `rows` is empty. In the first case the
    // balanced variant is still shown but not recommended; in the second both pointers are null.
    return {balanced_variant(rows), nullptr};
}

kit::Widget mono_line(const ThemePalette& p, const card::Line& line) {
    return label(line.text, 10, mono(), ink(p, line.colour));
}

// The card module decides which chips stand out; this only maps its style to a button look, with
// the info outline for anything that is not one of the two accent styles.
kit::ButtonStyle chip_style(card::Chip::Style s) {
    switch (s) {
        case card::Chip::Style::Accent:
            return look::accent_button;
        case card::Chip::Style::AccentOutline:
            return look::accent_outline_button;
        default:
            return look::info_outline_button;
    }
}

// Several cards share a label, so the button's name adds the model.
El action_button(const ThemePalette& p, std::string text, bool filled,
                 std::optional<panels::PanelsMessage> msg, const std::string& model) {
    // An empty `msg` leaves the button without a press action while it is still drawn, which is
    // how a disabled download or retry appears. `text` is copied into the label because the name
    // below needs it again.
    return kit::button(
               label(text, 11, mono(kit::FontWeight::Medium), filled ? p.on_accent : p.accent)
                   .wrap(false))
        .padding({6, 12})
        .style(filled ? look::accent_button : look::accent_outline_button)
        .on_press_maybe(std::move(msg))
        .name(text + " " + model);
}

// Lays out one card from texts already decided by the card module: title and badge, quantisation
// chips, description, optional lines, and the action at the right. `shown` supplies just the id to
// download; everything readable comes from `t`.
El model_card(const ThemePalette& p, const card::CardTexts& t, const cat::LocalModelEntry& shown) {
    std::vector<El> chips;
    for (const auto& c : t.chips) {
        // Pressing a chip sends the id held by the catalog entry, looked up from the chip's id.
        // The lookup's result is dereferenced directly, so a chip must carry an id the catalog
        // knows.
        El chip =
            kit::button(
                label(c.label, 10, mono(kit::FontWeight::Medium), ink(p, c.colour)).wrap(false))
                .padding({5, 9})
                .style(chip_style(c.style))
                .on_press(panels::PanelsMessage{
                    pm::StoreSelectQuantization{cat::local_model_by_id(c.id)->id}})
                .name(c.label + " " + t.title);
        chips.push_back(kit::tooltip(std::move(chip), c.tooltip, kit::TooltipPosition::Top));
    }

    std::vector<El> title;
    title.push_back(label(t.title, 13, heading(kit::FontWeight::Bold), p.text));
    // The filling space pushes the fit badge to the right edge; without a badge the title simply
    // stays at the left.
    title.push_back(kit::space().width(kit::Fill));
    if (t.fit_badge)
        title.push_back(kit::container(label(t.fit_badge->text, 10, mono(kit::FontWeight::Medium),
                                             ink(p, t.fit_badge->colour))
                                           .wrap(false))
                            .padding({3, 8})
                            .style(look::fit_badge));

    std::vector<El> info;
    info.push_back(kit::row(std::move(title)).spacing(8).align_items(kit::Align::Center));
    info.push_back(kit::row(label(t.quant_heading, 10, mono(kit::FontWeight::Medium), p.text_soft),
                            kit::row(std::move(chips)).spacing(5))
                       .spacing(8)
                       .align_items(kit::Align::Center));
    info.push_back(label(t.description, 12, prose(), p.text_muted));
    info.push_back(label(t.summary, 10, mono(), p.text_soft));
    // The loop goes over pointers to the three optional lines, so none is copied, and those that
    // are empty leave no gap in the column.
    for (const auto* line : {&t.recommendation, &t.note, &t.disk})
        if (*line) info.push_back(mono_line(p, **line));

    const std::string model = t.title;
    // Built from the variant on display, so choosing another chip also changes what Download and
    // Retry fetch.
    const panels::PanelsMessage download{pm::DownloadLocalModel{shown.id}};
    // `action` needs a value before the switch; each case below replaces this empty space.
    El action = kit::space();
    const auto& a = t.action;
    switch (a.kind) {
        case card::Action::Kind::Use: {
            std::vector<El> parts;
            parts.push_back(action_button(
                p, a.label, true, panels::PanelsMessage{pm::UseLocalModel{a.use_index.value_or(0)}},
                model));
            if (a.badge) parts.push_back(label(*a.badge, 10, mono(), p.accent));
            action = kit::column(std::move(parts)).spacing(3);
            break;
        }
        // A running download is shown as a plain box and not a button, so there is nothing to
        // press that could start it a second time.
        case card::Action::Kind::Progress:
            action = kit::container(label(a.label, 11, mono(), p.info).wrap(false))
                         .padding({6, 12})
                         .style(theme::info_box);
            break;
        // The error goes under the button, in the same column, so the reason stays visible next to
        // the way to try again.
        case card::Action::Kind::Retry: {
            std::vector<El> parts;
            parts.push_back(action_button(
                p, a.label, false, a.enabled ? std::optional(download) : std::nullopt, model));
            if (a.error) parts.push_back(label(*a.error, 10, mono(), p.danger));
            action = kit::column(std::move(parts)).spacing(3);
            break;
        }
        case card::Action::Kind::Download:
            action = action_button(p, a.label, true,
                                   a.enabled ? std::optional(download) : std::nullopt, model);
            break;
    }

    // The text column fills the width and the action keeps its own, so the actions line up at the
    // right edge from card to card.
    return kit::container(
               kit::row(kit::column(std::move(info)).spacing(3).width(kit::Fill), std::move(action))
                   .spacing(12)
                   .align_items(kit::Align::Center))
        .padding({12, 16})
        .width(kit::Fill)
        .style(look::model_card);
}

}  // namespace

// Builds the whole tab anew from `panels`, top to bottom: heading, hardware box, goal chips,
// advice, model families and image sections. Pieces are appended to `out` in screen order, so
// moving a block moves it on screen. `panels.downloads` must be set, as it is dereferenced below.
El download_catalog_view(const ThemePalette& p, const PanelsState& panels) {
    const cat::CatalogGoal goal = catalog_goal(panels.store_goal);
    const card::Lang lang = card_lang();
    const std::optional<ai::vram::HardwareProfile>& hw = panels.hardware;

    std::vector<El> out;
    out.push_back(
        kit::column(
            label(std::string(tr({"LOJA DE IAs LOCAIS", "LOCAL AI STORE", "本地 AI 商店"})), 12,
                  mono(kit::FontWeight::Medium), p.accent),
            label(std::string(tr({"Baixe modelos abertos/open-weight e rode 100% no seu hardware. "
                                  "Cada modelo segue a licença do publicador.",
                                  "Download open/open-weight models and run 100% on your hardware. "
                                  "Each model remains subject to its publisher's license.",
                                  "下载开放/开源权重模型，在您的硬件上 100% "
                                  "运行。每个模型均遵守其发布者的许可。"})),
                  12, prose(), p.text_muted),
            label("RUNTIME · " + panels.local_model.status_line, 10, mono(), p.text_soft))
            .spacing(3));

    // While the profile is missing the tab still works: this line says detection is running, the
    // advice box is left out and the cards fall back to the balanced variant.
    El hw_line =
        hw ? label(std::string(tr({"SEU HARDWARE", "YOUR HARDWARE", "您的硬件"})) + " · " +
                       ai::vram::gpu_backend_summary(*hw),
                   12, mono(), p.text)
           : label(
                 std::string(tr({"Detectando hardware…", "Detecting hardware…", "正在检测硬件…"})),
                 12, mono(), p.text_soft);
    out.push_back(
        kit::container(
            kit::column(std::move(hw_line),
                        label(std::string(tr(
                                  {"CABE = roda rápido   ·   OFFLOAD = GPU+CPU, mais lento   ·   "
                                   "CRUEL = roda arrastado   ·   NÃO CABE = grande demais",
                                   "FITS = runs fast   ·   OFFLOAD = GPU+CPU, slower   ·   CRUEL "
                                   "= painfully slow   ·   WON'T FIT = too big",
                                   "适配 = 运行快速 · 卸载 = GPU+CPU，较慢 · 极速 = 运行缓慢 · "
                                   "不适配 = 过大"})),
                              10, mono(), p.text_soft))
                .spacing(5))
            .padding({12, 16})
            .width(kit::Fill)
            .style(look::card));

    std::vector<El> chips;
    std::string goal_text;
    // Besides drawing the chips, the loop keeps the selected one's translated label in
    // `goal_text`, which the advice box prints further down. The chips therefore have to be built
    // before the advice.
    for (const auto& g : kGoals) {
        const bool selected = g.goal == panels.store_goal;
        if (selected) goal_text = std::string(tr(g.text));
        chips.push_back(goal_chip(p, std::string(tr(g.text)), g.goal, selected));
    }
    out.push_back(kit::row(std::move(chips)).spacing(8));

    // The advice needs a hardware profile, one specific goal and a catalog model that the
    // recommendation returns for both. If any of these is missing the box is left out, not drawn
    // empty.
    if (hw && goal != cat::kGoalAll)
        if (const auto* pick = cat::recommend_local_models(*hw, goal)) {
            // The fit is assessed for the picked entry on the same profile, so the verdict in the
            // advice belongs to exactly the model it names.
            const std::string fit = card::fit_label(cat::assess_model_fit(*hw, *pick), lang);
            out.push_back(
                kit::container(
                    kit::column(label(fmt::format("★ {} {}",
                                                  tr({"CONSELHO · melhor para", "ADVICE · best for",
                                                      "建议 · 最适合"}),
                                                  goal_text),
                                      10, mono(kit::FontWeight::Medium), p.accent),
                                label(fmt::format("{} ({:.0f}B) · {} · {} · {} {}", pick->family,
                                                  static_cast<double>(pick->params_b),
                                                  cat::quant_label(pick->quant),
                                                  card::quant_description(pick->quant, lang), fit,
                                                  tr({"na sua máquina", "on your machine",
                                                      "在您的机器上"})),
                                      12, prose(), p.text))
                        .spacing(3))
                    .padding({12, 16})
                    .width(kit::Fill)
                    .style(theme::accent_box));
        }

    std::vector<cat::scan::LocalModel> scanned;
    for (const auto& m : panels.local_models) scanned.push_back(scan_row(m));
    // One snapshot serves all the cards and the image sections, so they describe the same moment
    // even if a download advances while the view is being built.
    const auto downloads = registry_snapshot(*panels.downloads);
    // `inputs` holds a pointer to the local `downloads`, so the snapshot must stay in scope for as
    // long as cards are made from it.
    card::CardInputs inputs{panels.models_free_bytes, panels.disk_probe_started, &downloads,
                            scanned, hw};

    // The extra space goes before each family except the first: three families get two gaps, and
    // the first sits directly under the chips or the advice.
    bool first = true;
    for (const auto& family : cat::group_catalog_by_family(goal)) {
        if (!first) out.push_back(kit::space().height(kit::Fixed(8)));
        first = false;
        // The count is of repositories in this family under the current goal, not of their
        // quantisations, which share one card.
        const size_t n = family.repos.size();
        const std::string count = std::to_string(n) + " " +
                                  std::string(n == 1 ? tr({"modelo", "model", "模型"})
                                                     : tr({"modelos", "models", "模型"}));
        out.push_back(kit::container(kit::row(label(std::string(family.name), 12,
                                                    mono(kit::FontWeight::Medium), p.accent),
                                              kit::space().width(kit::Fill),
                                              label(count, 10, mono(), p.text_soft))
                                         .align_items(kit::Align::Center))
                          .padding({8, 12})
                          .width(kit::Fill)
                          .style(look::card));
        for (const auto& repo : family.repos) {
            const Shown s = choose_variants(repo, hw, panels);
            // A repository without entries has no variant to show, and `model_card` takes a
            // reference, so it is skipped here.
            if (!s.shown) continue;
            const auto texts =
                card::model_card_texts(*s.shown, repo.entries, s.recommended, inputs, lang);
            out.push_back(model_card(p, texts, *s.shown));
        }
    }
    // With no goal set both kinds of models are listed; the Image goal adds these sections after
    // whatever families the catalog returned for it.
    if (goal == cat::kGoalAll || panels.store_goal == common::ModelGoal::Image)
        for (auto& section : image_store_sections(p, hw, downloads))
            out.push_back(std::move(section));
    return kit::column(std::move(out)).spacing(12).width(kit::Fill);
}

}  // namespace tarnvik::ui::panels::view
