// The council screen as a tree per state of a run: what it shows, what its controls send,
// and that every control has an accessible name.
#include <gtest/gtest.h>

#include "ui/app/update.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/layout/council_route.hpp"
#include "ui/theme/palette.hpp"
#include "ui_app/app_test_support.hpp"

namespace tarnvik::ui::testing {
namespace {

namespace cm = council::council_msg;

// The council screen as the Council route places it.
council::El council_view(const state::AppState& s) {
    // Going through the route's own input builder means these tests cover the mapping from
    // application state to screen input as well as the drawing.
    return council::council_screen_view(layout::council_view_input(s));
}

// Baseline for the other fixtures: running_state builds on it and report_state builds on that, so
// a change here reaches nearly all the tests below. The brief is not blank because a blank one
// makes the convene button inert.
state::AppState idle_state() {
    auto s = bare_state();
    s.council.brief = "Migrar o banco?";
    s.council.brain_options = {{"a", "Alfa · model-a"}, {"b", "Beta · model-b"}};
    // One id per seat, in seat order, drawn from the two options above. Index 2 (Visionário) holds
    // "a", so picking Beta for it in a later test is a real change, and index 1 (Cético) holds
    // "b", so setting it to "a" is one too.
    s.council.seat_brain_ids = {"a", "b", "a", "b"};
    return s;
}

// A run caught in round 1, with one seat still working, one failed with an error, and one answer
// already in the transcript. The composition fields from idle_state stay filled, so a test that
// finds the seat pickers missing shows they are hidden by the running flag, not by lack of data.
state::AppState running_state() {
    auto s = idle_state();
    s.council.running = true;
    s.council.phase = "Rodada 1 · posições iniciais";
    s.council.seats = {
        {"Arquiteto", "Alfa · model-a", std::nullopt, std::nullopt, common::SeatPhase::Running, 1},
        {"Cético", "Beta · model-b", std::nullopt, std::string("caiu"), common::SeatPhase::Failed,
         1}};
    // The answer carries a reasoning block ahead of its text, so tests can tell whether the screen
    // separates the two.
    s.council.entries = {{"a", "model-a", "<think>x</think>Minha posição", "Arquiteto", 1, 0.9f}};
    return s;
}

// A finished run. Seats and entries are inherited from running_state, so one seat is still in
// phase Running for round 1 even though the run is over; a test that counts round labels has to
// clear the seats first.
state::AppState report_state() {
    auto s = running_state();
    s.council.running = false;
    s.council.report = "## Relatório\nMigrar.";
    s.council.report_summary = common::AgreementSummary{2, 0.9f, 4, 3, 2, true};
    // Copies the summary set on the line above, so that assignment must come first: dereferencing
    // an empty optional is undefined. The per-round list then agrees with the report's own
    // summary.
    s.council.agreements = {*s.council.report_summary};
    s.council.run_brief = "Migrar o banco?";
    return s;
}

TEST(CouncilScreen, EachStateShowsItsControlsAndNamesThemAll) {
    // One state of the screen with the button names that must be found in it and those that must
    // not. An empty absent list simply checks nothing.
    struct Case {
        std::string name;
        state::AppState s;
        std::vector<std::string> buttons;
        std::vector<std::string> absent;
    };
    // The three variants below are separate copies, each differing from its fixture in a single
    // field, so a failing case points at that field.
    auto failed = idle_state();
    failed.council.error = "Todos os assentos falharam";
    auto objection = report_state();
    objection.council.objection_open = true;
    auto approved = report_state();
    approved.council.approved = true;
    std::vector<Case> cases;
    // Nothing has been said yet, so no copy button may appear. It turns up from the running case
    // on, where the transcript has an entry.
    cases.push_back({"idle",
                     idle_state(),
                     {"CONVOCAR CONSELHO", "DEFAULTS", "+ MODELOS"},
                     {"DELIBERANDO…", "Copiar"}});
    // The convene control changes its label while a run is active, and DEFAULTS disappears along
    // with the composition it belongs to.
    cases.push_back({"running", running_state(), {"DELIBERANDO…", "Copiar"}, {"DEFAULTS"}});
    cases.push_back({"failed", failed, {"CONVOCAR CONSELHO"}, {"DELIBERANDO…"}});
    cases.push_back({"report",
                     report_state(),
                     {"APROVAR · MANDAR PARA IMPLEMENTAÇÃO", "DESAPROVO",
                      "ENCOMENDAR ESTUDO (SCRIPTORIUM)", "Copiar"},
                     {"REENVIAR AO CONSELHO COM RESSALVAS", "DESCARTAR RELATÓRIO"}});
    // Opening the objection brings in the resend and discard buttons, which the plain report case
    // above requires to be absent.
    cases.push_back({"objection",
                     objection,
                     {"REENVIAR AO CONSELHO COM RESSALVAS", "DESCARTAR RELATÓRIO"},
                     {}});
    cases.push_back({"approved", approved, {"Copiar"}, {"APROVAR · MANDAR PARA IMPLEMENTAÇÃO"}});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto view = council_view(c.s);
        // An empty result means the accessibility check found no interactive control without a
        // name. Running it inside the loop covers the six states rather than a single layout.
        EXPECT_TRUE(kit::unnamed_interactive(view).empty());
        // The brief field has to be present in all six states, unlike the seat pickers checked
        // next.
        EXPECT_TRUE(kit::find_field(view,
                                    "Brief para o conselho deliberar (decisão, arquitetura, "
                                    "plano…)"));
        // The seat pickers belong to the composition, which a running council hides.
        for (const char* seat : {"Arquiteto", "Cético", "Visionário", "Pragmático"})
            EXPECT_EQ(static_cast<bool>(kit::find_field(view, seat)), !c.s.council.running) << seat;
        for (const auto& b : c.buttons) EXPECT_TRUE(kit::find_button(view, b)) << b;
        for (const auto& b : c.absent) EXPECT_FALSE(kit::find_button(view, b)) << b;
    }
    // The intro explains the rule only before anything ran.
    EXPECT_TRUE(kit::find_text(council_view(idle_state()), "O CONSELHO"));
    EXPECT_FALSE(kit::find_text(council_view(running_state()), "O CONSELHO"));
    const auto failed_view = council_view(failed);
    EXPECT_TRUE(kit::find_text(failed_view, "Todos os assentos falharam"));
    const auto approved_view = council_view(approved);
    EXPECT_TRUE(kit::find_text(approved_view, "APROVADO ✓"));
    const auto objection_view = council_view(objection);
    EXPECT_TRUE(kit::find_text(objection_view, "COM O QUE VOCÊ NÃO CONCORDOU?"));
    EXPECT_TRUE(kit::find_field(objection_view,
                                "Escreva suas ressalvas — o conselho será obrigado a "
                                "endereçá-las…"));
}

// With no AI configured the composition hints where to set one up, and nothing else warns
// before a press: no banner without an error. CONVOCAR with a brief still sends the launch,
// which says why it cannot start, in the language in force when it is shown.
TEST(CouncilScreen, WithNoAiConveneStillLaunchesAndTheLaunchSaysWhy) {
    auto s = idle_state();
    // Both the options and the seats' choices are emptied; the brief from idle_state stays, which
    // is what keeps CONVOCAR able to send its message.
    s.council.brain_options.clear();
    s.council.seat_brain_ids = {};
    auto view = council_view(s);
    EXPECT_TRUE(kit::find_text(view, "Configure e teste modelos em IAs & Chaves."));
    EXPECT_FALSE(kit::find_text(view,
                                "Nenhuma IA configurada. Adicione uma chave em IAs & "
                                "Chaves ou configure um modelo local."));
    EXPECT_FALSE(kit::find_button(view, "IAs & Chaves"));
    // The pressed control yields the message it would send, or nothing when inert, so the ASSERT
    // must come before the dereference.
    auto go = kit::find_button(view, "+ MODELOS").press_message<council::CouncilMessage>();
    ASSERT_TRUE(go);
    EXPECT_TRUE(std::holds_alternative<cm::OpenBrains>(go->v));
    // The shell takes it to the Brains route.
    auto routed = bare_state();
    (void)app::app_update(routed, state::msg::Council{*go});
    EXPECT_EQ(routed.screen, common::Screen::Brains);

    auto convene =
        kit::find_button(view, "CONVOCAR CONSELHO").press_message<council::CouncilMessage>();
    ASSERT_TRUE(convene);
    ASSERT_TRUE(std::holds_alternative<cm::Start>(convene->v));
    // A first launch carries no addendum.
    EXPECT_FALSE(std::get<cm::Start>(convene->v).addendum);
    (void)app::app_update(s, state::msg::Council{*convene});
    // The launch is refused inside the update: the run never starts, and the reason is left in the
    // state for the views built below to show.
    EXPECT_FALSE(s.council.running);
    // The same refused state is drawn in three languages with no further update in between, so the
    // text must be chosen when the view is built and not when the error was recorded.
    const std::vector<std::pair<common::UiLanguage, std::string>> said{
        {common::UiLanguage::Pt, "Escolha um modelo disponível para cada assento do Conselho."},
        {common::UiLanguage::En, "Choose an available model for each Council seat."},
        {common::UiLanguage::Zh, "请为每个议会席位选择可用模型。"},
    };
    for (const auto& [lang, text] : said) {
        SCOPED_TRACE(text);
        common::set_ui_language(lang);
        // The view has to be rebuilt after the language changes, because the earlier tree already
        // holds its texts.
        view = council_view(s);
        EXPECT_TRUE(kit::find_text(view, text));
        // The button name is looked up through the Brains screen's display name in the current
        // language, so the absence check follows each translation.
        EXPECT_FALSE(kit::find_button(
            view, std::string(common::screen_display_name(common::Screen::Brains))));
    }
    // The language is shared by the whole process and other tests look controls up by their
    // Portuguese names. The ASSERTs above run before the first change, so an early exit from them
    // cannot leave another language behind.
    common::set_ui_language(common::UiLanguage::Pt);
}

// The convene button follows the brief alone: blank, it is inert; with text, it launches.
TEST(CouncilScreen, ConveneFollowsTheBriefAlone) {
    // Two brain settings times three briefs gives six combinations. Only "Migrar?" may produce a
    // message, with or without brains; spaces and a newline count as blank just like the empty
    // string.
    for (const bool brains : {true, false}) {
        for (const std::string brief : {"", "  \n ", "Migrar?"}) {
            SCOPED_TRACE(std::string(brains ? "brains " : "no brains ") + "[" + brief + "]");
            auto s = idle_state();
            if (!brains) s.council.brain_options.clear();
            s.council.brief = brief;
            const auto press = kit::find_button(council_view(s), "CONVOCAR CONSELHO")
                                   .press_message<council::CouncilMessage>();
            EXPECT_EQ(press.has_value(), brief == "Migrar?");
        }
    }
}

TEST(CouncilScreen, ControlsSendTheirMessages) {
    const auto idle = council_view(idle_state());
    EXPECT_TRUE(
        kit::find_button(idle, "CONVOCAR CONSELHO").press_message<council::CouncilMessage>());
    // The picker is given the label the user sees, yet the message must carry the brain's id:
    // "Beta · model-b" has to come back as "b", together with seat index 2 for Visionário.
    auto seat = kit::find_field(idle, "Visionário")
                    .input_message<council::CouncilMessage>("Beta · model-b");
    ASSERT_TRUE(seat);
    // get_if gives null when the message holds another alternative, so the ASSERT guards the two
    // reads after it.
    const auto* changed = std::get_if<cm::SeatModelChanged>(&seat->v);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->seat, 2u);
    EXPECT_EQ(changed->brain_id, "b");
    // While a run deliberates the convene button cancels it and the research button takes
    // nothing; the transcript hides the model's reasoning.
    const auto running = council_view(running_state());
    auto cancel =
        kit::find_button(running, "DELIBERANDO…").press_message<council::CouncilMessage>();
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(std::holds_alternative<cm::Cancel>(cancel->v));
    EXPECT_FALSE(kit::find_button(running, "PESQUISAR NO SCRIPTORIUM").enabled());
    // The stored entry is "<think>x</think>Minha posição"; the part after the closing tag is what
    // must be readable in the transcript.
    EXPECT_TRUE(kit::find_text(running, "Minha posição"));
    // A blank brief: the buttons are inert, yet Enter still asks for a launch.
    auto blank = idle_state();
    // Spaces rather than an empty string, so the check depends on trimming and not just on
    // emptiness.
    blank.council.brief = "   ";
    const auto blank_view = council_view(blank);
    EXPECT_FALSE(kit::find_button(blank_view, "CONVOCAR CONSELHO").enabled());
    EXPECT_FALSE(kit::find_button(blank_view, "PESQUISAR NO SCRIPTORIUM").enabled());
    auto enter = kit::find_field(blank_view,
                                 "Brief para o conselho deliberar (decisão, arquitetura, plano…)")
                     .submit_message<council::CouncilMessage>();
    ASSERT_TRUE(enter);
    EXPECT_TRUE(std::holds_alternative<cm::Start>(enter->v));
    const auto report = council_view(report_state());
    auto approve = kit::find_button(report, "APROVAR · MANDAR PARA IMPLEMENTAÇÃO")
                       .press_message<council::CouncilMessage>();
    ASSERT_TRUE(approve);
    EXPECT_TRUE(std::holds_alternative<cm::Approve>(approve->v));
    // The report's study order carries the brief field as it is, even empty; Enter in an
    // empty objection field still asks for a resend (the shell ignores a blank one).
    auto empty = report_state();
    // Only the editable brief is cleared; run_brief keeps "Migrar o banco?" from report_state. The
    // empty string expected in the study order therefore proves that it reads the field and not
    // the brief of the finished run.
    empty.council.brief.clear();
    empty.council.objection_open = true;
    const auto empty_view = council_view(empty);
    auto study = kit::find_button(empty_view, "ENCOMENDAR ESTUDO (SCRIPTORIUM)")
                     .press_message<council::CouncilMessage>();
    ASSERT_TRUE(study);
    ASSERT_TRUE(std::holds_alternative<cm::CommissionResearch>(study->v));
    EXPECT_EQ(std::get<cm::CommissionResearch>(study->v).brief, "");
    auto resend = kit::find_field(empty_view,
                                  "Escreva suas ressalvas — o conselho será obrigado a "
                                  "endereçá-las…")
                      .submit_message<council::CouncilMessage>();
    ASSERT_TRUE(resend);
    EXPECT_TRUE(std::holds_alternative<cm::Resend>(resend->v));
    // A seat whose saved brain is not offered shows no choice.
    auto unknown = idle_state();
    // Index 1 is Cético, and "gone" matches neither of the offered ids "a" and "b".
    unknown.council.seat_brain_ids[1] = "gone";
    const auto unknown_view = council_view(unknown);
    EXPECT_TRUE(kit::find_field(unknown_view, "Cético"));
    // The picker itself must remain so that the user can choose again; only its selection is
    // empty, instead of falling back to some other brain.
    EXPECT_FALSE(kit::find_field(unknown_view, "Cético").node->as<kit::PickListProps>().selected);
}

