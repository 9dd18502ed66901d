"""The council in the running window, driven through the accessibility bus: two keyless
loopback brains, saved B, A, B and A, chosen A, B, A, B through the seat pickers; CONSELHO, a
brief, CONVOCAR CONSELHO; nine requests; the report; the approval and its plan file; then a
cancel mid-round and a run right after it that the cancelled one cannot touch. Checks the
database with sqlite3 afterwards.
Run it with tools/atspi/run.sh tools/atspi/council_scenario.py [--keep]."""

import glob
import os
import stat
import sys
import time

from checks import check, run_window
from openai_standin import StandIn
from session import AppSession

BRIEF = "Devemos migrar o banco de SQLite para Postgres?"
SECOND = "Devemos trocar o formato dos backups?"
THIRD = "Devemos arquivar as sessões antigas?"
BRIEF_FIELD = "Brief para o conselho deliberar (decisão, arquitetura, plano…)"
APPROVE = "APROVAR · MANDAR PARA IMPLEMENTAÇÃO"
SEATS = ["Arquiteto", "Cético", "Visionário", "Pragmático"]
ALFA = "Alfa · model-a"
BETA = "Beta · model-b"

def one(conn, sql, *args):
    row = conn.execute(sql, args).fetchone()
    return None if row is None else row[0]


def run_task(conn, goal):
    return one(conn, "SELECT task_id FROM agentic_task_contracts WHERE goal = ?1 AND "
                     "parent_task_id IS NULL AND task_class = 'decision' "
                     "ORDER BY created_at DESC, rowid DESC", goal)


def outcome(conn, task_id):
    row = conn.execute("SELECT status, stop_reason FROM agentic_outcomes WHERE task_id = ?1",
                       (task_id,)).fetchone()
    return None if row is None else (row[0], row[1])


def events(conn, task_id):
    return [r[0] for r in conn.execute(
        "SELECT event_type FROM agentic_orchestration_events WHERE task_id = ?1 "
        "ORDER BY sequence", (task_id,))]


def session_of(conn, brief):
    return one(conn, "SELECT s.id FROM sessions s JOIN messages m ON m.session_id = s.id "
                     "WHERE s.session_type = 'conclave' AND m.role = 'user' AND m.content = ?1 "
                     "ORDER BY s.created_at DESC, s.rowid DESC", brief)


def convene(w, brief):
    w.type_into(BRIEF_FIELD, brief)
    w.press("CONVOCAR CONSELHO")


def full_run(w, server, s):
    w.press("CONSELHO")
    # The seat pickers are named by their seats and show the saved choices from the start
    # (B, A, B, A); the seats are then chosen A, B, A, B through them.
    w.wait_for("combo box", SEATS[0])
    pickers = [(n.name, w.value_of(n)) for n in w.find_all("combo box")]
    check(pickers == list(zip(SEATS, [BETA, ALFA] * 2)),
          f"the seat pickers show the saved brains B, A, B, A ({pickers})")
    for seat, choice in zip(SEATS, [ALFA, BETA] * 2):
        w.choose(seat, choice)
    pickers = [(n.name, w.value_of(n)) for n in w.find_all("combo box")]
    check(pickers == list(zip(SEATS, [ALFA, BETA] * 2)),
          f"the seat pickers show the chosen brains A, B, A, B ({pickers})")
    with s.db() as conn:
        saved = [one(conn, "SELECT value FROM app_settings WHERE key = ?1",
                     f"council_seat_model_v1_{seat}") for seat in range(4)]
    check(saved == [s.brains["Alfa"], s.brains["Beta"]] * 2,
          f"the chosen seats are saved A, B, A, B ({saved})")
    convene(w, BRIEF)
    w.wait_for(name="RELATÓRIO COM CONSENSO VALIDADO", timeout=60)
    check(server.count() == 9, f"the stand-in got nine requests (got {server.count()})")
    with s.db() as conn:
        sid = session_of(conn, BRIEF)
        check(sid is not None, "a 'conclave' session holds the brief")
        report = one(conn, "SELECT content FROM messages WHERE session_id = ?1 AND "
                           "role = 'advisor' AND advisor_id = 'council'", sid)
        check(bool(report) and "Migrar em duas fases" in report, "the session holds the report")
        check(one(conn, "SELECT status FROM council_runs WHERE session_id = ?1", sid) ==
              "consensus", "council_runs says 'consensus'")
        check(one(conn, "SELECT COUNT(*) FROM council_entries WHERE session_id = ?1", sid) == 8,
              "eight council entries")
        check(one(conn, "SELECT COUNT(*) FROM council_rounds WHERE session_id = ?1", sid) == 1,
              "one council round")
        check(one(conn, "SELECT COUNT(*) FROM telemetry_events WHERE event_type = 'cost' AND "
                        "trace_id = ?1", sid) == 1, "one 'cost' row")
        task = run_task(conn, BRIEF)
        check(outcome(conn, task) == ("succeeded", "quorum_reached"),
              f"the run's task is succeeded / quorum_reached ({outcome(conn, task)})")
        check(len(events(conn, task)) == 14, f"the run's task has 14 events ({len(events(conn, task))})")
    return sid, report, task


