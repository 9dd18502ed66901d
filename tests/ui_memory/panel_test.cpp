// The memory screen's update and jobs on a real database file: declaring, correcting and
// removing memories, the counters and map loads, stale loads, the indexing and compaction
// jobs on the blocking pool, and a search after the store was upgraded to Model2Vec.
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "db/settings.hpp"
#include "db/zuvezas/upgrade.hpp"
#include "db_zuvezas/zuveza_fixture.hpp"
#include "memory_support.hpp"
#include "support/m2v/m2v_fixture.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/memory/galaxy.hpp"
#include "ui/screens/memory/jobs.hpp"
#include "ui/screens/memory/view.hpp"

namespace tarnvik::ui::memory {
namespace {

namespace zm = memory::zuveza_msg;
using db::zuvezas::MemoryKind;
using db::zuvezas::TrustTier;
using testing::run_jobs;
using testing::settle;

// Checks the map's pure maths, then drives the memory panel's state and background jobs against a
// database. A message goes in through send, which returns the task memory_update yields; apply
// also runs that task and feeds the completion messages back until no task is left. Tests use send
// where the state between start and completion matters, and apply where the outcome does. One
// panel state lives through a test body, so the order of steps counts: later checks build on
// earlier rows, ids and counters. The expected notices and errors are Portuguese, the language the
// fixture selects, unless a test switches it.
TEST(MemoryGalaxy, PointsImportanceAndProjection) {
    // Pins the exact point for one id and importance, so a change to the placement formula fails
    // here. At importance 0.5 the flat radius is hypot(57.74, 26.76), about 63.6, between the core
    // and rim ranges tested further down.
    const auto p = project_map_point("abc", 0.5f);
    EXPECT_NEAR(p[0], 57.74f, 0.01f);
    EXPECT_NEAR(p[1], -6.13f, 0.01f);
    EXPECT_NEAR(p[2], -26.76f, 0.01f);
    const auto e = project_map_point("", 0.0f);
    EXPECT_NEAR(e[0], -185.26f, 0.01f);
    EXPECT_NEAR(e[1], -4.50f, 0.01f);
    EXPECT_NEAR(e[2], -25.43f, 0.01f);
    // Importance 1 sits near the core, 0 on the rim; the arm and jitter stay.
    for (const char* id : {"a", "memory-1", "manual-x", "fact-9"}) {
        const auto in = project_map_point(id, 1.0f), out = project_map_point(id, 0.0f);
        // The radius is measured in the x-z plane; the height, p[1], takes no part in it. The
        // small tolerances below allow for float rounding at the ends of the ranges.
        const float rin = std::hypot(in[0], in[2]), rout = std::hypot(out[0], out[2]);
        EXPECT_GE(rin, 4.0f - 1e-4f) << id;
        EXPECT_LE(rin, 23.0f + 1e-4f) << id;
        EXPECT_GE(rout, 187.0f - 1e-3f) << id;
        EXPECT_LE(rout, 213.0f + 1e-3f) << id;
    }

    EXPECT_FLOAT_EQ(node_importance(0.0, MemoryKind::Episode, 0, 1.0f), 0.11808f);
    // The last two arguments are the node's degree and the largest degree on the map. Full
    // confidence, the Fact kind and the top degree, 4 of 4, reach the full importance of 1.
    EXPECT_FLOAT_EQ(node_importance(1.0, MemoryKind::Fact, 4, 4.0f), 1.0f);
    // Confidence outside 0 to 1 counts as the nearer bound: 1.4 gives what 1.0 gives, and -2.0
    // gives what 0.0 gives.
    EXPECT_FLOAT_EQ(node_importance(1.4, MemoryKind::Task, 0, 1.0f),
                    node_importance(1.0, MemoryKind::Task, 0, 1.0f));
    EXPECT_FLOAT_EQ(node_importance(-2.0, MemoryKind::Decision, 0, 1.0f),
                    node_importance(0.0, MemoryKind::Decision, 0, 1.0f));

    // Depth 0 keeps the zoom; far behind stays at a fifth of it; the axis does not turn.
    MapView v{0.0f, 0.0f, 0.0f, 2.0f, 100.0f, 50.0f};
    // With no turn, zoom 2 and the centre at (100, 50), the point lands at 100 + 10 * 2 = 120 and
    // 50 + 5 * 2 = 60.
    const auto q = project_point({10.0f, 5.0f, 0.0f}, v);
    EXPECT_FLOAT_EQ(q.depth, 0.0f);
    EXPECT_FLOAT_EQ(q.x, 120.0f);
    EXPECT_FLOAT_EQ(q.y, 60.0f);
    v.yaw = kHalfPi;  // x = -600 then lies at depth 600; x = 600 at -600
    // After a quarter turn a point on the x axis has no sideways part left, so it falls on the
    // centre, x = 100, whatever its scale.
    EXPECT_NEAR(project_point({600.0f, 0.0f, 0.0f}, v).x, 100.0f + 0.4f * 0.0f, 1e-2f);
    v.spin_time = 50.0f;
    const auto axis = project_point({0.0f, 7.0f, 0.0f}, v);
    EXPECT_FLOAT_EQ(axis.x, 100.0f);

    // Heaviest first, and ties keep their index order: 0.9 at index 1 leads, then the two nodes
    // with 0.4 follow as 0 and 2.
    std::vector<common::ZuvezaNodeView> nodes(3);
    nodes[0].importance = 0.4f;
    nodes[1].importance = 0.9f;
    nodes[2].importance = 0.4f;
    EXPECT_EQ(importance_order(nodes), (std::vector<size_t>{1, 0, 2}));
}

// Dots split the digits in threes from the right, and the minus sign does not count as a digit.
// The smallest int64_t is included because its magnitude does not fit in the same type, so a
// formatter that simply negates its input would overflow on it.
TEST(MemoryGalaxy, GroupedIntegers) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1.000"},
        {1234567, "1.234.567"},
        {-1000, "-1.000"},
        {-1234567, "-1.234.567"},
        {std::numeric_limits<int64_t>::min(), "-9.223.372.036.854.775.808"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(format_grouped_int(v), want) << v;
}

// Binds a panel state to the database fixture's pool. The interface language is set outside that
// state, so it is put back to Portuguese after a test as well as before it; otherwise a test that
// ends in Chinese would change the texts the next one sees.
class MemoryPanelTest : public db::zuvezas::testing::ZuvezaTest {
  protected:
    void SetUp() override {
        // The base set-up runs before its pool is read two lines down.
        ZuvezaTest::SetUp();
        common::set_ui_language(common::UiLanguage::Pt);
        s.pool = *pool;
    }
    void TearDown() override {
        common::set_ui_language(common::UiLanguage::Pt);
        ZuvezaTest::TearDown();
    }
    // Hands the task back unrun, with the message's immediate changes already made in the state. A
    // test can then look at the job names, run the jobs by hand, or hold them back to stage a late
    // result.
    ZuvezaTask send(ZuvezaPanelMessage m) { return memory_update(s, std::move(m), {}).task; }
    // Runs the task and its follow-ups to the end, so the state shows the final outcome on return,
    // after the map load that a write or removal sets off.
    void apply(ZuvezaPanelMessage m) { settle(s, send(std::move(m))); }

