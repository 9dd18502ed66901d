// The Brains screen's frame: header with the verification badge, the three summary cards,
// the two tabs and the body of the selected tab.
#include "ui/screens/panels/view/parts.hpp"

namespace tarnvik::ui::panels::view {
namespace {

using common::tr;
namespace pm = panels::panels_msg;

// Must equal the number of ids in the list inside count_verified_brains. Were it 7 with no custom
// brains, seven verified out of eight would already turn the header green; were it 9, the green
// badge could not be reached.
inline constexpr size_t kBuiltInBrains = 8;

// A press only sends BrainsTabSelected. The update stores the tab in `brains_tab`, and the next
// build of the view reads it back to choose the highlight and the body.
El tab_button(const ThemePalette& p, std::string text, common::BrainsTab tab, bool selected) {
    return kit::button(label(std::move(text), 11, mono(kit::FontWeight::Medium),
                             selected ? model_ink(p) : p.text_muted)
                           .wrap(false))
        .padding({9, 18})
        .style(selected ? look::info_outline_button : look::plain_button)
        .on_press(panels::PanelsMessage{pm::BrainsTabSelected{tab}});
}

// Only the cloud cards need the credentials and the state of the key read; the local and custom
// sections draw from the panels state alone.
El mine_tab(const BrainsViewInputs& in) {
    const auto& p = in.palette;
    return kit::column(label(std::string(tr({"IAs DE NUVEM", "CLOUD AIS", "云端 AI"})), 11,
                             mono(kit::FontWeight::Medium), p.text_soft),
                       kit::space().height(kit::Fixed(10)),
                       provider_cards(p, in.panels, in.credentials, in.keys),
                       kit::space().height(kit::Fixed(20)), local_models_section(p, in.panels),
                       kit::space().height(kit::Fixed(20)), custom_brains_section(p, in.panels))
        .width(kit::Fill);
}

}  // namespace

// Builds the whole screen from its inputs and changes no state. The counts come first because both
// the header badge and the first summary card use them.
El brains_panel_view(const BrainsViewInputs& in) {
    const auto& p = in.palette;
    const auto& panels = in.panels;
    // With 2 custom brains the total is 10. If 3 of them all are verified, the card reads "3/10"
    // and the header keeps the neutral badge.
    const size_t total = kBuiltInBrains + panels.custom_brains.size();
    const size_t verified = count_verified_brains(panels.custom_brains, panels.brain_tests);
    // Green only when every brain counted has answered a real test.
    const bool all_verified = verified > 0 && verified == total;
    HeaderBadge badge =
        all_verified
            ? HeaderBadge{std::string(tr({"TUDO VERIFICADO", "ALL VERIFIED", "全部已验证"})),
                          look::accent_pill, true}
            : HeaderBadge{std::string(tr({"TESTE SUAS IAs", "TEST YOUR AIS", "测试您的 AI"})),
                          look::neutral_pill};
    kit::Widget header = section_card(
        p, std::string(tr({"IAs & Chaves", "AIs & Keys", "AI 与密钥"})),
        std::string(tr({"Conecte suas IAs de nuvem e locais — verde só depois de teste real",
                        "Connect your cloud and local AIs — green only after a real test",
                        "连接您的云端和本地 AI — 仅在实际测试后变为绿色"})),
        std::move(badge));

    // The first card's flag turns on with the first verified brain, while the header badge waits
    // for all of them. The other two cards hold fixed text and keep the flag off.
    kit::Widget stats =
        kit::row(
            stat_card(p, std::string(tr({"VERIFICADAS", "VERIFIED", "已验证"})),
                      std::to_string(verified) + "/" + std::to_string(total),
                      std::string(tr({"verde só depois de um teste real de resposta",
                                      "green only after a real response test",
                                      "仅在实际响应测试后变为绿色"})),
                      verified != 0),
            stat_card(p, std::string(tr({"ORIGENS", "SOURCES", "来源"})),
                      std::string(tr({"LOCAL + NUVEM", "LOCAL + CLOUD", "本地 + 云"})),
                      std::string(tr({"IAs no seu computador e na nuvem, lado a lado",
                                      "AIs on your computer and in the cloud, side by side",
                                      "您计算机和云端的 AI 并排运行"})),
                      false),
            stat_card(p, std::string(tr({"PRIVACIDADE", "PRIVACY", "隐私"})),
                      std::string(tr({"CHAVES SÓ AQUI", "KEYS STAY HERE", "密钥仅在此处"})),
                      std::string(tr({"suas chaves ficam neste computador — nunca em "
                                      "servidores nossos",
                                      "your keys live on this computer — never on our servers",
                                      "您的密钥保存在此计算机上 — 绝不会保存在我们的服务器上"})),
                      false))
            .spacing(12);

    // This one flag drives both the highlighted tab and the body further down, so the two cannot
    // disagree. Any tab value other than Mine is treated as the store.
    const bool mine = panels.brains_tab == common::BrainsTab::Mine;
    El tabs = kit::row(tab_button(p, std::string(tr({"MINHAS IAs", "MY AIS", "我的 AI"})),
                                  common::BrainsTab::Mine, mine),
                       tab_button(p, std::string(tr({"BAIXAR IAs", "GET AIS", "获取 AI"})),
                                  common::BrainsTab::Store, !mine))
                  .spacing(8);

    // The parts are gathered in a vector because two of the lines below are optional. Each brings
    // its own spacer, so an absent line leaves no gap.
    std::vector<El> parts;
    parts.push_back(std::move(header));
    parts.push_back(kit::space().height(kit::Fixed(20)));
    parts.push_back(std::move(stats));
    parts.push_back(kit::space().height(kit::Fixed(20)));
    // The keys not read yet, or a keyring that did not answer.
    if (!in.keys.read()) {
        // A read still running is shown in the soft colour, since it is no error; any other unread
        // state gets the danger colour.
        parts.push_back(label(common::keys_state_text(in.keys).str(), 12, mono(),
                              in.keys.reading() ? p.text_soft : p.danger));
        parts.push_back(kit::space().height(kit::Fixed(12)));
    }
    // A keyring save that failed after its form had closed.
    if (panels.keyring_notice) {
        // Independent of the line above: both can show at once, the key state first. The notice
        // appears on either tab because it is added before the body is chosen.
        parts.push_back(label(*panels.keyring_notice, 12, mono(), p.danger));
        parts.push_back(kit::space().height(kit::Fixed(12)));
    }
    parts.push_back(std::move(tabs));
    parts.push_back(kit::space().height(kit::Fixed(18)));
    // Only the chosen body is built; the other tab's sections are not created at all.
    parts.push_back(mine ? mine_tab(in) : download_catalog_view(p, panels));
    return kit::column(std::move(parts)).padding(4).width(kit::Fill);
}

}  // namespace tarnvik::ui::panels::view
