// The message vocabulary: the chat view's mapping, copy semantics of shared and boxed
// payloads, and the diagnostic text form with its redaction of typed keys.
#include <gtest/gtest.h>

#include "ui/state/messages/message.hpp"
#include "ui/state/messages/message_debug.hpp"

namespace tarnvik::ui::state {
namespace {

// Comparing debug text checks the outer variant, the inner variant and the payload in one string,
// as in "Chat(CopyChatMessage(17))".
TEST(ChatScreenMapping, EachVariantBecomesItsMessage) {
    using namespace chat::chat_screen_msg;
    struct Case {
        chat::ChatScreenMessage in;
        std::string expected;
    };
    // OpenBrainsScreen is the one row that leaves the Chat family and becomes a navigation. The
    // edited text has a double space inside and a space at its end, so a mapping that trimmed or
    // collapsed the input would fail.
    const std::vector<Case> cases = {
        {InputEdited{"olá  mundo "}, "Chat(CouncilInputChanged(\"olá  mundo \"))"},
        {Submit{}, "Chat(SendCouncilPrompt)"},
        {Stop{}, "Chat(CancelAi)"},
        {Retry{}, "Chat(RetryAi)"},
        {Escalate{}, "Chat(EscalateLast)"},
        {AttachFile{}, "Chat(AttachChatFile)"},
        {DropAttachment{}, "Chat(ClearChatAttachment)"},
        {PickBrain{"OpenAI — gpt-5.6-luna"}, "Chat(ChatBrainPicked(\"OpenAI — gpt-5.6-luna\"))"},
        {OpenBrainsScreen{}, "Navigate(Brains)"},
        {ToggleInspector{}, "Chat(ToggleChatInspector)"},
        {CopyEntry{17}, "Chat(CopyChatMessage(17))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debug_text(chat_screen_message_to_message(c.in)), c.expected);
    }
    auto m = chat_screen_message_to_message(PickBrain{"X — y"});
    // The label sits two variants deep: Message holds msg::Chat, whose inner.v holds
    // ChatBrainPicked. get_if gives null for another alternative, so each level is asserted before
    // it is dereferenced.
    ASSERT_NE(get_if<msg::Chat>(m), nullptr);
    const auto* picked =
        std::get_if<chat::chat_msg::ChatBrainPicked>(&get_if<msg::Chat>(m)->inner.v);
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked->label, "X — y");
}

// Copying a message has to do two opposite things: a worker's progress receiver stays one object
// that both copies point to, while a boxed bundle is duplicated so that each message owns its own.
TEST(MessageCopies, WorkerHandleIsSharedAndBundleIsDeepCopied) {
    common::ScriptoriumWorker worker;
    // Nothing is sent through this channel. The receiver is there to have an address that the two
    // copies can be compared by.
    worker.progress_rx = std::make_shared<common::SharedProgressReceiver>(
        runtime::bounded_channel<common::JobProgress>(4).rx);
    Message ready =
        msg::ScriptoriumWorkerReady{common::TextResult<common::ScriptoriumWorker>(worker)};
    Message copy = ready;
    const auto& a = get_if<msg::ScriptoriumWorkerReady>(ready)->result.value();
    const auto& b = get_if<msg::ScriptoriumWorkerReady>(copy)->result.value();
    EXPECT_EQ(a.progress_rx.get(), b.progress_rx.get());
    EXPECT_TRUE(a.same_worker_as(b));

    common::JobProgress p;
    p.job_id = "job-1";
    common::ResearchBundle bundle;
    bundle.id = "bundle-job-1";
    bundle.artifact_markdown = "# achados";
    p.bundle = common::Box<common::ResearchBundle>(bundle);
    Message tick = msg::ScriptoriumPanel{research::scriptorium_msg::ProgressTick{p}};
    // This copy passes through the outer variant, the inner variant, the JobProgress and the Box,
    // and each layer has to pass the deep copy on.
    Message tick_copy = tick;
    auto& inner = std::get<research::scriptorium_msg::ProgressTick>(
        std::get<msg::ScriptoriumPanel>(tick_copy.v).inner.v);
    const auto& orig = std::get<research::scriptorium_msg::ProgressTick>(
        std::get<msg::ScriptoriumPanel>(tick.v).inner.v);
    ASSERT_TRUE(inner.progress.bundle);
    // Different addresses show that there are two bundles; the write that follows shows that
    // changing one does not reach the other.
    EXPECT_NE(inner.progress.bundle.get(), orig.progress.bundle.get());
    inner.progress.bundle->artifact_markdown = "changed";
    EXPECT_EQ(orig.progress.bundle->artifact_markdown, "# achados");
    // This assignment destroys the ProgressTick that `orig` refers to, so `orig` must not be used
    // below it. `inner` points into tick_copy and stays valid.
    tick = Message{msg::ToggleTheme{}};  // dropping the original keeps the copy intact
    EXPECT_EQ(inner.progress.bundle->id, "bundle-job-1");

    // An empty box has nothing to duplicate: its copy has to be empty too, with a null pointer.
    common::JobProgress without;
    common::JobProgress without_copy = without;
    EXPECT_FALSE(without_copy.bundle);
    EXPECT_EQ(without_copy.bundle.get(), nullptr);
}

// These strings fix the notation: Name(values) for a variant, Name { field: value } for a record,
// None or Some(x) for an optional, Ok(x) or Err(x) for a result, and [..] for a list.
TEST(DebugText, PrintsVariantsRecordsAndResults) {
    EXPECT_EQ(debug_text(Message{msg::Navigate{common::Screen::ZuvezaMap}}), "Navigate(ZuvezaMap)");
    // Quotes inside a string are escaped in the output: the payload a"b prints as "a\"b", and the
    // literal below escapes that once more for C++.
    EXPECT_EQ(debug_text(Message{msg::Chat{chat::chat_msg::AiToken{3, "a\"b"}}}),
              "Chat(AiToken(3, \"a\\\"b\"))");
    // Whole floats keep one decimal, so 1440 prints as 1440.0 and cannot be taken for an integer.
    EXPECT_EQ(debug_text(Message{msg::WindowResized{1440.0f, 900.0f}}),
              "WindowResized(1440.0, 900.0)");
    EXPECT_EQ(debug_text(Message{
                  msg::Settings{ui::settings::settings_msg::LangSelected{common::UiLanguage::En}}}),
              "Settings(LangSelected(En))");
    EXPECT_EQ(debug_text(Message{msg::Council{council::council_msg::Start{std::nullopt}}}),
              "Council(Start(None))");
    EXPECT_EQ(debug_text(Message{msg::DiagnosticsExported{Err(std::string("cancelado"))}}),
              "DiagnosticsExported(Err(\"cancelado\"))");
    // A default-constructed TextResult<void> is a success, and having no value it prints the unit
    // form ().
    EXPECT_EQ(debug_text(Message{msg::FontLoaded{common::TextResult<void>()}}),
              "FontLoaded(Ok(()))");

    common::RecentSession s;
    s.id = "sess-1";
    s.model = "glm-5.2";
    // The title is never assigned and prints None, while the model, assigned as a plain string,
    // prints as Some. The inner braces make a list of one session.
    EXPECT_EQ(
        debug_text(Message{msg::Dashboard{sessions::dashboard_msg::SessionsLoaded{{s}}}}),
        "Dashboard(SessionsLoaded([RecentSession { id: \"sess-1\", title: None, started_at: 0, "
        "total_cost: 0.0, model: Some(\"glm-5.2\") }]))");
    EXPECT_EQ(debug_text(Message{
                  msg::Module{panels::panels_msg::BrainEditOpen{common::brain_kind::Custom{}}}}),
              "Module(BrainEditOpen(Custom(None)))");
    EXPECT_EQ(debug_text(Message{
                  msg::Module{panels::panels_msg::BrainEditOpen{common::brain_kind::Custom{7}}}}),
              "Module(BrainEditOpen(Custom(Some(7))))");
    // A loaded list of custom brains carries their secrets: never printed.
    common::CustomBrain keyed;
    keyed.name = "Casa";
    keyed.api_key = "tok-never-shown";
    panels::panels_msg::CustomBrainsLoaded loaded;
    loaded.brains = panels::CustomBrainList{keyed};
    loaded.test = "custom:1";
    // The list is replaced as a whole, so even the name "Casa" is absent, while the other fields
    // of the message still print. Comparing the full text leaves no place where the key could
    // appear.
    EXPECT_EQ(debug_text(Message{msg::Module{std::move(loaded)}}),
              "Module(CustomBrainsLoaded(<redacted>, None, false, Some(\"custom:1\")))");

    common::ScriptoriumWorker w;
    // A worker prints as a fixed placeholder. This one has no receiver assigned, so its text must
    // not depend on having one.
    EXPECT_EQ(debug_text(Message{
                  msg::ScriptoriumWorkerReady{common::TextResult<common::ScriptoriumWorker>(w)}}),
              "ScriptoriumWorkerReady(Ok(ScriptoriumWorker { .. }))");
}

// The other subsystems' records print through their own field lists: a GPU found only through
// nvidia-smi has no backend, one the local runtime lists has its backend's name.
TEST(DebugText, PrintsTheHardwareProfileAndConsolidationCounts) {
    common::HardwareProfile hw;
    hw.ram_total_mb = 16384;
    hw.ram_available_mb = 8000;
    hw.cpu_cores = 8;
    hw.cpu_brand = "Ryzen";
    // gguf_backend and unified_memory are left at their defaults here, which print as None and
    // false. The second GPU sets both, so each field is seen in both forms.
    common::Gpu smi;
    smi.name = "RTX 4070";
    smi.vram_mb = 12288;
    smi.vendor = "nvidia";
    common::Gpu metal;
    metal.name = "Apple M3";
    metal.vram_mb = 16384;
    metal.vendor = "apple";
    metal.gguf_backend = "Metal";
    metal.unified_memory = true;
    // The GPUs print in the order of this vector, which the expected text relies on.
    hw.gpus = {smi, metal};
    EXPECT_EQ(debug_text(Message{msg::Module{panels::panels_msg::HardwareProbed{hw}}}),
              "Module(HardwareProbed(HardwareProfile { ram_total_mb: 16384, ram_available_mb: "
              "8000, cpu_cores: 8, cpu_brand: \"Ryzen\", gpus: [Gpu { name: \"RTX 4070\", "
              "vram_mb: 12288, vendor: \"nvidia\", gguf_backend: None, unified_memory: false }, "
              "Gpu { name: \"Apple M3\", vram_mb: 16384, vendor: \"apple\", gguf_backend: "
              "Some(\"Metal\"), unified_memory: true }] }))");

    // The three counts differ, so two fields swapped in the printer would change the text.
    common::ConsolidateStats stats;
    stats.facts_created = 1;
    stats.chunks_retired = 6;
    stats.facts_merged = 2;
    // The plain stats convert to a successful result, hence the Ok(..) around the record.
    EXPECT_EQ(debug_text(Message{msg::ZuvezaPanel{memory::zuveza_msg::Consolidated{stats}}}),
              "ZuvezaPanel(Consolidated(Ok(ConsolidateStats { facts_created: 1, chunks_retired: "
              "6, facts_merged: 2 })))");
}

TEST(DebugText, TypedKeysAreRedacted) {
    // The loop below searches for "abcdefgh", a piece from inside this key, so a printer that
    // showed just part of the key, say without its prefix, is caught as well.
    const std::string key = "sk-proj-abcdefghijklmnop";
    const std::vector<Message> carriers = {
        msg::QuickStart{quick_start::quick_start_msg::KeyChanged{key}},
        msg::Module{panels::panels_msg::BrainFormSecret{key}},
    };
    for (const auto& m : carriers) {
        const std::string text = debug_text(m);
        EXPECT_EQ(text.find("abcdefgh"), std::string::npos) << text;
        EXPECT_NE(text.find("<redacted>"), std::string::npos) << text;
    }
    // Redaction covers the payload alone. The variant names stay, so a log still tells which field
    // was edited.
    EXPECT_EQ(debug_text(Message{msg::QuickStart{quick_start::quick_start_msg::KeyChanged{key}}}),
              "QuickStart(KeyChanged(<redacted>))");
    EXPECT_EQ(debug_text(Message{msg::Module{panels::panels_msg::BrainFormSecret{key}}}),
              "Module(BrainFormSecret(<redacted>))");
    // The other form fields are not secrets and print as typed.
    EXPECT_EQ(debug_text(Message{msg::Module{panels::panels_msg::BrainFormName{"meu brain"}}}),
              "Module(BrainFormName(\"meu brain\"))");
}

TEST(DebugText, GraphLoadedErrorKeepsLoadNumberAndNote) {
    // The load number and the note sit beside the result rather than inside it, so a failed load
    // still carries both.
    memory::zuveza_msg::GraphLoaded g{9, Err(std::string("sem banco")), std::string("nota")};
    Message m = msg::ZuvezaPanel{g};
    EXPECT_EQ(debug_text(m), "ZuvezaPanel(GraphLoaded(9, Err(\"sem banco\"), Some(\"nota\")))");
    const auto& back =
        std::get<memory::zuveza_msg::GraphLoaded>(get_if<msg::ZuvezaPanel>(m)->inner.v);
    EXPECT_EQ(back.load_number, 9u);
    EXPECT_FALSE(back.result.has_value());
    EXPECT_EQ(back.note, "nota");

    common::ZuvezaGraph graph;
    graph.live_memories = 2;
    graph.saved_tokens = 40;
    memory::zuveza_msg::GraphLoaded ok{1, graph, std::nullopt};
    // The graph prints as a bare tuple without field names: two empty lists, live_memories as 2,
    // two zero counts, then saved_tokens as 40. The position alone tells the numbers apart, so the
    // order matters.
    EXPECT_EQ(debug_text(Message{msg::ZuvezaPanel{ok}}),
              "ZuvezaPanel(GraphLoaded(1, Ok(([], [], 2, 0, 0, 40)), None))");
}

// A reopened session's entries are counted, not printed: 20,000 of them would be a log line
// of megabytes.
TEST(DebugText, SessionReopenedCountsItsEntries) {
    // The constructor with a count makes three copies of one entry. Their content "texto" must not
    // appear in the text, just the number 3.
    std::vector<chat::ChatEntry> entries(
        3, chat::ChatEntry{"texto", std::nullopt, chat::ChatRole::User});
    EXPECT_EQ(debug_text(Message{
                  msg::SessionReopened{4, "s1", entries, std::nullopt, std::string("prompt")}}),
              "SessionReopened(4, \"s1\", Ok(<3 entries>), None, Some(\"prompt\"))");
    // On failure there is no count to show. The error is a UiText rather than a std::string and
    // prints as a quoted string all the same.
    EXPECT_EQ(debug_text(Message{
                  msg::SessionReopened{5, "s2", ReopenedEntries(Err(common::UiText("sem banco"))),
                                       std::nullopt, std::nullopt}}),
              "SessionReopened(5, \"s2\", Err(\"sem banco\"), None, None)");
}

// The indexes pin the order of the variants. Adding, removing or moving one shifts those after it,
// so the numbers here have to change along with the declaration.
TEST(MessageVocabulary, NamesAndOrder) {
    EXPECT_EQ(message_name(Message{msg::EscapePressed{}}), "EscapePressed");
    // Declaration order: the first and the last variants.
    EXPECT_EQ(Message{msg::Navigate{common::Screen::Command}}.v.index(), 0u);
    EXPECT_EQ(Message{msg::EscapePressed{}}.v.index(), 35u);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas in {1, 1, 1} would otherwise split the macro's arguments.
    EXPECT_EQ((Message{msg::Chat{chat::chat_msg::ZuvezaReceipt{1, 1, 1}}}.v.index()), 16u);
}

}  // namespace
}  // namespace tarnvik::ui::state