    // The state that send and apply change in place. With its pool empty, the jobs that need the
    // database do not start.
    ZuvezaPanelState s;
};

// Follows one memory through creation, search, correction and removal, comparing the panel with
// the tables along the way. The ids read from the rows, first id and then successor, link the
// stages.
TEST_F(MemoryPanelTest, CreateCorrectAndRemoveFollowTheDatabase) {
    apply(zm::NewMemory{});
    // Two letters and a space are turned down at once: no task is made, the error is set, and the
    // draft stays open.
    apply(zm::NewMemoryContentChanged{"ab "});
    EXPECT_TRUE(send(zm::SaveNewMemory{}).is_none());
    EXPECT_EQ(s.error, std::optional<std::string>("A memória precisa ter conteúdo."));
    ASSERT_TRUE(s.new_memory);

    apply(zm::NewMemoryContentChanged{"O deploy do Kestrel roda às sextas."});
    apply(zm::NewMemoryKindChanged{MemoryKind::Fact});
    // The write runs as a job; the draft stays open until it reports, and a second press
    // meanwhile writes nothing more.
    auto write = send(zm::SaveNewMemory{});
    EXPECT_EQ(write.job_names(), std::vector<std::string>{"zuveza.write_memory"});
    EXPECT_TRUE(s.new_memory);
    EXPECT_TRUE(send(zm::SaveNewMemory{}).is_none());
    auto written = run_jobs(std::move(write));
    ASSERT_EQ(written.size(), 1u);
    // The write's completion closes the draft and starts a map load. The success notice waits for
    // that load, so the loading text shows in between.
    auto load = memory_update(s, std::move(written[0]), {}).task;
    EXPECT_EQ(s.notice, std::optional<std::string>("Carregando o mapa da memória..."));
    EXPECT_FALSE(s.new_memory);
    EXPECT_FALSE(s.error);
    settle(s, std::move(load));
    EXPECT_EQ(s.notice, std::optional<std::string>("Memória criada e disponível para o recall."));
    ASSERT_EQ(s.rows.size(), 1u);
    const std::string id = s.rows[0].memory.id;
    // With a start position of 0, rfind can match only at the very beginning, so a result of 0
    // means the id has this prefix.
    EXPECT_EQ(id.rfind("manual-", 0), 0u);
    EXPECT_EQ(s.rows[0].tier, TrustTier::OperatorApproved);
    EXPECT_EQ(s.rows[0].source_role, "operator");
    // The inner joins give a row only if the memory, its metadata and its node were all written,
    // so one query covers the three tables.
    EXPECT_EQ(text_of("SELECT m.session_id || '|' || meta.trust_tier || '|' || n.kind FROM "
                      "zuveza_memories m JOIN zuveza_memory_metadata meta ON meta.memory_id = "
                      "m.id JOIN zuveza_nodes n ON n.id = m.id WHERE m.id = '" +
                      id + "'"),
              "manual-zuvezas|operator_approved|fact");
    // The map load refreshed the counters and the node list (off: no nodes).
    EXPECT_EQ(s.live_memories, 1);
    EXPECT_TRUE(s.nodes.empty());

    // A search finds it; clearing the box lists the recent memories again.
    apply(zm::SearchQueryChanged{"deploy sextas"});
    apply(zm::RunSearch{});
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0].memory.id, id);
    // The rows are emptied by hand so that the one found afterwards must come from a reload, not
    // from the earlier search.
    s.rows.clear();
    apply(zm::SearchQueryChanged{"  "});
    EXPECT_EQ(s.rows.size(), 1u);
    s.rows.clear();
    apply(zm::SearchQueryChanged{"x"});  // typing into an empty box does not search
    EXPECT_TRUE(s.rows.empty());
    apply(zm::ReviewRecent{});
    ASSERT_EQ(s.rows.size(), 1u);

