// The Brains screen read as a tree: texts, badges, chips, accessible names and the
// messages its controls emit.
#include <gtest/gtest.h>

#include "envstore/envstore.hpp"
#include "support/temp_dir.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/panels/panels.hpp"
#include "ui/screens/panels/view/brains_view.hpp"
#include "ui/screens/panels/view/parts.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::panels::view {
namespace {

namespace pm = panels::panels_msg;
using kit::find_button;
using kit::find_field;
using kit::find_text;
using kit::find_text_containing;

// Each test runs on its own fixture object, so panels and credentials start at their defaults
// every time. A test sets up state by writing to those two members, builds the tree with view(),
// and then searches it for texts, fields and buttons.
class BrainsViewTest : public ::testing::Test {
  protected:
    // The UI language is set through a free function and outlives a single test, while most
    // expected texts here are Portuguese. TearDown runs even when an ASSERT ends the test body
    // early, so a test stopped in En or Zh does not pass that language on.
    void SetUp() override { common::set_ui_language(common::UiLanguage::Pt); }
    void TearDown() override { common::set_ui_language(common::UiLanguage::Pt); }
    // Builds a new tree from the current state on each call. After changing panels, credentials or
    // the language, call it again rather than searching a tree built earlier.
    El view() { return brains_panel_view({theme::kDarkPalette, panels, credentials}); }
    // Builds a stored custom brain with the model fixed to "qwen3". An empty ref means no stored
    // secret, which the card shows as "sem autenticação".
    common::CustomBrain brain(int64_t id, std::string name, std::string base, std::string ref = "",
                              std::string auth = "api_key") {
        return {id, std::move(name), std::move(base), "qwen3", "", std::move(ref), std::move(auth)};
    }
    PanelsState panels;
    ai::ProviderCredentials credentials;
};

TEST_F(BrainsViewTest, HeaderIsGreenOnlyWhenEveryBrainIsVerified) {
    // One row gives how many custom brains exist and which ids are verified, then the expected
    // header badge and its count.
    struct Case {
        size_t customs;
        std::vector<std::string> verified;
        std::string badge, count;
    };
    // These are the ids of the built-in brains, so the total in the header is 8 plus the number of
    // custom brains: two customs give "x/10".
    const std::vector<std::string> eight = {"opencode",  "moonshot", "zai",     "openai",
                                            "anthropic", "gemini",   "nimbrel", "gguf"};
    std::vector<std::string> all_ten = eight;
    all_ten.push_back("custom:1");
    all_ten.push_back("custom:2");
    // The fourth row is the telling one: with all eight built-ins verified, two untested customs
    // still hold the header at "8/10" and keep the "TESTE SUAS IAs" badge.
    const std::vector<Case> cases = {
        {0, {}, "TESTE SUAS IAs", "0/8"},         {2, {"openai"}, "TESTE SUAS IAs", "1/10"},
        {0, eight, "TUDO VERIFICADO", "8/8"},     {2, eight, "TESTE SUAS IAs", "8/10"},
        {2, all_ten, "TUDO VERIFICADO", "10/10"},
    };
    for (const auto& c : cases) {
        // The rows share one fixture, so both containers are emptied first. Otherwise the two
        // customs of the second row would still be there in the third, which expects "8/8".
        panels.custom_brains.clear();
        panels.brain_tests.clear();
        // Row ids start at 1 because a custom brain's test is filed under "custom:" plus its row
        // id, and the table uses "custom:1" and "custom:2".
        for (size_t i = 1; i <= c.customs; ++i)
            panels.custom_brains.push_back(
                brain(static_cast<int64_t>(i), "B" + std::to_string(i), "http://127.0.0.1:9/v1"));
        for (const auto& id : c.verified) panels.brain_tests[id] = brain_test::Verified{5};
        auto v = view();
        EXPECT_TRUE(find_text(v, c.badge)) << c.count;
        EXPECT_TRUE(find_text(v, c.count)) << c.count;
    }
    // A failing or running test is not verified.
    panels.brain_tests["custom:1"] = brain_test::Failed{"x"};
    // The last row of the loop left all ten brains verified. Replacing the results of the two
    // customs leaves the eight built-ins, hence 8 below.
    panels.brain_tests["custom:2"] = brain_test::Testing{};
    EXPECT_EQ(count_verified_brains(panels.custom_brains, panels.brain_tests), 8u);
}

TEST_F(BrainsViewTest, TestBadgesByState) {
    // An empty st stands for a brain that has never been tested. Only then does configured choose
    // the wording, between untested and without a key.
    struct Case {
        std::optional<BrainTestState> st;
        bool configured;
        std::string pt, en;
    };
    // The third row has no key and yet expects "TESTANDO…", so a recorded test state wins over the
    // missing key. The running and verified badges read the same in both languages; the other
    // three are translated.
    const std::vector<Case> cases = {
        {std::nullopt, true, "NÃO TESTADO", "NOT TESTED"},
        {std::nullopt, false, "SEM CHAVE", "NO KEY"},
        {BrainTestState{brain_test::Testing{}}, false, "TESTANDO…", "TESTANDO…"},
        {BrainTestState{brain_test::Verified{1234}}, true, "VERIFICADO · 1234ms",
         "VERIFICADO · 1234ms"},
        {BrainTestState{brain_test::Failed{"boom"}}, true, "FALHOU", "FAILED"},
    };
    for (const auto& c : cases) {
        // The previous case left the language at En, so Pt is set again before its badge is built.
        common::set_ui_language(common::UiLanguage::Pt);
        // test_badge takes a pointer to the state, with null for "never tested". The pointer
        // refers into the case itself, which outlives the call.
        El pt =
            kit::container(test_badge(theme::kDarkPalette, c.st ? &*c.st : nullptr, c.configured));
        EXPECT_TRUE(find_text(pt, c.pt)) << c.pt;
        common::set_ui_language(common::UiLanguage::En);
        El en =
            kit::container(test_badge(theme::kDarkPalette, c.st ? &*c.st : nullptr, c.configured));
        EXPECT_TRUE(find_text(en, c.en)) << c.en;
    }
}

TEST_F(BrainsViewTest, ProviderCardsNameTheirButtonsAndShowMaskedKeys) {
    // The masked text comes from stored_keys, while credentials holds the key itself. Giving the
    // two different values shows which one reaches the card.
    panels.stored_keys = StoredKeys{{"openai", {true, "••••wxyz"}}};
    credentials.openai_key = "never-shown";
    panels.brain_tests["zai"] = brain_test::Failed{"HTTP 401 Unauthorized"};
    auto v = view();
    // The list holds the interactive elements that lack an accessible name, so an empty one means
    // each control can be announced.
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());
    EXPECT_TRUE(find_text_containing(v, "api.openai.com/v1 · ••••wxyz"));
    EXPECT_FALSE(find_text_containing(v, "never-shown"));
    EXPECT_TRUE(find_text(v, "↳ HTTP 401 Unauthorized"));
    // Buttons are found by their accessible name, the action followed by the brain's name, which
    // tells apart the same action on different cards. The ASSERT guards the dereference that
    // follows.
    auto test = find_button(v, "TESTAR OpenAI").press_message<panels::PanelsMessage>();
    ASSERT_TRUE(test);
    EXPECT_EQ(std::get<pm::BrainTest>(test->v).brain_id, "openai");
    auto edit = find_button(v, "EDITAR GGUF Local").press_message<panels::PanelsMessage>();
    ASSERT_TRUE(edit);
    // target refers into the message held by edit, so edit has to stay alive while it is used. A
    // built-in's edit target carries its variable name, whereas the test message above carries the
    // short id "openai".
    const auto& target =
        std::get<common::brain_kind::BuiltIn>(std::get<pm::BrainEditOpen>(edit->v).kind.v);
    EXPECT_EQ(target.provider_id, "TARNVIK_GGUF_MODEL");
    // Without an artifact folder the student's card asks for it and has no key.
    EXPECT_TRUE(find_text_containing(v, "defina o caminho do artifact · —"));
    EXPECT_TRUE(find_text_containing(v, "escaneie um .gguf · "));

