/*
 * Draws the how-to-start card from the state it is given and turns presses and typing into
 * messages, changing nothing itself. If the stored keys are not read, the card holds just that
 * notice and a link to the Brains screen. Otherwise it offers a local model, with its download
 * progress when one is running, and below it the key entry. The `saving` flag closes the provider
 * buttons, the field and the submit button together, matching the update arms that ignore such
 * input during a save.
 */
#include "ui/screens/quick_start/quick_start.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ai/local_catalog/fit.hpp"
#include "ui/common/language.hpp"
#include "ui/theme/look.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::quick_start {
namespace {

namespace cat = ai::local_catalog;
namespace qm = quick_start_msg;
using El = kit::Element<QuickStartMessage>;
using common::tr;
using kit::Fill;
using kit::FontWeight;
using theme::fonts_mono_latin;
using theme::label;
using theme::mono;
using theme::prose;
using theme::sans;

// The card's share of the row against each of the two spaces beside it: the card takes
// nearly all the width up to its maximum, the spaces the rest.
constexpr uint16_t kCardShare = 1000;

// A button's label: no colour of its own, so it takes the button's.
kit::Widget plain(std::string text, float size, kit::Font font) {
    return kit::text(std::move(text)).size(size).font(font).line_height(1.3f);
}

// Takes the ink from the fixed dark or light palette according to the flag, not from the palette
// passed to the view.
kit::Color info_colour(bool dark) {
    return theme::info_ink(dark ? theme::kDarkPalette : theme::kLightPalette);
}

// The picked provider gets the primary look and the others the ghost look. During a save none of
// them sends a message.
El provider_button(const QuickStartState& s, common::StaticText id, std::string_view text) {
    return kit::button(plain(std::string(text), 11, mono(FontWeight::Medium)))
        .padding({5, 10})
        .style(s.provider == id ? theme::primary_button : theme::ghost_button)
        .on_press_if(!s.saving, QuickStartMessage{qm::ProviderPicked{id}});
}

// Used by both forms of the card, so the way to the Brains screen is there whether or not the keys
// are read.
El brains_link() {
    const std::string link(
        tr({"Ver todas as opções em IAs & Chaves →", "See all options in AIs & Keys →",
            "查看 IAs & Chaves 中的所有选项 →"}));
    return kit::button(plain(link, 11, mono()))
        .padding({4, 0})
        .style(theme::ghost_button)
        .name(link)
        .on_press(QuickStartMessage{qm::OpenBrains{}});
}

El card_frame(std::vector<El> parts) {
    El card = kit::container(kit::column(std::move(parts)).spacing(12).width(Fill))
                  .padding({18, 22})
                  .width(kit::FillPortion(kCardShare))
                  .max_width(680)
                  .style(theme::raised_card)
                  .id("model-store-card");
    // A filling card with a maximum width would sit at the left of a centring container;
    // between two spaces that take what it leaves, it stays in the middle.
    return kit::container(kit::row(kit::space().width(kit::FillPortion(1)), std::move(card),
                                   kit::space().width(kit::FillPortion(1))))
        .padding({14, 24, 4, 24})
        .width(Fill);
}

}  // namespace

// Returns a reference to a catalog entry, not a copy, and needs a catalog with at least one entry
// for the last fallback.
const cat::LocalModelEntry& store_card_model(
    const std::optional<common::HardwareProfile>& hardware) {
    if (hardware) {
        if (const auto* pick = cat::recommend_local_models(*hardware, 0)) return *pick;
    }
    // Without a recommendation, the smallest entry of the two accepted quantisations wins. Given
    // Q4_K_M at 4.7 GB, Q5_K_M at 2.1 GB and another quantisation at 1.0 GB, the last is skipped
    // and the 2.1 GB entry is returned. If neither quantisation occurs, the first catalog entry is
    // used.
    const cat::LocalModelEntry* best = nullptr;
    for (const auto& e : cat::local_models()) {
        if (e.quant != cat::QuantKind::Q4_K_M && e.quant != cat::QuantKind::Q5_K_M) continue;
        if (!best || e.size_gb < best->size_gb) best = &e;
    }
    return best ? *best : cat::local_models().front();
}

std::string store_card_progress(uint64_t received, uint64_t total, std::string_view family) {
    float percent = 0.0f;
    // The check avoids dividing by zero while the total is unknown. 512 of 2048 bytes gives 0.25
    // and prints 25%; 3000 of 2048 is cut to 1.0 and prints 100%.
    if (total > 0) {
        const double share =
            std::min(static_cast<double>(received) / static_cast<double>(total), 1.0);
        percent = static_cast<float>(share) * 100.0f;
    }
    return fmt::format("{} {:.0f}% · {}", tr({"Baixando", "Downloading", "下载中"}), percent,
                       family);
}