    // Correction: an operator-approved successor and the record of the supersession.
    apply(zm::EditMemory{id});
    ASSERT_TRUE(s.editing);
    EXPECT_EQ(s.editing->confidence, 1.0);
    apply(zm::EditMemoryContentChanged{"O deploy do Kestrel roda às quintas."});
    apply(zm::EditMemoryKindChanged{MemoryKind::Decision});
    apply(zm::SaveMemory{});
    EXPECT_EQ(s.notice,
              std::optional<std::string>("Memória corrigida; embedding e grafo recalculados."));
    EXPECT_FALSE(s.editing);
    ASSERT_EQ(s.rows.size(), 1u);
    // A correction does not overwrite: the new text gets its own id, with the prefix memory-
    // instead of manual-, and takes the old memory's place in the list.
    const std::string successor = s.rows[0].memory.id;
    EXPECT_EQ(successor.rfind("memory-", 0), 0u);
    EXPECT_EQ(s.rows[0].memory.memory_kind, MemoryKind::Decision);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memory_supersessions WHERE successor_id = '" +
                    successor + "' AND predecessor_id = '" + id + "'"),
              1);
    // The predecessor's row is still there; a valid_to other than 0 marks it as retired.
    EXPECT_NE(count("SELECT valid_to FROM zuveza_memories WHERE id = '" + id + "'"), 0);

    // Removal stamps valid_to, drops the edges and keeps the row.
    ASSERT_TRUE(db().execute("INSERT INTO zuveza_edges (source_id, target_id, weight) VALUES ('" +
                             successor + "', '" + id + "', 0.9)"));
    // Removal takes two messages: the request just marks the row as pending, and the confirmation
    // retires it.
    apply(zm::RequestDeleteMemory{successor});
    EXPECT_EQ(s.pending_delete, successor);
    apply(zm::ConfirmDeleteMemory{successor});
    EXPECT_EQ(s.notice, std::optional<std::string>(
                            "Memória removida do recall; registro mantido para auditoria."));
    EXPECT_FALSE(s.pending_delete);
    EXPECT_TRUE(s.rows.empty());
    EXPECT_NE(count("SELECT valid_to FROM zuveza_memories WHERE id = '" + successor + "'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_edges"), 0);
    EXPECT_EQ(s.live_memories, 0);
    // Both versions are retired by now, the corrected predecessor and the removed successor.
    EXPECT_EQ(s.retired_chunks, 2);

    // Retired already: the failure line, in English for English and Chinese.
    for (auto [lang, want] :
         {std::pair{common::UiLanguage::Pt,
                    "Falha ao remover memória: memória não está mais ativa"},
          std::pair{common::UiLanguage::En, "Failed to remove memory: memory is no longer active"},
          std::pair{common::UiLanguage::Zh,
                    "Failed to remove memory: memory is no longer active"}}) {
        // The error is kept in the state as finished text, so the language has to be switched
        // before the message is applied.
        common::set_ui_language(lang);
        apply(zm::ConfirmDeleteMemory{successor});
        EXPECT_EQ(s.error, std::optional<std::string>(want));
    }
}

