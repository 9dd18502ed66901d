"""The memory screen in the running window, driven through the accessibility bus, on a fresh
database: "MEMÓRIA" → "Memória" from the sidebar, the counters, the 3D map switched on over
an empty store (the map names itself by the empty-galaxy text), a memory declared by hand,
found by a search and removed (the record kept, `valid_to` stamped), a second one corrected
(a successor and its supersession row), the project's docs indexed from the session's working
directory, and six episodes compacted into one fact. Every step is checked in the database,
read from outside the application.
Run it with tools/atspi/run.sh tools/atspi/memory_scenario.py [--keep]."""

import os
import sys
import time

from checks import check, run_window
from driver import children, do_action, is_checked, name_of
from session import AppSession

SEARCH_FIELD = "Busque na sua memória..."
NEW_FIELD = "Fato, preferência, decisão ou tarefa…"
FIX_FIELD = "Conteúdo da memória"
CREATED = "Memória criada e disponível para o recall."
REMOVED = "Memória removida do recall; registro mantido para auditoria."
FIXED = "Memória corrigida; embedding e grafo recalculados."
EMPTY_GALAXY = "GALÁXIA VAZIA — converse no chat para semear memórias"

FIRST = "O servidor de homologação roda na porta 8443 com certificado próprio"
SECOND = "A equipe prefere revisões de código pela manhã"
SECOND_FIXED = "A equipe prefere revisões de código à tarde, depois do almoço"
EPISODES = [
    "Migramos o banco principal para o PostgreSQL dezesseis na semana passada.",
    "O painel de custos passou a mostrar os tokens por modelo e por dia.",
    "A rotina de backup noturno agora compacta os arquivos antes do envio.",
    "Os testes de interface rodam num servidor X virtual dentro do contêiner.",
    "O roteador de modelos escolhe o local quando a pergunta cabe na janela.",
    "A documentação do projeto ganhou um guia de contribuição em português.",
]
DOC = ("# Guia do workspace\n\nEste guia explica como o workspace organiza notas, "
       "planos aprovados e documentos de referência para a memória do Tarnvik.\n")


def live_memories(conn):
    return {r["id"]: r for r in conn.execute(
        "SELECT m.id, m.session_id, m.content, m.valid_to, meta.memory_kind, meta.trust_tier "
        "FROM zuveza_memories AS m JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id "
        "WHERE m.valid_to = 0")}


def memory(conn, memory_id):
    return conn.execute(
        "SELECT m.id, m.node_id, m.session_id, m.content, m.valid_to, meta.memory_kind, "
        "meta.trust_tier, n.valid_to AS node_valid_to FROM zuveza_memories AS m "
        "JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id "
        "JOIN zuveza_nodes AS n ON n.id = m.node_id WHERE m.id = ?1", (memory_id,)).fetchone()


def stat_value(w, label):
    """The figure a counter card shows under its label (the card's next text)."""
    node = w.wait_for("filler", label)
    names = [name_of(c) for c in children(node.parent)]
    at = names.index(label)
    return names[at + 1] if at + 1 < len(names) else None


def wait_stat(w, label, value, timeout=20.0):
    deadline = time.monotonic() + timeout
    while True:
        got = stat_value(w, label)
        if got == value or time.monotonic() >= deadline:
            check(got == value, f"the counter {label!r} shows {value!r} (shows {got!r})")
            return
        time.sleep(0.15)


def open_memory_screen(w):
    if not w.find_all(("push button",), "Memória"):
        w.press("MEMÓRIA (grupo)")  # the sidebar group is closed
    w.press("Memória")
    w.wait_for("filler", "Memória de longo prazo (Zuveza) · busca híbrida BM25 + vetores · "
                         "mapa 3D")
    for label in ("TOKENS EVITADOS (EST.)", "MEMÓRIA VIVA", "FATOS DESTILADOS"):
        wait_stat(w, label, "0")
    w.wait_for("filler", "0 chunks aposentados (auditáveis)")
    check(True, "sidebar → Memória shows the three counters at 0 on a fresh store")