El quick_start_view(const QuickStartViewInput& in) {
    const auto& p = in.palette;
    const bool dark = in.dark;
    const auto& s = in.state;
    std::vector<El> parts;
    // Nothing is offered while the stored keys are not read: a key may be there already. The
    // card says what the Brains cards say, and leads there.
    if (!in.keys.read()) {
        parts.push_back(label(std::string(tr(common::unknown_key_badge(in.keys))), 15,
                              sans(FontWeight::Bold), p.text));
        parts.push_back(label(common::keys_state_text(in.keys).str(), 12, prose(),
                              in.keys.reading() ? p.text_muted : p.danger));
        parts.push_back(brains_link());
        return card_frame(std::move(parts));
    }
    const auto& model = store_card_model(in.hardware);

    std::optional<ai::download::DownloadProgress> entry;
    // The entry is copied out under the registry's lock, which is released at the end of this
    // block, so the rest of the view can read it without holding up the download. With no registry
    // or no entry for this model, `entry` stays empty and the download button is shown.
    if (in.downloads) {
        std::lock_guard lock(in.downloads->mutex);
        auto it = in.downloads->entries.find(model.id);
        if (it != in.downloads->entries.end()) entry = it->second;
    }

    // A lambda called on the spot, so `block` is initialised once with either the progress text or
    // the button row.
    El block = [&]() -> El {
        // Progress replaces the button only while the download is under way. An entry that failed
        // or finished brings the button back.
        if (entry && !entry->error_text && !entry->finished) {
            return label(
                store_card_progress(entry->received_bytes, entry->total_bytes, model.family), 13,
                mono(FontWeight::Medium), info_colour(dark));
        }
        const std::string use_text(
            tr({"Usar grátis e offline", "Use it free & offline", "免费离线使用"}));
        return kit::row(kit::button(plain(use_text, 13, mono(FontWeight::Medium)))
                            .padding({12, 20})
                            .style(theme::primary_button)
                            .name(use_text)
                            .on_press(QuickStartMessage{qm::DownloadModel{model.id}}),
                        label(fmt::format("{} · {:.1f} GB · {}", model.family, model.size_gb,
                                          tr({"recomendado para o seu hardware",
                                              "recommended for your hardware", "推荐给您的硬件"})),
                              12, prose(), p.text_muted))
            .spacing(12)
            .align_items(kit::Align::Center);
    }();

    const std::string placeholder(
        tr({"cole sua chave de API aqui", "paste your API key here", "在此粘贴您的 API 密钥"}));
    const std::string connect(tr({"Conectar", "Connect", "连接"}));
    parts.push_back(
        label(std::string(tr({"Bem-vindo! Escolha como começar:", "Welcome! Choose how to start:",
                              "欢迎！选择如何开始："})),
              15, sans(FontWeight::Bold), p.text));
    parts.push_back(std::move(block));
    parts.push_back(
        label(std::string(tr({"— ou —", "— or —", "— 或 —"})), 11, mono(), p.text_soft));
    parts.push_back(kit::row(provider_button(s, "openai", "OpenAI"),
                             provider_button(s, "moonshot", "Moonshot"),
                             provider_button(s, "zai", "ZAI"))
                        .spacing(6));
    // While the key is being stored the entry takes no new input.
    const bool open = !s.saving;
    // The placeholder doubles as the field's name. The input handler is attached separately below,
    // because it depends on whether a save is running.
    El field = kit::text_input(placeholder, s.input)
                   .secure(true)
                   .size(13)
                   .font(fonts_mono_latin())
                   .padding({10, 14})
                   .width(Fill)
                   .style(theme::text_field)
                   .name(placeholder)
                   .pass_focus_to(in.focus_while_saving);
    // Without `on_input` the field sends no `KeyChanged`, so the text on screen stays the key
    // being stored.
    if (open) {
        field = std::move(field).on_input(
            [](std::string t) { return QuickStartMessage{qm::KeyChanged{std::move(t)}}; });
    }
    // Enter in the field and the button send the same `KeySubmit`, both under the same condition,
    // so neither can start a second save.
    parts.push_back(
        kit::row(std::move(field).on_submit_if(open, QuickStartMessage{qm::KeySubmit{}}),
                 kit::button(plain(connect, 12, mono(FontWeight::Medium)))
                     .padding({10, 16})
                     .style(theme::info_outline_button)
                     .name(connect)
                     .on_press_if(open, QuickStartMessage{qm::KeySubmit{}}))
            .spacing(10)
            .align_items(kit::Align::Center)
            .width(Fill));
    // Tells the user why the entry does not react while the save waits for the keyring.
    if (s.saving) {
        parts.push_back(
            label(std::string(tr(common::kKeyringWaitText)), 11, fonts_mono_latin(), p.text_soft));
    }
    // The update arms clear the error on new typing, a new provider, an accepted submit or a
    // successful save, so what is drawn here belongs to the latest attempt.
    if (s.error) parts.push_back(label(*s.error, 11, fonts_mono_latin(), p.danger));
    parts.push_back(brains_link());
    return card_frame(std::move(parts));
}

}  // namespace tarnvik::ui::quick_start