// The state holds a flag, not a sentence, for a search without matches. The view turns the flag
// into words, which is why the three languages below can be checked without searching again.
TEST_F(MemoryPanelTest, ASearchThatMatchesNothingSaysNothingFound) {
    const std::string sid = session();
    // Two memories on unrelated subjects make sure the empty result comes from the query and not
    // from an empty store.
    memory("cofre", sid, "O cofre azul fica no armário do escritório.", TrustTier::Operator, 0.95);
    memory("banco", sid, "Decidimos usar SQLite como banco local.", TrustTier::OperatorApproved,
           1.0, MemoryKind::Decision);
    apply(zm::SearchQueryChanged{"girafa voadora"});
    apply(zm::RunSearch{});
    EXPECT_TRUE(s.rows.empty());
    EXPECT_TRUE(s.search_found_nothing);
    for (auto [lang, want] : {std::pair{common::UiLanguage::Pt, "Nada encontrado."},
                              std::pair{common::UiLanguage::En, "Nothing found."},
                              std::pair{common::UiLanguage::Zh, "未找到任何内容。"}}) {
        common::set_ui_language(lang);
        EXPECT_TRUE(kit::find_text(view_memory_panel(s, true, 0), want)) << want;
    }
    common::set_ui_language(common::UiLanguage::Pt);
    // A match clears it; the recent list (blank query) never says it.
    apply(zm::SearchQueryChanged{"cofre azul"});
    apply(zm::RunSearch{});
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_FALSE(s.search_found_nothing);
    EXPECT_FALSE(kit::find_text(view_memory_panel(s, true, 0), "Nada encontrado."));
}