    // The tree in v was built in Portuguese, so the checks below build new ones after the switch.
    common::set_ui_language(common::UiLanguage::Zh);
    EXPECT_TRUE(find_button(view(), "测试 OpenAI"));
    EXPECT_TRUE(find_text(view(), "AI 与密钥"));
}

// The path rows show the values the state holds; the view reads no environment.
TEST_F(BrainsViewTest, PathRowsShowTheValuesTheStateHolds) {
    // The values are keyed by variable name. The paths need not exist, since the rows repeat the
    // held text.
    panels.path_values = {{"TARNVIK_GGUF_MODEL", "/estado/modelo.gguf"},
                          {"NIMBREL_ARTIFACT_DIR", "/estado/aluno"}};
    auto v = view();
    EXPECT_TRUE(find_text_containing(v, " · /estado/modelo.gguf"));
    EXPECT_TRUE(find_text_containing(v, "defina o caminho do artifact · /estado/aluno"));
    panels.path_values.clear();
    EXPECT_TRUE(find_text_containing(view(), "defina o caminho do artifact · —"));
}

// A path variable whose value is not valid UTF-8 shows as "—", as an unset one does, once
// the update has read the variables; a valid path shows as it is.
TEST_F(BrainsViewTest, APathThatIsNotValidUtf8ShowsAsADash) {
    // The variable belongs to the whole process, so its earlier value, or its absence, is kept
    // here and put back at the end.
    const auto kept = envstore::get("NIMBREL_ARTIFACT_DIR");
    // The byte 0xFF cannot occur in valid UTF-8. The escape ends there because the "u" after it is
    // not a hex digit. The valid path comes second, so it also shows that a later refresh replaces
    // the dash.
    const std::pair<std::string, std::string> cases[] = {{"/estado/al\xffuno", "—"},
                                                         {"/estado/aluno", "/estado/aluno"}};
    for (const auto& [value, shown] : cases) {
        // The variable must be set before the Refresh, because the update copies it into the state
        // and the view shows only that copy.
        envstore::set("NIMBREL_ARTIFACT_DIR", value);
        (void)panels_update(panels, pm::Refresh{common::Screen::Brains});
        // The prefix is part of the search so that a dash on some other card cannot satisfy the
        // check.
        EXPECT_TRUE(find_text_containing(view(), "defina o caminho do artifact · " + shown))
            << shown;
    }
    // The checks above are EXPECTs, which do not leave the function when they fail, so this
    // restore is still reached.
    if (kept)
        envstore::set("NIMBREL_ARTIFACT_DIR", *kept);
    else
        envstore::unset("NIMBREL_ARTIFACT_DIR");
}

