// The first-run guide read as a tree: each step's texts and controls, the configured-AIs
// count and the export status line.
#include <gtest/gtest.h>

#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/onboarding/update.hpp"
#include "ui/screens/onboarding/view.hpp"

namespace tarnvik::ui::onboarding {
namespace {

using namespace common;
using kit::find_button;
using kit::find_text;
using kit::find_text_containing;

// Checks the first-run guide in two halves. The fixture's tests draw a step with guide(), look for
// its texts and press its buttons to see which message each one carries. The OnboardingUpdate test
// then sends such messages to onboarding_update and reads the requests it returns for the shell:
// settings to write, a screen to show, a report to export. The fixture's members are the view's
// inputs, so a test changes them and draws again.
class OnboardingTest : public ::testing::Test {
  protected:
    // Most texts looked for here are Portuguese, so a test that switches language must not leave
    // its choice behind.
    void TearDown() override { set_ui_language(UiLanguage::Pt); }
    // Steps count from 0 while the screen shows them from 1, so guide(2) is the third step.
    El guide(uint8_t step, std::optional<std::string> notice = std::nullopt) {
        return onboarding_view(true, step, hardware, credentials, keys, local_model, notice);
    }
    // Gives the name of the message a button carries, or a text saying what was missing. A failed
    // comparison then prints the reason instead of stopping the test.
    std::string pressed(const El& root, std::string_view button) {
        auto f = find_button(root, button);
        if (!f) return "no button " + std::string(button);
        auto m = f.press_message<OnboardingMessage>();
        if (!m) return "no message";
        return std::visit(
            [](const auto& x) { return std::string(std::decay_t<decltype(x)>::kName); }, m->v);
    }
    // Empty means the hardware is still being detected, and the diagnosis step says so.
    std::optional<HardwareProfile> hardware;
    ProviderCredentials credentials;
    // Starts as read, so the count line ends without a note about the keys.
    KeysRead keys{KeysRead::State::Read, {}};
    bool local_model = false;
};

TEST_F(OnboardingTest, EachStepShowsItsCounterBodyAndFooter) {
    auto first = guide(0);
    EXPECT_TRUE(find_text(first, "PASSO 1 / 4"));
    EXPECT_TRUE(find_text(first, "Bem-vindo ao beta nativo"));
    EXPECT_TRUE(find_text(first, "LOCAL FIRST"));
    // The first step has nothing to go back to.
    EXPECT_FALSE(find_button(first, "VOLTAR"));
    EXPECT_EQ(pressed(first, "CONTINUAR"), "Next");
    EXPECT_EQ(pressed(first, "FAZER DEPOIS"), "Skip");
    auto bar = kit::find_kind(first, kit::Kind::ProgressBar);
    ASSERT_TRUE(bar);

    auto second = guide(1);
    EXPECT_TRUE(find_text(second, "O que sai da máquina?"));
    EXPECT_EQ(pressed(second, "VOLTAR"), "Back");

    auto last = guide(9);  // a stored step above the last shows the last
    EXPECT_TRUE(find_text(last, "PASSO 4 / 4"));
    EXPECT_TRUE(find_button(last, "VOLTAR"));
    // The last step drops both of these and offers the two ways out of the guide instead.
    EXPECT_FALSE(find_button(last, "CONTINUAR"));
    EXPECT_FALSE(find_button(last, "FAZER DEPOIS"));
    EXPECT_EQ(pressed(last, "ABRIR IAs & CHAVES"), "ConfigureBrains");
    EXPECT_EQ(pressed(last, "COMEÇAR A CONVERSAR"), "Finish");
    EXPECT_TRUE(kit::unnamed_interactive(last).empty());
    EXPECT_TRUE(kit::unnamed_interactive(first).empty());
}

TEST_F(OnboardingTest, TheDiagnosisCountsConfiguredAisAndShowsTheExportStatus) {
    auto detecting = guide(2);
    EXPECT_TRUE(find_text(detecting, "Detectando RAM, CPU e backends em segundo plano…"));
    EXPECT_TRUE(find_text(detecting, "0 rota(s) local ou de nuvem disponível(is)."));
    EXPECT_TRUE(find_text(detecting, "somente metadados técnicos"));
    EXPECT_EQ(pressed(detecting, "EXPORTAR RELATÓRIO SEGURO"), "ExportDiagnostics");

    // Three keys, two custom brains and a hosted address with its token are filled in, yet the
    // expected count is 3, so it is not a plain sum of the entries. A local model adds one, which
    // gives 4.
    credentials.openai_key = "k1";
    credentials.zai_key = "k2";
    credentials.gemini_key = "k3";
    credentials.custom_brains.resize(2);
    credentials.hosted_url = "https://example.invalid";
    credentials.hosted_token = "t";
    EXPECT_EQ(configured_ai_count(credentials, true), 4u);
    EXPECT_EQ(configured_ai_count(credentials, false), 3u);
    EXPECT_EQ(configured_ai_count(ProviderCredentials{}, false), 0u);

    // Any profile ends the detecting state; the fields give the step something to show.
    hardware = HardwareProfile{};
    hardware->ram_total_mb = 16384;
    hardware->cpu_cores = 8;
    hardware->cpu_brand = "Ryzen";
    // The notice takes the place of the line about technical metadata, so the two never appear
    // together here.
    auto probed = guide(2, std::string("Escolha onde salvar…"));
    // Searches for the start of the text only, so any wording of the detecting line would be
    // caught.
    EXPECT_FALSE(find_text_containing(probed, "Detectando"));
    EXPECT_TRUE(find_text(probed, "Escolha onde salvar…"));
    EXPECT_FALSE(find_text(probed, "somente metadados técnicos"));
}

// Until the keys are read the count is of what is known so far, and the card says the keys
// are being read or why the keyring did not answer; it never reads as "nothing configured".
TEST_F(OnboardingTest, TheCountSaysTheKeysAreNotReadYet) {
    struct Case {
        KeysRead::State state;
        const char* says;
    };
    // All three begin with the same count of 0. Reading adds that the keys are being fetched and
    // may need unlocking, Unanswered adds the reason after a colon, and Read adds nothing.
    const Case cases[] = {
        {KeysRead::State::Reading,
         "0 rota(s) local ou de nuvem disponível(is). Lendo as chaves guardadas no cofre do "
         "sistema… (se ele pedir, desbloqueie-o)"},
        {KeysRead::State::Unanswered,
         "0 rota(s) local ou de nuvem disponível(is). O cofre do sistema não respondeu; as "
         "chaves guardadas não puderam ser lidas: o cofre está bloqueado"},
        {KeysRead::State::Read, "0 rota(s) local ou de nuvem disponível(is)."},
    };
    for (const auto& c : cases) {
        // Only the unanswered state carries a reason, which the view must repeat word for word.
        keys = KeysRead{c.state,
                        c.state == KeysRead::State::Unanswered ? "o cofre está bloqueado" : ""};
        EXPECT_TRUE(find_text(guide(2), c.says)) << c.says;
    }
}

TEST_F(OnboardingTest, TextsFollowTheLanguageButTheBrandStays) {
    set_ui_language(UiLanguage::En);
    auto en = guide(0);
    EXPECT_TRUE(find_text(en, "STEP 1 / 4"));
    EXPECT_TRUE(find_text(en, "LOCAL FIRST"));
    EXPECT_TRUE(find_text(en, "TARNVIK"));
    EXPECT_TRUE(find_text(en, "BETA SETUP"));
    EXPECT_TRUE(find_button(en, "CONTINUE"));
    set_ui_language(UiLanguage::Zh);
    auto zh = guide(0);
    EXPECT_TRUE(find_text(zh, "步骤 1 / 4"));
    // "LOCAL FIRST" is translated in Chinese, while "BETA SETUP" keeps its English wording.
    EXPECT_TRUE(find_text(zh, "本地优先"));
    EXPECT_TRUE(find_text(zh, "BETA SETUP"));
}

// The guide's update asks the shell for what it stores and shows, in order, and never for
// anything while it is down.
TEST(OnboardingUpdate, ItsRequestsStoreTheStepAndEndTheGuide) {
    namespace om = onboarding_msg;
    // Takes the state by reference so the caller sees what the update changed. Each call also
    // checks that no task is started, so the work is left to the requests.
    auto run = [](OnboardingState& s, OnboardingMessage m) {
        auto out = onboarding_update(s, std::move(m), OnboardingContext{});
        EXPECT_TRUE(out.task.is_none());
        return std::move(out.requests);
    };
    // Turns a write into "key=value" for one simple comparison; any other request gives a text
    // that matches none of the expected ones.
    auto write = [](const shell::ShellRequest& r) {
        const auto* w = std::get_if<shell::WriteSetting>(&r);
        return w ? w->key + "=" + w->value : std::string("not a write");
    };
    // Inactive at step 1: Next and Back ask for nothing and leave the step alone.
    OnboardingState down{false, 1};
    EXPECT_TRUE(run(down, om::Next{}).empty());
    EXPECT_TRUE(run(down, om::Back{}).empty());
    EXPECT_EQ(down.step, 1);

    // A new state is active at step 0, so the first Next stores 1.
    OnboardingState up;
    auto next = run(up, om::Next{});
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(write(next[0]), "onboarding_v1_step=1");
    // Next at the last step stores 3 again, and Back at 0 stores 0: the step stays in range but is
    // still written.
    up.step = kLastStep;
    EXPECT_EQ(write(run(up, om::Next{}).at(0)), "onboarding_v1_step=3");
    up.step = 0;
    EXPECT_EQ(write(run(up, om::Back{}).at(0)), "onboarding_v1_step=0");

    auto brains = run(up, om::ConfigureBrains{});
    EXPECT_FALSE(up.active);
    // The order is part of the check: show the screen, mark the guide complete, store the last
    // step, reload the custom brains. The stored step is 3 although the guide was at 0.
    ASSERT_EQ(brains.size(), 4u);
    ASSERT_TRUE(std::holds_alternative<shell::ShowScreen>(brains[0]));
    EXPECT_EQ(std::get<shell::ShowScreen>(brains[0]).screen, Screen::Brains);
    EXPECT_EQ(write(brains[1]), "onboarding_v1_complete=true");
    EXPECT_EQ(write(brains[2]), "onboarding_v1_step=3");
    EXPECT_TRUE(std::holds_alternative<shell::ReloadCustomBrains>(brains[3]));

    // Each message gets a new state, since ending the guide makes a state inactive. Skip and
    // Finish give three requests, one fewer than ConfigureBrains, and lead to the council.
    for (auto m : {OnboardingMessage{om::Skip{}}, OnboardingMessage{om::Finish{}}}) {
        OnboardingState again;
        auto out = run(again, std::move(m));
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(std::get<shell::ShowScreen>(out[0]).screen, Screen::Council);
    }
    // This state has been inactive since ConfigureBrains, and the export still gives its one
    // request, unlike Next and Back above.
    auto exported = run(up, om::ExportDiagnostics{});
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<shell::ExportSupportReport>(exported[0]));
}

}  // namespace
}  // namespace tarnvik::ui::onboarding