def switch_map_on(s, w):
    switch = w.wait_for("check box", "GRÁFICO 3D")
    do_action(switch, ("Toggle",))
    w.wait_for("filler", "renderizando na GPU")
    w.wait_for("filler", "VISUALIZAÇÃO 3D DESLIGADA", gone=True)
    for name in ("GIRO X", "GIRO Y", "ZOOM"):
        w.wait_for("slider", name)
    check(True, "the switch's Toggle turns the map on (its sliders show, the off card goes)")
    with s.db() as conn:
        row = conn.execute("SELECT value FROM app_settings WHERE key = 'zuveza_graph_enabled'"
                           ).fetchone()
    check(row is not None and row["value"] == "true",
          f"the map switch is stored on ({row and row['value']!r})")
    # The canvas paints its text; assistive technology reads the map's own name.
    w.wait_for(name=EMPTY_GALAXY)
    check(True, "the empty store's map reads \"GALÁXIA VAZIA — converse no chat para semear "
                "memórias\"")
    w.wait_for("filler", "0 NODES · 0 EDGES")


KINDS = ("fato", "preferência", "decisão", "tarefa", "memória")


def choose_kind(w, kind):
    """Toggles the form's kind chip `kind` (a toggle on the bus, as a switch is) and checks
    that it alone is then checked."""
    chip = w.wait_for("check box", kind)
    do_action(chip, ("Toggle",))
    deadline = time.monotonic() + 10
    while not is_checked(chip) and time.monotonic() < deadline:
        time.sleep(0.1)
    others = [k for k in KINDS if k != kind and is_checked(w.wait_for("check box", k))]
    check(is_checked(chip) and not others,
          f"the kind chip {kind!r} is a toggle, checked alone once chosen (also checked: {others})")


def create(w, text, kind=None):
    w.press("NOVA MEMÓRIA")
    w.type_into(NEW_FIELD, text)
    if kind:
        choose_kind(w, kind)
    w.press("Salvar memória")
    w.wait_for(("text",), NEW_FIELD, gone=True)
    w.wait_for(name=CREATED)