// The GGUF card and the store's runtime line show the local model's facts the state holds,
// not what the environment or the file system say while the view is built.
TEST_F(BrainsViewTest, TheLocalModelCardShowsTheFactsTheStateHolds) {
    // The variable points at a file that really exists, so a view that consulted the environment
    // or the disk would have something to show and the "no-ambiente" check would catch it.
    tarnvik::testing::TempDir dir;
    const auto file = dir.path() / "no-ambiente.gguf";
    tarnvik::testing::write_file(file, "x");
    const auto kept = envstore::get("TARNVIK_GGUF_MODEL");
    envstore::set("TARNVIK_GGUF_MODEL", file.string());
    auto before = view();
    EXPECT_TRUE(find_text_containing(before, "escaneie um .gguf · CPU · CPU"));
    EXPECT_FALSE(find_text_containing(before, "no-ambiente"));

    // This path differs from the one in the environment, so finding it in the new tree proves that
    // it came from the state.
    panels.local_model.model_path = "/estado/qwen3-8b.gguf";
    panels.local_model.label = "qwen3-8b";
    panels.local_model.status_line = "CPU · ativo em CPU";
    auto after = view();
    EXPECT_TRUE(find_text_containing(after, "/estado/qwen3-8b.gguf · CPU · ativo em CPU"));
    EXPECT_TRUE(find_text(after, "qwen3-8b"));
    // The store's runtime line is built by a separate view function but has to show the same
    // status_line as the card.
    EXPECT_TRUE(find_text_containing(download_catalog_view(theme::kDarkPalette, panels),
                                     "RUNTIME · CPU · ativo em CPU"));
    if (kept) {
        envstore::set("TARNVIK_GGUF_MODEL", *kept);
    } else {
        envstore::unset("TARNVIK_GGUF_MODEL");
    }
}