TEST_F(MemoryPanelTest, MapLoadsCountersAndStaleResults) {
    // Empty store, map on: nothing, counters 0.
    s.graph_enabled = true;
    settle(s, send(zm::LoadGraph{}));
    EXPECT_TRUE(s.nodes.empty());
    EXPECT_EQ(s.live_memories + s.facts + s.retired_chunks + s.tokens_saved, 0);
    EXPECT_FALSE(s.notice);

    const std::string sess = session();
    memory("a", sess, "primeira memória sobre bancos", TrustTier::Operator, 0.9, MemoryKind::Fact);
    memory("b", sess, "segunda memória sobre bancos", TrustTier::Operator, 0.5);
    memory("gone", sess, "uma memória aposentada", TrustTier::Operator, 0.5);
    ASSERT_TRUE(*db::zuvezas::forget_memory(db(), "gone"));
    // "a" gets two edges and "b" one. The edge to the retired "gone" still counts towards the
    // degree of "a", but it is not drawn because its target is not among the loaded nodes.
    ASSERT_TRUE(db().execute(
        "INSERT INTO zuveza_edges (source_id, target_id, weight) VALUES ('a', 'b', 0.95), "
        "('a', 'gone', 0.85)"));
    // The counter adds up the savings events, 1200 + 34 = 1234; the 99 tokens of the chat event
    // stay out.
    ASSERT_TRUE(db().execute(
        "INSERT INTO telemetry_events (id, event_type, tokens_used, payload, created_at) "
        "VALUES ('t1', 'savings', 1200, '{}', 0), ('t2', 'savings', 34, '{}', 0), "
        "('t3', 'chat', 99, '{}', 0)"));
    settle(s, send(zm::LoadGraph{}));
    ASSERT_EQ(s.nodes.size(), 2u);
    EXPECT_EQ(s.nodes[0].id, "a");
    // "a" has degree 2 (the edge to the retired memory counts), the maximum.
    EXPECT_FLOAT_EQ(s.nodes[0].importance, node_importance(0.9, MemoryKind::Fact, 2, 2.0f));
    EXPECT_FLOAT_EQ(s.nodes[1].importance, node_importance(0.5, MemoryKind::Episode, 1, 2.0f));
    EXPECT_EQ(s.nodes[0].position, project_map_point("a", s.nodes[0].importance));
    ASSERT_EQ(s.edges.size(), 1u);
    // Edges refer to nodes by position in s.nodes, not by id: 0 is "a" and 1 is "b". Nodes and
    // edges therefore have to come from the same load.
    EXPECT_EQ(s.edges[0].source_idx, 0u);
    EXPECT_EQ(s.edges[0].target_idx, 1u);
    EXPECT_EQ(s.live_memories, 2);
    EXPECT_EQ(s.retired_chunks, 1);
    EXPECT_EQ(s.tokens_saved, 1234);

    // A load started before the map is switched off changes nothing when it reports.
    auto old = send(zm::LoadGraph{});
    apply(zm::ToggleGraph{false});
    EXPECT_TRUE(s.nodes.empty());
    settle(s, std::move(old));
    EXPECT_TRUE(s.nodes.empty());
    // Off: the counters still refresh, without nodes.
    memory("c", sess, "terceira", TrustTier::Operator, 0.5);
    settle(s, send(zm::LoadGraph{}));
    EXPECT_TRUE(s.nodes.empty());
    EXPECT_EQ(s.live_memories, 3);
    // Switching the map on loads it without a separate LoadGraph: the two earlier memories and "c"
    // make three nodes.
    apply(zm::ToggleGraph{true});
    EXPECT_EQ(s.nodes.size(), 3u);

    // Selection and view messages.
    apply(zm::NodeClicked{7});
    EXPECT_FALSE(s.selected);
    apply(zm::NodeClicked{1});
    EXPECT_EQ(s.selected, std::optional<size_t>(1));
    // Opening the core drops the node selection.
    apply(zm::CoreClicked{});
    EXPECT_FALSE(s.selected);
    EXPECT_TRUE(s.core_open);
    s.rotate_x = 0.0f;
    // Dragging by -10 from angle 0 takes off 0.08, and the angle wraps round instead of going
    // negative: 2π - 0.08 is about 6.2032.
    apply(zm::GraphDragged{0.0f, -10.0f});
    EXPECT_NEAR(s.rotate_x, 6.2032f, 1e-4f);
    s.zoom = 2.8f;
    apply(zm::GraphZoomed{0.5f});
    EXPECT_FLOAT_EQ(s.zoom, 3.0f);
    apply(zm::ZoomChanged{5.0f});
    EXPECT_FLOAT_EQ(s.zoom, 5.0f);
    // The spin stands still while paused and resumes where it stopped.
    apply(zm::ToggleGraphSpin{10.0f});
    EXPECT_FLOAT_EQ(map_spin_time(s, 25.0f), 10.0f);
    apply(zm::ToggleGraphSpin{25.0f});
    EXPECT_FLOAT_EQ(map_spin_time(s, 26.0f), 11.0f);
    reset_zuveza_panel_state(s);
    EXPECT_FALSE(s.core_open);
}