def scenario(s, w):
    open_memory_screen(w)
    switch_map_on(s, w)

    # A memory declared by hand.
    create(w, FIRST)
    check(True, "\"Salvar memória\" shows the created notice")
    with s.db() as conn:
        live = live_memories(conn)
    check(len(live) == 1, f"one live memory after the save ({list(live)})")
    first_id = next(iter(live), "")
    row = live.get(first_id)
    check(first_id.startswith("manual-"), f"its id is manual-… ({first_id!r})")
    check(row is not None and row["session_id"] == "manual-zuvezas"
          and row["trust_tier"] == "operator_approved" and row["memory_kind"] == "fact"
          and row["content"] == FIRST,
          f"session manual-zuvezas, tier operator_approved, kind fact, the typed text "
          f"({row and dict(row)})")
    wait_stat(w, "MEMÓRIA VIVA", "1")
    w.wait_for(contains="1 MEMÓRIAS")
    check(True, "the map now names one memory")

    # Found by a word of it.
    w.type_into(SEARCH_FIELD, "homologação")
    w.press("BUSCAR")
    w.wait_for("filler", "RESULTADOS DA BUSCA")
    w.wait_for("filler", "#1 · " + first_id)
    w.wait_for("filler", FIRST)
    check(True, "BUSCAR lists it under \"RESULTADOS DA BUSCA\" as #1")

    # Removed: the record stays, stamped.
    w.press("REMOVER #1")
    w.press("CONFIRMAR")
    w.wait_for(name=REMOVED)
    check(True, "REMOVER #1 and CONFIRMAR show the removed notice")
    w.wait_for("push button", "REMOVER #1", gone=True)
    with s.db() as conn:
        row = memory(conn, first_id)
        edges = conn.execute("SELECT COUNT(*) FROM zuveza_edges WHERE source_id = ?1 OR "
                             "target_id = ?1", (row["node_id"] if row else "",)).fetchone()[0]
    check(row is not None and row["valid_to"] > 0 and row["node_valid_to"] > 0,
          f"the row is kept with valid_to stamped on it and its node "
          f"({row and (row['valid_to'], row['node_valid_to'])})")
    check(edges == 0, f"no edge left on the removed memory's node ({edges})")
    wait_stat(w, "MEMÓRIA VIVA", "0")

    # A second one, corrected.
    create(w, SECOND)
    w.press("Revisar recentes")
    w.wait_for("filler", "MEMÓRIAS PARA REVISÃO")
    with s.db() as conn:
        live = live_memories(conn)
    second_id = next(iter(live), "")
    check(len(live) == 1 and live[second_id]["content"] == SECOND,
          f"the second memory is the only live one ({list(live)})")
    w.wait_for("filler", "#1 · " + second_id)
    w.press("EDITAR #1")
    w.wait_for("filler", "CORRIGINDO · " + second_id)
    w.type_into(FIX_FIELD, SECOND_FIXED)
    w.press("Salvar correção")
    w.wait_for(name=FIXED)
    check(True, "EDITAR #1 and \"Salvar correção\" show the fixed notice")
    with s.db() as conn:
        old = memory(conn, second_id)
        live = live_memories(conn)
        sup = conn.execute("SELECT successor_id, predecessor_id FROM zuveza_memory_supersessions"
                           ).fetchall()
    successor = next(iter(live), "")
    row = live.get(successor)
    check(old is not None and old["valid_to"] > 0, "the corrected memory is retired, kept")
    check(len(live) == 1 and successor.startswith("memory-") and row["content"] == SECOND_FIXED
          and row["session_id"] == "manual-zuvezas" and row["trust_tier"] == "operator_approved",
          f"one live successor memory-… with the new text in manual-zuvezas, operator_approved "
          f"({row and dict(row)})")
    check([tuple(r) for r in sup] == [(successor, second_id)],
          f"one supersession row successor → predecessor ({[tuple(r) for r in sup]})")
    w.wait_for("filler", "#1 · " + successor)
    w.wait_for("filler", SECOND_FIXED)

    # The project's docs, from the working directory.
    w.press("Indexar docs do projeto")
    indexed = w.wait_for(contains="Projeto indexado: ", timeout=60)
    want = "Projeto indexado: 1 atualizados · 1 chunks · 0 retirados"
    check(name_of(indexed) == want, f"the indexing notice counts the one docs file "
                                    f"({name_of(indexed)!r})")
    with s.db() as conn:
        docs = [tuple(r) for r in conn.execute(
            "SELECT source_path, trust_tier, active FROM zuveza_documents")]
    check(docs == [("docs/guia.md", "reference", 1)],
          f"docs/guia.md indexed as reference, the .txt file left out ({docs})")

    # Six episodes of one conversation compact into one fact.
    for text in EPISODES:
        create(w, text, kind="memória")
    with s.db() as conn:
        episodes = [r for r in live_memories(conn).values()
                    if r["memory_kind"] == "episode" and r["session_id"] == "manual-zuvezas"]
    check(len(episodes) == 6, f"six live episodes before the compaction ({len(episodes)})")
    w.press("COMPACTAR MEMÓRIA")
    compacted = w.wait_for(contains="Memória compactada: ", timeout=60)
    want = "Memória compactada: 1 fatos criados · 6 registros aposentados (auditáveis)"
    check(name_of(compacted) == want, f"the compaction notice counts one fact and six episodes "
                                      f"({name_of(compacted)!r})")
    with s.db() as conn:
        live = live_memories(conn)
        fact = live.get("manual-zuvezas-fact-0")
        still = [e["id"] for e in episodes if e["id"] in live]
    check(fact is not None and fact["memory_kind"] == "fact" and fact["trust_tier"] == "derived",
          f"the fact manual-zuvezas-fact-0 is live, derived ({fact and dict(fact)})")
    check(not still, f"the six episodes are retired ({still})")
    doc_chunks = [m for m in live.values() if m["session_id"] == "workspace-docs"]
    check(len(doc_chunks) == 1, f"the docs chunk stays live through the compaction "
                                f"({len(doc_chunks)})")
    wait_stat(w, "FATOS DESTILADOS", "1")


def main():
    keep = "--keep" in sys.argv
    os.environ.pop("TARNVIK_WORKSPACE_DIR", None)  # the working directory is the workspace
    s = AppSession(keep=keep)

    def write_docs():
        docs = os.path.join(s.workspace, "docs")
        os.makedirs(docs)
        with open(os.path.join(docs, "guia.md"), "w", encoding="utf-8") as f:
            f.write(DOC)
        with open(os.path.join(docs, "rascunho.txt"), "w", encoding="utf-8") as f:
            f.write("não é markdown\n")

    return run_window(s, keep, "memory", lambda w: scenario(s, w), prepare=write_docs)


if __name__ == "__main__":
    sys.exit(main())