// Every control's message through the application's update: each case fails when its arm
// does nothing.
TEST(CouncilScreen, EveryControlsMessageTakesEffectThroughTheUpdate) {
    // One message sent through the update: arrange prepares the state, then check sees the
    // resulting state and whatever was written to the clipboard.
    struct Case {
        std::string name;
        std::function<void(state::AppState&)> arrange;
        council::CouncilMessage message;
        std::function<void(const state::AppState&, const std::vector<std::string>&)> check;
    };
    const auto nothing = [](state::AppState&) {};
    // Shared setup for the report cases. The reasoning block is kept in the report text on
    // purpose, as the copy case compares the whole string.
    const auto with_report = [](state::AppState& s) {
        s.council.report = "<think>x</think>## Relatório";
        s.council.task_id = "task-1";
    };
    const std::vector<Case> cases{
        {"brief", nothing, cm::BriefChanged{"Outra pergunta"},
         [](const state::AppState& s, const auto&) {
             EXPECT_EQ(s.council.brief, "Outra pergunta");
         }},
        {"seat", nothing, cm::SeatModelChanged{1, "a"},
         [](const state::AppState& s, const auto&) {
             // The seat starts as "b", so "a" can only come from the message. Both the choice in
             // use and the saved one must change, or the pick would not be remembered.
             EXPECT_EQ(s.council.seat_brain_ids[1], "a");
             EXPECT_EQ(s.council.saved_seat_ids[1], std::optional<std::string>("a"));
         }},
        {"defaults", [](state::AppState& s) { give_a_brain(s); }, cm::ResetSeatModels{},
         [](const state::AppState& s, const auto&) {
             // rfind with start position 0 can only match at the very beginning, so this is a
             // prefix test. The starting ids "a" and "b" lack the prefix, which means the reset
             // must have replaced them.
             for (const auto& id : s.council.seat_brain_ids) EXPECT_EQ(id.rfind("openai:", 0), 0u);
         }},
        {"clear research",
         [](state::AppState& s) {
             s.council.evidence = council::CouncilEvidence{"b-1", "x", {}};
         },
         cm::ClearResearch{},
         [](const state::AppState& s, const auto&) { EXPECT_FALSE(s.council.evidence); }},
        {"convene", [](state::AppState& s) { s.council.brain_options.clear(); },
         cm::Start{std::nullopt},
         [](const state::AppState& s, const auto&) {
             // With no brains to offer, the effect to observe is the refusal text, which lets the
             // case run without starting a deliberation.
             EXPECT_EQ(s.council.error,
                       std::optional<std::string>(
                           "Escolha um modelo disponível para cada assento do Conselho."));
         }},
        {"cancel",
         [](state::AppState& s) {
             s.council.running = true;
             s.council.task_id = "task-1";
         },
         cm::Cancel{},
         [](const state::AppState& s, const auto&) {
             // Cancelling must clear the flag and also replace the phase text.
             EXPECT_FALSE(s.council.running);
             EXPECT_EQ(s.council.phase, "Deliberação cancelada");
         }},
        {"approve", with_report, cm::Approve{},
         [](const state::AppState& s, const auto&) {
             // The approval is refused here, and the recorded reason is the proof that the message
             // was handled.
             EXPECT_EQ(s.council.error, std::optional<std::string>(
                                            "Aprovação recusada: relatório sem ledger durável."));
         }},
        {"disagree", with_report, cm::ObjectionToggle{},
         [](const state::AppState& s, const auto&) { EXPECT_TRUE(s.council.objection_open); }},
        {"objection", with_report, cm::ObjectionChanged{"discordo"},
         [](const state::AppState& s, const auto&) { EXPECT_EQ(s.council.objection, "discordo"); }},
        {"resend",
         [&](state::AppState& s) {
             // The objection has to be non-blank, since a blank one is ignored and would leave no
             // trace. Removing the brains then makes the resend end in an error that the check can
             // see.
             with_report(s);
             s.council.brain_options.clear();
             s.council.objection = "discordo";
         },
         cm::Resend{}, [](const state::AppState& s, const auto&) { EXPECT_TRUE(s.council.error); }},
        {"discard", with_report, cm::Discard{},
         [](const state::AppState& s, const auto&) { EXPECT_FALSE(s.council.report); }},
        {"copy entry",
         [](state::AppState& s) {
             s.council.entries = {
                 {"a", "model-a", "<think>x</think>Minha posição", "Arquiteto", 1, 0.9f}};
         },
         cm::CopyEntry{0},
         [](const state::AppState&, const std::vector<std::string>& copied) {
             // Copying an entry drops the reasoning block and keeps only the answer, unlike the
             // report copy below.
             EXPECT_EQ(copied, std::vector<std::string>{"Minha posição"});
         }},
        {"copy report", with_report, cm::CopyReport{},
         [](const state::AppState&, const std::vector<std::string>& copied) {
             // The report is copied exactly as stored, reasoning block included.
             EXPECT_EQ(copied, std::vector<std::string>{"<think>x</think>## Relatório"});
         }},
        {"AIs & Keys", nothing, cm::OpenBrains{},
         [](const state::AppState& s, const auto&) {
             EXPECT_EQ(s.screen, common::Screen::Brains);
         }},
        {"study", nothing, cm::CommissionResearch{"Migrar o banco?"},
         [](const state::AppState& s, const auto&) {
             EXPECT_EQ(s.council_mode, common::CouncilMode::Scriptorium);
             // The prompt may wrap the question in other text, so the check only asks that the
             // question occurs somewhere in it.
             EXPECT_NE(s.scriptorium_panel.prompt.find("Migrar o banco?"), std::string::npos);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state per case keeps one message's effects from satisfying the next case's
        // check.
        auto s = idle_state();
        std::vector<std::string> copied;
        // The callback holds a reference to this iteration's copied list, so neither it nor the
        // state that stores it may be used beyond the loop body.
        s.services.write_clipboard = [&](const std::string& t) { copied.push_back(t); };
        c.arrange(s);
        // The update returns follow-up work, and it is handed to run_here before the check so that
        // its effects, such as a clipboard write, are there to be seen.
        run_here(app::app_update(s, state::msg::Council{c.message}));
        c.check(s, copied);
    }
}

// The interface language for one test, back to Portuguese afterwards.
struct Language {
    explicit Language(common::UiLanguage l) { common::set_ui_language(l); }
    ~Language() { common::set_ui_language(common::UiLanguage::Pt); }
    // A copy would have its own destructor and would switch the language back while the original
    // was still in scope.
    Language(const Language&) = delete;
    Language& operator=(const Language&) = delete;
};

// Counts texts equal to the whole string, for labels that must appear an exact number of times,
// where merely finding one would not reveal a duplicate.
size_t count_text(const kit::ElementBase& view, const std::string& text) {
    size_t n = 0;
    for (const auto& t : kit::all_texts(view)) n += t == text ? 1 : 0;
    return n;
}

TEST(CouncilScreen, SeatNamesAndPhaseLabelsFollowTheLanguage) {
    struct Case {
        common::UiLanguage lang;
        common::SeatPhase phase;
        uint8_t round;
        bool fallback;
        std::string label;
    };
    using P = common::SeatPhase;
    using L = common::UiLanguage;
    // The table fixes which inputs matter in each phase. Waiting ignores round and fallback, and
    // Failed ignores the fallback. Running shows the round, as "RODADA 2" or, on a fallback,
    // "FALLBACK R2". Complete tells a fallback apart but does not show the round.
    const std::vector<Case> cases{
        {L::Pt, P::Waiting, 0, false, "AGUARDANDO"}, {L::Pt, P::Running, 2, false, "RODADA 2"},
        {L::Pt, P::Running, 2, true, "FALLBACK R2"}, {L::Zh, P::Running, 2, true, "备用 R2"},
        {L::En, P::Running, 3, false, "ROUND 3"},    {L::Pt, P::Complete, 1, true, "FALLBACK OK"},
        {L::En, P::Complete, 1, false, "ANSWERED"},  {L::Pt, P::Failed, 1, true, "FALHOU"},
        {L::Zh, P::Waiting, 0, true, "等待中"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Scoped to the iteration, so the language is back to Portuguese before the next case sets
        // its own.
        Language lang(c.lang);
        EXPECT_EQ(council::seat_phase_label(c.phase, c.round, c.fallback), c.label);
    }
    // Stays in force to the end of the test, so both views below are built in English.
    Language en(L::En);
    EXPECT_EQ(council::localize_seat_name("Arquiteto"), "Architect");
    // A name with no translation comes back unchanged instead of empty.
    EXPECT_EQ(council::localize_seat_name("Relator"), "Relator");
    // The composition keeps the stored names; the badges and the transcript translate them.
    const auto view = council_view(running_state());
    // The state stores "Arquiteto" and "Cético"; the translation happens only on display.
    EXPECT_TRUE(kit::find_text(view, "Architect"));
    EXPECT_TRUE(kit::find_text(view, "Skeptic"));
    const auto idle = council_view(idle_state());
    // The same seats in the composition keep their Portuguese names although the language is
    // English.
    EXPECT_TRUE(kit::find_text(idle, "Arquiteto"));
    EXPECT_TRUE(kit::find_field(idle, "Pragmático"));
}

TEST(CouncilScreen, ABadgeShowsItsFallbackAndAShortenedError) {
    const auto& pal = theme::kDarkPalette;
    // 300 characters, well over the 120 that the badge shows.
    const std::string long_error(300, 'e');
    const auto badge =
        council::seat_status_badge(pal, "Cético", "Beta · model-b", "", common::SeatPhase::Waiting,
                                   0, std::string("model-x"), long_error, 0.0f);
    EXPECT_TRUE(kit::find_text(badge, "AGUARDANDO"));
    EXPECT_TRUE(kit::find_text(badge, "fallback após indisponibilidade de model-x"));
    // The first lookup proves that 120 characters of the error are there, the second that the full
    // 300 are not.
    EXPECT_TRUE(kit::find_text(badge, std::string(120, 'e')));
    EXPECT_FALSE(kit::find_text(badge, long_error));
    // The copy button without a message is shown but sends nothing.
    const auto inert = council::copy_button(std::nullopt);
    EXPECT_TRUE(kit::find_button(inert, "Copiar"));
    EXPECT_FALSE(kit::find_button(inert, "Copiar").enabled());
}

TEST(CouncilScreen, HeaderAgreementEvidenceAndRoundsReadTheRun) {
    auto s = report_state();
    // The header shows just the tail of the id, here "9abcdef".
    s.council.task_id = "task-0000-9abcdef";
    s.council.memory_count = 3;
    // The evidence is 10000 characters long, but the screen must announce 6000, the capped amount
    // that goes into the next deliberation.
    s.council.evidence =
        council::CouncilEvidence{"bundle-7", std::string(10000, 'x'), std::nullopt};
    // The last entry is round 3 with 80.5: half to even gives "80%", where rounding half up would
    // give 81. Round 2's 40 must not pull the figure down.
    s.council.agreements = {common::AgreementSummary{2, 40.0f, 4, 3, 2, false},
                            common::AgreementSummary{3, 80.5f, 4, 3, 2, false}};
    // Five entries over three rounds, split two, two and one, so a header drawn per entry instead
    // of per round would show up as a count of 2. The fourth holds reasoning only.
    s.council.entries = {{"a", "model-a", "um", "Arquiteto", 1, 0.9f},
                         {"b", "model-b", "dois", "Cético", 1, 0.9f},
                         {"a", "model-a", "três", "Arquiteto", 2, 0.9f},
                         {"b", "model-b", "<think>só pensamento</think>", "Cético", 2, 0.9f},
                         {"a", "model-a", "cinco", "Arquiteto", 3, 0.9f}};
    // report_state supplies a summary, so it has to be removed to reach the unresolved report.
    s.council.report_summary.reset();
    s.council.seats.clear();  // no running chip reads "RODADA 1"
    const auto view = council_view(s);
    EXPECT_TRUE(kit::find_text(view, "TASK · 9abcdef"));
    EXPECT_TRUE(kit::find_text(view, "🧠 3 MEMÓRIAS NO BRIEF"));
    EXPECT_TRUE(kit::find_text(view, "bundle-7 · 6000 caracteres entram na próxima deliberação"));
    EXPECT_TRUE(kit::find_button(view, "ATUALIZAR PESQUISA"));
    // Only the last round counts, rounded half to even.
    EXPECT_TRUE(kit::find_text(view, "80%"));
    EXPECT_TRUE(kit::find_text(view, "· votos 4/3 · 2 brains"));
    for (const char* header : {"RODADA 1", "RODADA 2", "RODADA 3"})
        EXPECT_EQ(count_text(view, header), 1u) << header;
    // Without a summary the report is unresolved and approval is the operator's decision.
    EXPECT_TRUE(kit::find_text(view, "RELATÓRIO NÃO RESOLVIDO"));
    EXPECT_TRUE(kit::find_button(view, "APROVAR COMO DECISÃO DO OPERADOR"));
    // An entry of reasoning only has nothing to copy: its button sends nothing.
    size_t inert = 0;
    // Walks the buttons by position because several share the name "Copiar", and a lookup by name
    // could not tell the disabled one from the others. Of the five entries only the reasoning-only
    // one may be inert, hence the expected count of 1.
    for (size_t i = 0; i < kit::count_kind(view, kit::Kind::Button); ++i)
        if (kit::find_kind(view, kit::Kind::Button, i).node->accessible_name() == "Copiar" &&
            !kit::find_kind(view, kit::Kind::Button, i).enabled())
            ++inert;
    EXPECT_EQ(inert, 1u);

    // Before any run the agreement figure is a dash next to the 80% threshold, and the four seats
    // each show a waiting badge.
    auto fresh = idle_state();
    const auto before = council_view(fresh);
    EXPECT_TRUE(kit::find_text(before, "—"));
    EXPECT_TRUE(kit::find_text(before, "· limiar 80%"));
    EXPECT_EQ(count_text(before, "AGUARDANDO"), 4u);
}

}  // namespace
}  // namespace tarnvik::ui::testing