TEST_F(MemoryPanelTest, IndexingAndCompactionRunOnTheBlockingPool) {
    const auto ws = tmp / "workspace";
    std::filesystem::create_directories(ws / "docs");
    std::ofstream(ws / "AGENTS.md") << "# Agentes\n\nO Kestrel usa SQLite para a memória.\n";
    std::ofstream(ws / "docs" / "guia.md") << "# Guia\n\nComo indexar o projeto.\n";
    // The indexing job finds the project folder through this variable, so it is set before the job
    // runs and cleared once indexing is done.
    envstore::set("TARNVIK_WORKSPACE_DIR", ws.string());

    auto job = send(zm::IndexWorkspace{});
    EXPECT_EQ(job.job_names(), std::vector<std::string>{"zuveza.index_workspace"});
    EXPECT_TRUE(s.busy);
    EXPECT_EQ(s.notice, std::optional<std::string>("Indexando o projeto..."));
    // One busy flag guards both buttons: while the indexing is pending, neither a second indexing
    // nor a compaction yields a task.
    EXPECT_TRUE(send(zm::IndexWorkspace{}).is_none());
    EXPECT_TRUE(send(zm::Consolidate{}).is_none());
    auto indexed = run_jobs(std::move(job));
    ASSERT_EQ(indexed.size(), 1u);
    // The completion message frees the buttons at once, although the map load it starts has not
    // run yet. The result line appears after that load.
    auto load = memory_update(s, std::move(indexed[0]), {}).task;
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.notice, std::optional<std::string>("Carregando o mapa da memória..."));
    settle(s, std::move(load));
    // Two files give one chunk each, and the live counter below counts those chunks as memories.
    EXPECT_EQ(s.notice, std::optional<std::string>(
                            "Projeto indexado: 2 atualizados · 2 chunks · 0 retirados"));
    EXPECT_EQ(s.live_memories, 2);
    envstore::unset("TARNVIK_WORKSPACE_DIR");

    // Six trusted episodes of one conversation become one fact.
    const std::string sess = session();
    const char* lines[] = {
        "O projeto Kestrel guarda a memória em SQLite com vetores locais.",
        "A equipe decidiu manter o índice de vetores ao lado do banco principal.",
        "Cada conversa do Kestrel pode virar fatos destilados com a sua linhagem.",
        "O índice do Kestrel é refeito quando a memória muda de forma relevante.",
        "Os vetores locais do Kestrel usam o modelo pequeno quando ele está presente.",
        "A memória do Kestrel continua funcionando mesmo sem o mapa ligado.",
    };
    for (int i = 0; i < 6; ++i)
        memory("ep-" + std::to_string(i), sess, lines[i], TrustTier::Operator, 0.9);
    settle(s, send(zm::Consolidate{}));
    EXPECT_FALSE(s.busy);
    // The streamed value is evaluated only when the check fails, that is when an error exists, so
    // the dereference does not touch an empty optional.
    EXPECT_FALSE(s.error) << *s.error;
    EXPECT_EQ(s.notice, std::optional<std::string>(
                            "Memória compactada: 1 fatos criados · 6 registros aposentados "
                            "(auditáveis)"));
    EXPECT_EQ(s.facts, 1);

    // A job that dies frees the button and reports as a failure.
    s.busy = true;
    auto died = run_jobs(compaction_task(
        *pool, [](const db::DbPool&) -> Result<common::ConsolidateStats, std::string> {
            throw std::runtime_error("disco cheio");
        }));
    // The exception is turned into an error result and the message still arrives. run_jobs depends
    // on that, as it waits for one message per job.
    ASSERT_EQ(died.size(), 1u);
    const auto* c = std::get_if<zm::Consolidated>(&died[0].v);
    ASSERT_TRUE(c);
    ASSERT_FALSE(c->result);
    EXPECT_EQ(c->result.error(), "memory compaction task failed: disco cheio");
    EXPECT_TRUE(memory_update(s, std::move(died[0]), {}).task.is_none());
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.error, std::optional<std::string>(
                           "A compactação falhou: memory compaction task failed: disco cheio"));
    // The failure leaves no progress notice standing beside the error.
    EXPECT_FALSE(s.notice);
}