def approval(w, s, sid, report, task):
    before = time.time()
    w.press(APPROVE)
    w.wait_for(name="APROVADO ✓", timeout=20)
    plans = glob.glob(os.path.join(s.workspace, ".audit", "council-plans", "plan-*.md"))
    check(len(plans) == 1, f"one plan file in the working directory ({plans})")
    if plans:
        path = plans[0]
        stamp = int(os.path.basename(path)[len("plan-"):-len(".md")])
        check(int(before) - 1 <= stamp <= int(time.time()) + 1, "the plan is named by the clock")
        mode = lambda p: stat.S_IMODE(os.lstat(p).st_mode)
        check(mode(path) == 0o600, "the plan file is 0600")
        check(mode(os.path.dirname(path)) == 0o700 and
              mode(os.path.join(s.workspace, ".audit")) == 0o700, "its folders are 0700")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        check(text == f"# Plano aprovado pelo operador\n\n**Brief:** {BRIEF}\n\n{report}\n",
              "the plan file holds the heading, the brief and the report")
    with s.db() as conn:
        memory = f"council-approved-{sid}"
        check(one(conn, "SELECT COUNT(*) FROM zuveza_memories WHERE id = ?1", memory) == 1,
              "the decision memory of the session exists")
        child = one(conn, "SELECT task_id FROM agentic_task_contracts WHERE parent_task_id = ?1",
                    task)
        check(child is not None, "the approval is a child task of the run")
        check(one(conn, "SELECT COUNT(*) FROM agentic_approval_requests WHERE task_id = ?1",
                  child) == 1, "one approval request")
        check(one(conn, "SELECT COUNT(*) FROM agentic_approval_decisions d JOIN "
                        "agentic_approval_requests r USING (request_id) WHERE r.task_id = ?1 "
                        "AND d.decision = 'approved'", child) == 1, "one approving decision")
        check(one(conn, "SELECT COUNT(*) FROM agentic_approval_consumptions WHERE task_id = ?1",
                  child) == 1, "one consumption")
        check(outcome(conn, child) == ("succeeded", "plan_promoted"),
              "the child task is succeeded / plan_promoted")
        check(events(conn, child) == ["task_created", "plan_committed", "state_transition",
                                      "approval_requested", "approval_decided",
                                      "approval_consumed", "capability_completed",
                                      "outcome_recorded"], "the child task's chain")


def cancel_then_rerun(w, server, s):
    server.reset()
    server.set_hold(True)
    convene(w, SECOND)
    check(server.wait_count(4, 30), "the cancelled run's first round is in flight")
    w.press("DELIBERANDO…")
    w.button("CONVOCAR CONSELHO", timeout=20)
    with s.db() as conn:
        cancelled = run_task(conn, SECOND)
        check(outcome(conn, cancelled) == ("cancelled", "operator_cancelled"),
              f"the cancelled run's task is cancelled / operator_cancelled "
              f"({outcome(conn, cancelled)})")
    # The next run starts at once; the old one's answers arrive while it runs.
    convene(w, THIRD)
    server.set_hold(False)
    w.wait_for(name="RELATÓRIO COM CONSENSO VALIDADO", timeout=60)
    with s.db() as conn:
        sid = session_of(conn, THIRD)
        check(sid is not None, "the run after the cancel is recorded")
        check(one(conn, "SELECT COUNT(*) FROM council_entries WHERE session_id = ?1", sid) == 8,
              "the run after the cancel has its own eight entries")
        check(session_of(conn, SECOND) is None, "the cancelled run left no session")
        check(outcome(conn, run_task(conn, THIRD)) == ("succeeded", "quorum_reached"),
              "the run after the cancel succeeded")
        check(outcome(conn, cancelled) == ("cancelled", "operator_cancelled"),
              "the cancelled task stayed cancelled")


def main():
    keep = "--keep" in sys.argv
    server = StandIn()
    s = AppSession(keep=keep)

    def seed(conn):
        a = s.add_keyless_brain(conn, "Alfa", server.base_url, "model-a")
        b = s.add_keyless_brain(conn, "Beta", server.base_url, "model-b")
        s.brains = {"Alfa": a, "Beta": b}
        # Seeded the other way round: the run below chooses A, B, A, B in the pickers.
        for seat, brain in enumerate((b, a, b, a)):
            s.set_setting(conn, f"council_seat_model_v1_{seat}", brain)

    def body(w):
        sid, report, task = full_run(w, server, s)
        approval(w, s, sid, report, task)
        cancel_then_rerun(w, server, s)

    try:
        return run_window(s, keep, "council", body, seed=seed)
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
