// The "how to start" card read as a tree: the recommended model or its download progress,
// the three providers, the key field and the link, each with its message; and what the
// shell does with the download and the link.
#include <gtest/gtest.h>

#include "support/looks.hpp"
#include "ui/app/update.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/quick_start/quick_start.hpp"
#include "ui/state/messages/message_debug.hpp"
#include "ui/theme/look.hpp"

namespace tarnvik::ui::quick_start {
namespace {

using namespace common;
namespace qm = quick_start_msg;
using kit::find_button;
using kit::find_text;
using kit::find_text_containing;
using state::debug_text;
using theme::fonts_mono_latin;

class ModelStoreCardTest : public ::testing::Test {
  protected:
    void TearDown() override { set_ui_language(UiLanguage::Pt); }
    std::string pressed(const kit::ElementBase& root, std::string_view button) {
        auto f = find_button(root, button);
        if (!f) return "no button " + std::string(button);
        auto m = f.press_message<QuickStartMessage>();
        return m ? debug_text(*m) : "no message";
    }
    kit::Element<QuickStartMessage> view() {
        return quick_start_view({theme::kDarkPalette, true, s, keys, hardware, downloads});
    }
    QuickStartState s;
    KeysRead keys{KeysRead::State::Read, {}};
    std::optional<HardwareProfile> hardware;
    ai::download::RegistryHandle downloads =
        std::make_shared<ai::download::DownloadProgressRegistry>();
};

TEST_F(ModelStoreCardTest, WithoutHardwareItOffersTheSmallestBalancedModel) {
    EXPECT_EQ(store_card_model(std::nullopt).id, "qwen3-1.7b");
    auto v = view();
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());
    EXPECT_TRUE(find_text(v, "Bem-vindo! Escolha como começar:"));
    EXPECT_TRUE(find_text(v, "Qwen3 · 1.1 GB · recomendado para o seu hardware"));
    EXPECT_EQ(pressed(v, "Usar grátis e offline"),
              debug_text(QuickStartMessage{qm::DownloadModel{"qwen3-1.7b"}}));
    EXPECT_EQ(pressed(v, "Ver todas as opções em IAs & Chaves →"),
              debug_text(QuickStartMessage{qm::OpenBrains{}}));
    EXPECT_EQ(pressed(v, "ZAI"), debug_text(QuickStartMessage{qm::ProviderPicked{"zai"}}));
    EXPECT_EQ(pressed(v, "Conectar"), debug_text(QuickStartMessage{qm::KeySubmit{}}));
    auto field = kit::find_field(v, "cole sua chave de API aqui");
    ASSERT_TRUE(field);
    auto typed = field.input_message<QuickStartMessage>("sk-abc");
    ASSERT_TRUE(typed);
    EXPECT_TRUE(std::holds_alternative<qm::KeyChanged>(typed->v));

    set_ui_language(UiLanguage::En);
    EXPECT_TRUE(find_button(view(), "Use it free & offline"));
    EXPECT_TRUE(find_text(view(), "Qwen3 · 1.1 GB · recommended for your hardware"));
}

TEST_F(ModelStoreCardTest, ProgressOfTheRecommendedModelOnly) {
    struct Case {
        uint64_t received, total;
        const char* text;
    };
    const Case cases[] = {{0, 0, "Baixando 0% · Qwen3"},
                          {1500, 1000, "Baixando 100% · Qwen3"},
                          {1, 3, "Baixando 33% · Qwen3"}};
    for (const auto& c : cases)
        EXPECT_EQ(store_card_progress(c.received, c.total, "Qwen3"), c.text) << c.received;

    // Another model's download changes nothing; the recommended one's replaces the button.
    downloads->entries["gemma-3-4b"] = {};
    EXPECT_TRUE(find_button(view(), "Usar grátis e offline"));
    ai::download::DownloadProgress running;
    running.received_bytes = 1;
    running.total_bytes = 3;
    downloads->entries["qwen3-1.7b"] = running;
    EXPECT_FALSE(find_button(view(), "Usar grátis e offline"));
    EXPECT_TRUE(find_text(view(), "Baixando 33% · Qwen3"));
    // A failed or finished one offers the button again.
    downloads->entries["qwen3-1.7b"].error_text = "HTTP 503";
    EXPECT_TRUE(find_button(view(), "Usar grátis e offline"));
}

// The card floats over the chat; its download button and the chosen provider are filled
// accent buttons, the other providers ghosts; the key is typed in JetBrains Mono in every
// language, into the shell's rounded text field.
TEST_F(ModelStoreCardTest, TheCardWearsTheFloatingAndFilledLooks) {
    auto style_of = [](const kit::Found& f) -> std::string {
        if (!f) return "(not found)";
        return std::string(f.node->as<kit::ButtonProps>().style.name);
    };
    for (const auto lang : {UiLanguage::Pt, UiLanguage::En, UiLanguage::Zh}) {
        set_ui_language(lang);
        s.provider = "moonshot";
        auto v = view();
        auto card = kit::find_id(v, "model-store-card");
        ASSERT_TRUE(card);
        EXPECT_EQ(card.node->as<kit::ContainerProps>().style.name, std::string_view("raised_card"));
        EXPECT_EQ(card.node->max_width, std::optional<float>(680));
        EXPECT_EQ(style_of(find_button(
                      v, tr({"Usar grátis e offline", "Use it free & offline", "免费离线使用"}))),
                  "primary_button");
        EXPECT_EQ(style_of(find_button(v, "Moonshot")), "primary_button");
        EXPECT_EQ(style_of(find_button(v, "OpenAI")), "ghost_button");
        EXPECT_EQ(style_of(find_button(v, "ZAI")), "ghost_button");
        auto field = kit::find_field(v, tr({"cole sua chave de API aqui", "paste your API key here",
                                            "在此粘贴您的 API 密钥"}));
        ASSERT_TRUE(field);
        EXPECT_EQ(field.node->as<kit::TextInputProps>().font, fonts_mono_latin());
        EXPECT_TRUE(field.node->as<kit::TextInputProps>().secure);
        tarnvik::testing::expect_composer_input_look(*field.node);
    }
}

TEST_F(ModelStoreCardTest, TheNoticeShowsUnderTheKeyRow) {
    EXPECT_FALSE(find_text(view(), "Cole a chave completa."));
    s.error = "Cole a chave completa.";
    EXPECT_TRUE(find_text(view(), "Cole a chave completa."));
}

// Until the stored keys are read the card asks for none, and says why.
TEST_F(ModelStoreCardTest, NoKeyIsAskedForUntilTheKeysAreRead) {
    keys = KeysRead{};
    EXPECT_FALSE(find_button(view(), "Conectar"));
    EXPECT_TRUE(find_text(view(), std::string(tr(kKeysReadingText))));
    EXPECT_TRUE(find_button(view(), "Ver todas as opções em IAs & Chaves →"));
}

// The card's download is the Brains screen's, and its link the Brains route.
TEST_F(ModelStoreCardTest, TheShellCarriesOutTheDownloadAndTheLink) {
    state::AppState app;
    auto download = app::app_update(app, state::msg::QuickStart{qm::DownloadModel{"qwen3-1.7b"}});
    EXPECT_EQ(download.job_names(), std::vector<std::string>{"panels.download:qwen3-1.7b"});
    (void)app::app_update(app, state::msg::QuickStart{qm::OpenBrains{}});
    EXPECT_EQ(app.screen, Screen::Brains);
}

}  // namespace
}  // namespace tarnvik::ui::quick_start