TEST_F(MemoryPanelTest, WithoutADatabaseNothingStarts) {
    // Just the panel's pool is emptied; the fixture keeps its own.
    s.pool.reset();
    for (ZuvezaPanelMessage m :
         {ZuvezaPanelMessage{zm::IndexWorkspace{}}, ZuvezaPanelMessage{zm::Consolidate{}},
          ZuvezaPanelMessage{zm::LoadGraph{}}, ZuvezaPanelMessage{zm::RunSearch{}}}) {
        // Cleared on each pass, so the error has to be set anew by the message under test and
        // cannot be left over from the one before.
        s.error.reset();
        EXPECT_TRUE(send(std::move(m)).is_none());
        EXPECT_EQ(s.error, std::optional<std::string>("Banco de dados indisponível."));
        EXPECT_FALSE(s.busy);
    }
    // Saving a draft has its own failure line, and the draft stays open afterwards.
    apply(zm::NewMemory{});
    apply(zm::NewMemoryContentChanged{"três letras"});
    apply(zm::SaveNewMemory{});
    EXPECT_EQ(s.error, std::optional<std::string>("Falha ao criar memória: Banco indisponível"));
    EXPECT_TRUE(s.new_memory);
}

// The search passes the hash vector; recall compares the model's vector with the upgraded
// rows, so a memory is still found by meaning alone.
TEST_F(MemoryPanelTest, AfterTheUpgradeASearchFindsAMemoryByItsVectorAlone) {
    const std::string sess = session();
    memory("cat", sess, "prefiro gato", TrustTier::Operator, 0.9, MemoryKind::Preference);
    EXPECT_EQ(text_of("SELECT family FROM zuveza_embeddings WHERE node_id = 'cat'"), "hash");
    // The model folder is written and named in the variable before the slot is reset, so the
    // reindex that follows can pick it up. It reports 1 for the single stored memory, whose
    // embedding changes family from hash to m2v.
    tarnvik::testing::write_m2v_folder(tmp / "model");
    envstore::set("TARNVIK_M2V_DIR", (tmp / "model").string());
    ai::m2v::reset_m2v_slot_for_tests();
    EXPECT_EQ(db::zuvezas::m2v_reindex_blocking(*pool), 1);
    EXPECT_EQ(text_of("SELECT family FROM zuveza_embeddings WHERE node_id = 'cat'"), "m2v");

    // "felino" shares no word with "prefiro gato", so a match on the text alone could not return
    // this row.
    apply(zm::SearchQueryChanged{"felino"});
    apply(zm::RunSearch{});
    EXPECT_FALSE(s.error);
    ASSERT_FALSE(s.rows.empty());
    EXPECT_EQ(s.rows[0].memory.id, "cat");
}

}  // namespace
}  // namespace tarnvik::ui::memory