TEST_F(BrainsViewTest, OpenAiEditorOffersCuratedAndLiveModels) {
    credentials.openai_key = "k";
    panels.brain_form = BrainForm{};
    // The form's target names the variable, which also appears in the help text checked below. The
    // synced models and their status are filed under the short id "openai".
    panels.brain_form->target = common::brain_kind::BuiltIn{"OPENAI_API_KEY", "OpenAI"};
    panels.brain_form->secret = "sk-typed-secret";
    // No model list has been synced yet, so the chips come from the curated catalogue alone and
    // none can be marked as new.
    auto before = view();
    EXPECT_TRUE(find_text(before, "abra para sincronizar"));
    EXPECT_TRUE(find_button(before, "gpt-4o · DEPRECATED"));
    EXPECT_FALSE(find_text_containing(before, " · NOVO"));
    // The key field masks what is typed and never shows it as text.
    auto field = find_field(before, "Cole a nova chave ou token…");
    ASSERT_TRUE(field);
    EXPECT_TRUE(field.node->as<kit::TextInputProps>().secure);
    // The secure flag covers only the field itself. This scan of every text in the tree catches
    // the secret being repeated elsewhere.
    for (const auto& t : kit::all_texts(before))
        EXPECT_EQ(t.find("sk-typed-secret"), std::string::npos);
    EXPECT_TRUE(find_button(before, "LIMPAR CHAVE"));
    EXPECT_TRUE(find_text(
        before, "Grava OPENAI_API_KEY no cofre nativo do sistema. Teste depois de salvar."));

    // The synced list is compared with the curated one. "gpt-6-preview" is only in the synced list
    // and gets "NOVO"; "gpt-5.6-terra" is curated but absent here and gets "REMOVIDO?"; the id
    // with spaces must not be offered at all.
    panels.synced_model_lists["openai"] = {"gpt-5.6-sol", "gpt-5.6-luna", "gpt-6-preview",
                                           "bad id with spaces", "gpt-\x01x"};
    panels.provider_sync_status["openai"] = "sincronizado · 5 modelos na conta";
    auto after = view();
    EXPECT_TRUE(find_text(after, "sincronizado · 5 modelos na conta"));
    EXPECT_TRUE(find_button(after, "gpt-6-preview · NOVO"));
    EXPECT_TRUE(find_button(after, "gpt-5.6-terra · REMOVIDO?"));
    EXPECT_FALSE(find_text_containing(after, "bad id with spaces"));
    auto pick = find_button(after, "gpt-6-preview · NOVO").press_message<panels::PanelsMessage>();
    ASSERT_TRUE(pick);
    // The message carries the bare model id, without the " · NOVO" suffix that belongs to the
    // chip's label.
    EXPECT_EQ(std::get<pm::BrainModelPick>(pick->v).model_id, "gpt-6-preview");
    // Submitting the key field emits the same kind of message as saving the form.
    auto save =
        find_field(after, "Cole a nova chave ou token…").submit_message<panels::PanelsMessage>();
    ASSERT_TRUE(save);
    EXPECT_TRUE(std::holds_alternative<pm::BrainFormSave>(save->v));
}

TEST_F(BrainsViewTest, PathEditorsTakePathsInTheOpen) {
    panels.brain_form = BrainForm{};
    panels.brain_form->target = common::brain_kind::BuiltIn{"TARNVIK_GGUF_MODEL", "GGUF Local"};
    // The field is looked up by its placeholder, so each language needs its own text. A path is
    // not a secret, so the field stays readable in all three.
    for (auto [lang, placeholder] : {std::pair{common::UiLanguage::Pt, "/caminho/para/modelo.gguf"},
                                     std::pair{common::UiLanguage::En, "/path/to/model.gguf"},
                                     std::pair{common::UiLanguage::Zh, "/模型/路径.gguf"}}) {
        common::set_ui_language(lang);
        auto v = view();
        auto field = find_field(v, placeholder);
        ASSERT_TRUE(field) << placeholder;
        EXPECT_FALSE(field.node->as<kit::TextInputProps>().secure);
        EXPECT_FALSE(find_text_containing(v, "MODELO (catálogo"));
    }
    // The loop ended in Zh, and the button labels below are Portuguese.
    common::set_ui_language(common::UiLanguage::Pt);
    EXPECT_FALSE(find_button(view(), "LIMPAR CHAVE"));  // not configured
    EXPECT_TRUE(find_button(view(), "SALVAR CAMINHO"));
}

