"""How long the window stalls after a memory save and after a search, measured from outside
through the accessibility bus, with the repository's docs/ indexed (several hundred chunks).

After each press the probe repeats one trivial accessibility call (the window frame's
extents, which Qt answers on its GUI thread) for two seconds and reports the longest wait of
one call: while the GUI thread is busy, the call waits. Not a test: it prints the figures.
Run it with tools/atspi/run.sh tools/atspi/stall_probe.py [--docs DIR] [--copies N] [--keep]
(--copies puts N copies of each file into docs/, for a larger store)."""

import os
import shutil
import sys
import time

import pyatspi

from checks import check, run_window
from driver import name_of
from session import AppSession

NEW_FIELD = "Fato, preferência, decisão ou tarefa…"
SEARCH_FIELD = "Busque na sua memória..."
CREATED = "Memória criada e disponível para o recall."
PROBE_SECONDS = 2.0

HERE = os.path.dirname(os.path.abspath(__file__))
REPO_DOCS = os.path.normpath(os.path.join(HERE, "..", "..", "docs"))


def frame_of(w):
    for node in w.app:
        if node is not None:
            return node
    return w.app


def longest_wait(frame, seconds=PROBE_SECONDS):
    """The longest single call over `seconds`, in milliseconds."""
    component = frame.queryComponent()
    worst = 0.0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t0 = time.monotonic()
        component.getExtents(pyatspi.DESKTOP_COORDS)
        worst = max(worst, time.monotonic() - t0)
        time.sleep(0.005)
    return worst * 1000.0


def press_and_probe(w, frame, button):
    node = w.button(button)
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    index = names.index("Press") if "Press" in names else 0
    t0 = time.monotonic()
    action.doAction(index)
    press_ms = (time.monotonic() - t0) * 1000.0
    return max(press_ms, longest_wait(frame)), press_ms


def open_memory_screen(w):
    if not w.find_all(("push button",), "Memória"):
        w.press("MEMÓRIA (grupo)")  # the sidebar group is closed
    w.press("Memória")
    w.wait_for("filler", "Memória de longo prazo (Zuveza) · busca híbrida BM25 + vetores · "
                         "mapa 3D")


def scenario(s, w, figures):
    open_memory_screen(w)
    frame = frame_of(w)
    w.press("Indexar docs do projeto")
    indexed = w.wait_for(contains="Projeto indexado: ", timeout=240)
    with s.db() as conn:
        chunks = conn.execute("SELECT COUNT(*) FROM zuveza_memories "
                              "WHERE session_id = 'workspace-docs' AND valid_to = 0").fetchone()[0]
    figures["docs_chunks"] = chunks
    check(chunks >= 50, f"the docs are indexed ({chunks} chunks; {name_of(indexed)!r})")
    time.sleep(1.0)  # the map load after the indexing settles

    w.press("NOVA MEMÓRIA")
    w.type_into(NEW_FIELD, "O deploy de homologação roda às sextas depois das 18h")
    stall, press = press_and_probe(w, frame, "Salvar memória")
    figures["save_stall_ms"], figures["save_press_ms"] = stall, press
    w.wait_for(name=CREATED, timeout=30)

    w.type_into(SEARCH_FIELD, "deploy homologação sextas")
    stall, press = press_and_probe(w, frame, "BUSCAR")
    figures["search_stall_ms"], figures["search_press_ms"] = stall, press
    w.wait_for("filler", "RESULTADOS DA BUSCA", timeout=30)


def main():
    keep = "--keep" in sys.argv
    docs = REPO_DOCS
    if "--docs" in sys.argv:
        docs = sys.argv[sys.argv.index("--docs") + 1]
    copies = 1
    if "--copies" in sys.argv:
        copies = int(sys.argv[sys.argv.index("--copies") + 1])
    os.environ.pop("TARNVIK_WORKSPACE_DIR", None)  # the working directory is the workspace
    s = AppSession(keep=keep)
    figures = {}

    def copy_docs():
        if copies == 1:
            shutil.copytree(docs, os.path.join(s.workspace, "docs"))
            return
        target = os.path.join(s.workspace, "docs")
        os.makedirs(target)
        for name in os.listdir(docs):
            stem, ext = os.path.splitext(name)
            for i in range(copies):
                shutil.copy(os.path.join(docs, name), os.path.join(target, f"{stem}-{i + 1}{ext}"))

    code = run_window(s, keep, "stall probe", lambda w: scenario(s, w, figures),
                      prepare=copy_docs)
    for key in ("docs_chunks", "save_stall_ms", "save_press_ms", "search_stall_ms",
                "search_press_ms"):
        if key in figures:
            value = figures[key]
            print(f"{key}={value:.1f}" if isinstance(value, float) else f"{key}={value}")
    return code


if __name__ == "__main__":
    sys.exit(main())