TEST_F(BrainsViewTest, CustomBrainCardsAndTheirForm) {
    // The first brain has no secret reference. The second has one ending in "1234abcd", of which
    // the card shows only the last four characters, "••••abcd".
    panels.custom_brains = {brain(7, "Casa", "http://127.0.0.1:8080/v1"),
                            brain(8, "Nuvem", "https://api.groq.com/openai/v1",
                                  "custom-brain:8:1234abcd", "oauth_token"),
                            brain(9, "Torto", "http://exemplo.com/v1", "", "OAUTH_TOKEN")};
    auto v = view();
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());
    EXPECT_TRUE(find_text(v, "http://127.0.0.1:8080/v1 · sem autenticação"));
    EXPECT_TRUE(find_text(v, "https://api.groq.com/openai/v1 · ••••abcd"));
    EXPECT_TRUE(find_text(v, "AUTH TOKEN"));
    auto del = find_button(v, "EXCLUIR Nuvem").press_message<panels::PanelsMessage>();
    ASSERT_TRUE(del);
    // Deleting identifies the brain by its numeric row id, while testing uses the prefixed string,
    // "custom:7" for row 7.
    EXPECT_EQ(std::get<pm::BrainDelete>(del->v).row_id, 8);
    auto test = find_button(v, "TESTAR Casa").press_message<panels::PanelsMessage>();
    EXPECT_EQ(std::get<pm::BrainTest>(test->v).brain_id, "custom:7");
    // Custom brains are never shown as keyless: untested means "NÃO TESTADO".
    auto section = custom_brains_section(theme::kDarkPalette, panels);
    // The section is searched on its own because the built-in cards in the full tree carry badges
    // with the same wording.
    EXPECT_FALSE(find_text(section, "SEM CHAVE"));
    EXPECT_TRUE(find_text(section, "NÃO TESTADO"));
    EXPECT_TRUE(find_button(v, "Adicionar IA"));

    // The new-brain form: OpenAI's base URL shows its seven curated models in rows of 3, 3, 1.
    panels.custom_brains.clear();
    // A form left without a target is the one for a new brain. The state is set to OAuth so that
    // the token placeholder appears instead of the key one.
    panels.brain_form = BrainForm{};
    panels.brain_form->base_url = "https://api.openai.com/v1";
    panels.brain_form->model = "gpt-5.6-luna";
    panels.brain_form->oauth = true;
    auto form = view();
    // The custom list is empty here, but an open form takes the place of the empty-list message.
    EXPECT_FALSE(find_text_containing(form, "Nenhum brain custom"));
    EXPECT_TRUE(find_field(form, "Base URL OpenAI-compatível"));
    EXPECT_TRUE(find_field(form, "Token de assinatura (vai como Bearer)"));
    // The null pointer means no synced list, so only curated models are offered. The callback is
    // needed to build the chips, but nothing is pressed here, so any message will do.
    auto chips = model_chip_rows(
        theme::kDarkPalette, offered_model_choices("openai", nullptr), "",
        [](const std::string&) -> panels::PanelsMessage { return pm::BrainFormCancel{}; });
    std::vector<size_t> sizes;
    for (const auto& row : chips.node()->children) sizes.push_back(row->children.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 1}));
    // The form is in OAuth mode, so pressing "API KEY" asks for it to be switched off.
    auto api = find_button(form, "API KEY").press_message<panels::PanelsMessage>();
    EXPECT_FALSE(std::get<pm::BrainFormOauth>(api->v).on);
    // This base URL belongs to no known provider, so there is no model list to offer.
    panels.brain_form->base_url = "https://example.org/v1";
    EXPECT_FALSE(find_text_containing(view(), "MODELOS DO PROVIDER"));
}

TEST_F(BrainsViewTest, LoadFailureScanStateAndTabs) {
    panels.custom_brains_error = "cofre do sistema indisponível: x";
    auto v = view();
    EXPECT_TRUE(
        find_text(v, "Falha ao carregar brains custom do cofre: cofre do sistema indisponível: x"));
    EXPECT_TRUE(find_text_containing(v, "Varre o disco"));
    // A running scan changes the button's label and removes the hint that describes the scan.
    panels.local_scan_running = true;
    auto scanning = view();
    EXPECT_TRUE(find_button(scanning, "PROCURANDO…"));
    EXPECT_FALSE(find_text_containing(scanning, "Varre o disco"));

    // The store tab replaces the brain cards, but the tab buttons remain, so the way back can
    // still be pressed.
    panels.brains_tab = common::BrainsTab::Store;
    auto store = view();
    EXPECT_FALSE(find_button(store, "TESTAR OpenAI"));
    EXPECT_FALSE(find_text(store, "IAs DE NUVEM"));
    auto mine = find_button(store, "MINHAS IAs").press_message<panels::PanelsMessage>();
    EXPECT_EQ(std::get<pm::BrainsTabSelected>(mine->v).tab, common::BrainsTab::Mine);
}

}  // namespace
}  // namespace tarnvik::ui::panels::view
